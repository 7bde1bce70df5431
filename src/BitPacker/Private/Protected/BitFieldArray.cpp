/*
 * Holds what arrays and texts share: size limits, the link to the owning record, and the checks
 * made before a count is accepted. ResizeFromData runs a count from the data through CheckResize
 * and then weighs it against the bits left, using the derived class's smallest element size,
 * before ResizeTo changes anything. MinimumBitSize works out such a smallest size by emptying a
 * scratch object.
 */
#include "BitPacker/Private/Protected/BitFieldArray.h"

#include "BitPacker/BitPackerException.h"
#include "BitPacker/BitPackerRecord.h"
#include "BitPacker/Private/RecordTables.h"

#include <algorithm>

namespace bitpacker {

BitFieldArray::BitFieldArray(const BitFieldArray& other)
    : AggregateBitField(other), indexBase(other.indexBase), maximum(other.maximum), fixed(other.fixed),
      ownerMemberId(other.ownerMemberId)
{
}

BitFieldArray& BitFieldArray::operator=(const BitFieldArray& other)
{
    if (this != &other) {
        AggregateBitField::operator=(other);
        parent = other.parent;
        indexBase = other.indexBase;
        maximum = other.maximum;
        fixed = other.fixed;
        // An array that already had an owner loses it here as well, and NotifyOwner does nothing
        // until SetOwner is called again.
        owner = nullptr;
        ownerMemberId = other.ownerMemberId;
    }
    return *this;
}

BitFieldArray::~BitFieldArray() = default;

void BitFieldArray::SetOwner(BitPacker* newOwner, std::uint64_t memberId)
{
    owner = newOwner;
    ownerMemberId = memberId;
}

void BitFieldArray::SetSizeLimits(std::uint64_t newIndexBase, std::uint64_t newMaximum, bool newFixed)
{
    indexBase = newIndexBase;
    maximum = newMaximum;
    fixed = newFixed;
}

void BitFieldArray::NotifyOwner(std::uint64_t count)
{
    if (owner != nullptr)
        owner->SetCount(ownerMemberId, count);
}

namespace {

constexpr const char* kSource = "BitPacker/Private/Protected/BitFieldArray";

} // namespace

void BitFieldArray::CheckResize(std::uint64_t oldCount, std::uint64_t newCount)
{
    // A maximum of 0 means no limit. With a maximum of 99, 99 passes and 100 throws.
    if (maximum != 0 && newCount > maximum)
        throw TovinException::TovinExceptionInternalError(kSource, __LINE__)
            .SetDetail("bitpacker::BitFieldArray::resize() argument out of range");
    // Resizing a fixed member to the count it already has is allowed, so code that always resizes
    // first works on it too.
    if (fixed && newCount != oldCount)
        throw TovinException::TovinExceptionInternalError(kSource, __LINE__)
            .SetDetail("can't resize a fixed-sized bitpacker::BitFieldArray");
}

void BitFieldArray::ResizeFromData(std::uint64_t count, std::uint64_t bitsAvailable)
{
    CheckResize(GetCount(), count);
    // At least 1, so that elements which can be empty do not cause a division by zero.
    const std::uint64_t elementBits = std::max<std::uint64_t>(MinimumElementBits(), 1);
    // Divides instead of multiplying, since count times size could overflow. With 800 bits left
    // and elements of at least 144 bits, 5 are accepted and 6 refused.
    if (count > bitsAvailable / elementBits)
        BITPACKER_OUT_OF_BOUNDS("bitpacker: table does not fit the bytes left");
    ResizeTo(count);
}

std::uint64_t MinimumBitSize(BitField& prototype)
{
    // Only aggregates can contain tables or texts; any other field is measured as it stands.
    if (auto* aggregate = dynamic_cast<AggregateBitField*>(&prototype)) {
        tables::Shrinker shrinker;
        aggregate->WalkFields(shrinker);
    }
    return prototype.BitSize();
}

} // namespace bitpacker
