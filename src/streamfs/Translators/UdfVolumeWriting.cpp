// Writing the volume structure of a UDF volume: anchors, the end area, the descriptor sequences,
// the integrity sequence, the file set descriptors and the unallocated-space bitmap. Every writer
// produces exactly the sectors of its extent.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/IsoNameLegalizer.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "streamfs/Translators/UdfRecordPacking.h"
#include "streams/rt_stream.h"

#include <algorithm>

namespace StreamFS {
namespace {

// Builds each descriptor as a UdfBitPacker record, fills it from the volume's parameters and from
// extents and counters held as translator members, then packs and streams it out, padded to whole
// 2048-byte sectors. No writer positions the stream: it must already stand at the sector passed
// in, since that number only feeds the recorded locations. Values are read at the moment of the
// call, so layout, file counts and unique ids have to be final first. The free extents of the main
// extent list are the common source for the free-space count and the bitmap. A failed write is
// traced and thrown, leaving the sectors already sent in place.
const char kSource[] = "UdfVolumeWriting";

// Length recorded for the main, reserve and integrity sequences: 16 sectors, 32768 bytes. WriteVds
// (6 descriptors and 10 zero sectors) and WriteLvis (2 and 14) must keep adding up to it.
constexpr uint32_t kSequenceBytes = 16 * 2048;

// Any nonzero result from Write counts as failure. The trace line number is the one in this
// helper, so the method argument is what tells the log which writer failed; the exception is made
// from the stream's own status.
void Emit(rt_stream& out, const std::vector<uint8_t>& bytes, const char* method)
{
    if (out.Write(bytes.data(), bytes.size()) != 0) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// A count of zero is a valid request and leaves the stream alone. WriteSpaceBitmap depends on that
// when its bitmap fills the extent to the last byte.
void Zeros(rt_stream& out, uint64_t bytes, const char* method)
{
    if (bytes > 0 && out.WriteZeros(bytes) != 0) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// Takes the place of Zeros where filler sectors are to be passed over with SkipWrite instead of
// being sent as zeros. The byte count has to match what Zeros would have been given, or everything
// after it lands in the wrong sector.
void Skip(rt_stream& out, uint64_t bytes, const char* method)
{
    if (bytes > 0 && out.SkipWrite(bytes) != 0) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        throw MakeStreamStatusException(out);
    }
}

// A d-string of its record's fixed length: 8-bit characters when they all fit, else 16-bit
// big-endian units; text that does not fit is cut at a whole character.
void SetDString(UdfBitPacker::DString& field, const std::u16string& text)
{
    // Two bytes of the field are not text: the compression id in front and the count at the end. A
    // 32-byte field therefore has room for 30 bytes, and a field shorter than 2 yields 0 here
    // instead of wrapping around.
    const uint32_t room = field.GetLength() >= 2 ? field.GetLength() - 2 : 0;
    // An empty string is recorded with compression id 0 and count 0, not with the count of 1 that
    // the formula below would give.
    if (text.empty() || room == 0) {
        field.mCompressionId.SetValue(0);
        field.mString = std::string();
        field.mCharCount.SetValue(0);
        return;
    }
    uint8_t compression = 0;
    const std::string bytes = UdfDStringCharacters(text, room, compression);
    field.mCompressionId.SetValue(compression);
    // The count is in bytes, not characters, and includes the compression id. "DATA" gives 4 + 1 =
    // 5 in 8-bit form; four characters that need 16-bit units give 8 + 1 = 9.
    field.mCharCount.SetValue(static_cast<uint32_t>(bytes.size() + 1));
    field.mString = bytes;
}

void SetExtent(UdfBitPacker::ExtentDescriptor& extent, uint32_t bytes, uint32_t location)
{
    extent.mExtentLength.SetValue(bytes);
    extent.mExtentLocation.SetValue(location);
}

} // namespace

// Picks the partition descriptor's access type, and the order of the tests decides it.
// Pseudo-overwritable wins even over the read-only option, read-only wins over a virtual
// partition, and only then does the media type count. A media type that has no case throws, so a
// new one must be added here before a partition descriptor can be written for it.
uint32_t UdfTranslator::GetAccessType() const
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    if (IsPseudoOverwritable())
        return 0;
    if (parms.identity.udfReadOnly != 0)
        return 1;
    if (UsesVat())
        return 2;
    switch (parms.mediaType) {
    case 1:
        // The conditional covers the whole condition: 3 needs both the video recording option and
        // revision 2.00 exactly. With either one missing, this media type reports 4.
        return parms.identity.udfVideoRecording != 0 && GetRevision() == kUdfRevision200 ? 3 : 4;
    case 2: case 5: case 7: case 14: case 19:
        return 4;
    case 3: case 4: case 6: case 10: case 11: case 15: case 18:
        return 2;
    case 12: case 13: case 16: case 17: case 20: case 21: case 22: case 23:
        return 1;
    default:
        ThrowStreamFsException("UdfTranslator::FillPartitionDescriptor", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Unknown media type!");
    }
}

// Writes one anchor sector that points to both descriptor sequences. A start of 0 means "use the
// location stored in the translator", so 0 cannot be passed as a real sequence start. The location
// argument goes into the tag only and must be the sector where the stream stands.
void UdfTranslator::WriteAvdp(rt_stream& out, uint32_t location, uint32_t mainVdsStart, uint32_t reserveVdsStart)
{
    if (mainVdsStart == 0)
        mainVdsStart = mainSequenceLocation;
    if (reserveVdsStart == 0)
        reserveVdsStart = reserveSequenceLocation;
    UdfBitPacker::AnchorVolumeDescriptorPointer anchor;
    SetExtent(anchor.mMainVolumeDescriptorSequenceExtent, kSequenceBytes, PhysicalToRsatSector(mainVdsStart));
    SetExtent(anchor.mReserveVolumeDescriptorSequenceExtent, kSequenceBytes, PhysicalToRsatSector(reserveVdsStart));
    FillDescriptorTag(anchor.mDescriptorTag, PhysicalToRsatSector(location));
    Emit(out, UdfBitPacker::PackWhole(anchor), "UdfTranslator::WriteAvdp");
    AlignWrite(out, 2048);
}

// Writes the end area as 31 filler sectors, an anchor, 255 filler sectors and one closing sector,
// 288 in all. The anchor sits at areaStart + 31 and the closing sector 256 later, at areaStart +
// 287, so EndAvdpExtent::kSectors and the two filler runs have to change together.
void UdfTranslator::WriteEndAvdp(rt_stream& out, uint32_t areaStart, uint32_t mainVdsStart, uint32_t reserveVdsStart)
{
    const char* method = "UdfTranslator::WriteEndAvdp";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const uint64_t areaBytes = uint64_t{EndAvdpExtent::kSectors} * 2048;
    // The area may be left out only if the option does not force it and there is a track to judge
    // by; with an empty track list it is written.
    if (parms.identity.udfAlwaysWriteEndArea == 0 && !parms.trackList.empty()) {
        const TrackRecord& last = parms.trackList.back();
        // Bit 0 of the last track's extra flags is enough to leave the area out; the tests on
        // media type and fill level are then not made.
        bool skip = (last.extraFlags & 1) != 0;
        if (!skip && parms.udfEndAreaAfterData == 0 && (parms.mediaType == 1 || parms.mediaType == 19) &&
            !volume->CanAppendToLastTrack() && (last.flags & kTrackFlagNwaValid) != 0) {
            // The furthest point in use is the larger of the next writable address and the start
            // of the trailing free space. The area is left out while that lies below nine tenths
            // of the capacity. Dividing before multiplying keeps the product within 32 bits: a
            // capacity of 2,295,104 gives 229,510 * 9 = 2,065,590.
            const uint32_t reach = std::max(last.nextWritableAddress, volume->GetTrailingFreeStart(false));
            skip = reach < volume->GetVolumeCapacity() / 10 * 9;
        }
        if (skip) {
            // The stream still moves on by the full size of the area, so whatever follows keeps
            // its sector.
            Skip(out, areaBytes, method);
            return;
        }
    }
    // Changes only the sector numbers recorded in the closing structures, which then count back
    // from the end of the volume. The stream itself is not moved.
    if (volume->IsWriteType9Volume())
        areaStart = volume->GetVolumeCapacity() - EndAvdpExtent::kSectors;
    // Only the two filler runs differ for this write type; the anchors are written either way.
    const bool kind10 = volume->FirstTrackIsWriteType10();
    if (kind10)
        Skip(out, 31 * 2048, method);
    else
        Zeros(out, 31 * 2048, method);
    WriteAvdp(out, areaStart + 31, mainVdsStart, reserveVdsStart);
    if (kind10)
        Skip(out, 255 * 2048, method);
    else
        Zeros(out, 255 * 2048, method);
    // With a virtual partition the session's last sector holds the table's file entry.
    if (UsesVat())
        WriteVatFileEntry(out, areaStart + EndAvdpExtent::kSectors - 1);
    else
        WriteAvdp(out, areaStart + EndAvdpExtent::kSectors - 1, mainVdsStart, reserveVdsStart);
}

// Writes one 16-sector descriptor sequence whose first sector is n. Each block below fills one
// sector, and its place in the method fixes both its sector and its sequence number, 0 to 4 for
// the first five. Inserting or moving a block means renumbering the later ones and adjusting the
// zero fill at the end.
void UdfTranslator::WriteVds(rt_stream& out, uint32_t n)
{
    const char* method = "UdfTranslator::WriteVds";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const StreamVolumeInfo& info = *volume->GetVolumeInfoPtr();
    const std::string& implementation = parms.identity.implementationIdentifier;

    {
        UdfBitPacker::PrimaryVolumeDescriptor pvd;
        pvd.mVolumeDescriptorSequenceNumber.SetValue(0);
        pvd.mPrimaryVolumeDescriptorNumber.SetValue(0);
        SetDString(pvd.mVolumeIdentifier, info.volumeName);
        SetDString(pvd.mVolumeSetIdentifier, volumeSetIdentifier);
        SetExtent(pvd.mVolumeAbstract, 0, 0);
        SetExtent(pvd.mVolumeCopyrightNotice, 0, 0);
        pvd.mApplicationIdentifier.mHeader.SetIdentifier(parms.identity.applicationIdentifier);
        SetTimeStamp(pvd.mRecordingDateAndTime, parms.createTime);
        SetImplementationEntityId(pvd.mImplementationIdentifier, implementation);
        FillDescriptorTag(pvd.mDescriptorTag, PhysicalToRsatSector(n));
        Emit(out, UdfBitPacker::PackWhole(pvd), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::ImplementationUseVolumeDescriptor iuvd;
        iuvd.mVolumeDescriptorSequenceNumber.SetValue(1);
        SetUdfEntityId(iuvd.mImplementationIdentifier, "*UDF LV Info");
        SetDString(iuvd.mLVInformation.mIuvdLogicalVolumeIdentifier, info.volumeName);
        SetDString(iuvd.mLVInformation.mLVInfo1, parms.identity.logicalVolumeInfo1);
        SetDString(iuvd.mLVInformation.mLVInfo2, parms.identity.logicalVolumeInfo2);
        SetDString(iuvd.mLVInformation.mLVInfo3, parms.identity.logicalVolumeInfo3);
        SetImplementationEntityId(iuvd.mLVInformation.mImplementationID, implementation);
        FillDescriptorTag(iuvd.mDescriptorTag, PhysicalToRsatSector(n + 1));
        Emit(out, UdfBitPacker::PackWhole(iuvd), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::PartitionDescriptor pd;
        pd.mVolumeDescriptorSequenceNumber.SetValue(2);
        // Without a bitmap extent the header's bitmap field keeps its default. With one, the
        // position is relative to the partition, unlike the descriptor tags, which carry volume
        // sector numbers.
        if (NeedsSpaceBitmap() && sbdExtent != nullptr) {
            auto& bitmap = pd.mPartitionHeaderDesc.mUnallocatedSpaceBitmap;
            bitmap.mExtentPosition.SetValue(PhysicalToLogicalSector(sbdExtent->getStart()));
            // The top two bits of an extent length hold the extent's type and the lower 30 the
            // byte count, so the type is kept and the length merged in. A bitmap of 5 sectors adds
            // 10240, or 0x2800.
            const uint32_t typeBits = bitmap.mExtentLength.mValue.GetValue() & 0xC0000000u;
            bitmap.mExtentLength.mValue.SetValue(typeBits | GetRecordedBitmapSectors() * 2048);
        }
        pd.mAccessType.SetValue(GetAccessType());
        pd.mPartitionStartingLocation.SetValue(PhysicalToRsatSector(info.partitionStart));
        pd.mPartitionLength.SetValue(info.partitionLength);
        pd.mPartitionContents.mHeader.SetIdentifier(GetRevision() >= kUdfRevision200 ? "+NSR03" : "+NSR02");
        SetImplementationEntityId(pd.mImplementationIdentifier, "*Tovin Solutions");
        FillDescriptorTag(pd.mDescriptorTag, PhysicalToRsatSector(n + 2));
        Emit(out, UdfBitPacker::PackWhole(pd), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::LogicalVolumeDescriptor lvd;
        lvd.mVolumeDescriptorSequenceNumber.SetValue(3);
        SetDString(lvd.mLvdLogicalVolumeIdentifier, info.volumeName);
        lvd.mDomainIdentifier.mUdfRevision.SetValue(GetRevision());
        if (parms.identity.udfReadOnly != 0) {
            lvd.mDomainIdentifier.mDomainFlags.mHardWriteProtect.SetValue(true);
            lvd.mDomainIdentifier.mDomainFlags.mSoftWriteProtect.SetValue(true);
        }
        auto& fileSet = lvd.mLogicalVolumeContentsUse;
        fileSet.mExtentLocation.mPartitionReferenceNumber.SetValue(fsPartitionReference);
        // Without an extent, fileSetLocation is recorded as it stands, so it must already be a
        // block number within the partition that fsPartitionReference selects.
        fileSet.mExtentLocation.mLogicalBlockNumber.SetValue(
            fsdsExtent != nullptr ? PhysicalToFsBlock(fsdsExtent->getStart()) : fileSetLocation);
        const uint32_t typeBits = fileSet.mExtentLength.mValue.GetValue() & 0xC0000000u;
        // GetFsdsSize also decides whether WriteFsds adds a terminating descriptor, which keeps
        // the recorded length and the sectors written there in agreement.
        fileSet.mExtentLength.mValue.SetValue(typeBits | GetFsdsSize() * 2048);
        SetImplementationEntityId(lvd.mImplementationIdentifier, implementation);
        SetExtent(lvd.mIntegritySequenceExtent, kSequenceBytes,
                  lvisExtent != nullptr ? PhysicalToRsatSector(lvisExtent->getStart()) : 0);
        // A type 1 map of the physical partition, and with a metadata partition its type 2 map.
        const bool metadata = UsesMetadataPartition();
        const bool vat = UsesVat();
        // A map's index is the partition reference number used in block addresses: 0 is the
        // physical partition, 1 the metadata or virtual one. The array size and the recorded count
        // must match, and WriteLvis sizes its tables by the same condition.
        lvd.mPartitionMaps.resize(metadata || vat ? 2 : 1);
        lvd.mNumberOfPartitionMaps.SetValue(metadata || vat ? 2 : 1);
        UdfBitPacker::PartitionMap& map = lvd.mPartitionMaps[0];
        // Running byte total of the maps, recorded as the map table length. A plain map counts 6
        // and each type 2 map 64, so plain plus metadata gives 70 and sparable plus metadata 128.
        uint32_t mapBytes = 6;
        // A sparable map replaces the plain one at index 0 instead of joining it, so references to
        // the physical partition stay valid.
        if (UsesSparing() && sparingTable1 != nullptr) {
            map.mPartitionMapType.SetValue(2);
            map.mPartitionMapLength.SetValue(64);
            auto& type2 = map.mType2PartitionMap;
            SetUdfEntityId(type2.mPartitionTypeIdentifier, "*UDF Sparable Partition");
            type2.mVolumeSequenceNumber.SetValue(1);
            type2.mPartitionNumber.SetValue(0);
            auto& sparable = type2.mSparablePartition;
            sparable.mPacketLength.SetValue(GetSparingPacketLength());
            sparable.mNumberOfSparingTables.SetValue(2);
            sparable.mSizeOfSparingTable.SetValue(GetSparingTableSize());
            sparable.mTable1Location.SetValue(PhysicalToRsatSector(sparingTable1->getStart()));
            sparable.mTable2Location.SetValue(PhysicalToRsatSector(sparingTable2->getStart()));
            sparable.mTable3Location.SetValue(0);
            sparable.mTable4Location.SetValue(0);
            mapBytes = 64;
        } else {
            map.mPartitionMapType.SetValue(1);
            map.mPartitionMapLength.SetValue(6);
            map.mStandardPartitionMap.mVolumeSequenceNumber.SetValue(1);
            map.mStandardPartitionMap.mPartitionNumber.SetValue(0);
        }
        if (metadata) {
            UdfBitPacker::PartitionMap& second = lvd.mPartitionMaps[1];
            second.mPartitionMapType.SetValue(2);
            second.mPartitionMapLength.SetValue(64);
            auto& type2 = second.mType2PartitionMap;
            SetUdfEntityId(type2.mPartitionTypeIdentifier, "*UDF Metadata Partition");
            type2.mVolumeSequenceNumber.SetValue(1);
            type2.mPartitionNumber.SetValue(0);
            auto& fields = type2.mMetadataPartition;
            const auto blockOf = [&](const Extent* extent) {
                // 0xFFFFFFFF stands for a file that has no extent. Zero would not do, because it
                // is a real block number in the partition.
                return extent != nullptr ? PhysicalToLogicalSector(extent->getStart()) : 0xFFFFFFFFu;
            };
            fields.mMetadataFileLocation.SetValue(blockOf(metadataFileExtent));
            fields.mMetadataMirrorFileLocation.SetValue(blockOf(mirrorFileExtent));
            fields.mMetadataBitmapFileLocation.SetValue(blockOf(metadataBitmapFileExtent));
            fields.mAllocationUnitSize.SetValue(metadataAllocationUnit);
            fields.mAlignmentUnitSize.SetValue(metadataAlignmentUnit);
            // Bit 0 tells readers that the mirror has its own copy of the metadata and does not
            // share the main file's blocks.
            fields.mFlags.SetValue(parms.identity.udfDuplicateMetadata != 0 ? 1 : 0);
            mapBytes += 64;
        } else if (vat) {
            UdfBitPacker::PartitionMap& second = lvd.mPartitionMaps[1];
            second.mPartitionMapType.SetValue(2);
            second.mPartitionMapLength.SetValue(64);
            auto& type2 = second.mType2PartitionMap;
            SetUdfEntityId(type2.mPartitionTypeIdentifier, "*UDF Virtual Partition");
            type2.mVolumeSequenceNumber.SetValue(1);
            type2.mPartitionNumber.SetValue(0);
            mapBytes += 64;
        }
        lvd.mMapTableLength.SetValue(mapBytes);
        FillDescriptorTag(lvd.mDescriptorTag, PhysicalToRsatSector(n + 3));
        Emit(out, UdfBitPacker::PackWhole(lvd), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::UnallocatedSpaceDescriptor usd;
        usd.mVolumeDescriptorSequenceNumber.SetValue(4);
        // The descriptor is present but lists no extents; free blocks inside the partition are
        // reported through the bitmap and the integrity descriptor.
        usd.mNumberOfAllocationDescriptors.SetValue(0);
        FillDescriptorTag(usd.mDescriptorTag, PhysicalToRsatSector(n + 4));
        Emit(out, UdfBitPacker::PackWhole(usd), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::TerminatingDescriptor td;
        FillDescriptorTag(td.mDescriptorTag, n + 5);
        Emit(out, UdfBitPacker::PackWhole(td), method);
        AlignWrite(out, 2048);
    }
    // Six descriptors are out, so ten zero sectors complete the 16 that the anchors announce.
    Zeros(out, 10 * 2048, method);
}

// Adds up the free sectors that lie inside the partition, for the integrity descriptor. Read-only
// volumes report 0 whatever the extent list holds, and with a virtual partition the extent list
// does the counting itself, from sector 0 and without the clipping below.
uint32_t UdfTranslator::CountFreeSpace() const
{
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    if (parms.identity.udfReadOnly != 0)
        return 0;
    if (UsesVat())
        return volume->GetMainExtentList().countFreeSectorsFrom(0);
    const uint64_t low = volume->GetVolumeInfoPtr()->partitionStart;
    const uint64_t high = GetPartitionEnd();
    uint64_t count = 0;
    ExtentList& main = volume->GetMainExtentList();
    for (ExtentList::iterator it = main.begin(); it != main.end(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr || !extent->isFreeSpace())
            continue;
        // Clips the extent to the partition. With a partition from 300 to 1000, a free extent of
        // 100 sectors at 250 becomes 300 to 350 and adds 50. The sums are 64-bit so that start
        // plus size cannot overflow.
        const uint64_t start = std::max<uint64_t>(extent->getStart(), low);
        const uint64_t end = std::min<uint64_t>(uint64_t{extent->getStart()} + extent->getSize(), high);
        // An extent wholly outside the partition ends up with end at or below start; subtracting
        // then would wrap to a huge count.
        if (end > start)
            count += end - start;
    }
    // A larger total is held at the 32-bit maximum instead of being cut to its low bits.
    return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));
}

// Writes the 16-sector integrity sequence: one integrity descriptor, a terminator and zero fill.
// The next unique id and the file and folder counts are recorded as they stand now, so no entry
// may be added afterwards.
void UdfTranslator::WriteLvis(rt_stream& out, uint32_t start)
{
    const char* method = "UdfTranslator::WriteLvis";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    {
        UdfBitPacker::LogicalVolumeIntegrityDescriptor lvid;
        SetTimeStamp(lvid.mRecordingDateAndTime, parms.modifyTime);
        // Type 0 marks the volume's integrity as open, type 1 as closed. With a virtual partition
        // it stays open.
        lvid.mIntegrityType.SetValue(UsesVat() ? 0 : 1);
        lvid.mLogicalVolumeContentsUse.mUniqueId.SetValue(nextUniqueId);
        SetImplementationEntityId(lvid.mImplementationID, "*Tovin Solutions");
        lvid.mNumberOfFiles.SetValue(fileCount);
        lvid.mNumberOfDirectories.SetValue(folderCount);
        const uint32_t revision = GetRevision();
        // Revision 2.60 is the one case where the read requirement is lower than the volume's own
        // revision: readers need only 2.50, while writers still need 2.60.
        lvid.mMinimumUdfReadRevision.SetValue(revision == kUdfRevision260 ? kUdfRevision250 : revision);
        lvid.mMinimumUdfWriteRevision.SetValue(revision);
        lvid.mMaximumUdfWriteRevision.SetValue(revision);
        const bool metadata = UsesMetadataPartition();
        const bool two = metadata || UsesVat();
        lvid.mNumberOfPartitions.SetValue(two ? 2 : 1);
        // Both tables need one entry per partition map in WriteVds, in the same order, because
        // readers match them by index.
        lvid.mFreeSpace.resize(two ? 2 : 1);
        lvid.mPartitionSize.resize(two ? 2 : 1);
        uint32_t free = CountFreeSpace();
        // Comes after the count so that it overrides every result, the 0 of a read-only volume
        // included. 0xFFFFFFFF means the amount is not specified.
        if (IsPseudoOverwritable())
            free = 0xFFFFFFFFu;
        lvid.mFreeSpace[0].SetValue(free);
        lvid.mPartitionSize[0].SetValue(volume->GetVolumeInfoPtr()->partitionLength);
        if (metadata) {
            uint32_t metadataFree = parms.identity.udfReadOnly != 0 ? 0 : metadataFreeBits;
            if (IsPseudoOverwritable())
                metadataFree = 0xFFFFFFFFu;
            lvid.mFreeSpace[1].SetValue(metadataFree);
            lvid.mPartitionSize[1].SetValue(metadataBitmapBits);
        } else if (two) {
            // The virtual partition has no fixed size, so both its size and its free space are
            // given as not specified.
            lvid.mFreeSpace[1].SetValue(0xFFFFFFFFu);
            lvid.mPartitionSize[1].SetValue(0xFFFFFFFFu);
        }
        FillDescriptorTag(lvid.mDescriptorTag, PhysicalToRsatSector(start));
        Emit(out, UdfBitPacker::PackWhole(lvid), method);
        AlignWrite(out, 2048);
    }
    {
        UdfBitPacker::TerminatingDescriptor td;
        FillDescriptorTag(td.mDescriptorTag, start + 1);
        Emit(out, UdfBitPacker::PackWhole(td), method);
        AlignWrite(out, 2048);
    }
    Zeros(out, 14 * 2048, method);
}

// Sectors needed for a bitmap of one bit per block plus the 24 bytes in front of it, each division
// rounded up. One sector holds (2048 - 24) * 8 = 16192 blocks; 16193 blocks need 2025 + 24 = 2049
// bytes and so two sectors. An empty range still takes one sector for the header.
uint32_t UdfTranslator::GetRecordedBitmapSectors() const
{
    // A growable bitmap is recorded up to the end area; the rest of its extent is kept spare.
    uint64_t end = volume->GetVolumeCapacity();
    if (volume->GetVolumeParmsPtr()->udfGrowableBitmap != 0 && endArea != nullptr)
        end = endArea->getStart();
    const uint64_t start = volume->GetVolumeInfoPtr()->partitionStart;
    const uint64_t blocks = end > start ? end - start : 0;
    return static_cast<uint32_t>(((blocks + 7) / 8 + 24 + 2047) / 2048);
}

// The name counts only directly under the root, so a file of the same name in a subfolder is
// treated as ordinary. The parent is tested for null before it is asked whether it is the root.
bool UdfTranslator::IsGrowableBitmapFile(const DirEntry& entry) const
{
    return volume->GetVolumeParmsPtr()->udfGrowableBitmap != 0 && entry.GetParent() != nullptr &&
           entry.GetParent()->IsRoot() && entry.GetName() == kGrowableBitmapName;
}

// Writes the file set descriptor, the starting point from which readers reach the root directory.
void UdfTranslator::WriteFsds(rt_stream& out, uint32_t location)
{
    const char* method = "UdfTranslator::WriteFsds";
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    {
        UdfBitPacker::FileSetDescriptor fsd;
        SetTimeStamp(fsd.mRecordingDateAndTime, timeStamp);
        SetDString(fsd.mFsdLogicalVolumeIdentifier, volume->GetVolumeInfoPtr()->volumeName);
        SetDString(fsd.mFileSetIdentifier, parms.identity.fileSetIdentifier);
        auto& root = fsd.mRootDirectoryIcb;
        root.mExtentLocation.mPartitionReferenceNumber.SetValue(fsPartitionReference);
        root.mExtentLocation.mLogicalBlockNumber.SetValue(
            rootEntryExtent != nullptr ? PhysicalToFsBlock(rootEntryExtent->getStart()) : 0);
        const uint32_t typeBits = root.mExtentLength.mValue.GetValue() & 0xC0000000u;
        // The root's file entry takes one sector, so the length is a fixed 2048 with the type bits
        // kept.
        root.mExtentLength.mValue.SetValue(typeBits | 2048);
        fsd.mDomainIdentifier.mUdfRevision.SetValue(GetRevision());
        // Media that manage their own defects name no system stream directory.
        const uint32_t media = parms.mediaType;
        if (sysStreamExtent != nullptr && media != 5 && media != 8 && media != 9 && media != 14) {
            auto& streams = fsd.mSystemStreamDirectoryIcb;
            streams.mExtentLocation.mPartitionReferenceNumber.SetValue(fsPartitionReference);
            streams.mExtentLocation.mLogicalBlockNumber.SetValue(PhysicalToFsBlock(sysStreamExtent->getStart()));
            streams.mExtentLength.mValue.SetValue(2048);
        }
        if (parms.identity.udfReadOnly != 0) {
            fsd.mDomainIdentifier.mDomainFlags.mHardWriteProtect.SetValue(true);
            fsd.mDomainIdentifier.mDomainFlags.mSoftWriteProtect.SetValue(true);
        }
        // This descriptor lies inside a partition, so its tag holds a block number of that
        // partition and not a volume sector as in WriteVds.
        FillDescriptorTag(fsd.mDescriptorTag, PhysicalToFsBlock(location));
        Emit(out, UdfBitPacker::PackWhole(fsd), method);
        AlignWrite(out, 2048);
    }
    if (GetFsdsSize() == 2) {
        UdfBitPacker::TerminatingDescriptor td;
        FillDescriptorTag(td.mDescriptorTag, PhysicalToFsBlock(location + 1));
        Emit(out, UdfBitPacker::PackWhole(td), method);
        AlignWrite(out, 2048);
    }
}

// Records the partition's free blocks as a bitmap and fills the whole of its extent. The packed
// size is checked before the first byte goes out, so a bitmap that does not fit throws with
// nothing written.
void UdfTranslator::WriteSpaceBitmap(rt_stream& out, uint32_t location)
{
    const char* method = "UdfTranslator::WriteSpaceBitmap";
    const StreamVolumeInfo& info = *volume->GetVolumeInfoPtr();
    const uint64_t low = info.partitionStart;
    const uint64_t high = low + info.partitionLength;
    // Every block starts as used, and only free extents set bits. The size rounds up: 20 blocks
    // take 3 bytes, and the last 4 bits stay 0.
    std::string bits((uint64_t{info.partitionLength} + 7) / 8, '\0');
    ExtentList& main = volume->GetMainExtentList();
    for (ExtentList::iterator it = main.begin(); it != main.end(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr || !extent->isFreeSpace())
            continue;
        const uint64_t start = std::max<uint64_t>(extent->getStart(), low);
        // Bits count from the partition start, lowest bit of each byte first. With the partition
        // at 1000, a free extent of 4 sectors at 1010 covers blocks 10 to 13, which are bits 2 to
        // 5 of byte 1, or 0x3C. The start < end test in the loop matters for extents before the
        // partition, where end - low would wrap.
        const uint64_t end = std::min<uint64_t>(uint64_t{extent->getStart()} + extent->getSize(), high);
        // A set bit is a free block.
        for (uint64_t block = start - low; block < end - low && start < end; ++block)
            bits[block / 8] = static_cast<char>(static_cast<uint8_t>(bits[block / 8]) | (1u << (block % 8)));
    }
    UdfBitPacker::SpaceBitmapDescriptor sbd;
    sbd.mNumberOfBits.SetValue(info.partitionLength);
    sbd.mNumberOfBytes.SetValue(static_cast<uint32_t>(bits.size()));
    sbd.mSpaceBitmap = bits;
    FillDescriptorTag(sbd.mDescriptorTag, PhysicalToLogicalSector(location));
    const std::vector<uint8_t> bytes = UdfBitPacker::PackWhole(sbd);
    // With no extent the room is 0, and the check below then throws, as the header alone needs
    // bytes.
    const uint64_t room = uint64_t{sbdExtent != nullptr ? sbdExtent->getSize() : 0} * 2048;
    if (bytes.size() > room)
        ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "Space bitmap larger than its extent");
    Emit(out, bytes, method);
    // The check above keeps this difference from wrapping. Any spare part of the extent is written
    // as zeros.
    Zeros(out, room - bytes.size(), method);
}

} // namespace StreamFS
