/*
 * Describes a record's fields as Member entries and implements the passes that act on them:
 * declaring, sizing, finding, unpacking, packing, reading, dumping, defaults, validation, count
 * storing, shrinking and assigning. The FieldTable calls fill in a Member and offer it to the
 * running pass, whose Visit does the work for one field at a time in table order. Some passes also
 * have a VisitKept, which walks a stored table against a record's base address. Groups are walked
 * by the same pass object, so its cursor, counter and position carry on through them. Alignment
 * widths depend on the distance from the record's start and are set just before each use.
 */
#include "BitPacker/Private/RecordTables.h"

#include "BitPacker/BitPackerRecord.h"
#include "BitPacker/Output.h"
#include "BitPacker/Preserved.h"
#include "BitPacker/Private/Protected/BitFieldArray.h"
#include "BitPacker/StreamIo.h"
#include "BitPacker/str.h"
#include "core/TovinException.h"

namespace bitpacker {

void FieldTable::Reserved(reserved& field, const char* name, std::uint64_t bits)
{
    Member m{Member::Kind::Reserved, &field, name};
    m.bits = bits;
    m.assign = &AssignAs<reserved>;
    Offer(m);
}

void FieldTable::Reserved(preserved& field, const char* name, std::uint64_t bits)
{
    Member m{Member::Kind::Reserved, &field, name};
    m.bits = bits;
    // Same kind as a plain reserved run, but assigned as preserved, the type that holds the bits
    // taken from data.
    m.assign = &AssignAs<preserved>;
    Offer(m);
}

void FieldTable::Align(align& field, const char* name, std::uint64_t unitBits)
{
    Member m{Member::Kind::Align, &field, name};
    // For this kind the number is the alignment unit, not a width; the passes work out the width
    // from the position.
    m.bits = unitBits;
    m.assign = &AssignAs<align>;
    Offer(m);
}

void FieldTable::Plain(BitField& field, const char* name, std::uint64_t bits)
{
    Member m{Member::Kind::Plain, &field, name};
    m.bits = bits;
    m.assign = &AssignAs<BitField>;
    Offer(m);
}

void FieldTable::Group(AggregateBitField& group)
{
    // A group has no name and no assign function, because passes visit its members in its place.
    Member m{Member::Kind::Group, &group, ""};
    m.aggregate = &group;
    Offer(m);
}

namespace {

// Both casts rely on Assigner, which calls this only after checking that source and target members
// are of the same kind. The target takes the source's length before its characters.
void AssignText(BitField& target, const BitField& source)
{
    auto& to = static_cast<str&>(target);
    const auto& from = static_cast<const str&>(source);
    to.resize(from.size());
    to = from.GetText();
}

} // namespace

void FieldTable::Text(str& text, const char* name, const ArrayShape& shape)
{
    OfferText(text, name, shape, nullptr);
}

void FieldTable::Text(str& text, const char* name, const ArrayShape& shape, const CountSource& length)
{
    OfferText(text, name, shape, &length);
}

void FieldTable::OfferText(str& text, const char* name, const ArrayShape& shape, const CountSource* length)
{
    Member m{Member::Kind::Text, &text, name};
    m.aggregate = &text;
    m.variable = &text;
    m.shape = shape;
    // Null when the text has no count source; Unpacker and Reader then keep its current size. The
    // pointer refers to the caller's argument and is good only for the duration of the table call.
    m.count = length;
    m.assign = &AssignText;
    Offer(m);
}

void FieldTable::VisitGroup(AggregateBitField& group)
{
    group.WalkFields(*this);
}

namespace tables {

namespace {

bool IsVariable(const Member& m)
{
    return m.kind == Member::Kind::Array || m.kind == Member::Kind::Text;
}

// The distance is in bits from the start of the record being walked, not from the start of the
// buffer or stream.
void SetAlignment(const Member& m, std::uint64_t distance)
{
    static_cast<align*>(m.field)->SetWidthForPosition(distance);
}

} // namespace

Declarer::Declarer(AggregateBitField& self) : self(self), owner(self.AsRecord()) {}

void Declarer::Visit(Member& m)
{
    switch (m.kind) {
    case Member::Kind::Scalar:
    case Member::Kind::Reserved:
    case Member::Kind::Align:
    case Member::Kind::Plain:
        // An Align member hands over its unit here; its real width follows from the position in
        // later passes.
        m.field->SetWidth(m.bits);
        break;
    case Member::Kind::Record:
        m.aggregate->SetWidth(0);
        m.aggregate->SetParent(&self);
        break;
    case Member::Kind::Group:
        m.aggregate->SetParent(&self);
        // The same Declarer goes through the group, so the group's members get the enclosing
        // aggregate as parent and its record as owner.
        VisitGroup(*m.aggregate);
        break;
    case Member::Kind::Array:
    case Member::Kind::Text:
        // Zero means the table call gave no element width, and the elements keep their own.
        if (m.shape.elementWidth != 0)
            m.variable->SetElementWidth(m.shape.elementWidth);
        m.variable->SetSizeLimits(m.shape.indexBase, m.shape.maximum, m.shape.fixed);
        m.variable->SetParent(&self);
        m.variable->SetOwner(owner, m.shape.memberId);
        break;
    }
}

// The kept tables' walks below do what Visit does for each member, without building it.
void Declarer::VisitKept(const KeptMember* begin, const KeptMember* end, char* base)
{
    // Declared outside the loop and lent to For, so that it is still alive while Visit uses the
    // member built with it.
    CountSource count;
    for (const KeptMember* e = begin; e != end; ++e) {
        switch (e->member.kind) {
        case Member::Kind::Scalar:
        case Member::Kind::Reserved:
        case Member::Kind::Align:
        case Member::Kind::Plain:
            e->At<BitField>(base, e->field)->SetWidth(e->member.bits);
            break;
        // The remaining kinds need parents, limits or an owner, so the full Member is built and
        // given to Visit.
        default: {
            Member m = e->For(base, count);
            Visit(m);
            break;
        }
        }
    }
}

void Sizer::VisitKept(const KeptMember* begin, const KeptMember* end, char* base)
{
    for (const KeptMember* e = begin; e != end; ++e) {
        if (e->member.kind == Member::Kind::Group) {
            VisitGroup(*e->At<AggregateBitField>(base, e->aggregate));
            continue;
        }
        BitField* field = e->At<BitField>(base, e->field);
        if (e->member.kind == Member::Kind::Align)
            static_cast<align*>(field)->SetWidthForPosition(counter - start);
        field->AddBitSize(counter);
    }
}

void Unpacker::VisitKept(const KeptMember* begin, const KeptMember* end, char* base)
{
    CountSource count;
    for (const KeptMember* e = begin; e != end; ++e) {
        // A member with a count source must be resized before it is unpacked, which Visit does;
        // all others are unpacked directly.
        if (e->member.kind == Member::Kind::Group || e->countObject >= 0) {
            Member m = e->For(base, count);
            Visit(m);
            continue;
        }
        BitField* field = e->At<BitField>(base, e->field);
        if (e->member.kind == Member::Kind::Align)
            static_cast<align*>(field)->SetWidthForPosition(static_cast<std::uint64_t>(cursor.BitDistance(entry)));
        field->Unpack(cursor);
    }
}

void Packer::VisitKept(const KeptMember* begin, const KeptMember* end, char* base)
{
    // No count sources are needed here: tables and texts are packed with the elements they have.
    for (const KeptMember* e = begin; e != end; ++e) {
        if (e->member.kind == Member::Kind::Group) {
            VisitGroup(*e->At<AggregateBitField>(base, e->aggregate));
            continue;
        }
        BitField* field = e->At<BitField>(base, e->field);
        if (e->member.kind == Member::Kind::Align)
            static_cast<align*>(field)->SetWidthForPosition(static_cast<std::uint64_t>(cursor.BitDistance(entry)));
        field->Pack(cursor);
    }
}

void Sizer::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    // Has to come before AddBitSize, which would otherwise add the width left from an earlier
    // position.
    if (m.kind == Member::Kind::Align)
        SetAlignment(m, counter - start);
    m.field->AddBitSize(counter);
}

void Finder::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group) {
        // The group itself may be the target. This is tested before going into it, while the
        // counter still stands at the group's first bit.
        if (m.field == target) {
            found = true;
            return Stop();
        }
        return VisitGroup(*m.aggregate);
    }
    if (m.kind == Member::Kind::Align)
        SetAlignment(m, counter - start);
    // Relies on FindMemberOffset to move the counter past a member that does not contain the
    // target, so the next member starts from the right offset.
    if (m.field->FindMemberOffset(counter, target)) {
        found = true;
        Stop();
    }
}

void Unpacker::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    if (m.kind == Member::Kind::Align)
        SetAlignment(m, static_cast<std::uint64_t>(cursor.BitDistance(entry)));
    // The count is fetched only now, so a count field listed earlier in the table has already been
    // unpacked. The resize comes before Unpack, and parents are set after it so that new elements
    // get one too.
    if (IsVariable(m) && m.count != nullptr) {
        m.variable->ResizeFromData(m.count->Get(), cursor.BitsLeftFromByte());
        m.variable->SetElementParents(&self);
    }
    m.field->Unpack(cursor);
}

void Packer::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    if (m.kind == Member::Kind::Align)
        SetAlignment(m, static_cast<std::uint64_t>(cursor.BitDistance(entry)));
    m.field->Pack(cursor);
}

void Reader::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    if (m.kind == Member::Kind::Align)
        SetAlignment(m, position - start);
    if (IsVariable(m) && m.count != nullptr) {
        // The stream stands on the byte that holds the next bit; tables start at the next boundary.
        std::uint64_t bytes = io::BytesRemaining(stream);
        // With no remaining size to check the count against, ReadCounted lets the member grow as
        // its bytes arrive. It is given the element parent directly, since this return skips the
        // steps below.
        if (bytes == 0)
            return m.variable->ReadCounted(stream, position, m.count->Get(), &self);
        // A partly used byte cannot hold table data: at position 12 with 10 bytes remaining, 9 are
        // usable.
        if (position % 8 != 0)
            --bytes;
        // The byte count is capped before it is turned into bits, because the product could
        // overflow 64 bits.
        m.variable->ResizeFromData(m.count->Get(), bytes > UINT64_MAX / 8 ? UINT64_MAX : bytes * 8);
        m.variable->SetElementParents(&self);
    }
    m.field->Read(stream, position);
}

void Dumper::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    // Offsets are relative to the record being dumped, also for members inside a group, as the
    // same Dumper visits them.
    PrintFieldPrefix(self, stream, level, *m.field, std::string(m.name) + ": ");
    switch (m.kind) {
    case Member::Kind::Scalar:
    case Member::Kind::Plain:
        PrintField(stream, *m.field);
        break;
    case Member::Kind::Reserved:
        StreamWriteReserved(stream, *static_cast<reserved*>(m.field));
        break;
    case Member::Kind::Align:
        StreamWriteAlign(stream, *static_cast<align*>(m.field));
        break;
    case Member::Kind::Text:
        StreamWriteStr(stream, *static_cast<str*>(m.field));
        break;
    // Records and arrays start on a new line one level deeper. Returning here avoids the line end
    // written below for single-line members.
    default:
        StreamWriteText(stream, "\n");
        m.field->Dump(stream, level + 1);
        return;
    }
    StreamWriteText(stream, "\n");
}

void DefaultsSetter::Visit(Member& m)
{
    // Passes the call down to nested records and array elements; scalars, texts and reserved runs
    // are left as they are.
    if (m.kind == Member::Kind::Group)
        VisitGroup(*m.aggregate);
    else if (m.kind == Member::Kind::Record)
        m.record->SetDefaults();
    else if (m.kind == Member::Kind::Array)
        m.variable->SetElementDefaults();
}

void Validator::Visit(Member& m)
{
    // Descends like DefaultsSetter and makes no checks of its own; those belong to the nested
    // records and elements.
    if (m.kind == Member::Kind::Group)
        VisitGroup(*m.aggregate);
    else if (m.kind == Member::Kind::Record)
        m.record->Validate(stream);
    else if (m.kind == Member::Kind::Array)
        m.variable->ValidateElements(stream);
}

void CountStorer::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    // A member with the right id but without a stored count is passed over and the search goes on;
    // the first one with a stored count ends it.
    if (IsVariable(m) && m.shape.memberId == memberId && m.count != nullptr && m.count->IsStored()) {
        m.count->Store(count);
        Stop();
    }
}

void Shrinker::Visit(Member& m)
{
    // Unlike most passes this one also walks into nested records, because the tables inside them
    // have to be emptied as well.
    if (m.kind == Member::Kind::Group || m.kind == Member::Kind::Record)
        return VisitGroup(*m.aggregate);
    // Fixed members keep their elements, which are part of the smallest size.
    if (IsVariable(m) && !m.variable->IsFixed())
        m.variable->ResizeTo(0);
}

// Builds a flat list in table order with group members in line, the same order in which Assigner
// visits its target.
void Collector::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    members.push_back(m);
    members.back().count = nullptr; // refers to the source's table call, which is over
}

void Assigner::Visit(Member& m)
{
    if (m.kind == Member::Kind::Group)
        return VisitGroup(*m.aggregate);
    // Members are paired by position and only their kinds are compared. A mismatch is found during
    // the walk, so members before it have already been assigned when this throws.
    if (next >= source.size() || source[next].kind != m.kind)
        throw TovinException(QS_SOURCE_FILE, __LINE__)
            .SetDetail("bitpacker: records of different layouts assigned");
    m.assign(*m.field, *source[next].field);
    ++next;
}

// To be called after the walk, to catch a source with more members than the target: with 5 against
// 4 every visit succeeds, and only this check throws.
void Assigner::Finish() const
{
    if (next != source.size())
        throw TovinException(QS_SOURCE_FILE, __LINE__)
            .SetDetail("bitpacker: records of different layouts assigned");
}

} // namespace tables

} // namespace bitpacker
