#include "BitPacker/BitPackerRecord.h"

#include "BitPacker/Private/RecordTables.h"

namespace bitpacker {

BitPacker::~BitPacker() = default;

void BitPacker::Unpack(ConstBitPtr& cursor)
{
    tables::Unpacker table(*this, cursor);
    WalkFields(table);
}

std::uint64_t BitPacker::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t before = counter;
    tables::Sizer table(counter);
    WalkFields(table);
    return counter - before;
}

bool BitPacker::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    tables::Finder table(counter, member);
    WalkFields(table);
    return table.Found();
}

void BitPacker::Dump(rt_stream& stream, std::uint32_t level)
{
    tables::Dumper table(*this, stream, level);
    WalkFields(table);
}

void BitPacker::Pack(BitPtr& cursor)
{
    tables::Packer table(cursor);
    WalkFields(table);
}

void BitPacker::Read(rt_stream& stream, std::uint64_t& position)
{
    tables::Reader table(*this, stream, position);
    WalkFields(table);
}

void BitPacker::SetDefaults()
{
    tables::DefaultsSetter table;
    WalkFields(table);
}

void BitPacker::Validate(rt_stream& stream)
{
    tables::Validator table(stream);
    WalkFields(table);
}

void BitPacker::SetCount(std::uint64_t memberId, std::uint64_t count)
{
    tables::CountStorer table(memberId, count);
    WalkFields(table);
}

const std::vector<RecordLayout::Entry>* BitPacker::KeptTable()
{
    const RecordLayout* layout = FixedLayout();
    return layout != nullptr ? layout->For(*this) : nullptr;
}

void BitPacker::WalkFields(FieldTable& table)
{
    if (const auto* kept = KeptTable())
        RecordLayout::Walk(*kept, *this, table);
    else
        DeclareFields(table);
}

void BitPacker::DeclareRecord()
{
    SetWidth(0);
    SetDefaults();
}

void BitPacker::AssignRecord(const BitPacker& source)
{
    if (&source == this)
        return;
    SetWidth(0);
    BitPacker& from = const_cast<BitPacker&>(source);
    // One class, one kept table: members pair by their place in it.
    if (const auto* kept = KeptTable();
        kept != nullptr && from.KeptTable() == kept && RecordLayout::Assign(*kept, *this, from))
        return;
    tables::Collector collected;
    from.WalkFields(collected);
    tables::Assigner to(collected.members);
    WalkFields(to);
    to.Finish();
}

} // namespace bitpacker
