#include "formats/UDF/PartitionDescriptors.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

void PartitionHeaderDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mUnallocatedSpaceTable, "mUnallocatedSpaceTable");
    t.Record(mUnallocatedSpaceBitmap, "mUnallocatedSpaceBitmap");
    t.Record(mPartitionIntegrityTable, "mPartitionIntegrityTable");
    t.Record(mFreedSpaceTable, "mFreedSpaceTable");
    t.Record(mFreedSpaceBitmap, "mFreedSpaceBitmap");
    t.Reserved(m_padding7, "m_padding7", 704);
}

PartitionDescriptor::PartitionDescriptor()
{
    DeclareRecord();
}

PartitionDescriptor::PartitionDescriptor(std::span<const std::uint8_t> bytes)
{
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void PartitionDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mVolumeDescriptorSequenceNumber, "mVolumeDescriptorSequenceNumber", 32);
    t.Field(mPartitionFlags, "mPartitionFlags", 16);
    t.Field(mPartitionNumber, "mPartitionNumber", 16);
    t.Record(mPartitionContents, "mPartitionContents");
    t.Record(mPartitionHeaderDesc, "mPartitionHeaderDesc");
    t.Field(mAccessType, "mAccessType", 32);
    t.Field(mPartitionStartingLocation, "mPartitionStartingLocation", 32);
    t.Field(mPartitionLength, "mPartitionLength", 32);
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    t.Array(mImplementationUse, "mImplementationUse",
            {.indexBase = 1, .maximum = 128, .fixed = true, .elementWidth = 8});
    t.Reserved(m_padding8, "m_padding8", 1248);
}

void PartitionDescriptor::SetDefaults()
{
    BitPacker::SetDefaults();
    mPartitionFlags.SetValue(1);
    mPartitionNumber.SetValue(0);
    mAccessType.SetValue(3);
    mDescriptorTag.InitTag(5);
}

UnallocatedSpaceDescriptor::UnallocatedSpaceDescriptor()
{
    DeclareRecord();
}

void UnallocatedSpaceDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mVolumeDescriptorSequenceNumber, "mVolumeDescriptorSequenceNumber", 32);
    t.Field(mNumberOfAllocationDescriptors, "mNumberOfAllocationDescriptors", 32);
    if (Taking())
        RequireWithinBlock(24, std::uint64_t{mNumberOfAllocationDescriptors.GetValue()} * 8,
                           "UdfBitPacker: unallocated extents past the block");
    t.Array(mUsdAllocationDescriptors, "mUsdAllocationDescriptors", {.indexBase = 1, .memberId = 3},
            CountIn(mNumberOfAllocationDescriptors));
}

void UnallocatedSpaceDescriptor::SetDefaults()
{
    BitPacker::SetDefaults();
    mNumberOfAllocationDescriptors.SetValue(0);
    mDescriptorTag.InitTag(7);
}

} // namespace UdfBitPacker
