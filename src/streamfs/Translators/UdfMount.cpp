// Mounting a UDF session: the anchor, the volume descriptor sequence (main, then reserve), the
// logical volume integrity sequence and the file set descriptor, down to the root's ICB. The file
// tree below the root is read by UdfReadEntries.cpp.
//
// Virtual, sparable and metadata partitions and the reserved-space table are read by
// UdfPartitionMount.cpp; this file calls them in the order the descriptors lead to them.
#include "streamfs/Translators/UdfTranslator.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "formats/UDF/RecordSupport.h"
#include "formats/UDF/UdfBitPacker.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <span>

namespace StreamFS {
namespace {

// The mount runs in two stages: the anchor yields the extents of the main and reserve sequences,
// then one pass over a sequence collects locations and partition kinds in local variables before
// acting on them. The tables loaded after that pass set the translator's mapping state, and each
// later block lookup depends on it, so the order is sparing table, integrity sequence, VAT or
// metadata file, then file set. Failures travel as exceptions, which is how the reserve sequence
// gets its turn. Along the way, the sectors holding structures are marked as used on the volume.
const char kSource[] = "UdfMount";

// ECMA-167 3/7.2.1 and 4/7.2.1 tag identifiers.
constexpr uint32_t kTagPrimaryVolume = 1;
constexpr uint32_t kTagImplementationUse = 4;
constexpr uint32_t kTagPartition = 5;
constexpr uint32_t kTagLogicalVolume = 6;
constexpr uint32_t kTagTerminating = 8;
constexpr uint32_t kTagIntegrity = 9;
constexpr uint32_t kTagFileSet = 256;

// Does not return, and callers count on that: ReadMountBlock and LocateAvdp dereference the medium
// right after a null check that ends here.
[[noreturn]] void Invalid(const char* method, const char* text)
{
    ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolInvalidFileSystem), text);
}


uint32_t TagOf(std::span<const uint8_t> block)
{
    return UdfBitPacker::DescriptorTag(bitpacker::ConstBitPtr(block)).mTagIdentifier.GetValue();
}

// Sectors a sequence of the given byte length is read over when no terminator ends it first;
// a pointer to a continuation (ECMA-167 3/10.3) is not followed.
uint32_t SequenceSectors(uint32_t lengthBytes)
{
    // The count only bounds the scan: 32768 bytes give 16 sectors, and a terminator in the fourth
    // ends the reading there.
    return static_cast<uint32_t>(BytesToSectors(lengthBytes));
}

} // namespace

// Takes a physical sector, so callers must finish every partition and RSAT translation first. The
// filter stream is preferred over the volume's own stream when there is one. On success the block
// holds exactly 2048 bytes, and only then is the sector noted as a mounted structure.
void UdfTranslator::ReadMountBlock(uint32_t physicalSector, std::vector<uint8_t>& block, const char* method)
{
    block.assign(2048, 0);
    CountedPtr<rt_stream>* filter = volume->GetFilterStream();
    rt_stream* medium = filter != nullptr && !filter->IsNull() ? filter->Get() : volume->GetStream();
    if (medium == nullptr)
        Invalid(method, "No stream to mount from");
    uint64_t count = 0;
    const int32_t status = medium->ReadAt(uint64_t{physicalSector} * 2048, block.data(), block.size(), &count);
    if (status != 0 || count != block.size()) {
        WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, __LINE__);
        // A device error keeps the stream's own status; only a read that succeeds but comes up
        // short is reported as an invalid file system.
        if (status != 0)
            throw MakeStreamStatusException(*medium);
        Invalid(method, "Short read of a UDF descriptor");
    }
    // What the mount reads block by block is the volume's own: descriptors, entries, tables.
    NoteMountedStructure(*volume, physicalSector, 1);
}

// Valid only after the VAT or metadata file has been loaded, because the choice of mapping rests
// on that state. The metadata branch applies no RemapSector: ConstructMetadataFile already stored
// its runs as remapped physical sectors.
uint32_t UdfTranslator::MountedBlockToPhysical(uint32_t fsBlock) const
{
    if (metadataMounted)
        return MetaToPhysicalSector(fsBlock);
    return RemapSector(PartitionToPhysical(VirtualToLogical(fsBlock)));
}

// Metadata is tested first, in the same order as in MountedBlockToPhysical, so the reported kind
// agrees with the mapping that is applied.
UdfTranslator::MountedKind UdfTranslator::GetMountedKind() const
{
    if (metadataMounted)
        return MountedKind::Metadata;
    return vatKind != 0 ? MountedKind::Virtual : MountedKind::Plain;
}

// Appends pairs of physical sector and byte count. With blocks 10, 11 and 12 mapped to sectors
// 500, 501 and 800, a run of 5000 bytes becomes 500 with 4096 bytes and 800 with 904. The first
// piece may also be joined to a pair the caller already had in the list.
void UdfTranslator::MapMountedRun(uint32_t partition, uint32_t block, uint32_t bytes,
                                  std::vector<std::pair<uint32_t, uint32_t>>& out) const
{
    // A volume with a VAT or metadata file can still address its physical partition directly. Only
    // runs that name the mapped partition go through the table; with physical reference 0 and
    // virtual reference 1, a run in partition 0 is one contiguous piece.
    const bool mapped = (vatKind != 0 || metadataMounted) && partition == fsPartitionReference &&
                        fsPartitionReference != physicalPartitionReference;
    if (!mapped) {
        out.emplace_back(RemapSector(PartitionToPhysical(block)), bytes);
        return;
    }
    // Consecutive blocks of a mapped partition need not be consecutive sectors: the run is cut
    // where the mapping jumps.
    uint32_t left = bytes;
    for (uint32_t at = block; left > 0; ++at) {
        if (!metadataMounted && at >= vatEntries.size()) {
            // Blocks past the table map to themselves: the rest is one run.
            const uint32_t start = RemapSector(PartitionToPhysical(at));
            if (!out.empty() && out.back().second % 2048 == 0 &&
                uint64_t{out.back().first} + out.back().second / 2048 == start)
                out.back().second += left;
            else
                out.emplace_back(start, left);
            return;
        }
        const uint32_t start = MountedBlockToPhysical(at);
        const uint32_t take = std::min<uint32_t>(left, 2048);
        left -= take;
        // A run can grow only if it ends on a sector boundary, since the next piece starts at the
        // beginning of a sector. The 64-bit sum keeps a run near the top of the 32-bit sector
        // space from wrapping and matching a low sector.
        if (!out.empty() && out.back().second % 2048 == 0 &&
            uint64_t{out.back().first} + out.back().second / 2048 == start)
            out.back().second += take;
        else
            out.emplace_back(start, take);
    }
}

// Returns true or throws. All state of an earlier mount is reset first, so the same translator can
// mount again without old tables steering the new block mapping.
bool UdfTranslator::Mount(Tickler* range)
{
    progress = range;
    volume->GetVolumeInfoPtr()->volumeName.clear();
    volumeSetIdentifier.clear();
    fileCount = 0;
    folderCount = 0;
    expectedEntryCount = 0;
    visitedDirectories.clear();
    ReleaseVat();
    ReleaseMetadataFile();
    ReleaseRsat();
    sparingPacketLength = 0;
    fsPartitionReference = 0;
    physicalPartitionReference = 0;
    // The release calls above must come before this, because LocateAvdpThroughRsat fills the RSAT
    // fields that RemapSector needs for the rest of the mount.
    if (UsesRsat())
        LocateAvdpThroughRsat();
    else
        LocateAvdp();

    uint32_t rootBlock = 0;
    uint32_t rootLength = 0;
    try {
        ProcessVDS(mainSequenceLocation, &rootBlock, &rootLength);
    } catch (...) {
        // The reserve sequence is the copy ECMA-167 3/8.4.2.2 keeps for a damaged main one.
        ReleaseVat();
        // The main pass may have loaded a VAT or metadata file before a later step such as ReadFSD
        // threw. Left in place, it would translate blocks for the reserve pass, even if that
        // sequence describes a plain partition. A second failure leaves Mount as an exception.
        ReleaseMetadataFile();
        ProcessVDS(reserveSequenceLocation, &rootBlock, &rootLength);
    }

    StreamFileInfo root;
    root.path = "/";
    root.written = 1;
    ReadFileTree(rootBlock, root);
    // The table is dropped only after the tree is read, as translating blocks to sectors still
    // goes through it until then.
    ReleaseRsat();

    if (progress != nullptr) {
        progress->ReportFraction(1.0);
        progress = nullptr;
    }
    return true;
}

void UdfTranslator::LocateAvdp()
{
    const uint32_t session = volume->GetSessionToLoad();
    const TrackList& tracks = volume->GetVolumeParmsPtr()->trackList;
    CountedPtr<rt_stream>* filter = volume->GetFilterStream();
    rt_stream* medium = filter != nullptr && !filter->IsNull() ? filter->Get() : volume->GetStream();
    if (medium == nullptr || tracks.empty())
        Invalid("UdfTranslator::LocateAvdp", "No AVDP found!");
    UdfBitPacker::AnchorVolumeDescriptorPointer anchor;
    const uint32_t found = FindAvdp(*medium, tracks, session, anchor);
    // Zero is the "not found" result, so sector 0 can never count as an anchor location.
    if (found == 0)
        Invalid("UdfTranslator::LocateAvdp", "No AVDP found!");
    mainSequenceLocation = anchor.mMainVolumeDescriptorSequenceExtent.mExtentLocation.GetValue();
    reserveSequenceLocation = anchor.mReserveVolumeDescriptorSequenceExtent.mExtentLocation.GetValue();
    mainSequenceLength = anchor.mMainVolumeDescriptorSequenceExtent.mExtentLength.GetValue();
    reserveSequenceLength = anchor.mReserveVolumeDescriptorSequenceExtent.mExtentLength.GetValue();

    uint32_t start = 0;
    uint32_t end = 0;
    GetSessionInfo(tracks, session, start, end);
    // The end area of ECMA-167 3/8.4.2.1 and the sequences; an anchor at the very start of the
    // medium says nothing about where the session ends, so that area does not grow the volume.
    if (end >= 287) {
        // Lives only to the closing brace, so it covers this MarkUsed call and not those for the
        // sequences below.
        const MountedStructures::Pause notOwn;
        MarkUsed(end - 287, 288, found > 512);
    }
    MarkUsed(mainSequenceLocation, static_cast<uint32_t>(BytesToSectors(mainSequenceLength)), true);
    MarkUsed(reserveSequenceLocation, static_cast<uint32_t>(BytesToSectors(reserveSequenceLength)), true);
    // Sector 16 is byte 32768 of the session, where the volume recognition sequence begins; for a
    // session starting at 0 this marks sectors 16 to 31.
    MarkUsed(start + 16, 16, true);
}

void UdfTranslator::MarkUsed(uint32_t first, uint32_t count, bool extend)
{
    // A range read from the medium is clamped to the 32-bit sector space and to the volume.
    const uint64_t limit = std::max<uint64_t>(GetCapacityForMount(), 1);
    // A range starting beyond the volume is dropped silently, which also keeps the subtraction
    // below from going negative. With a limit of 1000, a request for 32 sectors at 990 is cut to
    // 10.
    if (first >= limit || count == 0)
        return;
    const uint32_t clamped = static_cast<uint32_t>(std::min<uint64_t>(count, limit - first));
    volume->MarkSectorsWritten(first, clamped, extend);
    NoteMountedStructure(*volume, first, clamped);
}

// The larger of the two sizes counts, so a sector is inside the limit as soon as either of them
// covers it.
uint64_t UdfTranslator::GetCapacityForMount() const
{
    return std::max<uint64_t>(volume->GetMainExtentList().getCapacity(), volume->GetVolumeCapacity());
}

// The loop mostly gathers values, because descriptors can come in any order and the partition
// start may follow the logical volume descriptor. Loading the tables waits until the whole
// sequence is read. The location also selects which of the two sequence lengths applies.
bool UdfTranslator::ProcessVDS(uint32_t location, uint32_t* rootIcbBlock, uint32_t* rootIcbLength)
{
    const char* method = "UdfTranslator::ProcessVDS";
    uint32_t fileSetBlock = 0;
    uint32_t fileSetPartition = 0;
    uint32_t fileSetBytes = 0;
    uint32_t integrityLocation = 0;
    uint32_t integrityLength = 0;
    uint32_t kindOfVat = 0;
    bool metadataPartition = false;
    uint32_t metadataFile = 0;
    uint32_t mirrorFile = 0;
    uint32_t bitmapFile = 0;
    bool sparablePartition = false;
    uint32_t sparingTable = 0;
    uint32_t packetLength = 0;
    bool logicalVolumeFound = false;

    const uint32_t sectors =
        SequenceSectors(location == mainSequenceLocation ? mainSequenceLength : reserveSequenceLength);
    std::vector<uint8_t> block;
    for (uint32_t n = 0; n < sectors; ++n) {
        if (uint64_t{location} + n > 0xFFFFFFFFu)
            break;
        // Sequence locations are absolute sectors, not partition blocks, so only the RSAT
        // remapping applies here.
        ReadMountBlock(RemapSector(location + n), block, method);
        const uint32_t tag = TagOf(block);
        // An all-zero sector reads as tag 0 and ends the sequence just as a terminator does.
        if (tag == 0 || tag == kTagTerminating)
            break;
        if (tag == kTagPrimaryVolume) {
            UdfBitPacker::PrimaryVolumeDescriptor pvd(block);
            volumeSetIdentifier = DStringToWide(pvd.mVolumeSetIdentifier);
            volume->GetVolumeParmsPtr()->createTime = TimestampToDateTime(pvd.mRecordingDateAndTime);
            volume->SetVolumeCreateTime(volume->GetVolumeParmsPtr()->createTime);
            volume->GetVolumeParmsPtr()->identity.applicationIdentifier =
                pvd.mApplicationIdentifier.mHeader.GetIdentifier();
        } else if (tag == kTagImplementationUse) {
            UdfBitPacker::ImplementationUseVolumeDescriptor iuvd(block);
            std::u16string name = DStringToWide(iuvd.mLVInformation.mIuvdLogicalVolumeIdentifier);
            // An empty name leaves the current one alone. A VAT of kind 2 is read after this loop,
            // and a name in its header replaces this one.
            if (!name.empty())
                volume->GetVolumeInfoPtr()->volumeName = std::move(name);
        } else if (tag == kTagPartition) {
            UdfBitPacker::PartitionDescriptor pd(block);
            // The start has to be stored before the bitmap is marked, since the bitmap position is
            // a partition block that PartitionToPhysical translates.
            volume->GetVolumeInfoPtr()->partitionStart = pd.mPartitionStartingLocation.GetValue();
            volume->GetVolumeInfoPtr()->partitionLength = pd.mPartitionLength.GetValue();
            const UdfBitPacker::ShortAllocationDescriptor& bitmap = pd.mPartitionHeaderDesc.mUnallocatedSpaceBitmap;
            // The low 30 bits are the length and the top two the extent type: 0x40000800 is type 1
            // with 2048 bytes.
            const uint32_t bytes = bitmap.mExtentLength.mValue.GetValue() & 0x3FFFFFFFu;
            if (bytes != 0)
                MarkUsed(RemapSector(PartitionToPhysical(bitmap.mExtentPosition.GetValue())),
                         static_cast<uint32_t>(BytesToSectors(bytes)), true);
        } else if (tag == kTagLogicalVolume) {
            // The maps are bounded by the descriptor's block: a count past it fails in the record.
            UdfBitPacker::LogicalVolumeDescriptor lvd(block);
            logicalVolumeFound = true;
            mountedRevision = lvd.mDomainIdentifier.mUdfRevision.GetValue();
            fileSetBlock = lvd.mLogicalVolumeContentsUse.mExtentLocation.mLogicalBlockNumber.GetValue();
            fileSetPartition = lvd.mLogicalVolumeContentsUse.mExtentLocation.mPartitionReferenceNumber.GetValue();
            fileSetBytes = lvd.mLogicalVolumeContentsUse.mExtentLength.mValue.GetValue() & 0x3FFFFFFFu;
            integrityLocation = lvd.mIntegritySequenceExtent.mExtentLocation.GetValue();
            integrityLength = lvd.mIntegritySequenceExtent.mExtentLength.GetValue();
            for (uint32_t i = 0; i < lvd.mPartitionMaps.size(); ++i) {
                UdfBitPacker::PartitionMap& map = lvd.mPartitionMaps[i];
                const uint32_t type = map.mPartitionMapType.GetValue();
                if (type == 1) {
                    physicalPartitionReference = i;
                } else if (type == 2) {
                    const std::string id = map.mType2PartitionMap.mPartitionTypeIdentifier.mHeader.GetIdentifier();
                    if (id == "*UDF Virtual Partition") {
                        // The revision read above picks the table layout for ReadVatIcb. Revision
                        // 1.50 gives kind 1, with entries first and 36 bytes behind them; 2.01
                        // gives kind 2, with a header before the entries.
                        kindOfVat = mountedRevision < kUdfRevision200 ? 1 : 2;
                        fsPartitionReference = i;
                    } else if (id == "*UDF Metadata Partition") {
                        const auto& metadata = map.mType2PartitionMap.mMetadataPartition;
                        metadataPartition = true;
                        metadataFile = metadata.mMetadataFileLocation.GetValue();
                        mirrorFile = metadata.mMetadataMirrorFileLocation.GetValue();
                        bitmapFile = metadata.mMetadataBitmapFileLocation.GetValue();
                        fsPartitionReference = i;
                    } else if (id == "*UDF Sparable Partition") {
                        const auto& sparable = map.mType2PartitionMap.mSparablePartition;
                        sparablePartition = true;
                        sparingTable = sparable.mTable1Location.GetValue();
                        packetLength = sparable.mPacketLength.GetValue();
                        // A sparable partition is itself the backing partition, so it takes the
                        // physical reference. With a sparable map at index 0 and a metadata map at
                        // 1, the references become 0 and 1, and MapMountedRun tells them apart.
                        physicalPartitionReference = i;
                        // Every table the map names lies outside the file system's blocks.
                        const uint32_t tableSectors =
                            static_cast<uint32_t>(BytesToSectors(sparable.mSizeOfSparingTable.GetValue()));
                        // The count comes from the medium, and the map has only four table
                        // locations, so a larger count must not index past the array.
                        const uint32_t tables = std::min<uint32_t>(sparable.mNumberOfSparingTables.GetValue(), 4);
                        const uint32_t locations[] = {
                            sparable.mTable1Location.GetValue(), sparable.mTable2Location.GetValue(),
                            sparable.mTable3Location.GetValue(), sparable.mTable4Location.GetValue()};
                        for (uint32_t t = 0; t < tables; ++t)
                            MarkUsed(locations[t], std::min<uint32_t>(tableSectors, 64), true);
                    }
                }
            }
        }
    }
    if (kindOfVat != 0 && metadataFile != 0) {
        WriteStreamTraceLog("Exception thrown from UdfTranslator::ProcessVDS", kSource, __LINE__);
        Invalid(method, "Both VAT and Metadata partition found.");
    }
    // Without the descriptor the file set location would still be its initial 0, and block 0 would
    // be taken for the file set.
    if (!logicalVolumeFound)
        Invalid(method, "No Logical Volume Descriptor found.");

    if (sparablePartition) {
        // ReadSparingTable uses this length for each moved packet, so it is set first. The table
        // goes ahead of the other structures because it may replace the volume's stream with a
        // view that reads moved packets from their spares.
        sparingPacketLength = packetLength;
        ReadSparingTable(sparingTable);
    }
    // Must run before ReadVAT: the VAT's own counts overwrite those of the integrity descriptor,
    // the entry total for kind 1 and the file and folder counts as well for kind 2.
    ReadLVID(integrityLocation, integrityLength);
    if (kindOfVat != 0) {
        ReadVAT(kindOfVat);
    } else if (metadataPartition) {
        try {
            ProcessMetadataFile(metadataFile);
        } catch (...) {
            // ConstructMetadataFile sets the mounted state only as its last step, so a failed main
            // file leaves nothing half loaded for the mirror. If the mirror fails too, the
            // exception ends this sequence.
            ProcessMetadataFile(mirrorFile);
        }
        if (mirrorFile != 0) {
            try {
                const uint32_t sector = RemapSector(PartitionToPhysical(mirrorFile));
                MarkUsed(sector, 1, true);
                AccountForFeAllocation(sector);
            } catch (const std::exception&) {
                // A damaged mirror leaves the main file in use.
            }
        }
        // The value 0xFFFFFFFF says that the volume has no metadata bitmap file. Unlike for the
        // mirror, an exception here is not caught and ends this sequence.
        if (bitmapFile != 0 && bitmapFile != 0xFFFFFFFFu) {
            const uint32_t sector = RemapSector(PartitionToPhysical(bitmapFile));
            MarkUsed(sector, 1, true);
            AccountForFeAllocation(sector);
        }
    }
    // The file set's block number is relative to the mapped partition, so this has to follow the
    // loading of the VAT or metadata file.
    ReadFSD(fileSetBlock, rootIcbBlock, rootIcbLength);
    // The whole sequence the volume names is its own, its terminator behind the descriptor too.
    std::vector<std::pair<uint32_t, uint32_t>> fileSetRuns;
    try {
        MapMountedRun(fileSetPartition, fileSetBlock, fileSetBytes, fileSetRuns);
    } catch (const std::exception&) {
        // A length past what the partition maps: what maps is noted, the descriptor was read.
    }
    for (const auto& [sector, bytes] : fileSetRuns)
        MarkUsed(sector, static_cast<uint32_t>(BytesToSectors(bytes)), true);
    return true;
}

// Each descriptor overwrites the values of the one before, so the last in the run counts. In an
// extent of 8192 bytes, four sectors, with two integrity descriptors and then a terminator, the
// second supplies the dates and counts. The first sector must hold one, or the mount of this
// sequence fails.
void UdfTranslator::ReadLVID(uint32_t location, uint32_t lengthBytes)
{
    const char* method = "UdfTranslator::ReadLVID";
    if (lengthBytes == 0)
        Invalid(method, "No LVID found.");
    // The integrity sequence ends at its extent's end when no other descriptor ends it first.
    const uint32_t sectors = static_cast<uint32_t>(BytesToSectors(lengthBytes));
    std::vector<uint8_t> block;
    for (uint32_t n = 0; n < sectors && uint64_t{location} + n <= 0xFFFFFFFFu; ++n) {
        ReadMountBlock(RemapSector(location + n), block, method);
        if (TagOf(block) != kTagIntegrity) {
            if (n == 0)
                Invalid(method, "No LVID found.");
            break;
        }
        UdfBitPacker::LogicalVolumeIntegrityDescriptor lvid;
        UdfBitPacker::UnpackFromBytes(lvid, block);
        volume->GetVolumeInfoPtr()->secondName = Latin1ToWide(lvid.mImplementationID.mHeader.GetIdentifier());
        volume->GetVolumeParmsPtr()->modifyTime = TimestampToDateTime(lvid.mRecordingDateAndTime);
        volume->SetVolumeModifyTime(volume->GetVolumeParmsPtr()->modifyTime);
        expectedEntryCount = lvid.mNumberOfFiles.GetValue() + lvid.mNumberOfDirectories.GetValue();
        expectedFileCount = lvid.mNumberOfFiles.GetValue();
        expectedFolderCount = lvid.mNumberOfDirectories.GetValue();
        minimumReadRevision = lvid.mMinimumUdfReadRevision.GetValue();
    }
}

// Takes a file-system block and keeps both it and the sector it was read from. Either output
// pointer may be null. The root's ICB comes back as a block number still to be translated, and its
// length without the extent type bits.
void UdfTranslator::ReadFSD(uint32_t block, uint32_t* rootIcbBlock, uint32_t* rootIcbLength)
{
    std::vector<uint8_t> bytes;
    const uint32_t sector = MountedBlockToPhysical(block);
    ReadMountBlock(sector, bytes, "UdfTranslator::ReadFSD");
    if (TagOf(bytes) != kTagFileSet)
        Invalid("UdfTranslator::ReadFSD", "No FSD found.");
    UdfBitPacker::FileSetDescriptor fsd;
    UdfBitPacker::UnpackFromBytes(fsd, bytes);
    fileSetLocation = block;
    fileSetPhysicalSector = sector;
    if (rootIcbBlock != nullptr)
        *rootIcbBlock = fsd.mRootDirectoryIcb.mExtentLocation.mLogicalBlockNumber.GetValue();
    if (rootIcbLength != nullptr)
        *rootIcbLength = fsd.mRootDirectoryIcb.mExtentLength.mValue.GetValue() & 0x3FFFFFFFu;
    systemStreamDirectoryLocation = fsd.mSystemStreamDirectoryIcb.mExtentLocation.mLogicalBlockNumber.GetValue();
}

} // namespace StreamFS
