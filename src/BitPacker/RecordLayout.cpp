#include "BitPacker/RecordLayout.h"

#include "BitPacker/BitPackerRecord.h"
#include "BitPacker/Private/Protected/BitFieldArray.h"

namespace bitpacker {

// Takes a record's table as offered, every part at its distance from the record; gives up on what
// cannot be kept for other records of the class.
class RecordLayout::Taker : public FieldTable
{
public:
    Taker(const BitPacker& record, std::size_t objectBytes)
        : base(reinterpret_cast<const char*>(&record)), objectBytes(objectBytes)
    {
    }

    std::vector<RecordLayout::Entry> entries;
    bool keepable = true;

protected:
    void Visit(Member& m) override
    {
        RecordLayout::Entry e;
        e.member = m;
        e.member.field = nullptr;
        e.member.aggregate = nullptr;
        e.member.record = nullptr;
        e.member.variable = nullptr;
        e.member.count = nullptr;
        e.field = Offset(m.field);
        e.aggregate = Offset(m.aggregate);
        e.record = Offset(m.record);
        e.variable = Offset(m.variable);
        if (m.count != nullptr) {
            // A count computed by a callable refers to the call that declared it.
            if (!m.count->IsStored())
                keepable = false;
            else {
                e.countObject = Offset(m.count->object);
                e.countGet = m.count->get;
                e.countStore = m.count->store;
                if (e.countObject < 0)
                    keepable = false;
            }
        }
        if (e.field < 0 || (m.aggregate != nullptr && e.aggregate < 0) || (m.record != nullptr && e.record < 0) ||
            (m.variable != nullptr && e.variable < 0))
            keepable = false;
        if (!keepable)
            return Stop();
        entries.push_back(e);
    }

private:
    // -1 for none, and for a part that does not lie within the record's object.
    std::ptrdiff_t Offset(const void* part) const
    {
        if (part == nullptr)
            return -1;
        const char* at = static_cast<const char*>(part);
        if (at < base || at >= base + objectBytes)
            return -1;
        return at - base;
    }

    const char* base;
    std::size_t objectBytes;
};

Member KeptMember::For(char* base, CountSource& count) const
{
    Member m = member;
    m.field = At<BitField>(base, field);
    m.aggregate = At<AggregateBitField>(base, aggregate);
    m.record = At<BitPacker>(base, record);
    m.variable = At<BitFieldArray>(base, variable);
    if (countObject >= 0) {
        count.object = base + countObject;
        count.get = countGet;
        count.store = countStore;
        m.count = &count;
    }
    return m;
}

void FieldTable::VisitKept(const KeptMember* begin, const KeptMember* end, char* base)
{
    CountSource count;
    for (const KeptMember* e = begin; e != end && !stopped; ++e) {
        Member m = e->For(base, count);
        Visit(m);
    }
}

RecordLayout::RecordLayout(const std::type_info& type, std::size_t objectBytes) : type(type), objectBytes(objectBytes)
{
}

RecordLayout::~RecordLayout() = default;

const std::vector<RecordLayout::Entry>* RecordLayout::For(BitPacker& record) const
{
    // A derived class that did not state its own layout may declare more members. Names compared
    // by address only: a class seen twice under two names goes on declaring its table.
    const std::type_info& actual = typeid(record);
    if (&actual != &type && actual.name() != type.name())
        return nullptr;
    int now = state.load(std::memory_order_acquire);
    if (now == 0) {
        Take(record);
        now = state.load(std::memory_order_acquire);
    }
    return now == 1 ? &entries : nullptr;
}

void RecordLayout::Take(BitPacker& record) const
{
    const std::lock_guard<std::mutex> lock(taking);
    if (state.load(std::memory_order_relaxed) != 0)
        return;
    Taker taker(record, objectBytes);
    record.DeclareFields(taker);
    if (taker.keepable)
        entries = std::move(taker.entries);
    state.store(taker.keepable ? 1 : 2, std::memory_order_release);
}

void RecordLayout::Walk(const std::vector<Entry>& entries, BitPacker& record, FieldTable& table)
{
    if (table.Stopped())
        return;
    table.VisitKept(entries.data(), entries.data() + entries.size(), reinterpret_cast<char*>(&record));
}

bool RecordLayout::Assign(const std::vector<Entry>& entries, BitPacker& target, const BitPacker& source)
{
    for (const Entry& e : entries)
        if (e.member.kind == Member::Kind::Group)
            return false;
    char* to = reinterpret_cast<char*>(&target);
    const char* from = reinterpret_cast<const char*>(&source);
    for (const Entry& e : entries)
        e.member.assign(*reinterpret_cast<BitField*>(to + e.field),
                        *reinterpret_cast<const BitField*>(from + e.field));
    return true;
}

} // namespace bitpacker
