// The UDF file system of a stream volume: one translator per volume that plans the UDF structures
// of the volume's entry tree as extents of its lists and produces their bytes when the volume
// writes them, and the probe that names a UDF session of a medium without mounting it.
//
// Addresses: a physical sector is a sector of the volume's lists; a recorded sector is what the
// descriptors record (the physical sector unless a reserved-space table remaps it); a logical block
// counts from the start of the physical partition; a file-system block is a block of the partition
// that holds the file set (the logical block unless a virtual or metadata partition is used).
#pragma once

#include "core/CountedPtr.h"
#include "core/DateTime.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class rt_stream;

namespace UdfBitPacker {
class AnchorVolumeDescriptorPointer;
class DescriptorTag;
class DString;
class ExtendedFileEntry;
class FileEntryLayout;
class FileIdentifierDescriptor;
class ImplementationEntityId;
class OstaString;
class PathComponent;
class TimeStamp;
class UdfEntityId;
} // namespace UdfBitPacker

namespace StreamFS {

struct StreamFileInfo;
struct UdfFidValues;
class DirEntry;
class Extent;
class ExtentList;
class ExtentListExtent;
class FidExtent;
class FileEntryExtent;
class FsdsExtent;
class LvisExtent;
class SbdExtent;
class SysStreamExtent;
class StreamVolume_Impl;
class VdsExtent;
class TrackList;
struct VolumeParms;

inline constexpr uint32_t kUdfRevision102 = 0x102;
inline constexpr uint32_t kUdfRevision150 = 0x150;
inline constexpr uint32_t kUdfRevision200 = 0x200;
inline constexpr char16_t kGrowableBitmapName[] = u".Sys-Reserved-RW-Bitmap.GROW";
inline constexpr uint32_t kUdfRevision201 = 0x201;
inline constexpr uint32_t kUdfRevision250 = 0x250;
inline constexpr uint32_t kUdfRevision260 = 0x260;

// Volume flag of a session whose logical volume has a virtual partition.
inline constexpr uint32_t kVolumeUdfVat = 0x40;

// The largest multiple of 2048 below 2^30: what one allocation descriptor records.
inline constexpr uint64_t kMaxAllocationBytes = 0x3FFFF800;

// Allocation descriptor extent types (ECMA-167 4/14.14.1.1).
inline constexpr uint32_t kAdRecorded = 0;
inline constexpr uint32_t kAdNotRecorded = 1;
inline constexpr uint32_t kAdContinuation = 3;

// One allocation descriptor: its physical start sector, its bytes and its extent type.
struct UdfAllocation
{
    uint32_t sector = 0;
    uint64_t bytes = 0;
    uint32_t type = kAdRecorded;
    bool operator==(const UdfAllocation&) const = default;
};

class UdfTranslator : public FileSystemTranslator
{
public:
    explicit UdfTranslator(StreamVolume_Impl* volume);
    ~UdfTranslator() override;
    UdfTranslator(const UdfTranslator&) = delete;
    UdfTranslator& operator=(const UdfTranslator&) = delete;

    TranslatorKind GetKind() const override { return TranslatorKind::Udf; }
    bool Mount(Tickler* progress) override;
    void Format(Tickler* progress) override;
    void PlanVolumeMetadata() override;
    void PlanFileMetadata() override;
    // A link's data extent goes with the layout that held it: its entry stops listing it.
    void ForgetListedPlannedExtents() override;
    void PrePlan() override;

    // The revision the volume flags select, by the first flag found of 1.02 to 2.60; 0 for none.
    uint32_t GetRevision() const;
    static uint32_t RevisionFromFlags(uint32_t volumeFlags);
    static uint32_t FlagsFromRevision(uint32_t revision);
    // Identifiers 0 to 15 are never handed out.
    uint64_t GetNextUniqueId();
    void ResetPlan();

    // What the volume's settings ask of the partitions.
    bool UsesVat() const;
    bool UsesSparing() const;
    bool UsesMetadataPartition() const;
    bool UsesRsat() const;
    bool NeedsSpaceBitmap() const;
    bool IsPseudoOverwritable() const;
    uint32_t GetFsdsSize() const;

    // Address mapping.
    uint32_t RemapSector(uint32_t recordedSector) const;
    uint32_t PartitionToPhysical(uint32_t logicalBlock) const;
    uint32_t FsBlockToPhysical(uint32_t fsBlock) const;
    uint32_t PhysicalToLogicalSector(uint32_t physicalSector) const;
    uint32_t PhysicalToFsBlock(uint32_t physicalSector) const;
    uint32_t PhysicalToRsatSector(uint32_t physicalSector) const;
    // The mappings of the virtual, metadata and reserved-space partitions.
    uint32_t VirtualToLogical(uint32_t virtualBlock) const;
    uint32_t LogicalToVirtual(uint32_t logicalBlock) const;
    uint32_t MetaToPhysicalSector(uint32_t metadataBlock) const;
    uint32_t PhysicalToMetaSector(uint32_t physicalSector) const;
    uint32_t RsatToPhysicalSector(uint32_t recordedSector) const;

    // File planning.
    static uint32_t GetFidSize(const std::u16string& name);
    // The name a file identifier records for the entry: its own, or the one NameChildren gave it.
    static const std::u16string& RecordedName(const DirEntry& entry);
    // With name truncation on, gives every child whose name a file identifier cannot hold a
    // shorter one, unique among the folder's recorded names; clears the others' recorded names.
    void NameChildren(DirEntry& folder) const;
    // Bytes of a folder's identifiers and its link count.
    std::pair<uint32_t, uint32_t> PlanFidArea(const DirEntry& folder) const;
    uint32_t CountAedSectors(const DirEntry& entry, bool extended) const;
    FileEntryExtent* PlanEntry(ExtentList* list, uint32_t minimumStart, DirEntry* entry, uint64_t uniqueId);
    void AllocateFsData(Extent* extent, ExtentList* list, uint32_t minimumStart);
    void AllocateMirrorExtents(DirEntry* source, DirEntry* mirror);
    uint32_t GetFileCount() const { return fileCount; }
    uint32_t GetFolderCount() const { return folderCount; }

    // Writing file entries, identifiers and allocation descriptors.
    uint32_t GetAdSize(const DirEntry& entry) const;
    // Every descriptor of the entry's data in the order they are recorded, continuations left out.
    std::vector<UdfAllocation> GetAllocations(const DirEntry& entry, const FidExtent* fidExtent) const;
    // The space bitmap's sectors the partition descriptor records, and the hidden file that holds
    // the spare ones behind them when the bitmap may grow.
    uint32_t GetRecordedBitmapSectors() const;
    bool IsGrowableBitmapFile(const DirEntry& entry) const;
    // Descriptors one record holds while more follow it; the last record holds no more than that.
    uint32_t GetDescriptorRoom(uint32_t headBytes, uint32_t adSize) const;
    // The extended attribute area of every file entry: none, or with video recording the CGMS and
    // free-space attributes.
    uint32_t GetExtendedAttributeBytes() const;
    // Writes exactly `sectors` sectors: the entry and its allocation extent descriptors.
    void WriteFileEntry(rt_stream& out, uint32_t location, DirEntry& entry, const FidExtent* fidExtent,
                        bool extended, uint32_t sectors);
    void WriteFids(rt_stream& out, uint32_t location, DirEntry& folder);
    void FillFid(UdfBitPacker::FileIdentifierDescriptor& fid, uint32_t location, uint32_t icbSector,
                 const std::u16string& name, uint64_t uniqueId, bool isDirectory, bool isHidden, bool isParent,
                 bool isMetadata) const;
    UdfFidValues MakeFidValues(uint32_t location, uint32_t icbSector, std::u16string_view name, uint64_t uniqueId,
                               bool isDirectory, bool isHidden, bool isParent, bool isMetadata) const;
    void WriteSymbolicLinkData(rt_stream& out, std::vector<UdfBitPacker::PathComponent>& components);
    void WriteBea(rt_stream& out);
    void WriteNsr(rt_stream& out);
    void WriteTea(rt_stream& out);
    void WriteSystemStreamDirectory(rt_stream& out, uint32_t start);
    // Zeros up to the next multiple of the alignment.
    void AlignWrite(rt_stream& out, uint32_t alignment);

    // Field fillers the writers share.
    void FillDescriptorTag(UdfBitPacker::DescriptorTag& tag, uint32_t location) const;
    void SetTimeStamp(UdfBitPacker::TimeStamp& stamp, const DateTime& time) const;
    void SetImplementationEntityId(UdfBitPacker::ImplementationEntityId& entity, const std::string& text) const;
    void SetUdfEntityId(UdfBitPacker::UdfEntityId& entity, const std::string& text) const;
    uint32_t GetOsClass() const;

    // The volume-structure writers of the anchors, sequences, integrity and file set descriptors.
    void WriteAvdp(rt_stream& out, uint32_t location, uint32_t mainVdsStart, uint32_t reserveVdsStart);
    void WriteEndAvdp(rt_stream& out, uint32_t areaStart, uint32_t mainVdsStart, uint32_t reserveVdsStart);
    void WriteVds(rt_stream& out, uint32_t vdsStart);
    void WriteLvis(rt_stream& out, uint32_t lvisStart);
    void WriteFsds(rt_stream& out, uint32_t location);
    void WriteSpaceBitmap(rt_stream& out, uint32_t location);

    // Calendar value of a UDF time stamp: fractions of a second dropped, the zone taken as a signed
    // 12-bit number of minutes.
    static DateTime TimestampToDateTime(const UdfBitPacker::TimeStamp& stamp);
    // The text of a d-string of 8- or 16-bit OSTA compressed Unicode; empty for other forms.
    static std::u16string DStringToWide(const UdfBitPacker::DString& text);

    // The recorded sector of a valid anchor of the session, or 0; the anchor holds what was read.
    static uint32_t FindAvdp(rt_stream& medium, const TrackList& tracks, uint32_t session,
                             UdfBitPacker::AnchorVolumeDescriptorPointer& anchor);
    // Adds the revision flags (and 0x40 for a virtual partition) of a UDF session and gives its
    // logical volume name; never fails for a medium without UDF.
    static uint32_t ReadVolumeName(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                   std::u16string& name, uint32_t session);

    // Mounting a session (plain physical partitions).
    void LocateAvdp();
    // The anchor at recorded sector 256 through the medium's reserved-space table.
    void LocateAvdpThroughRsat();
    bool ProcessVDS(uint32_t location, uint32_t* rootIcbBlock, uint32_t* rootIcbLength);
    void ReadLVID(uint32_t location, uint32_t lengthBytes);
    void ReadFSD(uint32_t block, uint32_t* rootIcbBlock, uint32_t* rootIcbLength);
    void AccountForFeAllocation(uint32_t physicalSector);
    uint32_t GetExpectedEntryCount() const { return expectedEntryCount; }
    uint32_t GetExpectedFileCount() const { return expectedFileCount; }
    uint32_t GetExpectedFolderCount() const { return expectedFolderCount; }
    // The revision of the mounted logical volume's domain, and the integrity descriptor's minimum
    // read revision.
    uint32_t GetMountedRevision() const { return mountedRevision; }
    uint32_t GetMinimumReadRevision() const { return minimumReadRevision; }
    uint32_t GetMainSequenceLocation() const { return mainSequenceLocation; }
    uint32_t GetReserveSequenceLocation() const { return reserveSequenceLocation; }
    uint32_t GetFileSetLocation() const { return fileSetLocation; }
    uint32_t GetSystemStreamDirectoryLocation() const { return systemStreamDirectoryLocation; }
    uint64_t PeekNextUniqueId() const { return nextUniqueId; }

    // The partitions of a mounted session.
    enum class MountedKind { Plain, Virtual, Metadata };
    MountedKind GetMountedKind() const;
    bool IsSparableMounted() const { return sparingPacketLength != 0; }
    uint32_t GetMountedPacketLength() const { return sparingPacketLength; }
    uint32_t GetVatKind() const { return vatKind; }
    const std::vector<uint32_t>& GetVatEntries() const { return vatEntries; }
    void ReadVAT(uint32_t kind);
    void ReadVatIcb(uint32_t kind, uint32_t sector);
    void ReadSparingTable(uint32_t location);
    void ProcessMetadataFile(uint32_t block);
    // Reads the reserved-space table of the last track that holds a valid one.
    void ReadRSAT(rt_stream& medium, const TrackList& tracks);
    void ReleaseVat();
    void ReleaseMetadataFile();
    void ReleaseRsat();

    StreamVolume_Impl* GetVolume() const { return volume; }
    void SetTimeStampForWriting(const DateTime& time) { timeStamp = time; }
    uint32_t GetFileSystemPartitionReference() const { return fsPartitionReference; }

private:
    static void ProbeSession(rt_stream& medium, const TrackList& tracks, uint32_t& flags, std::u16string& name,
                             uint32_t session);
    static bool FindRsatTable(rt_stream& medium, const TrackList& tracks, uint32_t& endData,
                              std::vector<uint32_t>& items, uint64_t& sectorFound);

public:
    // The probe of a session behind a reserved-space table: the flags become exactly 0x40000.
    static void ReadVolumeNameWithRsat(CountedPtr<rt_stream> medium, const TrackList& tracks, uint32_t& flags,
                                       std::u16string& name, uint32_t session);

private:
    void CheckNameLength(const DirEntry& entry) const;
    // Packs the records of one file entry extent: the entry, then one descriptor per sector.
    void FillEntryRecord(UdfBitPacker::FileEntryLayout& record, DirEntry& entry, const FidExtent* fidExtent,
                         bool extended) const;

    // Mounting.
    struct MountItem;
    struct AllocationRun
    {
        uint32_t length = 0; // extent type in the two top bits
        uint32_t position = 0;
        uint32_t partition = 0; // the partition reference the position counts in
    };
    void ReadMountBlock(uint32_t physicalSector, std::vector<uint8_t>& block, const char* method);
    uint32_t MountedBlockToPhysical(uint32_t fsBlock) const;
    // The physical runs of `bytes` bytes from a block of the given partition reference.
    void MapMountedRun(uint32_t partition, uint32_t block, uint32_t bytes, std::vector<std::pair<uint32_t, uint32_t>>& out) const;
    void ConstructMetadataFile(const std::vector<uint8_t>& block, bool extended);
    // Bytes of a file entry's data read from the medium, the entry's own block for embedded data.
    std::vector<uint8_t> ReadEntryData(const std::vector<uint8_t>& block, uint32_t sector, bool extended,
                                       uint64_t limit, const char* method);
    void MarkUsed(uint32_t first, uint32_t count, bool extend);
    uint64_t GetCapacityForMount() const;
    void ReadFileTree(uint32_t rootBlock, const StreamFileInfo& rootInfo);
    void ReadFileEntry(MountItem& item, std::vector<MountItem>& pending);
    void ProcessFileEntry(MountItem& item, const std::vector<uint8_t>& block, uint32_t sector, bool extended,
                          std::vector<MountItem>& pending);
    void ReadCgmsAttribute(std::span<const uint8_t> area, StreamFileInfo& info);
    void ProcessAllocationDescriptors(std::vector<AllocationRun> runs, StreamFileInfo& info, uint32_t descriptorType,
                                      bool avStream);
    std::vector<AllocationRun> ReadAllocationExtent(uint32_t sector, uint32_t descriptorType, bool folder);
    void ReadDirectory(const StreamFileInfo& folder, DirEntry* entry, std::vector<MountItem>& pending);
    void ProcessFileIdentifiers(const std::vector<uint8_t>& bytes, DirEntry* parent, std::vector<MountItem>& pending);
    std::set<uint32_t> visitedDirectories;
    uint32_t mainSequenceLength = 0;
    uint32_t reserveSequenceLength = 0;
    uint32_t expectedFileCount = 0;
    uint32_t expectedFolderCount = 0;
    uint32_t mountedRevision = 0;
    uint32_t minimumReadRevision = 0;
    // A mounted virtual allocation table: kind 1 (below 2.00) or 2, and its entries.
    uint32_t vatKind = 0;
    mutable std::vector<uint32_t> vatEntries;
    // The packet length of a mounted sparable partition; 0 without one.
    uint32_t sparingPacketLength = 0;
    // The physical runs of a mounted metadata file, in file order: start sector and bytes.
    std::vector<std::pair<uint32_t, uint64_t>> metadataRuns;
    bool metadataMounted = false;
    // A reserved-space table read for a mount: the last sector not mapped, and per 16-sector block
    // the sector it lies at (kRsatUnmapped for none).
    bool rsatLoaded = false;
    uint32_t rsatEndData = 0;
    std::vector<uint32_t> rsatItems;

    StreamVolume_Impl* volume = nullptr;
    uint64_t nextUniqueId = 16;
    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t expectedEntryCount = 0;
    std::u16string volumeSetIdentifier;
    uint32_t mainSequenceLocation = 0;
    uint32_t reserveSequenceLocation = 0;
    uint32_t fileSetLocation = 0;
    uint32_t fileSetPhysicalSector = 0;
    DateTime timeStamp;
    uint32_t systemStreamDirectoryLocation = 0;
    Tickler* progress = nullptr;
    FileEntryExtent* rootEntryExtent = nullptr;
    uint32_t fsPartitionReference = 0;
    uint32_t physicalPartitionReference = 0;

    // Volume structure planning and writing.
public:
    // Places the end area (288 sectors, or one anchor in the last sector) and returns its start.
    uint32_t AllocateEndAvdpExtent();
    // Creates the recognition sequence and returns the list that holds it.
    ExtentList* PlanVolumeRecognition();
    // Moves the end area after file planning.
    void PlaceEndArea();
    // The end area follows the data (write-once and read-only kinds, an appendable track) instead
    // of ending the medium.
    bool EndAreaFollowsData() const;
    // The medium is recorded up to its end: the end area ends it and is written there. The reserve
    // sequence then goes before that end and the partition reaches the end area; otherwise both
    // stay behind the data so the gap up to the end is never written.
    bool WrittenToTheEnd() const;
    // Free sectors of the partition before the end area.
    uint32_t CountFreeSpace() const;
    const std::u16string& GetVolumeSetIdentifier() const { return volumeSetIdentifier; }
    Extent* GetEndArea() const { return endArea; }
    Extent* GetMainVdsExtent() const;
    Extent* GetReserveVdsExtent() const;
    Extent* GetFsdsExtent() const;
    Extent* GetSpaceBitmapExtent() const;
    Extent* GetLvisExtent() const;
    Extent* GetSystemStreamExtent() const;

    // The metadata partition of a volume being planned: its units, its chunks in partition order,
    // and the bitmap of its free blocks.
    struct MetadataChunk
    {
        ExtentListExtent* chunk = nullptr;
        uint32_t freeSectors = 0;
        bool inWriteZone = false;
    };
    uint32_t GetMetadataAllocationUnit() const { return metadataAllocationUnit; }
    uint32_t GetMetadataAlignmentUnit() const { return metadataAlignmentUnit; }
    const std::vector<MetadataChunk>& GetMetadataChunks() const { return metadataChunks; }
    uint32_t GetMetadataBlocks() const { return metadataBitmapBits; }
    uint32_t GetMetadataFreeBlocks() const { return metadataFreeBits; }
    Extent* GetMetadataFileExtent() const { return metadataFileExtent; }
    Extent* GetMirrorFileExtent() const { return mirrorFileExtent; }
    Extent* GetMetadataBitmapFileExtent() const { return metadataBitmapFileExtent; }
    Extent* GetMetadataBitmapExtent() const { return metadataBitmapExtent; }
    Extent* GetDuplicateMetadataExtent() const { return duplicateMetadataExtent; }
    // The sparable partition of a rewritable medium: packet length in sectors, the spare area in
    // sectors and the byte size of one sparing table.
    uint32_t GetSparingPacketLength() const;
    uint32_t GetSparingAreaSize() const;
    uint32_t GetSparingTableSize() const;
    void WriteSparingTable(rt_stream& out, uint32_t tableStart, uint32_t areaStart);
    Extent* GetSparingTable1() const { return sparingTable1; }
    Extent* GetSparingTable2() const { return sparingTable2; }
    Extent* GetSparingArea() const { return sparingArea; }

    // Writing a virtual partition: the table of the session being written, its size as planned and
    // its file entry in the end area's last sector.
    void CreateVatTable();
    void SetVatEntry(uint32_t virtualBlock, uint32_t logicalBlock);
    uint64_t GetVatByteSize() const;
    void WriteVat(rt_stream& out);
    void WriteVatFileEntry(rt_stream& out, uint32_t location);
    Extent* GetVatExtent() const { return vatExtent; }
    // Entries the written table holds: the file set and every entry with its continuation sectors.
    uint32_t CountVatEntries() const;

    // Writing a reserved-space table: built from the write zone (2.50) or from the VIDEO_RM data
    // file (1.02), recorded three times in a 48-sector area behind the data.
    void InitializeRsatForWriting();
    uint32_t GetVideoRmStart() const;
    void WriteRsatArea(rt_stream& out, uint32_t start);
    Extent* GetRsatExtent() const { return rsatExtent; }
    bool HasRsat() const { return rsatLoaded; }

    // Sectors the file set and the tree's entries, identifiers and link data take.
    uint64_t EstimateMetadataSectors() const;
    // Places a file-system extent in a chunk, adding a chunk in `list` when none has room.
    void AllocateMetadata(Extent* extent, ExtentList* list, uint32_t minimumStart);
    // Marks the unused blocks of every chunk free and fills them with zeros.
    void FinishChunks();
    uint32_t GetMetadataBitmapBytes() const;
    void WriteMetadataFileEntry(rt_stream& out, uint32_t location, bool mirror);
    void WriteMetadataBitmapFileEntry(rt_stream& out, uint32_t location);
    void WriteMetadataBitmap(rt_stream& out, uint32_t location);
    void WriteDuplicateMetadata(rt_stream& out, uint32_t writeFlags);

private:
    void PlanMetadataUnits();
    void FinishSpecialEntry(UdfBitPacker::ExtendedFileEntry& entry, uint64_t bytes, const VolumeParms& parms) const;
    // Steps of file planning with a metadata partition: before the tree, and after it.
    void PlaceMetadataFiles(ExtentList* list, uint32_t minimum);
    void PlaceMetadataCopies(ExtentList* list, uint32_t minimum, uint32_t highMark);
    void PlanSparingGroup(ExtentList& zone);
    Extent* vatExtent = nullptr;
    Extent* rsatExtent = nullptr;
    void PlaceRsatExtent(uint32_t start);
    void MoveRsatBehindData();
    uint32_t plannedVatEntries = 0;
    uint64_t vatFileEntryId = 0;
    // Assigned while the session is written in address order.
    mutable bool vatWriting = false;
    mutable std::map<uint32_t, uint32_t> vatIndex;
    Extent* sparingTable1 = nullptr;
    Extent* sparingTable2 = nullptr;
    Extent* sparingArea = nullptr;
    uint32_t metadataAllocationUnit = 0;
    uint32_t metadataAlignmentUnit = 0;
    std::vector<MetadataChunk> metadataChunks;
    std::string metadataBitmap;
    uint32_t metadataBitmapBits = 0;
    uint32_t metadataFreeBits = 0;
    Extent* metadataFileExtent = nullptr;
    Extent* mirrorFileExtent = nullptr;
    Extent* metadataBitmapFileExtent = nullptr;
    Extent* metadataBitmapExtent = nullptr;
    Extent* duplicateMetadataExtent = nullptr;

    // Deletes the extents of the plan that no list has taken yet.
    void ReleaseVolumePlan();
    uint32_t GetPartitionEnd() const;
    uint32_t GetAccessType() const;

    FsdsExtent* fsdsExtent = nullptr;
    SbdExtent* sbdExtent = nullptr;
    // Only a sparable volume at 2.00 or later has a system stream directory.
    SysStreamExtent* sysStreamExtent = nullptr;
    VdsExtent* mainVdsExtent = nullptr;
    VdsExtent* reserveVdsExtent = nullptr;
    LvisExtent* lvisExtent = nullptr;
    Extent* endArea = nullptr;
    bool ownsFsds = false;
    bool ownsSbd = false;
    bool ownsSysStream = false;
    bool ownsReserveVds = false;
    // The plan is a further session of a mounted volume with a virtual partition.
    bool appendingSession = false;
    // The reserve sequence was placed behind the data: the partition ends where it begins.
    bool reserveVdsEndsPartition = false;
};

// The creator and the probe of the UDF kind, as the volume's translator seam takes them.
TranslatorRegistration UdfTranslatorRegistration();

// The text of an OSTA CS0 identifier of 8- or 16-bit characters; empty for other forms.
std::u16string OstaStringToWide(const UdfBitPacker::OstaString& text);

// The link's target as the host records it.
std::string ReadSymbolicLinkTarget(const DirEntry& entry);
// The path components of a link target (ECMA-167 4/14.16.1); both "/" and "\" separate.
std::vector<UdfBitPacker::PathComponent> BuildPathComponents(const std::string& target);

} // namespace StreamFS
