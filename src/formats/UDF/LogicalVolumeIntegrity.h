// ECMA-167 3/10.10 logical volume integrity descriptor with the implementation use of UDF 2.2.6.4.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/SelectiveRecord.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>

namespace UdfBitPacker {

class LogicalVolumeIntegrityDescriptor : public SelectiveRecord
{
public:
    // ECMA-167 4/14.15 logical volume header descriptor (the logical volume contents use).
    class LogicalVolumeHeaderDescriptor : public bitpacker::AggregateBitField
    {
    public:
        bitpacker::UInt64LE mUniqueId;
        bitpacker::reserved m_padding16;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };

    LogicalVolumeIntegrityDescriptor();
    LogicalVolumeIntegrityDescriptor(const LogicalVolumeIntegrityDescriptor&) = delete;
    LogicalVolumeIntegrityDescriptor& operator=(const LogicalVolumeIntegrityDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    TimeStamp mRecordingDateAndTime;
    bitpacker::UInt32LE mIntegrityType;
    ExtentDescriptor mNextIntegrityExtent;
    LogicalVolumeHeaderDescriptor mLogicalVolumeContentsUse;
    bitpacker::UInt32LE mNumberOfPartitions;
    bitpacker::UInt32LE mLengthOfImplementationUse;
    bitpacker::array<bitpacker::UInt32LE> mFreeSpace;
    bitpacker::array<bitpacker::UInt32LE> mPartitionSize;
    ImplementationEntityId mImplementationID;
    bitpacker::UInt32LE mNumberOfFiles;
    bitpacker::UInt32LE mNumberOfDirectories;
    bitpacker::UInt32LE mMinimumUdfReadRevision;
    bitpacker::UInt32LE mMinimumUdfWriteRevision;
    bitpacker::UInt32LE mMaximumUdfWriteRevision;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

} // namespace UdfBitPacker
