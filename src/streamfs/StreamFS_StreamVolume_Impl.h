// The volume of the stream file system: the directory tree, the main extent list that allocates
// the medium's sectors, one translator per file system the volume flags select, the volume's own
// copy of its parameters with the medium's track list, and the output stream. It is used like a
// host volume through Volume_IF and built, mounted and written through StreamVolume_IF.
//
// Callers serialise all use of one volume; only CancelWrite may come from another thread.
#pragma once

#include "filesystem/FileSystemInterfaces.h"
#include "streams/StreamVolumeInterface.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/VolumeParms.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace StreamFS {

class Extent;
class FileExtent;
class FileSystemTranslator;
enum class TranslatorKind : uint32_t;

// Volume flags.
inline constexpr uint32_t kVolumeIso9660 = 0x1;
inline constexpr uint32_t kVolumeIsoSecondTree = 0x2;
inline constexpr uint32_t kVolumeUdf102 = 0x4;
inline constexpr uint32_t kVolumeUdf150 = 0x8;
inline constexpr uint32_t kVolumeUdf200 = 0x10;
inline constexpr uint32_t kVolumeUdf201 = 0x20;
inline constexpr uint32_t kVolumeTmpVmg = 0x80;
inline constexpr uint32_t kVolumeIso100 = 0x100;
inline constexpr uint32_t kVolumeIso200 = 0x200;
inline constexpr uint32_t kVolumeIso400 = 0x400;
inline constexpr uint32_t kVolumeUdf250 = 0x800;
inline constexpr uint32_t kVolumeUdf260 = 0x1000;
inline constexpr uint32_t kVolumeXaIso = 0x2000;
inline constexpr uint32_t kVolumeAudioCd = 0x4000;
inline constexpr uint32_t kVolumeKind9 = 0x8000;
inline constexpr uint32_t kVolume10000 = 0x10000;
inline constexpr uint32_t kVolumeMode2 = 0x20000;
inline constexpr uint32_t kVolumeBridge102 = 0x40000;
inline constexpr uint32_t kVolumeUdfAny = 0x4 | 0x8 | 0x10 | 0x20 | 0x800 | 0x1000;
inline constexpr uint32_t kVolumeIsoGroup = 0x1 | 0x2 | 0x100 | 0x200 | 0x400 | 0x2000;

struct StreamVolumeInfo
{
    std::u16string volumeName;
    std::u16string secondName;
    uint32_t partitionStart = 0;
    uint32_t partitionLength = 0;
    uint64_t logicalBlockSize = 2048;
    uint32_t volumeSpaceSize = 0;
};

struct CurrentTask
{
    uint32_t task = 0; // 0 idle, 1 format, 2 mount, 3 plan, 4 write, 5 verify
    uint32_t done = 0;
    uint32_t total = 0;
};

enum VolumeTask : uint32_t
{
    kTaskIdle = 0,
    kTaskFormat = 1,
    kTaskMount = 2,
    kTaskPlan = 3,
    kTaskWrite = 4,
    kTaskVerify = 5,
};

// Something outside the tree that keeps a raw pointer to an entry (a file spec): told when that
// entry is destroyed, by whatever path, so that it can forget it.
class DirEntryHolder
{
public:
    virtual ~DirEntryHolder() = default;
    virtual void EntryGone(DirEntry* entry) = 0;
};

class StreamVolume_Impl : public FileSystem::Volume_IF, public StreamVolume_IF, private DirEntryWatcher
{
public:
    StreamVolume_Impl(uint32_t sizeInSectors, uint32_t volumeFlags, const VolumeParms& parameters);
    ~StreamVolume_Impl() override;
    StreamVolume_Impl(const StreamVolume_Impl&) = delete;
    StreamVolume_Impl& operator=(const StreamVolume_Impl&) = delete;

    // Volume_IF.
    CountedPtr<FileSystem::FileSpec_IF>& Volume_GetRootFolder(CountedPtr<FileSystem::FileSpec_IF>& root,
                                                              CountedPtr<FileSystem::Volume_IF> self) override;
    uint64_t Volume_GetCapacity() override { return 0; }
    uint64_t Volume_GetFreeSpace() override;
    uint64_t Volume_GetMaxFileSize() override;
    uint32_t Volume_GetMaxNameSize() override;
    std::string& Volume_GetName(std::string& name) override;
    bool Volume_IsCaseSensitive() override { return false; }
    bool Volume_IsSame(CountedPtr<FileSystem::Volume_IF> other) override;
    // Ready: an output stream is set.
    bool Volume_IsMounted() override;
    bool Volume_IsRemote() override { return false; }
    bool Volume_IsRemovable() override { return true; }
    bool Volume_Mount() override;
    void Volume_Dismount() override { ResetVolume(); }
    bool IsMounted() const { return mounted; }
    bool IsMountedWritable() const { return mountedWritable; }

    // StreamVolume_IF.
    void SV_AddBootable(const std::string& bootImagePath, uint32_t emulationType, uint32_t sectorCount,
                        uint32_t loadSegment) override;
    uint32_t GetBootType() override;
    void CancelWrite() override;
    bool SV_Mount(Tickler* progress) override;
    int32_t SV_Format(const std::u16string& volumeName, Tickler* progress, uint32_t sizeValue) override;
    void GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks,
                     uint32_t& entryCount) override;
    uint32_t GetPartitionStart() override { return info.partitionStart; }
    uint32_t GetPartitionLength() override { return info.partitionLength; }
    uint32_t GetEmptyRange(uint32_t* start, uint32_t* length) override;
    rt_stream* GetStream() override { return stream.Get(); }
    // The output stream as its owner holds it, for a stream built over it that replaces it.
    CountedPtr<rt_stream> GetCountedStream() const { return stream; }
    CountedPtr<rt_stream>* GetFilterStream() override;
    void GetWriteProgress(uint32_t* done, uint32_t* total) override;
    bool IsAppendable() override { return CanAppendToLastTrack(); }
    void SetSessionToLoad(uint32_t session) override { sessionToLoad = session; }
    uint32_t GetSessionToLoad() override;
    // Whether a client chose the session to mount (else the last recorded one is taken).
    bool HasSessionToLoad() const { return sessionToLoad != 0xFFFFFFFF; }
    void SV_SetStream(CountedPtr<rt_stream> newStream) override;
    void SV_SetTrackList(const TrackList& tracks) override;
    void SetFileSystem(uint32_t newFlags) override;
    uint32_t GetFileSystem() override { return flags; }
    VolumeInformation& GetVolumeInfo(VolumeInformation& out) override;
    VolumeParms* GetVolumeParmsPtr() override { return &parms; }
    void SetVolumeInfo(const VolumeInformation& in) override { info = in; }
    int32_t PlanDualLayer(Tickler* progress, uint32_t value) override;
    uint32_t PlanForR9(Tickler* progress) override;
    void Plan(Tickler* progress) override;
    int32_t Write(Tickler* progress, bool option) override;
    void Verify(Tickler* progress) override;
    void WriteFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock, bool option) override;
    uint32_t VerifyFromTo(Tickler* progress, uint32_t firstBlock, uint32_t endBlock) override;
    int32_t WriteToFolder(FileSpec folder, Tickler* progress) override;
    int32_t SV_Flush(Tickler* progress) override;
    void GetFSTotals(uint32_t& first, uint32_t& second) override;
    uint32_t GetEndOfData() override;
    uint32_t GetEndOfDataWithEOMData() override;
    void GetCounts(uint32_t* files, uint32_t* folders) override;
    void SetVolumeCreateTime(const DateTime& time) override { createTime = time; }
    void SetVolumeModifyTime(const DateTime& time) override { modifyTime = time; }
    void SetVolumeFlushTime(const DateTime& time) override { flushTime = time; }
    DateTime& GetVolumeCreateTime(DateTime& time) override;
    DateTime& GetVolumeModifyTime(DateTime& time) override;
    DateTime& GetCurrentTime(DateTime& time) override;
    void Dump(void*) override {}
    void GetCurrentTask(CurrentTask& task) override;
    void GetFilesInError(char* buffer, uint32_t capacity) override;
    void ReleaseArea(uint32_t start, uint32_t length) override;
    void ReserveArea(uint32_t start, uint32_t length) override;
    uint32_t GetNumFreeBlocks(uint32_t minimumRun, uint32_t alignment, uint32_t options) override;
    RealtimeCopyExtentList& GetRealtimeCopyExtents(RealtimeCopyExtentList& out) override;
    void SV_ImportHostVolume(const Volume& host, CountedPtr<StreamVolume_IF> self) override;

    void AddRealtimeCopyExtent(uint32_t start, uint32_t length);
    void ResetVolume();
    void ResetRoot();

    // Writability of the medium, from the track list.
    bool CanAppendToLastTrack() const;
    uint32_t GetTrackNextWritableAddress(uint32_t index) const;
    uint32_t GetNextWritableAddress() const;
    bool IsSectorWritable(uint32_t sector) const;
    // Refuses (-69006, no capacity) a client's file placed at a fixed run of sectors that the
    // volume cannot give it: past the medium's end, or over what its plan lays at fixed places
    // (the system area and volume descriptors at the start of the write zone and, with UDF,
    // everything up to the file set that opens the partition, and the sectors its plan needs
    // behind the data at the medium's end).
    void RefuseFixedPlacement(uint32_t start, uint64_t sectors) const;
    bool FirstTrackIsKind10() const;
    bool IsKind9Volume() const;
    bool MatchesMountPath(const std::string& path) const;

    // Names and lookup.
    bool IsNameLengthLegal(const std::string& name, bool isFolder) const;
    // Each name of the path matched exactly, or else (unless `exact`) by the one name that differs
    // from it only in case.
    void FindEntryByPath(DirEntry*& entry, const std::string& path, bool exact = false);
    void GetFileExtentStartAndSize(const DirEntry* entry, uint32_t index, uint32_t* start, uint32_t* size) const;
    DirEntry* GetRootEntry() const { return root.get(); }
    StreamVolumeInfo* GetVolumeInfoPtr() { return &info; }
    StreamVolumeInfo CopyVolumeInfo() const { return info; }
    DateTime GetVolumeTimeStamp() const { return timeStamp; }
    bool IsBridgeVolume() const;

    // The same questions as other parts of the library name them.
    bool FirstTrackIsWriteType10() const { return FirstTrackIsKind10(); }
    bool IsWriteType9Volume() const { return IsKind9Volume(); }
    bool CheckTrackSector(uint32_t sector) const { return IsSectorWritable(sector); }
    uint32_t GetMinimumSectors() const { return GetMinimumVolumeSize(); }
    bool IsMediaType12_13_16_17() const;
    void ResizeMainList(uint32_t sectors, uint32_t volumeFlags) { CreateMainExtentList(sectors, volumeFlags); }
    // Extents found on the medium while mounting count as recorded.
    void AddToSectorCount(const Extent* extent) { AddToRecordedSectors(extent); }
    // Walking back from the end of the main list: the start of the first free extent below the
    // capacity on a writable sector (on a kind-10 medium also before the last track); with
    // `stopAtUsed` a used extent met first gives its end. The capacity when there is none.
    uint32_t GetTrailingFreeStart(bool stopAtUsed) const;
    // Records a range as written in the output stream's bitmap, when it keeps one; with `extend`
    // the volume space size grows to the range's end.
    void MarkSectorsWritten(uint32_t first, uint32_t count, bool extend);

    // Geometry and allocation.
    void CreateMainExtentList(uint32_t newCapacity, uint32_t volumeFlags);
    uint32_t GetNumEccBlocks() const;
    uint32_t GetMinimumVolumeSize() const;
    void AllocateWithRetryAnywhere(ExtentList* list, Extent* extent, uint32_t minimumStart);
    void AddAnchorAt(uint32_t sector);
    void AddTrackAnchors();
    void BlockUnwritableSpace();
    bool ReleaseAddedSectors(const Extent* extent);
    void AddToAddedSectors(const Extent* extent);
    void AddToRecordedSectors(const Extent* extent);
    Extent* FindExtentAt(uint32_t sector) const;
    // Content extents of files added from host files or streams and not yet written: their
    // sectors are read from their sources until a write puts them on the medium.
    void NotePendingContent() { pendingContent = true; }
    bool HasPendingContent() const { return pendingContent; }
    // The first such extent, in address order, that holds a byte of [from, to) of the volume.
    const FileExtent* FindPendingContent(uint64_t from, uint64_t to) const;
    bool SplitFileExtentAt(Extent* extent, uint32_t sector);
    // The first free run of the main list, in address order, at or after the cursor; `node`, when
    // given, receives the free node that holds it.
    bool FindFreeRun(uint32_t minimumLength, uint32_t alignment, uint32_t& cursor, uint32_t& start,
                     uint32_t& length, ExtentList::Node* node = nullptr);
    void IfCancelingThrow();
    void PlanTranslatorMetadata();

    // Entries.
    // The folders on the way are found as a lookup finds them; the entry itself, with
    // `exactName`, only by its exact name, so that a name differing only in case from an existing
    // one makes an entry of its own.
    DirEntry* CreateEntry(const StreamFileInfo& description, bool exactName = false);
    DirEntry* AddChildEntry(DirEntry* parent, const StreamFileInfo& description, const std::u16string& name,
                            bool exactName = false);
    DirEntry* GetStreamDirectoryEntry(DirEntry* entry, const StreamFileInfo& description);
    void ApplyEntryAttributes(DirEntry* entry, const StreamFileInfo& description);
    void AddExtents(DirEntry* entry, const std::vector<FileExtentDescription>& extents, bool countAsRecorded,
                    bool allowOverlap);

    // The write zone.
    bool CreateWriteZone(uint32_t zoneCapacity);
    bool RebuildLayout();

    // Holders of raw entry pointers; an entry's holders are told when it is destroyed.
    void AddEntryHolder(DirEntry* entry, DirEntryHolder* holder);
    void RemoveEntryHolder(DirEntry* entry, DirEntryHolder* holder);

    ExtentList& GetMainExtentList() const { return *extents; }
    ExtentList* GetWriteZone() const { return writeZone; }
    uint32_t GetWriteZoneSize() const { return writeZoneSize; }
    uint32_t GetVolumeCapacity() const { return capacity; }
    uint32_t GetRecordedSectors() const { return recordedSectors; }
    uint32_t GetAddedSectors() const { return addedSectors; }
    uint32_t GetLayer0Size() const { return layer0Size; }
    bool GetKeepExistingLayout() const { return keepExistingLayout; }
    const std::vector<std::unique_ptr<FileSystemTranslator>>& GetTranslators() const { return translators; }

private:
    void Initialize(uint32_t sizeInSectors, uint32_t volumeFlags);
    DirEntry* CreatePathEntries(DirEntry* parent, const StreamFileInfo& description, const std::u16string& path,
                                bool exactName);
    std::unique_ptr<FileSystemTranslator> MakeTranslator(TranslatorKind kind);
    void RemoveTranslator(uint32_t kind, bool rebuild);
    Extent* WriteZoneExtent() const;
    void ForgetWriteZone();
    // Frees the write zone and forgets it; a client's file at a fixed block inside it keeps its
    // place, now in the main list.
    void DropWriteZone();
    [[noreturn]] void NotInThisPart(const char* method) const;
    void EntryDestroyed(DirEntry* entry) override;

    uint32_t fileCount = 0;
    uint32_t folderCount = 0;
    uint32_t capacity = 0;
    std::vector<uint8_t> xaTrailerBuffer;
    bool mounted = false;
    bool mountedWritable = false;
    std::unique_ptr<DirEntry> root;
    CountedPtr<rt_stream> stream;
    CountedPtr<rt_stream> filterStream;
    std::vector<std::unique_ptr<FileSystemTranslator>> translators;
    StreamVolumeInfo info;
    std::unique_ptr<ExtentList> extents;
    uint32_t flags = 0;
    VolumeParms parms;
    bool formatting = false;
    ExtentList* writeZone = nullptr;
    uint32_t writeZoneSize = 0xFFFFFFFF;
    // Where the last search for a free run from a cursor began to find room: the free nodes in
    // front of it are too small for that need from that cursor while the main list's layout
    // generation is the same. Files added one after another then find their room at once.
    struct FreeRunHint
    {
        uint64_t generation = 0;
        uint32_t cursor = 0;
        uint32_t need = 0;
        ExtentList::Node node{};
    } freeRunHint;
    uint32_t plannedSectors = 0;
    uint32_t plannedEnd = 0;
    uint32_t recordedSectors = 0;
    uint32_t addedSectors = 0;
    uint32_t sessionToLoad = 0xFFFFFFFF;
    DateTime timeStamp;
    DateTime createTime;
    DateTime modifyTime;
    DateTime flushTime;
    uint32_t currentTask = kTaskIdle;
    bool keepExistingLayout = false;
    bool pendingContent = false;
    // Formatted anew and not yet written whole: the end of what the medium held then, none of
    // which is part of the volume.
    uint32_t staleEnd = 0;
    uint32_t layer0Size = 0;
    RealtimeCopyExtentList realtimeCopyExtents;
    std::unordered_multimap<DirEntry*, DirEntryHolder*> holders;

    // File specs.
public:
    // An entry deleted through a spec leaves the volume's count of files or folders.
    void CountEntryRemoved(bool folder);

    // Planning, writing, verifying, mounting and formatting.
public:
    void MarkExtentsToWrite();
    void EstimateMetadataSectors(uint32_t* iso, uint32_t* udf, uint32_t* extra) const;
    uint32_t ComputeLayerBreak(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const;
    // WriteFromTo with its result: the first file error of the write (0 when none failed).
    uint32_t WriteRange(Tickler* progress, uint32_t from, uint32_t to, bool option);
    void PrepareMediaForWriteAt(uint32_t sector, Tickler* progress);
    uint32_t GetPlannedSectors() const { return plannedSectors; }
    uint32_t GetPlannedEnd() const { return plannedEnd; }
    bool IsFormatting() const { return formatting; }
    const std::vector<uint8_t>& GetXaTrailer() const { return xaTrailerBuffer; }

private:
    uint32_t EndOfData(bool withEomData) const;
};

// Minimum volume size in sectors of a media type.
uint32_t GetMinimumVolumeSectors(uint32_t mediaType);

} // namespace StreamFS
