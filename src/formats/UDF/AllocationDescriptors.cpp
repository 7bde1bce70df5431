/*
 * Describes the ECMA-167 records that say where data lies on a UDF volume, and the descriptor that
 * carries a further list of them. The small records are fixed in size: 8 bytes for a short
 * allocation descriptor, 16 for a long one. AllocationExtentDescriptor uses those sizes to turn
 * its recorded byte length into an element count. Which of the two kinds it holds comes from
 * mAdType, which is not among its declared fields, so the caller has to supply it before the
 * descriptor is taken from bytes.
 */
#include "formats/UDF/AllocationDescriptors.h"

#include "formats/UDF/RecordSupport.h"

#include <string>

namespace UdfBitPacker {

using namespace bitpacker;

void ExtentDescriptor::DeclareFields(FieldTable& t)
{
    t.Field(mExtentLength, "mExtentLength", 32);
    t.Field(mExtentLocation, "mExtentLocation", 32);
}

void ExtentDescriptor::SetDefaults()
{
    mExtentLength.SetValue(0);
    mExtentLocation.SetValue(0);
}

void ExtentDescriptor::Validate(rt_stream& stream)
{
    // ECMA-167 3/7.1: an extent is shorter than 2^30 bytes.
    ReportValidationFailure(stream, mExtentLength.GetValue() < 0x40000000u, "mExtentLength");
}

void LogicalBlockAddress::DeclareFields(FieldTable& t)
{
    t.Field(mLogicalBlockNumber, "mLogicalBlockNumber", 32);
    t.Field(mPartitionReferenceNumber, "mPartitionReferenceNumber", 16);
}

void LogicalBlockAddress::SetDefaults()
{
    mLogicalBlockNumber.SetValue(0);
    mPartitionReferenceNumber.SetValue(0);
}

void AllocationExtentLength::DeclareFields(FieldTable& t)
{
    t.Field(mValue, "mValue", 32);
}

void AllocationExtentLength::SetDefaults()
{
    mValue.SetValue(0);
}

void ShortAllocationDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mExtentLength, "mExtentLength");
    t.Field(mExtentPosition, "mExtentPosition", 32);
}

void ShortAllocationDescriptor::SetDefaults()
{
    mExtentLength.SetDefaults();
    mExtentPosition.SetValue(0);
}

// Flags and identifier take 2 + 4 = 6 bytes, which with the 4-byte length and the 6-byte block
// address bring the long descriptor to 16.
void LongAllocationDescriptor::AdImpUse::DeclareFields(FieldTable& t)
{
    t.Field(mFlags, "mFlags", 16);
    t.Field(mUniqueId, "mUniqueId", 32);
}

void LongAllocationDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mExtentLength, "mExtentLength");
    t.Record(mExtentLocation, "mExtentLocation");
    t.Group(mImpUse);
}

void LongAllocationDescriptor::SetDefaults()
{
    mExtentLength.SetDefaults();
    mExtentLocation.SetDefaults();
    mImpUse.mFlags.SetValue(0);
    mImpUse.mUniqueId.SetValue(0);
}

AllocationExtentDescriptor::AllocationExtentDescriptor()
{
    SetWidth(0);
}

AllocationExtentDescriptor::AllocationExtentDescriptor(std::uint32_t kind) : AllocationExtentDescriptor()
{
    InitDefaults(kind);
}

void AllocationExtentDescriptor::InitDefaults(std::uint32_t kind)
{
    // The kind steers DeclareFields and Validate, so it has to be set before either runs.
    mAdType = kind;
    mDescriptorTag.InitTag(258);
    mPreviousAllocationExtentLocation.SetValue(0);
    // Both loops reset elements already present, whatever the kind; they add none, and the
    // recorded length is left alone.
    for (auto& ad : mShortAllocationDescriptors)
        ad.SetDefaults();
    for (auto& ad : mLongAllocationDescriptors)
        ad.SetDefaults();
}

void AllocationExtentDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mPreviousAllocationExtentLocation, "mPreviousAllocationExtentLocation", 32);
    t.Field(mLengthOfAllocationDescriptors, "mLengthOfAllocationDescriptors", 32);
    // Reads the length declared just above, which must therefore come before the arrays. Division
    // drops a partial element: 60 bytes give 7 short descriptors (56 bytes) or 3 long ones (48).
    // The block check uses the same rounded size after the 24 fixed bytes, and runs before the
    // arrays are declared.
    const auto adBytes = [this] { return mLengthOfAllocationDescriptors.GetValue(); };
    // An allocation extent descriptor lies in one logical block.
    if (Taking() && (mAdType == 0 || mAdType == 1))
        RequireWithinBlock(24, mAdType == 0 ? adBytes() / 8 * 8 : adBytes() / 16 * 16,
                           "UdfBitPacker: allocation descriptors past the block");
    // AllMembers() brings in both arrays whatever the kind; otherwise only the matching one is
    // declared, and a kind other than 0 or 1 gets neither.
    if (AllMembers() || mAdType == 0)
        t.Array(mShortAllocationDescriptors, "mShortAllocationDescriptors", {.memberId = 4},
                CountBy([&] { return adBytes() / 8; }));
    if (AllMembers() || mAdType == 1)
        t.Array(mLongAllocationDescriptors, "mLongAllocationDescriptors", {.memberId = 5},
                CountBy([&] { return adBytes() / 16; }));
}

void AllocationExtentDescriptor::Validate(rt_stream& stream)
{
    mDescriptorTag.Validate(stream);
    if (mAdType == 0)
        for (auto& ad : mShortAllocationDescriptors)
            ad.Validate(stream);
    if (mAdType == 1)
        for (auto& ad : mLongAllocationDescriptors)
            ad.Validate(stream);
}

void AllocationExtentDescriptor::Dump(rt_stream& stream, std::uint32_t level)
{
    // Printed separately because the kind is not in the field table.
    PrintIndentedText(stream, level, InvisibleLine("mAdType", std::to_string(mAdType)));
    SelectiveRecord::Dump(stream, level);
}

} // namespace UdfBitPacker
