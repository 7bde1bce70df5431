// Extents, logical block addresses and allocation descriptors (ECMA-167 3/7.1, 4/7.1, 4/14.14), and
// the allocation extent descriptor that continues a file's descriptors in another extent (4/14.5).
#pragma once

#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/SelectiveRecord.h"

namespace UdfBitPacker {

// ECMA-167 3/7.1 extent_ad.
class ExtentDescriptor : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ExtentDescriptor)
    BITPACKER_FIXED_LAYOUT(ExtentDescriptor)
    bitpacker::UInt32LE mExtentLength;
    bitpacker::UInt32LE mExtentLocation;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

// ECMA-167 4/7.1 lb_addr.
class LogicalBlockAddress : public bitpacker::BitPacker
{
    BITPACKER_RECORD(LogicalBlockAddress)
    BITPACKER_FIXED_LAYOUT(LogicalBlockAddress)
    bitpacker::UInt32LE mLogicalBlockNumber;
    bitpacker::UInt32LE mPartitionReferenceNumber;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// ECMA-167 4/14.14.1.1: length in bits 0-29, extent type in bits 30-31, kept as one word.
class AllocationExtentLength : public bitpacker::BitPacker
{
    BITPACKER_RECORD(AllocationExtentLength)
    BITPACKER_FIXED_LAYOUT(AllocationExtentLength)
    bitpacker::UInt32LE mValue;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// ECMA-167 4/14.14.1 short_ad.
class ShortAllocationDescriptor : public bitpacker::BitPacker
{
    BITPACKER_RECORD(ShortAllocationDescriptor)
    BITPACKER_FIXED_LAYOUT(ShortAllocationDescriptor)
    AllocationExtentLength mExtentLength;
    bitpacker::UInt32LE mExtentPosition;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// ECMA-167 4/14.14.2 long_ad with the implementation use of UDF 2.3.10.1.
class LongAllocationDescriptor : public bitpacker::BitPacker
{
    BITPACKER_RECORD(LongAllocationDescriptor)
    BITPACKER_FIXED_LAYOUT(LongAllocationDescriptor)
    class AdImpUse : public bitpacker::AggregateBitField
    {
    public:
        bitpacker::UInt32LE mFlags;
        bitpacker::UInt32LE mUniqueId;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    AllocationExtentLength mExtentLength;
    LogicalBlockAddress mExtentLocation;
    AdImpUse mImpUse;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

// ECMA-167 4/14.5 allocation extent descriptor; mAdType (0 short, 1 long) selects the descriptors
// that follow the 24-byte head.
class AllocationExtentDescriptor : public SelectiveRecord
{
public:
    AllocationExtentDescriptor();
    explicit AllocationExtentDescriptor(std::uint32_t kind);
    AllocationExtentDescriptor(const AllocationExtentDescriptor&) = delete;
    AllocationExtentDescriptor& operator=(const AllocationExtentDescriptor&) = delete;

    std::uint32_t mAdType = 0; // not on disc
    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mPreviousAllocationExtentLocation;
    bitpacker::UInt32LE mLengthOfAllocationDescriptors;
    bitpacker::array<ShortAllocationDescriptor> mShortAllocationDescriptors;
    bitpacker::array<LongAllocationDescriptor> mLongAllocationDescriptors;

    void InitDefaults(std::uint32_t kind);

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override {}
    void Validate(rt_stream& stream) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
    void Dump(rt_stream& stream, std::uint32_t level) override;
};

} // namespace UdfBitPacker
