// The DVD+VR planner's layout over the recorded VOB area, its channels, its volume parameters and
// the remapped addresses it answers.
#include "Planners/vr/DVDPlusVRPlanner.h"

#include "Planners/FormatTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "core/Messages.h"
#include "core/QsString.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "filesystem/FilePath.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/StreamStatusException.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kTitleSets = 3;
// Parts count from 1; the menu VOBs, numbered 0, are not title parts and stay out of the loops
// over this range.
constexpr uint32_t kParts = 9;
// The write type of a track that the medium writes in place, by address (random overwrite).
constexpr uint32_t kWrittenInPlace = 7;

// TitleVob(2, 3) gives "/VIDEO_TS/VTS_02_3.VOB".
std::string TitleVob(uint32_t titleSet, uint32_t part)
{
    char name[32];
    std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02u_%01u.VOB", titleSet, part);
    return name;
}

// A required file that cannot be queued ends the layout with a file-not-found status; an optional
// one is passed over.
struct ListedFile
{
    const char* path;
    bool required;
};

// The management files in their order on the medium.
constexpr ListedFile kManagementList[] = {
    {"/VIDEO_RM/VIDEO_RM.DAT", false}, {"/VIDEO_RM/VIDEO_RM.IFO", true}, {"/VIDEO_TS/VIDEO_TS.IFO", true},
    {"/VIDEO_TS/VIDEO_TS.VOB", false}, {"/VIDEO_TS/VIDEO_TS.BUP", true}, {"/VIDEO_TS/VTS_01_0.IFO", true},
    {"/VIDEO_TS/VTS_02_0.IFO", false}, {"/VIDEO_TS/VTS_03_0.IFO", false},
};
// Layout relies on this order: index 1 belongs to the second title set and index 2 to the third.
// The entries at 0 and 3 are needed on every disc.
constexpr const char* kBackupList[] = {"/VIDEO_TS/VTS_01_0.BUP", "/VIDEO_TS/VTS_02_0.BUP", "/VIDEO_TS/VTS_03_0.BUP",
                                       "/VIDEO_RM/VIDEO_RM.BUP"};

// Rounds up to whole sectors: 2049 bytes take 2, an empty file takes none. Larger results are
// capped at the 32-bit maximum instead of wrapping.
uint32_t SectorsOf(StreamFileSpec& file)
{
    StreamFS::StreamFileInfo info;
    file.GetFileInfo(info);
    return static_cast<uint32_t>(std::min<uint64_t>((info.size + kSector - 1) / kSector, 0xFFFFFFFFu));
}

// Every file of the volume below `folder`.
void CollectFiles(const FileSpec& folder, std::vector<StreamFileSpec>& files)
{
    const FolderSpec listing(folder);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (entry->IsFolder())
            CollectFiles(*entry, files);
        else if (StreamFileSpec file(*entry); file.Exists())
            files.push_back(file);
    }
}

// Sector `base` plus an entry's offset is where that entry goes. The list is only pointed to, so
// it must outlive the placement.
struct Placement
{
    const PlacementList* list;
    uint32_t base;
};

// The volume moves a file only into free sectors: every listed file not yet at its place, and
// every other movable file lying where a listed one goes, first moves past everything.
void ClearTheWay(StreamVolume& volume, const std::vector<Placement>& placements, bool (*fixed)(const std::string&))
{
    std::vector<StreamFileSpec> files;
    CollectFiles(volume.GetRootFolder(), files);
    // The sector ranges to be cleared, one per placement, from the base up to but not including
    // the second number.
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    std::vector<std::pair<std::string, uint32_t>> targets;
    // Past every file and every place a listed file goes; not past the end of the volume's own
    // structures, which a planned volume keeps near the medium's end.
    uint64_t end = 0;
    for (const Placement& placement : placements) {
        uint64_t last = placement.base;
        for (const PlacementEntry& entry : *placement.list) {
            targets.emplace_back(entry.path, placement.base + entry.offset);
            StreamFileSpec file;
            StreamFS::GetVolumeFileSpec(file, entry.path, volume);
            // The run has to reach past the entry that ends last, whatever the order of the list.
            last = std::max<uint64_t>(last, uint64_t{placement.base} + entry.offset + SectorsOf(file));
        }
        runs.emplace_back(placement.base, last);
        end = std::max(end, last);
    }
    // Files outside the lists count too, or a parked file could land on one of them.
    for (StreamFileSpec& file : files)
        end = std::max<uint64_t>(end, uint64_t{file.GetLBA()} + SectorsOf(file));
    for (StreamFileSpec& file : files) {
        const std::string path = file.GetPath();
        const uint64_t start = file.GetLBA();
        const uint64_t sectors = SectorsOf(file);
        const auto target = std::find_if(targets.begin(), targets.end(),
                                         [&](const auto& t) { return FilePath::IsSamePath(t.first, path, false); });
        // A listed file moves unless it already starts at its target. Another file moves only if
        // it has data, is not fixed and overlaps a run: with a run from 1000 to 1100, 20 sectors
        // at 990 reach 1010 and must go, while a file starting at 1100 stays.
        bool move = false;
        if (target != targets.end())
            move = target->second != start;
        else if (sectors != 0 && !fixed(path))
            for (const auto& [from, to] : runs)
                move = move || (start < to && start + sectors > from);
        if (!move)
            continue;
        // Checked in 64 bits before the cast below, which would otherwise wrap to a low sector
        // already in use.
        if (end > 0xFFFFFFFFull)
            throw TovinException(Messages::VolInternalError).SetDetail("No room to park files");
        file.FixLocation(false);
        file.MoveTo(static_cast<uint32_t>(end));
        // Taken from where the file really landed, so the next parked file goes behind it.
        end = std::max<uint64_t>(end, uint64_t{file.GetLBA()} + sectors);
    }
}

// A free function because ClearTheWay takes a plain function pointer. An override of IsVobFile
// therefore does not change which files ClearTheWay treats as fixed.
bool IsVobPath(const std::string& path)
{
    return FilePath::IsSamePath(FilePath::GetExtension(path), "VOB", false);
}

} // namespace

PlusVRPlanner::PlusVRPlanner(FormatTarget* target) : DVDPlanner(target) {}

PlusVRPlanner::~PlusVRPlanner() = default;

bool PlusVRPlanner::IsVobFile(const std::string& path)
{
    return IsVobPath(path);
}

StreamFS::VolumeParms& PlusVRPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t)
{
    // Starts from fresh parameters, so nothing the caller left in `parms` survives.
    parms = StreamFS::VolumeParms{};
    parms.zoneSize = GetFileSystemAreaSize();
    const bool ready = target->IsMediaReady();
    parms.identity.udfUseVat = 0;
    parms.identity.udfVideoRecording = 1;
    if (!ready)
        parms.volOverwriteMedium = 1;
    parms.identity.udfOmitSpaceBitmap = 1;
    parms.identity.udfNoSparing = 1;
    parms.identity.udfReadOnly = 1;
    // Only a first value: on ready media Layout sets it again according to the close mode.
    parms.keepExistingLayout = ready ? 1 : 0;
    parms.trackList = Planners::CheckedTrackList(*target, "PlusVRPlanner::GetVolumeParms");
    parms.mediaType = target->GetMediaType();
    return parms;
}

// Reserves the first track on a blank, ready medium. Cases that need no reservation return 0 as
// well, so a status of 0 does not prove that a track was reserved; a reservation the device
// refuses gives the device error.
int32_t PlusVRPlanner::PrepareTarget(uint32_t creationFlags)
{
    if ((creationFlags & PlannerFlags::kCreateReadOnly) != 0)
        return 0;
    if (!target->IsMediaReady() || !target->IsBlank())
        return 0;
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = Planners::FindRecorderStream(*target, holder);
    if (recorder == nullptr)
        return 0;
    const StreamFS::TrackList& tracks = Planners::CheckedTrackList(*target, "PlusVRPlanner::PrepareTarget");
    // A track written in place by address (random overwrite, as the device of a plain image file
    // reports it) takes no reservation: the layout starts at sector 0 all the same.
    if (tracks.front().kind == kWrittenInPlace)
        return 0;
    // The blank track must be larger than the reservation, or nothing would be left behind it for
    // recordings.
    if (tracks.front().LastFragmentLength() <= kFirstTrackSectors)
        return 0;
    return recorder->ReserveTrack(kFirstTrackSectors, 1) ? 0 : Planners::kDeviceError;
}

bool PlusVRPlanner::AllowsCreationMode4()
{
    return target->IsWritable();
}

bool PlusVRPlanner::AllowsCreationMode2()
{
    return false;
}

uint32_t PlusVRPlanner::GetFormatType()
{
    return FormatTypes::kDvdPlusVr;
}

std::vector<std::string> PlusVRPlanner::GetSourceTreeFolders()
{
    return {"/VIDEO_TS", "/VIDEO_RM"};
}

std::vector<std::string> PlusVRPlanner::GetSourceFileExtensions()
{
    return {"ifo", "bup", "vob", "dat"};
}

// VOB paths are refused before the host entry is checked. A nonzero status from that check goes
// back unchanged and nothing is added.
int32_t PlusVRPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile,
                                           StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    if (IsVobFile(volumeFile.GetPath()))
        return Planners::kInvalidOperation;
    if (const int32_t status = CheckHostSourceEntry(hostFile.GetPath(), volumeFile.GetPath(), nullptr);
        status != 0)
        return status;
    return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
}

// Refuses VOB paths as the host file variant does, but has no host path to check.
int32_t PlusVRPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                             uint32_t attributes)
{
    if (IsVobFile(volumeFile.GetPath()))
        return Planners::kInvalidOperation;
    return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
}

// Finds the highest end among the recorded extents of the title VOBs. Extent starts are sectors
// and lengths are bytes, rounded up: with 2048-byte sectors, 4097 bytes at sector 20000 end at
// 20003. With no VOB recorded the result is kVobAreaStart. The lookup is passed in because Layout
// has a volume at hand while OpenFileChannel has only a root folder.
uint32_t PlusVRPlanner::VobAreaEnd(const FileAt& at)
{
    uint64_t end = kVobAreaStart;
    for (uint32_t titleSet = 1; titleSet <= kTitleSets; ++titleSet)
        for (uint32_t part = 1; part <= kParts; ++part) {
            StreamFileSpec vob = at(TitleVob(titleSet, part));
            if (!vob.Exists())
                continue;
            StreamFS::StreamFileInfo info;
            vob.GetFileInfo(info);
            const uint64_t sectorSize = GetSourceSectorSize();
            for (const StreamFS::FileExtentDescription& extent : info.recordedExtents)
                end = std::max(end, extent.start + (extent.length + sectorSize - 1) / sectorSize);
        }
    return static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
}

uint32_t PlusVRPlanner::GetVobAreaEnd(StreamVolume& volume)
{
    return VobAreaEnd([&volume](const std::string& path) {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, volume);
        return spec;
    });
}

// Takes the management files and the backups together; missing ones are skipped. Layout requires
// several of these files, so they have to be added again before planning after a channel was
// opened on overwrite media.
void PlusVRPlanner::DeleteManagementFiles(const FileAt& at, const std::string& kept)
{
    std::vector<const char*> paths;
    for (const ListedFile& listed : kManagementList)
        paths.push_back(listed.path);
    paths.insert(paths.end(), std::begin(kBackupList), std::end(kBackupList));
    for (const char* path : paths)
        if (StreamFileSpec file = at(path); file.Exists() && !FilePath::IsSamePath(path, kept, false))
            file.Delete();
}

FileChannel& PlusVRPlanner::OpenFileChannel(FileChannel& channel, StreamFileSpec& file, uint32_t mode)
{
    if (!IsVobFile(file.GetPath()))
        throw TovinException(Messages::VolInvalidOperation).SetDetail("Only VOB may be RTTD written for DVD+VR");
    // On other media the file opens as it is: no start sector is chosen and the management files
    // stay.
    if (!target->IsOverwriteMedia()) {
        channel = file.OpenFileChannel(mode);
        return channel;
    }
    // The channel's spec is the one handle on the volume here: its root reaches the other files.
    FileSpec root = file;
    // Climbs parent by parent; a spec that is not attached to a volume ends as null and is
    // rejected below.
    while (!root.IsNull() && !root.IsRoot())
        root = root.GetParent();
    if (root.IsNull())
        throw TovinException(Messages::VolInternalError).SetDetail("VOB file outside its volume");
    const FileAt at = [&root](const std::string& path) { return StreamFileSpec(root.GetChild(path)); };
    // The first recording starts at sector 16384, a later one at the first sector after the title
    // data already recorded.
    const uint32_t start = VobAreaEnd(at);
    // The menu VOB is itself a management file: its channel must not delete the file it opens on.
    DeleteManagementFiles(at, file.GetPath());
    channel = file.OpenFileChannelEx(mode, 1, start, false);
    return channel;
}

// Works in a fixed order: find the end of the recorded area, rebuild the VOB entries over it,
// queue management files and backups, choose their bases, clear those sectors and place the files.
// A nonzero status can come after the VOB entries were already rebuilt, so a failed call does not
// leave the volume as it was.
int32_t PlusVRPlanner::Layout(StreamVolume& volume, uint32_t closeMode)
{
    const bool ready = target->IsMediaReady();
    // On ready media the end of the recorded area is the last track's next writable address, so
    // without a valid one there is nothing to plan from.
    if (ready && (Planners::CheckedTrackList(*target, "PlusVRPlanner::PlanVolume").back().flags &
                  StreamFS::kTrackFlagNwaValid) == 0)
        return Planners::kWriteWithoutPlan;
    // Buffered data must reach the device before the track list is read again, or the next
    // writable address could fall short of the recording.
    if (const CountedPtr<rt_stream> output = target->GetOutputStream(); output && output->Flush() != 0)
        throw MakeStreamStatusException(*output);
    const StreamFS::TrackList& tracks = Planners::CheckedTrackList(*target, "PlusVRPlanner::PlanVolume");
    volume.SetTrackList(tracks);
    // Media that are not ready have no such address to rely on, so the end comes from the recorded
    // extents.
    const uint32_t vobEnd = ready ? tracks.back().nextWritableAddress : GetVobAreaEnd(volume);

    const auto at = [&volume](const std::string& path) {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, volume);
        return spec;
    };
    // The entries the channels left behind give way to entries over the whole recorded area;
    // title sets that shared one entry's extents lose their copy first, so that nothing frees
    // the sectors under another entry.
    for (uint32_t part = 1; part <= kParts; ++part)
        for (uint32_t titleSet = 1; titleSet <= kTitleSets; ++titleSet) {
            StreamFileSpec vob = at(TitleVob(titleSet, part));
            if (!vob.Exists())
                continue;
            // The other title sets are compared while this entry still exists, since
            // RemoveIfDuplicate needs it as the reference.
            for (uint32_t other = 1; other <= kTitleSets; ++other)
                if (other != titleSet)
                    if (StreamFileSpec copy = at(TitleVob(other, part)); copy.Exists())
                        copy.RemoveIfDuplicate(vob);
            vob.Delete();
        }
    const uint32_t sectorSize = GetSourceSectorSize();
    // All title sets with an information file get entries over the same sectors, so they share one
    // recording. With vobEnd at 600000, part 1 covers 524272 sectors from 16384 and part 2 the
    // remaining 59344 from 540656.
    for (uint32_t titleSet = 1; titleSet <= kTitleSets; ++titleSet) {
        char ifo[32];
        std::snprintf(ifo, sizeof ifo, "/VIDEO_TS/VTS_%02u_0.IFO", titleSet);
        // An area that ends at or before its start gets no entries; this also keeps the unsigned
        // subtraction below from wrapping.
        if (!at(ifo).Exists() || vobEnd <= kVobAreaStart)
            continue;
        uint32_t start = kVobAreaStart;
        for (uint32_t part = 1; part <= kParts && start < vobEnd; ++part, start += kVobPieceSectors) {
            const uint32_t sectors = std::min(vobEnd - start, kVobPieceSectors);
            StreamFileSpec vob = at(TitleVob(titleSet, part));
            vob.DefineFile(uint64_t{sectors} * sectorSize, start, kSector);
        }
    }

    PlacementList management;
    // Serves as the running offset while files are queued and as the length of the whole group
    // afterwards.
    uint32_t managementSectors = 0;
    // Starts at 1 because the first title set's information file is required: without it the loop
    // returns.
    uint32_t titleSetCount = 1;
    for (const ListedFile& listed : kManagementList) {
        // A file recorded through a channel (the menu VOB) has its data on the medium where it
        // was recorded: moving its entry would leave the data behind, so it stays.
        if (StreamFileSpec file = at(listed.path); file.Exists()) {
            StreamFS::StreamFileInfo info;
            file.GetFileInfo(info);
            if (info.written != 0)
                continue;
        }
        const bool queued = QueueFile(listed.path, managementSectors, management, volume);
        if (!queued && listed.required)
            return Planners::kFileNotFound;
        if (queued && std::strcmp(listed.path, "/VIDEO_TS/VTS_03_0.IFO") == 0)
            titleSetCount = 3;
        else if (queued && titleSetCount < 2 && std::strcmp(listed.path, "/VIDEO_TS/VTS_02_0.IFO") == 0)
            titleSetCount = 2;
    }
    PlacementList backups;
    uint32_t backupSectors = 0;
    for (uint32_t i = 0; i < std::size(kBackupList); ++i) {
        // Backups are asked for up to the highest title set found. If VTS_03_0.IFO is present
        // without VTS_02_0.IFO, the count is still 3 and the backup of set 2 is required too.
        if ((i == 1 && titleSetCount < 2) || (i == 2 && titleSetCount < 3))
            continue;
        if (!QueueFile(kBackupList[i], backupSectors, backups, volume))
            return Planners::kFileNotFound;
    }

    uint32_t managementBase = GetFileSystemAreaSize();
    if (ready) {
        StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
        if (closeMode == 1) {
            // The management files follow the backups at the next multiple of 16: vobEnd 600000
            // and 40 backup sectors give 600040, rounded up to 600048. With 100 management
            // sectors, managementAreaEnd becomes 600148.
            const uint64_t base = (uint64_t{backupSectors} + vobEnd + 15) & ~uint64_t{15};
            if (base + managementSectors > 0xFFFFFFFFull)
                return Planners::kNotEnoughFreeStorage;
            if (parms != nullptr)
                parms->keepExistingLayout = 1;
            managementBase = static_cast<uint32_t>(base);
            managementAreaEnd = managementBase + managementSectors;
        } else {
            // With any other close mode the management files go to the front of the volume, and
            // the 0 below makes GetRemappedAddress return plain sector addresses.
            if (parms != nullptr)
                parms->keepExistingLayout = 0;
            managementAreaEnd = 0;
        }
    }
    // Both groups are cleared in one pass before either is placed, so that a file of one group
    // cannot block a target of the other. VOB files count as fixed, because their entries describe
    // data already on the medium.
    const std::vector<Placement> placements = {{&backups, vobEnd}, {&management, managementBase}};
    ClearTheWay(volume, placements, IsVobPath);
    PlaceQueuedFiles(backups, volume, vobEnd);
    PlaceQueuedFiles(management, volume, managementBase);
    return 0;
}

// The base planning runs last, since it has to see the files at their final places. Exceptions end
// here and become status codes.
int32_t PlusVRPlanner::PlanVolume(Api::VolumeContext& context, Tickler* progress, uint32_t closeMode,
                                  uint32_t writeFlags)
{
    try {
        StreamVolume* volume = PlannedVolume(context);
        if (volume == nullptr)
            return Planners::kInvalidOperation;
        // A management file that is a link or a folder would be written as a disc that plays nothing.
        if (const int32_t status = CheckSourceTree(*volume); status != 0)
            return status;
        if (const int32_t status = Layout(*volume, closeMode); status != 0)
            return status;
        return DefaultDataPlanner::PlanVolume(context, progress, closeMode, writeFlags);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (...) {
        return Planners::kFatalError;
    }
}

// Addresses at or past the end of the management area count from that end; lower ones are shifted
// up by the file system area. With the end at 600148 and a file system area of 1000 sectors, a
// file at 600200 answers 52 and one at 600048 answers 601048.
uint32_t PlusVRPlanner::GetRemappedAddress(Api::VolumeContext& context, const std::string& path)
{
    StreamVolume* volume = PlannedVolume(context);
    StreamFileSpec file;
    if (volume != nullptr)
        StreamFS::GetVolumeFileSpec(file, path, *volume);
    // A missing volume and a missing file or folder path give the same exception.
    if (volume == nullptr || !file.IsFile())
        throw TovinException(Messages::VolFileNotFound).SetDetail("DVD+VR remapped file not found");
    const uint32_t start = file.GetLBA();
    if (start >= managementAreaEnd)
        return start - managementAreaEnd;
    return start + GetFileSystemAreaSize();
}

// Keeps exceptions from reaching the caller: GetPropertyBody may throw, for instance when the
// named file does not exist.
int32_t PlusVRPlanner::GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                   uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    try {
        return GetPropertyBody(context, id, size, buffer, length, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (...) {
        return Planners::kFatalError;
    }
}

int32_t PlusVRPlanner::GetPropertyBody(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                       uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    // Checked for the properties passed on to the base planner too.
    if (buffer == nullptr || length == nullptr)
        return Planners::kInvalidParameter;
    if (id != kRemappedAddressProperty)
        return DefaultDataPlanner::GetProperty(context, id, size, buffer, length, extra1, extra2, extra3);
    *length = 4;
    // The length is already set to 4, so a caller with too small a buffer learns the size it
    // needs.
    if (size < 4)
        return Planners::kBufferOverflow;
    if (extra3 == 0 || extra1 < sizeof(QS_String))
        return Planners::kInvalidParameter;
    // The answer depends on managementAreaEnd and on file positions that Layout sets, so it has no
    // meaning before planning.
    if (!PlannedVolumeIsPlanned(context))
        return Planners::kWriteWithoutPlan;
    if (!target->IsMediaReady())
        return Planners::kInvalidMediaType;
    QS_String input{};
    // Copying the structure puts no alignment demand on the caller's address; the copy into
    // `buffer` below works the same way.
    std::memcpy(&input, reinterpret_cast<const void*>(static_cast<uintptr_t>(extra3)), sizeof input);
    const uint32_t address = GetRemappedAddress(context, QsString::ToString(&input));
    std::memcpy(buffer, &address, sizeof address);
    return 0;
}
