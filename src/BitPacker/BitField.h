// The field base of every on-disc record, and the two fields without a value: reserved bits
// (written as zeros, skipped otherwise) and alignment padding up to the next multiple of a unit.
#pragma once

#include "BitPacker/BitPtr.h"

#include <cstdint>

class rt_stream;

namespace bitpacker {

class BitField
{
public:
    BitField() = default;
    BitField(const BitField&) = default;
    BitField& operator=(const BitField&) = default;
    virtual ~BitField();

    // Takes the field from the buffer at the cursor and moves the cursor past it.
    virtual void Unpack(ConstBitPtr& cursor);
    virtual std::uint64_t BitSize();
    // Adds the field's size to the counter; returns the size added.
    virtual std::uint64_t AddBitSize(std::uint64_t& counter);
    // True when `member` is this field or lies inside it, the counter then holding its bit offset;
    // otherwise the field's size is added and false returned.
    virtual bool FindMemberOffset(std::uint64_t& counter, const BitField* member);
    virtual void Dump(rt_stream& stream, std::uint32_t level);
    // Writes the field at the cursor and moves the cursor past it.
    virtual void Pack(BitPtr& cursor);
    virtual void SetWidth(std::uint64_t bits);
    // Reads the field at the running bit position of a stream that stands on the byte holding that
    // bit, and advances the position; a field that ends inside a byte leaves the stream on it.
    virtual void Read(rt_stream& stream, std::uint64_t& position);

protected:
    std::uint64_t width = 0;
};

class reserved : public BitField
{
public:
    ~reserved() override;
    void Pack(BitPtr& cursor) override;
};

class align : public reserved
{
public:
    ~align() override;
    // The unit in bits; the width comes from SetWidthForPosition.
    void SetWidth(std::uint64_t unit) override;
    // Width := bits from `position` (counted from the start of the owning record) to the next
    // multiple of the unit.
    virtual void SetWidthForPosition(std::uint64_t position);

    std::uint64_t GetUnit() const { return unit; }

private:
    std::uint64_t unit = 0;
};

} // namespace bitpacker
