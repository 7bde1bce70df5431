#include "formats/UDF/LogicalVolumeIntegrity.h"

#include "formats/UDF/RecordSupport.h"

namespace UdfBitPacker {

using namespace bitpacker;

void LogicalVolumeIntegrityDescriptor::LogicalVolumeHeaderDescriptor::DeclareFields(FieldTable& t)
{
    t.Field(mUniqueId, "mUniqueId", 64);
    t.Reserved(m_padding16, "m_padding16", 192);
}

LogicalVolumeIntegrityDescriptor::LogicalVolumeIntegrityDescriptor()
{
    DeclareRecord();
}

void LogicalVolumeIntegrityDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Record(mRecordingDateAndTime, "mRecordingDateAndTime");
    t.Field(mIntegrityType, "mIntegrityType", 32);
    t.Record(mNextIntegrityExtent, "mNextIntegrityExtent");
    t.Group(mLogicalVolumeContentsUse);
    t.Field(mNumberOfPartitions, "mNumberOfPartitions", 32);
    t.Field(mLengthOfImplementationUse, "mLengthOfImplementationUse", 32);
    // Both tables are sized by the partition count, which must leave them and the implementation use
    // inside the descriptor's block.
    if (Taking())
        RequireWithinBlock(126, std::uint64_t{mNumberOfPartitions.GetValue()} * 8,
                           "UdfBitPacker: partition tables past the block");
    t.Array(mFreeSpace, "mFreeSpace", {.elementWidth = 32, .memberId = 14}, CountIn(mNumberOfPartitions));
    t.Array(mPartitionSize, "mPartitionSize", {.elementWidth = 32, .memberId = 15},
            CountIn(mNumberOfPartitions));
    t.Record(mImplementationID, "mImplementationID");
    t.Field(mNumberOfFiles, "mNumberOfFiles", 32);
    t.Field(mNumberOfDirectories, "mNumberOfDirectories", 32);
    t.Field(mMinimumUdfReadRevision, "mMinimumUdfReadRevision", 16);
    t.Field(mMinimumUdfWriteRevision, "mMinimumUdfWriteRevision", 16);
    t.Field(mMaximumUdfWriteRevision, "mMaximumUdfWriteRevision", 16);
}

void LogicalVolumeIntegrityDescriptor::SetDefaults()
{
    BitPacker::SetDefaults();
    mIntegrityType.SetValue(0);
    mLengthOfImplementationUse.SetValue(46);
    mDescriptorTag.InitTag(9);
}

void LogicalVolumeIntegrityDescriptor::Validate(rt_stream& stream)
{
    mDescriptorTag.Validate(stream);
    mRecordingDateAndTime.Validate(stream);
    mNextIntegrityExtent.Validate(stream);
    mImplementationID.Validate(stream);
}

} // namespace UdfBitPacker
