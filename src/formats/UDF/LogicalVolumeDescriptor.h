// ECMA-167 3/10.6 logical volume descriptor with the partition maps of 3/10.7 and UDF 2.2.8-2.2.10:
// Type 1, and the virtual, sparable and metadata forms of Type 2.
#pragma once

#include "formats/UDF/AllocationDescriptors.h"
#include "formats/UDF/DescriptorTag.h"
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/SelectiveRecord.h"
#include "formats/UDF/UdfStrings.h"

#include <cstdint>
#include <span>

namespace UdfBitPacker {

// One partition map. Every map object holds the members of every kind; which of them are on disc is
// decided from the map type and, for Type 2, the partition type identifier.
class PartitionMap : public SelectiveRecord
{
    UDF_SELECTIVE_RECORD(PartitionMap)
    enum class Kind { Standard, Type2, Sparable, Metadata, Virtual, Head };

    class StandardPartitionMap : public bitpacker::AggregateBitField
    {
    public:
        bitpacker::UInt32LE mVolumeSequenceNumber;
        bitpacker::UInt32LE mPartitionNumber;
        void DeclareFields(bitpacker::FieldTable& t) override;
    };
    class Type2PartitionMap : public bitpacker::AggregateBitField
    {
    public:
        class SparablePartition : public bitpacker::AggregateBitField
        {
        public:
            bitpacker::UInt32LE mPacketLength;
            bitpacker::UInt32LE mNumberOfSparingTables;
            bitpacker::reserved m_padding11;
            bitpacker::UInt32LE mSizeOfSparingTable;
            bitpacker::UInt32LE mTable1Location;
            bitpacker::UInt32LE mTable2Location;
            // UDF 2.2.9 allows up to four sparing tables; mkudffs --spartable=4 fills these too.
            bitpacker::UInt32LE mTable3Location;
            bitpacker::UInt32LE mTable4Location;
            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class MetadataPartition : public bitpacker::AggregateBitField
        {
        public:
            bitpacker::UInt32LE mMetadataFileLocation;
            bitpacker::UInt32LE mMetadataMirrorFileLocation;
            bitpacker::UInt32LE mMetadataBitmapFileLocation;
            bitpacker::UInt32LE mAllocationUnitSize;
            bitpacker::UInt32LE mAlignmentUnitSize;
            bitpacker::UInt32LE mFlags;
            bitpacker::reserved m_padding13;
            void DeclareFields(bitpacker::FieldTable& t) override;
        };
        class VirtualPartition : public bitpacker::AggregateBitField
        {
        public:
            bitpacker::reserved m_padding14;
            void DeclareFields(bitpacker::FieldTable& t) override;
        };

        bitpacker::reserved m_padding10;
        UdfEntityId mPartitionTypeIdentifier;
        bitpacker::UInt32LE mVolumeSequenceNumber;
        bitpacker::UInt32LE mPartitionNumber;
        SparablePartition mSparablePartition;
        MetadataPartition mMetadataPartition;
        VirtualPartition mVirtualPartition;
    };

    bitpacker::UInt32LE mPartitionMapType;
    bitpacker::UInt32LE mPartitionMapLength;
    Type2PartitionMap mType2PartitionMap;
    StandardPartitionMap mStandardPartitionMap;

    // The layout the members select now.
    Kind GetKind() const;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
    void Validate(rt_stream& stream) override;
};

class LogicalVolumeDescriptor : public SelectiveRecord
{
public:
    LogicalVolumeDescriptor();
    // The descriptor and its maps from a sector's bytes: maps that would lie past them are refused.
    explicit LogicalVolumeDescriptor(std::span<const std::uint8_t> bytes);
    LogicalVolumeDescriptor(const LogicalVolumeDescriptor&) = delete;
    LogicalVolumeDescriptor& operator=(const LogicalVolumeDescriptor&) = delete;

    DescriptorTag mDescriptorTag;
    bitpacker::UInt32LE mVolumeDescriptorSequenceNumber;
    OstaCs0Charspec mDescriptorCharacterSet;
    DString mLvdLogicalVolumeIdentifier;
    bitpacker::UInt32LE mLogicalBlockSize;
    DomainEntityId mDomainIdentifier;
    LongAllocationDescriptor mLogicalVolumeContentsUse;
    bitpacker::UInt32LE mMapTableLength;
    bitpacker::UInt32LE mNumberOfPartitionMaps;
    ImplementationEntityId mImplementationIdentifier;
    bitpacker::array<bitpacker::UInt32LE> mImplementationUse;
    ExtentDescriptor mIntegritySequenceExtent;
    bitpacker::array<PartitionMap> mPartitionMaps;

    void DeclareFields(bitpacker::FieldTable& t) override;
    void SetDefaults() override;
};

} // namespace UdfBitPacker
