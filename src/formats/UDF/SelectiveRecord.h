// Base of the UDF records whose layout follows values they hold (a descriptor type, a map kind, a
// length read just before a member). DeclareFields asks AllMembers() whether to offer members outside
// the current layout: declaring widths, dumping and copying see every member, while sizing, packing,
// unpacking and offset finding see only the laid-out ones. Taking() is true while the record is
// unpacked or read, when lengths come from the bytes just taken.
#pragma once

#include "BitPacker/BitPacker.h"

#include <cstdint>

namespace UdfBitPacker {

class SelectiveRecord : public bitpacker::BitPacker
{
public:
    void SetWidth(std::uint64_t bits) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
    bool FindMemberOffset(std::uint64_t& counter, const bitpacker::BitField* member) override;
    void Unpack(bitpacker::ConstBitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;

protected:
    SelectiveRecord() = default;
    SelectiveRecord(const SelectiveRecord& other) : BitPacker(other) {}
    ~SelectiveRecord() override;

    bool AllMembers() const { return all; }
    bool Taking() const { return taking; }
    // Member-by-member copy over every member of every layout.
    void AssignAll(const SelectiveRecord& source);

private:
    bool all = false;
    bool taking = false;
};

} // namespace UdfBitPacker

// BITPACKER_RECORD for selective records: constructors, then copies of every member.
#define UDF_SELECTIVE_RECORD(Name) BITPACKER_RECORD_ASSIGNING(Name, AssignAll)
