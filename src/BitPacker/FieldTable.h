// How a record declares its members. A record's DeclareFields calls one of these per member, in disc
// order; the framework runs the table for every operation (declaring widths, sizing, binding,
// packing, reading, dumping, defaults, validation, counts and assignment). A table whose count is
// stored in the data names where: in a scalar member (CountIn, kept in step when the table is
// resized) or computed from what was read before it (CountBy). Counts and lengths taken from the
// data are checked against the bytes that remain before anything is allocated.
#pragma once

#include "BitPacker/BitPackerException.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace bitpacker {

class BitField;
class AggregateBitField;
class BitPacker;
class BitFieldArray;
class ScalarBitField;
class reserved;
class preserved;
class align;
class str;
template <class T> class array;
class RecordLayout;

// Declaration of an array or text member (all values 0 unless given).
struct ArrayShape
{
    std::uint64_t indexBase = 0;
    std::uint64_t maximum = 0; // 0: no maximum
    bool fixed = false;
    std::uint64_t elementWidth = 0; // scalar elements only; 0: elements keep their own width
    std::uint64_t memberId = 0;     // the number the owner's SetCount receives
};

// Where a table's count comes from. Build it in the FieldTable call itself: it refers to its
// field or callable only for the duration of that call.
class CountSource
{
    friend class RecordLayout;
    friend struct KeptMember;

public:
    std::uint64_t Get() const { return get(object); }
    bool IsStored() const { return store != nullptr; }
    void Store(std::uint64_t count) const { store(object, count); }

    template <class F> friend CountSource CountIn(F& field);
    template <class Fn> friend CountSource CountBy(const Fn& compute);

private:
    const void* object = nullptr;
    std::uint64_t (*get)(const void*) = nullptr;
    void (*store)(const void*, std::uint64_t) = nullptr;
};

template <class F> CountSource CountIn(F& field)
{
    using V = typename F::value_type;
    CountSource source;
    source.object = &field;
    source.get = [](const void* o) {
        return static_cast<std::uint64_t>(static_cast<const F*>(o)->GetValue());
    };
    source.store = [](const void* o, std::uint64_t count) {
        F* f = const_cast<F*>(static_cast<const F*>(o));
        if (count > static_cast<std::uint64_t>(std::numeric_limits<V>::max()))
            BITPACKER_OUT_OF_BOUNDS("bitpacker: count does not fit its field");
        // Unpacking writes nothing back into the buffer it binds to.
        if (static_cast<std::uint64_t>(f->GetValue()) != count)
            f->SetValue(static_cast<V>(count));
    };
    return source;
}

template <class Fn> CountSource CountBy(const Fn& compute)
{
    CountSource source;
    source.object = &compute;
    source.get = [](const void* o) { return static_cast<std::uint64_t>((*static_cast<const Fn*>(o))()); };
    return source;
}

// One member as the operations see it.
struct Member
{
    enum class Kind { Scalar, Reserved, Align, Plain, Record, Group, Array, Text };

    Kind kind;
    BitField* field;
    const char* name;
    std::uint64_t bits = 0; // scalar and reserved width, alignment unit
    AggregateBitField* aggregate = nullptr;
    BitPacker* record = nullptr;
    BitFieldArray* variable = nullptr;
    ArrayShape shape{};
    const CountSource* count = nullptr;
    void (*assign)(BitField& target, const BitField& source) = nullptr;
};

// A member of a table kept for a record class: its parts as offsets in bytes from the start of the
// record (-1 for none), and a count kept in a member as that member's offset and accessors.
struct KeptMember
{
    Member member;
    std::ptrdiff_t field = -1;
    std::ptrdiff_t aggregate = -1;
    std::ptrdiff_t record = -1;
    std::ptrdiff_t variable = -1;
    std::ptrdiff_t countObject = -1;
    std::uint64_t (*countGet)(const void*) = nullptr;
    void (*countStore)(const void*, std::uint64_t) = nullptr;

    template <class T> T* At(char* base, std::ptrdiff_t offset) const
    {
        return offset < 0 ? nullptr : reinterpret_cast<T*>(base + offset);
    }
    // The member as DeclareFields offers it for the record at `base`; `count` holds its count source.
    Member For(char* base, CountSource& count) const;
};

class FieldTable
{
public:
    // Integer, flag and BCD fields of `bits` bits.
    template <class F> void Field(F& field, const char* name, std::uint64_t bits)
    {
        static_assert(std::is_base_of_v<ScalarBitField, F>, "Field declares scalar fields");
        Member m{Member::Kind::Scalar, &field, name};
        m.bits = bits;
        m.assign = &AssignAs<F>;
        Offer(m);
    }
    void Reserved(reserved& field, const char* name, std::uint64_t bits);
    // A reserved run whose bits are carried from the data back to it (copies included).
    void Reserved(preserved& field, const char* name, std::uint64_t bits);
    void Align(align& field, const char* name, std::uint64_t unitBits);
    // Any other field of a declared width, handled by its own operations (a field class that keeps
    // the base ones stands for `bits` opaque bits).
    void Plain(BitField& field, const char* name, std::uint64_t bits);
    // A nested record; its dump is indented one level and its offsets restart at 0.
    template <class R> void Record(R& record, const char* name)
    {
        static_assert(std::is_base_of_v<BitPacker, R>, "Record declares bitpacker::BitPacker records");
        Member m{Member::Kind::Record, &record, name};
        m.aggregate = &record;
        m.record = &record;
        m.assign = &AssignAs<R>;
        Offer(m);
    }
    // A member group: its members are handled as if they were this record's own.
    void Group(AggregateBitField& group);
    template <class T> void Array(array<T>& table, const char* name, const ArrayShape& shape)
    {
        OfferArray(table, name, shape, nullptr);
    }
    template <class T>
    void Array(array<T>& table, const char* name, const ArrayShape& shape, const CountSource& count)
    {
        OfferArray(table, name, shape, &count);
    }
    void Text(str& text, const char* name, const ArrayShape& shape);
    void Text(str& text, const char* name, const ArrayShape& shape, const CountSource& length);

    // Visits the members of a group with this table.
    void VisitGroup(AggregateBitField& group);
    bool Stopped() const { return stopped; }

protected:
    friend class RecordLayout;

    virtual ~FieldTable() = default;
    virtual void Visit(Member& member) = 0;
    // The members of the record at `base`, from the table kept for its class; by default each is
    // offered as DeclareFields would.
    virtual void VisitKept(const KeptMember* begin, const KeptMember* end, char* base);
    void Stop() { stopped = true; }

private:
    template <class F> static void AssignAs(BitField& target, const BitField& source)
    {
        static_cast<F&>(target) = static_cast<const F&>(source);
    }
    template <class T> static void AssignArray(BitField& target, const BitField& source)
    {
        static_cast<array<T>&>(target).AssignElements(static_cast<const array<T>&>(source));
    }
    template <class T>
    void OfferArray(array<T>& table, const char* name, const ArrayShape& shape, const CountSource* count)
    {
        Member m{Member::Kind::Array, &table, name};
        m.aggregate = &table;
        m.variable = &table;
        m.shape = shape;
        m.count = count;
        m.assign = &AssignArray<T>;
        Offer(m);
    }
    void OfferText(str& text, const char* name, const ArrayShape& shape, const CountSource* length);
    void Offer(Member& member)
    {
        if (!stopped)
            Visit(member);
    }

    bool stopped = false;
};

} // namespace bitpacker
