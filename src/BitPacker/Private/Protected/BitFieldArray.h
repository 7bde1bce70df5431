// The base of variable-length members (arrays and texts): their size limits and the owner record
// that is told when the count changes, so it can keep its count field in step.
#pragma once

#include "BitPacker/AggregateBitField.h"

#include <cstdint>

namespace bitpacker {

class BitPacker;

class BitFieldArray : public AggregateBitField
{
public:
    BitFieldArray() = default;
    // Settings are copied; the owner is not (the copy belongs to no record yet).
    BitFieldArray(const BitFieldArray& other);
    BitFieldArray& operator=(const BitFieldArray& other);
    ~BitFieldArray() override;

    void SetOwner(BitPacker* owner, std::uint64_t memberId);
    virtual void SetSizeLimits(std::uint64_t indexBase, std::uint64_t maximum, bool fixed);
    void NotifyOwner(std::uint64_t count);
    // Throws when the count would pass a maximum, or change while the member is fixed.
    void CheckResize(std::uint64_t oldCount, std::uint64_t newCount);

    std::uint64_t GetIndexBase() const { return indexBase; }
    std::uint64_t GetMaximum() const { return maximum; }
    bool IsFixed() const { return fixed; }

    // A count taken from the data: refused unless `count` of the smallest element fit in
    // `bitsAvailable`, so damaged data cannot make a table larger than the bytes behind it.
    void ResizeFromData(std::uint64_t count, std::uint64_t bitsAvailable);
    // Resizes to a count taken from the data and reads the member from a stream that cannot tell
    // how many bytes it still holds: the member grows only as its bytes arrive, so a damaged count
    // ends in the stream's end-of-file failure instead of a huge allocation. The owner is told of
    // the count once it is all read.
    virtual void ReadCounted(rt_stream& stream, std::uint64_t& position, std::uint64_t count,
                             AggregateBitField* elementParent) = 0;

    // What record tables need of every variable member.
    virtual std::uint64_t GetCount() const = 0;
    virtual void ResizeTo(std::uint64_t count) = 0;
    virtual std::uint64_t MinimumElementBits() = 0;
    virtual void SetElementWidth(std::uint64_t) {}
    virtual void SetElementParents(AggregateBitField*) {}
    virtual void SetElementDefaults() {}
    virtual void ValidateElements(rt_stream&) {}

protected:
    std::uint64_t indexBase = 0;
    std::uint64_t maximum = 0;
    bool fixed = false;
    BitPacker* owner = nullptr;
    std::uint64_t ownerMemberId = 0;
};

// The smallest size a field of this shape can have on disc: its size with every resizable table and
// text inside it emptied. `prototype` is changed; pass a scratch object.
std::uint64_t MinimumBitSize(BitField& prototype);

} // namespace bitpacker
