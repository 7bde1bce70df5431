// A record-shaped reference to another field, not owned. Lists of mixed records are arrays of
// pointers whose targets are the records they stand for; every operation goes to the target.
#pragma once

#include "BitPacker/BitPackerRecord.h"

namespace bitpacker {

class BitFieldPointer : public BitPacker
{
public:
    BitFieldPointer() = default;
    explicit BitFieldPointer(BitField* target) : target(target) {}
    BitFieldPointer(const BitFieldPointer& other) : BitPacker(), target(other.target) {}
    BitFieldPointer& operator=(const BitFieldPointer& other);
    ~BitFieldPointer() override;

    void SetTarget(BitField* newTarget) { target = newTarget; }
    BitField* GetTarget() const { return target; }

    void Unpack(ConstBitPtr& cursor) override;
    std::uint64_t BitSize() override;
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    bool FindMemberOffset(std::uint64_t& counter, const BitField* member) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
    void Pack(BitPtr& cursor) override;
    void SetWidth(std::uint64_t bits) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
    void SetParent(AggregateBitField* parent) override;
    AggregateBitField* GetParent() override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t memberId, std::uint64_t count) override;

private:
    BitField* target = nullptr;
};

} // namespace bitpacker
