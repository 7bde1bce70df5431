/*
 * Lays out the logical volume descriptor and its partition maps, whose form is not known until
 * part of the map has been taken. The descriptor's DeclareFields declares 440 fixed bytes, then as
 * many maps as the count says, checking them against the block before and after. For a map,
 * PartitionMap::DeclareFields takes the type, asks GetKind, takes the identifier if the type is 2
 * and asks GetKind again. The order of declaration therefore matters, as these choices rest on
 * fields declared earlier.
 */
#include "formats/UDF/LogicalVolumeDescriptor.h"

#include "formats/UDF/RecordSupport.h"

#include <string>

namespace UdfBitPacker {

using namespace bitpacker;

namespace {

// UDF 2.2.8-2.2.10: the 23 identifier bytes, NUL padding included, decide the kind.
const std::string kSparableKey("*UDF Sparable Partition", 23);
const std::string kMetadataKey("*UDF Metadata Partition", 23);
// This name has 22 characters, so the NUL and the explicit count are both needed to make 23;
// without the count the string would stop at 22 and not match the field.
const std::string kVirtualKey("*UDF Virtual Partition\0", 23);

} // namespace

void PartitionMap::StandardPartitionMap::DeclareFields(FieldTable& t)
{
    t.Field(mVolumeSequenceNumber, "mVolumeSequenceNumber", 16);
    t.Field(mPartitionNumber, "mPartitionNumber", 16);
}

void PartitionMap::Type2PartitionMap::SparablePartition::DeclareFields(FieldTable& t)
{
    t.Field(mPacketLength, "mPacketLength", 16);
    t.Field(mNumberOfSparingTables, "mNumberOfSparingTables", 8);
    t.Reserved(m_padding11, "m_padding11", 8);
    t.Field(mSizeOfSparingTable, "mSizeOfSparingTable", 32);
    t.Field(mTable1Location, "mTable1Location", 32);
    t.Field(mTable2Location, "mTable2Location", 32);
    t.Field(mTable3Location, "mTable3Location", 32);
    t.Field(mTable4Location, "mTable4Location", 32);
}

void PartitionMap::Type2PartitionMap::MetadataPartition::DeclareFields(FieldTable& t)
{
    t.Field(mMetadataFileLocation, "mMetadataFileLocation", 32);
    t.Field(mMetadataMirrorFileLocation, "mMetadataMirrorFileLocation", 32);
    t.Field(mMetadataBitmapFileLocation, "mMetadataBitmapFileLocation", 32);
    t.Field(mAllocationUnitSize, "mAllocationUnitSize", 32);
    t.Field(mAlignmentUnitSize, "mAlignmentUnitSize", 16);
    t.Field(mFlags, "mFlags", 8);
    t.Reserved(m_padding13, "m_padding13", 40);
}

void PartitionMap::Type2PartitionMap::VirtualPartition::DeclareFields(FieldTable& t)
{
    t.Reserved(m_padding14, "m_padding14", 192);
}

// Works from the values held now, so while a map is being taken the answer is good just as far as
// the fields taken so far: the type alone settles Standard and Head, the other kinds need the
// identifier too.
PartitionMap::Kind PartitionMap::GetKind() const
{
    const unsigned type = mPartitionMapType.GetValue();
    if (type == 1)
        return Kind::Standard;
    if (type != 2)
        return Kind::Head;
    const std::string identifier = mType2PartitionMap.mPartitionTypeIdentifier.mHeader.mIdentifier.GetText();
    if (identifier == kSparableKey)
        return Kind::Sparable;
    if (identifier == kMetadataKey)
        return Kind::Metadata;
    if (identifier == kVirtualKey)
        return Kind::Virtual;
    // A type 2 map with another identifier: the shared members are declared but none of the three
    // groups.
    return Kind::Type2;
}

void PartitionMap::DeclareFields(FieldTable& t)
{
    t.Field(mPartitionMapType, "mPartitionMapType", 8);
    t.Field(mPartitionMapLength, "mPartitionMapLength", 8);
    const bool all = AllMembers();
    const Kind kind = GetKind();
    Type2PartitionMap& type2 = mType2PartitionMap;
    // While a map is being taken, its identifier is not here yet, so the test uses just the two
    // kinds that depend on the type alone. Any other kind, even one named from an earlier
    // identifier, means type 2.
    if (all || (kind != Kind::Standard && kind != Kind::Head)) {
        t.Reserved(type2.m_padding10, "m_padding10", 16);
        t.Record(type2.mPartitionTypeIdentifier, "mPartitionTypeIdentifier");
        t.Field(type2.mVolumeSequenceNumber, "mVolumeSequenceNumber", 16);
        t.Field(type2.mPartitionNumber, "mPartitionNumber", 16);
        // The identifier was just taken: the kind is decided again from it.
        const Kind type2Kind = GetKind();
        if (all || type2Kind == Kind::Sparable)
            t.Group(type2.mSparablePartition);
        if (all || type2Kind == Kind::Metadata)
            t.Group(type2.mMetadataPartition);
        if (all || type2Kind == Kind::Virtual)
            t.Group(type2.mVirtualPartition);
    }
    // The first answer still holds here, since the identifier has no part in Standard.
    if (all || kind == Kind::Standard)
        t.Group(mStandardPartitionMap);
}

void PartitionMap::SetDefaults()
{
    mPartitionMapType.SetValue(1);
    // Type and length bytes plus two 16-bit numbers: 1 + 1 + 2 + 2 = 6. A map of the three known
    // type 2 kinds takes 64.
    mPartitionMapLength.SetValue(6);
    mType2PartitionMap.mVolumeSequenceNumber.SetValue(1);
    mType2PartitionMap.mPartitionNumber.SetValue(0);
    mType2PartitionMap.mSparablePartition.mPacketLength.SetValue(16);
    mType2PartitionMap.mSparablePartition.mNumberOfSparingTables.SetValue(2);
    mType2PartitionMap.mMetadataPartition.mFlags.SetValue(0);
    mStandardPartitionMap.mVolumeSequenceNumber.SetValue(1);
    mStandardPartitionMap.mPartitionNumber.SetValue(0);
}

void PartitionMap::Validate(rt_stream& stream)
{
    if (mPartitionMapType.GetValue() == 2)
        mType2PartitionMap.mPartitionTypeIdentifier.Validate(stream);
}

LogicalVolumeDescriptor::LogicalVolumeDescriptor()
{
    mLvdLogicalVolumeIdentifier.SetLength(128);
    DeclareRecord();
}

LogicalVolumeDescriptor::LogicalVolumeDescriptor(std::span<const std::uint8_t> bytes)
{
    // Needed before unpacking, as DeclareFields gives no size for this string.
    mLvdLogicalVolumeIdentifier.SetLength(128);
    SetWidth(0);
    UnpackFromBytes(*this, bytes);
}

void LogicalVolumeDescriptor::DeclareFields(FieldTable& t)
{
    t.Record(mDescriptorTag, "mDescriptorTag");
    t.Field(mVolumeDescriptorSequenceNumber, "mVolumeDescriptorSequenceNumber", 32);
    t.Record(mDescriptorCharacterSet, "mDescriptorCharacterSet");
    t.Record(mLvdLogicalVolumeIdentifier, "mLvdLogicalVolumeIdentifier");
    t.Field(mLogicalBlockSize, "mLogicalBlockSize", 32);
    t.Record(mDomainIdentifier, "mDomainIdentifier");
    t.Record(mLogicalVolumeContentsUse, "mLogicalVolumeContentsUse");
    t.Field(mMapTableLength, "mMapTableLength", 32);
    t.Field(mNumberOfPartitionMaps, "mNumberOfPartitionMaps", 32);
    t.Record(mImplementationIdentifier, "mImplementationIdentifier");
    t.Array(mImplementationUse, "mImplementationUse",
            {.indexBase = 1, .maximum = 128, .fixed = true, .elementWidth = 8, .memberId = 11});
    t.Record(mIntegritySequenceExtent, "mIntegritySequenceExtent");
    // The count is bounded by the bytes left before a map is made; each map is then taken within them.
    // Read from a stream, the descriptor's block bounds the maps as the buffer does when unpacking.
    constexpr std::uint64_t kFixedBytes = 440;
    constexpr std::uint64_t kShortestMapBytes = 2;
    // Widened to 64 bits because a count of 0x80000000 times 2 would wrap to 0 in 32 bits and
    // pass. In a 2048-byte block 1608 bytes are left, so a count of 804 passes and 805 is refused.
    if (Taking())
        RequireWithinBlock(kFixedBytes, std::uint64_t{mNumberOfPartitionMaps.GetValue()} * kShortestMapBytes,
                           "UdfBitPacker: partition maps past the block");
    t.Array(mPartitionMaps, "mPartitionMaps", {.memberId = 12}, CountIn(mNumberOfPartitionMaps));
    // The first check assumed the shortest maps. In a 2048-byte block 300 standard maps pass it at
    // 600 bytes but take 1800, which this one refuses.
    if (Taking())
        RequireWithinBlock(kFixedBytes, ByteSize(mPartitionMaps),
                           "UdfBitPacker: partition maps past the block");
}

void LogicalVolumeDescriptor::SetDefaults()
{
    BitPacker::SetDefaults();
    mLogicalBlockSize.SetValue(2048);
    mDomainIdentifier.SetIdentifier("*OSTA UDF Compliant");
    mNumberOfPartitionMaps.SetValue(1);
    mDescriptorTag.InitTag(6);
}

} // namespace UdfBitPacker
