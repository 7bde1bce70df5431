/*
 * Builds and tears down a stream volume and answers the simpler questions asked through its
 * interfaces. Construction runs in one fixed sequence: root entry, main extent list, file system
 * translators, track list, then the list again at its final size. Those parts refer to one
 * another, so they are also taken down in a set order. The directory tree reports destroyed
 * entries back to the volume, which passes the news to whoever registered a raw pointer to them. A
 * services table filled in here lets other code create these volumes without naming the class.
 */
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "platform/Time.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StreamContentExtent.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_UsageList.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <cstdlib>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";

// The biases are in minutes. With a standard bias of 300 and a daylight bias of -60 in force, the
// offset is -240, which becomes 4 hours, 0 minutes and a sign value of 1 for west of UTC.
DateTime PresentLocalTime()
{
    const platform::CalendarTime now = platform::CurrentLocalTime();
    const platform::ZoneBias bias = platform::CurrentZoneBias();
    // The bias is what is added to local time to reach UTC; the offset is its opposite.
    const int32_t offset = -(bias.standardBias + (bias.daylight ? bias.daylightBias : 0));
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(offset));
    const TimeZoneOffset zone(static_cast<uint8_t>(magnitude / 60), static_cast<uint8_t>(magnitude % 60),
                              offset < 0 ? 1 : 0, bias.daylight ? 1 : 0);
    // The last argument counts 1/600ths of a second, so 999 milliseconds become 599 and the value
    // stays below 600.
    const TimeOfDay time(static_cast<uint8_t>(now.hour), static_cast<uint8_t>(now.minute),
                         static_cast<uint8_t>(now.second), static_cast<uint32_t>(now.millisecond) * 600 / 1000);
    const Date date(static_cast<uint8_t>(now.day), static_cast<uint8_t>(now.month), static_cast<int16_t>(now.year));
    return DateTime(time, date, zone);
}

// A default-constructed DateTime stands for "not set", so setting a time equal to it brings back
// the fallback in the getters below.
bool IsUnset(const DateTime& time)
{
    return time.Equals(DateTime());
}

StreamVolume_IF* CreateStreamVolume(uint32_t blockCount, uint32_t fileSystemFlags, const VolumeParms& parameters)
{
    return new StreamVolume_Impl(blockCount, fileSystemFlags, parameters);
}

bool MediaUsageList(CountedPtr<rt_stream> medium, const TrackList& tracks, RealtimeCopyExtentList& used,
                    uint32_t& end, Tickler* progress)
{
    return GetMediaUsageList(std::move(medium), tracks, used, &end, progress);
}

void InstallServices()
{
    // Starts from the current table and replaces three entries, so services installed by others
    // stay in place.
    StreamVolumeServices services = GetStreamVolumeServices();
    services.createVolume = &CreateStreamVolume;
    services.probeVolumeFileSystems = &ProbeVolumeName;
    services.getMediaUsageList = &MediaUsageList;
    SetStreamVolumeServices(services);
}

// Makes this volume the object behind every StreamVolume handle: the installer is named while the
// library's objects start, and the file-system start-up runs it.
[[maybe_unused]] const bool g_installerNamed = [] {
    SetStreamVolumeServicesInstaller(&InstallServices);
    return true;
}();

} // namespace

StreamVolume_Impl::StreamVolume_Impl(uint32_t sizeInSectors, uint32_t volumeFlags, const VolumeParms& parameters)
    : parms(parameters)
{
    // The destructor does not run for an object whose constructor throws. Members would then be
    // destroyed in reverse order of declaration, which puts the extent list before the translators
    // and the tree that still refer to it.
    try {
        Initialize(sizeInSectors, volumeFlags);
    } catch (...) {
        // Undo in reverse order of building: the translators refer to the list and the tree.
        translators.clear();
        root.reset();
        extents.reset();
        throw;
    }
}

StreamVolume_Impl::~StreamVolume_Impl()
{
    // Explicit for the same reason as in the constructor's cleanup. The holders go last because
    // destroying the tree can still call EntryDestroyed, which searches them.
    translators.clear();
    root.reset();
    realtimeCopyExtents.clear();
    extents.reset();
    holders.clear();
}

void StreamVolume_Impl::Initialize(uint32_t sizeInSectors, uint32_t volumeFlags)
{
    ResetRoot();
    CreateMainExtentList(sizeInSectors, volumeFlags);
    SetFileSystem(volumeFlags);
    if (parms.trackList.empty()) {
        TrackList single;
        MakeSingleTrackList(single, sizeInSectors);
        SV_SetTrackList(single);
    }
    // The list is sized a second time from the highest end in the track list, so a track list
    // supplied by the caller overrules sizeInSectors.
    CreateMainExtentList(GetMaxEntryEnd(parms.trackList), volumeFlags);
    AddTrackAnchors();
    PlanTranslatorMetadata();
}

void StreamVolume_Impl::ResetRoot()
{
    auto fresh = std::make_unique<DirEntry>();
    fresh->SetWatcher(this);
    fresh->Name = ConvertUtf8ToWide("/");
    fresh->Flags |= kEntryFolder;
    fresh->UdfPermissions = kFolderPermissions;
    // The counters describe the tree, which starts empty again.
    fileCount = 0;
    folderCount = 0;
    // The old tree is destroyed here, after the new root is complete and in place, and holders of
    // its entries are told during this assignment.
    root = std::move(fresh);
}

void StreamVolume_Impl::ResetVolume()
{
    // This is the list's own reset, not the smart pointer's: the list object must survive because
    // the rest of the volume uses it without a null check. The stream, track list and translators
    // are kept too.
    extents->reset();
    ForgetWriteZone();
    writeZoneSize = 0xFFFFFFFF;
    ResetRoot();
    recordedSectors = 0;
    mounted = false;
    mountedWritable = false;
    pendingContent = false;
    staleEnd = 0;
}

// The range is half open. An extent at sector 100 of 2 sectors covers bytes 204800 up to 208896,
// so a range starting at 208896 misses it, and so does one ending at 204800.
const FileExtent* StreamVolume_Impl::FindPendingContent(uint64_t from, uint64_t to) const
{
    // In bytes of the volume's 2048-byte sectors, as its filter stream counts them.
    constexpr uint64_t kSectorBytes = 2048;
    for (const Extent* extent : extents->getNodes()) {
        if (extent == nullptr || extent->getSize() == 0)
            continue;
        // Widened before multiplying, since a 32-bit product would wrap from sector 2097152 on.
        const uint64_t first = uint64_t{extent->getStart()} * kSectorBytes;
        // Stopping early relies on the list being in address order.
        if (first >= to)
            break;
        if (first + uint64_t{extent->getSize()} * kSectorBytes <= from)
            continue;
        // Audio and Mode 2 sectors are counted in sectors of their own size: the medium answers.
        const auto* file = dynamic_cast<const FileExtent*>(extent);
        if (file == nullptr || file->written || file->bytesPerSector != kSectorBytes)
            continue;
        // A stream extent without a source leaves what the medium holds.
        if (const auto* streamed = dynamic_cast<const StreamContentExtent*>(file);
            streamed != nullptr && streamed->GetSource().IsNull())
            continue;
        return file;
    }
    return nullptr;
}

void StreamVolume_Impl::EntryDestroyed(DirEntry* entry)
{
    auto [first, last] = holders.equal_range(entry);
    if (first == last)
        return;
    // The holders are copied and unregistered before the first call, because EntryGone may add or
    // remove registrations and so invalidate iterators into the map.
    std::vector<DirEntryHolder*> told;
    for (auto it = first; it != last; ++it)
        told.push_back(it->second);
    holders.erase(first, last);
    for (DirEntryHolder* holder : told)
        holder->EntryGone(entry);
}

// Null arguments are ignored. Registering the same pair twice stores it twice, and each removal
// takes out one registration, so calls must be paired.
void StreamVolume_Impl::AddEntryHolder(DirEntry* entry, DirEntryHolder* holder)
{
    if (entry != nullptr && holder != nullptr)
        holders.emplace(entry, holder);
}

void StreamVolume_Impl::RemoveEntryHolder(DirEntry* entry, DirEntryHolder* holder)
{
    auto [first, last] = holders.equal_range(entry);
    for (auto it = first; it != last; ++it)
        if (it->second == holder) {
            holders.erase(it);
            // Must return at once, as the erased iterator cannot be advanced.
            return;
        }
}

void StreamVolume_Impl::NotInThisPart(const char* method) const
{
    ThrowStreamFsException(method, kSource, 140, TovinException(Messages::VolNotImplemented),
                           "not available in this build of the stream volume");
}

uint64_t StreamVolume_Impl::Volume_GetFreeSpace()
{
    return uint64_t{GetNumFreeBlocks(1, 1, 0)} * info.logicalBlockSize;
}

uint64_t StreamVolume_Impl::Volume_GetMaxFileSize()
{
    WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::Volume_GetMaxFileSize", kSource, 160);
    throw TovinException::TovinExceptionInternalError(kSource, 160);
}

uint32_t StreamVolume_Impl::Volume_GetMaxNameSize()
{
    WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::Volume_GetMaxNameSize", kSource, 166);
    throw TovinException::TovinExceptionInternalError(kSource, 166);
}

std::string& StreamVolume_Impl::Volume_GetName(std::string& name)
{
    name = WideToUtf8(info.volumeName);
    return name;
}

bool StreamVolume_Impl::Volume_IsSame(CountedPtr<FileSystem::Volume_IF> other)
{
    // Compares identity, not content: two volumes with equal names and parameters are still
    // different.
    return other.Get() == static_cast<FileSystem::Volume_IF*>(this);
}

bool StreamVolume_Impl::Volume_IsMounted()
{
    // Independent of the mounted flag: a dismount clears that flag but leaves the stream set, so
    // this still answers true.
    return !stream.IsNull();
}

bool StreamVolume_Impl::Volume_Mount()
{
    return SV_Mount(nullptr);
}

void StreamVolume_Impl::SV_AddBootable(const std::string& bootImagePath, uint32_t emulationType, uint32_t sectorCount,
                                       uint32_t loadSegment)
{
    // The first bootable translator takes the image. Without one the call throws, whereas
    // GetBootType answers 0 in the same situation.
    for (const auto& translator : translators)
        if (translator->IsBootable()) {
            translator->SetBootImage(FileSpec(bootImagePath), emulationType, sectorCount, loadSegment);
            return;
        }
    ThrowStreamFsException("StreamVolume_Impl::SV_AddBootable", kSource, 196, TovinException(Messages::VolBadParameter),
                           "Bootable requires an ISO 9660 file system");
}

uint32_t StreamVolume_Impl::GetBootType()
{
    for (const auto& translator : translators)
        if (translator->IsBootable())
            return translator->GetBootType();
    return 0;
}

void StreamVolume_Impl::CancelWrite()
{
    // Only raises a flag, so the caller returns without waiting for the write to stop.
    extents->canceled = true;
}

void StreamVolume_Impl::GetCapacity(uint32_t& blockSize, uint32_t& totalBlocks, uint32_t& freeBlocks,
                                    uint32_t& entryCount)
{
    blockSize = static_cast<uint32_t>(info.logicalBlockSize);
    totalBlocks = capacity;
    // Passes option 1 where Volume_GetFreeSpace passes 0, so the two figures need not agree.
    freeBlocks = GetNumFreeBlocks(1, 1, 1);
    // The root folder is not counted; an empty volume reports 0.
    entryCount = fileCount + folderCount;
}

uint32_t StreamVolume_Impl::GetEmptyRange(uint32_t* start, uint32_t* length)
{
    if (start != nullptr)
        *start = 0;
    if (length != nullptr)
        *length = 0;
    return 0;
}

CountedPtr<rt_stream>* StreamVolume_Impl::GetFilterStream()
{
    // Returns the address of the member itself, so the result is valid only while the volume
    // lives, and assigning through it replaces the volume's stream.
    return filterStream.IsNull() ? &stream : &filterStream;
}

void StreamVolume_Impl::GetWriteProgress(uint32_t* done, uint32_t* total)
{
    if (done != nullptr)
        *done = extents->doneSectors;
    if (total != nullptr)
        *total = plannedSectors;
}

uint32_t StreamVolume_Impl::GetSessionToLoad()
{
    // A kind-10 first track overrides the client's choice. Once a session has been chosen, the
    // track list must not be empty, because its first entry is read.
    if (sessionToLoad == 0xFFFFFFFF || parms.trackList.front().kind == kTrackKind10)
        return GetLastRecordedSession(parms.trackList);
    // The stored number counts from 0 and the result from 1: a stored 2 gives session 3.
    return sessionToLoad + 1;
}

VolumeInformation& StreamVolume_Impl::GetVolumeInfo(VolumeInformation& out)
{
    out = info;
    return out;
}

void StreamVolume_Impl::GetCounts(uint32_t* files, uint32_t* folders)
{
    if (files != nullptr)
        *files = fileCount;
    if (folders != nullptr)
        *folders = folderCount;
}

DateTime& StreamVolume_Impl::GetVolumeCreateTime(DateTime& time)
{
    time = IsUnset(createTime) ? parms.createTime : createTime;
    return time;
}

DateTime& StreamVolume_Impl::GetVolumeModifyTime(DateTime& time)
{
    time = IsUnset(modifyTime) ? parms.modifyTime : modifyTime;
    return time;
}

DateTime& StreamVolume_Impl::GetCurrentTime(DateTime& time)
{
    // A set flush time freezes the answer; otherwise each call reads the clock again, so two calls
    // can differ.
    time = IsUnset(flushTime) ? PresentLocalTime() : flushTime;
    return time;
}

void StreamVolume_Impl::GetCurrentTask(CurrentTask& task)
{
    task.task = currentTask;
    task.done = 0;
    task.total = 0;
    // Other tasks report 0 of 0, so a caller must not divide by the total unchecked.
    if (currentTask == kTaskWrite || currentTask == kTaskVerify)
        GetWriteProgress(&task.done, &task.total);
}

RealtimeCopyExtentList& StreamVolume_Impl::GetRealtimeCopyExtents(RealtimeCopyExtentList& out)
{
    out = realtimeCopyExtents;
    return out;
}

void StreamVolume_Impl::AddRealtimeCopyExtent(uint32_t start, uint32_t length)
{
    realtimeCopyExtents.push_back({start, length, 1, 0});
}

} // namespace StreamFS
