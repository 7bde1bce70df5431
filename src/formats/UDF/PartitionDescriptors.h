// ECMA-167 3/10.5 partition descriptor with its 4/14.3 partition header, and the 3/10.8 unallocated
// space descriptor.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/SelectiveRecord.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

// ECMA-167 4/14.3 partition header descriptor (partition contents use of "+NSR02"/"+NSR03").
class PartitionHeaderDescriptor : public bitpacker::BitPacker
{
    BITPACKER_RECORD(PartitionHeaderDescriptor)
    BITPACKER_FIXED_LAYOUT(PartitionHeaderDescriptor)
    ShortAllocationDescriptor mUnallocatedSpaceTable;
    ShortAllocationDescriptor mUnallocatedSpaceBitmap;
    ShortAllocationDescriptor mPartitionIntegrityTable;
    ShortAllocationDescriptor mFreedSpaceTable;
    ShortAllocationDescriptor mFreedSpaceBitmap;
    bitpacker::reserved m_padding7;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

class PartitionDescriptor : public bitpacker::BitPacker
{
public:
    BITPACKER_FIXED_LAYOUT(PartitionDescriptor)
    PartitionDescriptor();
    explicit PartitionDescriptor(std::span<const std::uint8_t> bytes);
    PartitionDescriptor(const PartitionDescriptor&) = delete;
    PartitionDescriptor& operator=(const PartitionDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mVolumeDescriptorSequenceNumber;
    bitpacker::UInt32LE mPartitionFlags;
    bitpacker::UInt32LE mPartitionNumber;
    ApplicationEntityId mPartitionContents;
    PartitionHeaderDescriptor mPartitionHeaderDesc;
    bitpacker::UInt32LE mAccessType;
    bitpacker::UInt32LE mPartitionStartingLocation;
    bitpacker::UInt32LE mPartitionLength;
    ImplementationEntityId mImplementationIdentifier;
    bitpacker::array<bitpacker::UInt32LE> mImplementationUse;
    bitpacker::reserved m_padding8;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void SetCount(std::uint64_t, std::uint64_t) override {}
};

class UnallocatedSpaceDescriptor : public SelectiveRecord
{
public:
    UnallocatedSpaceDescriptor();
    UnallocatedSpaceDescriptor(const UnallocatedSpaceDescriptor&) = delete;
    UnallocatedSpaceDescriptor& operator=(const UnallocatedSpaceDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mVolumeDescriptorSequenceNumber;
    // Follows the size of the extent list.
    bitpacker::UInt32LE mNumberOfAllocationDescriptors;
    bitpacker::array<ExtentDescriptor> mUsdAllocationDescriptors;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace UdfBitPacker
