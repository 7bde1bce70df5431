#include "BitPacker/BitPackerRecord.h"

#include "BitPacker/Private/RecordTables.h"

namespace bitpacker {

BitPacker::~BitPacker() = default;

void BitPacker::Unpack(ConstBitPtr& cursor)
{
    tables::Unpacker table(*this, cursor);
    DeclareFields(table);
}

std::uint64_t BitPacker::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t before = counter;
    tables::Sizer table(counter);
    DeclareFields(table);
    return counter - before;
}

bool BitPacker::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    tables::Finder table(counter, member);
    DeclareFields(table);
    return table.Found();
}

void BitPacker::Dump(rt_stream& stream, std::uint32_t level)
{
    tables::Dumper table(*this, stream, level);
    DeclareFields(table);
}

void BitPacker::Pack(BitPtr& cursor)
{
    tables::Packer table(cursor);
    DeclareFields(table);
}

void BitPacker::Read(rt_stream& stream, std::uint64_t& position)
{
    tables::Reader table(*this, stream, position);
    DeclareFields(table);
}

void BitPacker::SetDefaults()
{
    tables::DefaultsSetter table;
    DeclareFields(table);
}

void BitPacker::Validate(rt_stream& stream)
{
    tables::Validator table(stream);
    DeclareFields(table);
}

void BitPacker::SetCount(std::uint64_t memberId, std::uint64_t count)
{
    tables::CountStorer table(memberId, count);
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
    tables::Collector from;
    const_cast<BitPacker&>(source).DeclareFields(from);
    tables::Assigner to(from.members);
    DeclareFields(to);
    to.Finish();
}

} // namespace bitpacker
