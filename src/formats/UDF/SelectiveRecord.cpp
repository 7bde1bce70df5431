#include "formats/UDF/SelectiveRecord.h"

namespace UdfBitPacker {

namespace {

class FlagScope
{
public:
    FlagScope(bool& flag, bool value) : flag(flag), saved(flag) { flag = value; }
    ~FlagScope() { flag = saved; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag;
    bool saved;
};

} // namespace

SelectiveRecord::~SelectiveRecord() = default;

void SelectiveRecord::SetWidth(std::uint64_t bits)
{
    FlagScope scope(all, true);
    BitPacker::SetWidth(bits);
}

void SelectiveRecord::Dump(rt_stream& stream, std::uint32_t level)
{
    FlagScope scope(all, true);
    BitPacker::Dump(stream, level);
}

bool SelectiveRecord::FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member)
{
    // A member outside the layout is not found and gets the laid-out size as its offset.
    FlagScope scope(all, false);
    return BitPacker::FindMemberOffset(counter, member);
}

void SelectiveRecord::Unpack(bitpacker::ConstBitPtr& cursor)
{
    FlagScope layout(all, false);
    FlagScope scope(taking, true);
    BitPacker::Unpack(cursor);
}

void SelectiveRecord::Read(rt_stream& stream, std::uint64_t& position)
{
    FlagScope layout(all, false);
    FlagScope scope(taking, true);
    BitPacker::Read(stream, position);
}

void SelectiveRecord::AssignAll(const SelectiveRecord& source)
{
    if (&source == this)
        return;
    auto& from = const_cast<SelectiveRecord&>(source);
    FlagScope mine(all, true);
    FlagScope theirs(from.all, true);
    AssignRecord(source);
}

} // namespace UdfBitPacker
