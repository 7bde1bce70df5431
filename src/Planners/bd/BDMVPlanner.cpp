// The BD movie planner's answers, properties, file adding and placement order.
#include "Planners/bd/BDMVPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"

#include <cstring>
#include <exception>

namespace {

// 313 blocks of 32 sectors, so the first file already starts on a block. The zone size, the file
// system area and the track reserved on blank DVDs all take this number and have to stay equal.
constexpr uint32_t kFirstFileSector = 10016;
constexpr uint32_t kBlock = 32;
constexpr uint32_t kSector = 2048;
constexpr uint32_t kOutsidePosition = 32768;
constexpr uint8_t kAddReplace = 0x2;
constexpr uint32_t kFreeBlocks = 4;

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

// The files of a folder in folder order, with `each` given each entry; nothing without the folder.
template <typename Each> void ForEachEntry(StreamVolume& volume, const std::string& folder, Each each)
{
    FileSpec spec = folder == "/" ? volume.GetRootFolder() : FileAt(volume, folder);
    if (!spec.Exists() || !spec.IsFolder())
        return;
    const FolderSpec listing(spec);
    std::vector<FileSpec> entries;
    // The entries are copied before the first call, so a callback that places files cannot disturb
    // the walk. Subfolders are handed over too but not entered; a callback that wants only files
    // has to test for them.
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry)
        entries.push_back(*entry);
    for (const FileSpec& entry : entries)
        each(entry);
}

// The /AACS-style folders: files in folder order, two names left for later, the unit key on a block.
void PlaceKeyFolder(BDMVPlanner& planner, StreamVolume& volume, const std::string& folder, uint32_t& position)
{
    ForEachEntry(volume, folder, [&](const FileSpec& entry) {
        if (entry.IsFolder())
            return;
        const std::string path = entry.GetPath();
        // PlaceFiles lays these by name after the backup files, for /AACS and /AACS/DUPLICATE
        // alike. A name added here needs a line there too, or the file is never placed.
        if (bd::SamePath(path, folder + "/Content001.cer") || bd::SamePath(path, folder + "/ContentHash001.tbl"))
            return;
        if (bd::SamePath(path, folder + "/Unit_Key_RO.inf"))
            position = planner.RoundUpToBlock(position);
        planner.PlaceFileIfExists(path, volume, position);
    });
}

} // namespace

namespace bd {

bool SamePath(const std::string& a, const std::string& b)
{
    return FilePath::IsSamePath(a, b, false);
}

bool StartsWithPath(const std::string& path, const std::string& folder)
{
    // Compares as many leading characters as the folder has: for /BDMV/PLAYLIST the first 14 of
    // /BDMV/PLAYLIST/00000.mpls. A path shorter than the folder fails at once.
    return path.size() >= folder.size() && SamePath(path.substr(0, folder.size()), folder);
}

bool HasExtension(const std::string& path, const std::string& extension)
{
    // Both sides are lowered, so 00001.M2TS counts as m2ts. The extension is given without its
    // dot.
    return FilePath::ToLower(FilePath::GetExtension(path)) == FilePath::ToLower(extension);
}

bool IsDvdMediaType(uint32_t mediaType)
{
    // Decides whether PrepareTarget may reserve a track and whether FirstPlacementPosition looks
    // at the next writable address. Codes such as 6 to 8 and 12 are not in the set and get
    // neither.
    return (mediaType >= 1 && mediaType <= 5) || (mediaType >= 9 && mediaType <= 11) || mediaType == 13 ||
           mediaType == 23;
}

} // namespace bd

BDMVPlanner::BDMVPlanner(FormatTarget* target, uint32_t formatType) : DVDPlanner(target), formatType(formatType) {}

BDMVPlanner::~BDMVPlanner() = default;

uint32_t BDMVPlanner::GetFormatType()
{
    return formatType;
}

uint32_t BDMVPlanner::GetFileSystemFlags()
{
    // Only BD-R gets UDF 2.60; any other medium, DVDs and images included, gets 2.50.
    return target->GetMediaType() == StreamFS::kMediaBdR ? PlannerBits::kUdf260 : PlannerBits::kUdf250;
}

bool BDMVPlanner::AllowsCreationMode4()
{
    return target->IsWritable();
}

bool BDMVPlanner::AllowsCreationMode2()
{
    return target->IsWritable();
}

uint32_t BDMVPlanner::GetFileSystemAreaSize()
{
    return kFirstFileSector;
}

uint32_t BDMVPlanner::GetEccBlockSize()
{
    return kBlock;
}

uint32_t BDMVPlanner::GetSourceSectorSize()
{
    return kSector;
}

uint32_t BDMVPlanner::RoundUpToBlock(uint32_t position)
{
    const uint32_t block = GetEccBlockSize();
    // The sum is made in 64 bits so that adding 31 cannot wrap. 10016 gives 10047 / 32 = 313
    // blocks and stays 10016, while 10017 gives 314 blocks and becomes 10048.
    return static_cast<uint32_t>((uint64_t{position} + block - 1) / block * block);
}

StreamFS::VolumeParms& BDMVPlanner::GetVolumeParms(StreamFS::VolumeParms& parms, uint32_t)
{
    // Clears whatever the caller's structure held, so the fields not set below have their defaults
    // and nothing of an earlier volume stays.
    parms = StreamFS::VolumeParms{};
    // FirstPlacementPosition reads this back from the volume as the lowest sector for files.
    parms.zoneSize = kFirstFileSector;
    parms.identity.udfDuplicateMetadata = 1;
    parms.trackList = Planners::CheckedTrackList(*target, "BDMVPlanner::GetVolumeParms");
    const uint32_t media = target->GetMediaType();
    parms.mediaType = media;
    // PlaceFiles turns this off while it lays the files outside the BD folders and sets it to 1
    // again afterwards.
    parms.udfContiguousFiles = 1;
    // Sparing is a defect scheme of rewritable media the drive does not manage itself; on
    // write-once media and images a sparable partition only hides the files from the readers
    // players use, so no BD volume gets one.
    parms.identity.udfNoSparing = 1;
    const bool overwrite = target->IsOverwriteMedia();
    // BD-R is left out even when the target reports it as overwritable, so the volume never treats
    // it as an overwrite medium.
    if (overwrite && media != StreamFS::kMediaBdR)
        parms.volOverwriteMedium = 1;
    switch (media) {
    case StreamFS::kMediaDvdMinusRw:
        if (overwrite) {
            parms.udfEndAreaAfterData = 1;
            break;
        }
        // A DVD-RW that is not in an overwritable state is handled like the write-once DVDs below:
        // a read-only partition, and the RSAT only when a medium is ready.
        [[fallthrough]];
    case StreamFS::kMediaDvdMinusR:
    case StreamFS::kMediaDvdPlusR:
    case StreamFS::kMediaDvdPlusRDl:
    case StreamFS::kMediaDvdMinusRDl:
        parms.identity.udfReadOnly = 1;
        parms.udfUseRsat = target->IsMediaReady() ? 1 : 0;
        break;
    case StreamFS::kMediaDvdPlusRw:
        parms.udfEndAreaAfterData = 1;
        break;
    default:
        break;
    }
    return parms;
}

int32_t BDMVPlanner::PrepareTarget(uint32_t creationFlags)
{
    // Bit 1 of the flags leaves the target untouched and wins over bit 4.
    if ((creationFlags & 1) != 0)
        return 0;
    // A blank, ready DVD with bit 4 set gets its first 10016 sectors reserved as a track of their
    // own, so the file system area can be written apart from the files behind it. If one of the
    // four conditions fails, the general Planner preparation runs instead, not that of DVDPlanner.
    if (target->IsMediaReady() && target->IsBlank() && bd::IsDvdMediaType(target->GetMediaType()) &&
        (creationFlags & 4) != 0) {
        CountedPtr<rt_stream> holder;
        if (Planners::FindRecorderStream(*target, holder) == nullptr)
            return 0;
        const StreamFS::TrackList& tracks = Planners::CheckedTrackList(*target, "BDMVPlanner::PrepareTarget");
        // With 10016 sectors or fewer in the first track's last fragment, nothing would be left
        // behind the reservation, so none is made and the call still succeeds.
        if (tracks.front().LastFragmentLength() <= kFirstFileSector)
            return 0;
        return Planners::ReserveTrackOnTarget(kFirstFileSector, 1, *target);
    }
    return Planner::PrepareTarget(creationFlags);
}

void BDMVPlanner::OnVolumeAttached(StreamVolume& volume)
{
    ReserveManagementAreas(volume);
}

int32_t BDMVPlanner::SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                 uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    // No TovinException or standard exception leaves this call: the first kind is logged and
    // turned into its status, the second becomes a plain fatal error. GetProperty keeps the same
    // rule.
    try {
        return DVDPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

int32_t BDMVPlanner::GetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, void* buffer,
                                 uint32_t* length, uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    try {
        // Only the free-block count is answered here; other ids go straight to Planner, past
        // DVDPlanner.
        if (id != kFreeBlocks)
            return Planner::GetProperty(context, id, size, buffer, length, extra1, extra2, extra3);
        // The length is written before the volume and the size are checked, so a caller with a
        // buffer under 4 bytes gets kBufferOverflow and still learns that 4 are needed.
        if (buffer == nullptr || length == nullptr)
            return Planners::kInvalidParameter;
        *length = 4;
        StreamVolume* volume = PlannedVolume(context);
        if (volume == nullptr)
            return Planners::kInvalidOperation;
        if (size < 4)
            return Planners::kBufferOverflow;
        // The count is asked for in 2048-byte sectors and with the 32-sector block that placement
        // uses.
        const uint32_t free = volume->GetNumFreeBlocks(kSector, kBlock, 0);
        std::memcpy(buffer, &free, sizeof free);
        return 0;
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

bool BDMVPlanner::IsCachedSourceFile(const std::string& path)
{
    // The three key and certificate names count in any folder, so /AACS/DUPLICATE/Unit_Key_RO.inf
    // is cached as well. Playlists and clip files count only in their main folders:
    // /BDMV/BACKUP/PLAYLIST/00000.mpls does not start with /BDMV/PLAYLIST and is added the usual
    // way.
    const std::string name = FilePath::GetName(path);
    for (const char* cached : {"Content000.cer", "Content001.cer", "Unit_Key_RO.inf"})
        if (bd::SamePath(name, cached))
            return true;
    return (bd::StartsWithPath(path, "/BDMV/PLAYLIST") && bd::HasExtension(path, "mpls")) ||
           (bd::StartsWithPath(path, "/BDMV/CLIPINF") && bd::HasExtension(path, "clpi"));
}

int32_t BDMVPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume& volume,
                                         uint8_t flags, uint32_t attributes)
{
    if (const int32_t status = CheckHostSourceEntry(hostFile.GetPath(), volumeFile.GetPath(), nullptr); status != 0)
        return status;
    // An existing file is replaced only with flag 2; without it the call ends with kFileExists and
    // the old file stays.
    if (volumeFile.Exists()) {
        if ((flags & kAddReplace) == 0)
            return Planners::kFileExists;
        volumeFile.Delete();
    }
    if (IsCachedSourceFile(volumeFile.GetPath())) {
        if (!hostFile.Exists() || hostFile.IsFolder())
            return Planners::kFileNotFound;
        // The cached kinds take the data-source path, which ends in AddCachedFile. This source
        // lives only until the return, so nothing may keep a reference to it.
        DataSourceFile origin(hostFile.GetPath());
        return AddFileFromDataSource(origin, volumeFile, volume, 0);
    }
    // The mark has to be on the spec before the file is made from it. For /BDMV/STREAM, PlaceFiles
    // later picks files by their real-time flag and passes over those without it.
    if (IsStreamFile(volumeFile.GetPath()))
        MarkStreamFile(volumeFile);
    return DefaultDataPlanner::AddFileFromHostFile(hostFile, volumeFile, volume, flags, attributes);
}

int32_t BDMVPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume& volume,
                                           uint32_t attributes)
{
    if (IsStreamFile(volumeFile.GetPath()))
        MarkStreamFile(volumeFile);
    if (IsCachedSourceFile(volumeFile.GetPath()))
        return AddCachedFile(source, volumeFile, volume, attributes);
    return DefaultDataPlanner::AddFileFromDataSource(source, volumeFile, volume, attributes);
}

uint32_t BDMVPlanner::GetVolumeCapacity(Api::VolumeContext& context)
{
    StreamVolume* volume = PlannedVolume(context);
    // Reservations are lifted for the query and made again after it, so they would not lower the
    // reported capacity. With the empty hooks of this class the pair changes nothing, but a hook
    // that does reserve relies on this order.
    if (volume != nullptr)
        ReleaseManagementAreas(*volume);
    const uint32_t capacity = Planner::GetVolumeCapacity(context);
    if (volume != nullptr)
        ReserveManagementAreas(*volume);
    return capacity;
}

std::vector<std::string> BDMVPlanner::GetSourceTreeFolders()
{
    return {"/BDMV", "/CERTIFICATE", "/AACS", "/AVCHDTN"};
}

std::vector<std::string> BDMVPlanner::GetSourceFileExtensions()
{
    return {"bdmv", "mpls", "clpi", "m2ts", "ssif", "bdjo", "jar", "otf", "crt", "inf", "cer", "tbl", "tdt2", "tidx"};
}

// No path counts as a backup or management file for this planner; BDAVPlanner replaces both
// answers with its own path lists.
bool BDMVPlanner::IsBackupManagementFile(const std::string&)
{
    return false;
}

bool BDMVPlanner::IsManagementFile(const std::string&)
{
    return false;
}

uint32_t BDMVPlanner::GetBackupAreaStart()
{
    return 0;
}

bool BDMVPlanner::UsesReservedAreas()
{
    return false;
}

// The reserved-area mode is off in the BD planners: nothing is reserved or released.
void BDMVPlanner::ReserveManagementAreas(StreamVolume&) {}

void BDMVPlanner::ReleaseManagementAreas(StreamVolume&) {}

uint32_t BDMVPlanner::FirstPlacementPosition(StreamVolume& volume)
{
    const StreamFS::VolumeParms* parms = volume.GetVolumeParmsPtr();
    // The zone size is the floor. On a ready DVD whose last track has a valid next writable
    // address, the higher of the two wins: 10016 and 20000 give 20000, 10016 and 0 stay 10016.
    // Other media start at the zone size.
    uint32_t position = parms != nullptr ? parms->zoneSize : kFirstFileSector;
    if (target->IsMediaReady() && bd::IsDvdMediaType(target->GetMediaType())) {
        const StreamFS::TrackList* tracks = target->GetTrackList();
        if (tracks != nullptr && !tracks->empty() && (tracks->back().flags & StreamFS::kTrackFlagNwaValid) != 0)
            position = std::max(position, tracks->back().nextWritableAddress);
    }
    return position;
}

// Takes the files of the folder itself in folder order and does not go into subfolders; a missing
// folder leaves the position as it was.
void BDMVPlanner::PlaceFilesByExtension(const std::string& folder, const std::string& extension,
                                        StreamVolume& volume, uint32_t& position)
{
    ForEachEntry(volume, folder, [&](const FileSpec& entry) {
        if (bd::HasExtension(entry.GetPath(), extension))
            PlaceFileIfExists(entry.GetPath(), volume, position);
    });
}

void BDMVPlanner::PlaceFolderTree(const FileSpec& folder, StreamVolume& volume)
{
    ForEachEntry(volume, folder.GetPath(), [&](const FileSpec& entry) {
        if (entry.IsFolder()) {
            // Goes down through the subfolders to any depth. Each file starts from its own copy of
            // the outside position, so nothing is carried from one file to the next.
            PlaceFolderTree(entry, volume);
            return;
        }
        uint32_t position = kOutsidePosition;
        PlaceFileIfExists(entry.GetPath(), volume, position);
    });
}

void BDMVPlanner::PlaceBackupFiles(StreamVolume& volume, uint32_t& position)
{
    // Runs once per placement: PlaceFiles clears the flag at its start, and a second call before
    // the next clearing leaves the position alone.
    if (backupPlaced)
        return;
    PlaceFileIfExists("/BDMV/BACKUP/index.bdmv", volume, position);
    PlaceFileIfExists("/BDMV/BACKUP/MovieObject.bdmv", volume, position);
    PlaceFilesByExtension("/BDMV/BACKUP/PLAYLIST", "mpls", volume, position);
    PlaceFilesByExtension("/BDMV/BACKUP/CLIPINF", "clpi", volume, position);
    PlaceFilesByExtension("/BDMV/BACKUP/BDJO", "bdjo", volume, position);
    ForEachEntry(volume, "/BDMV/BACKUP/JAR", [&](const FileSpec& entry) {
        if (bd::HasExtension(entry.GetPath(), "jar"))
            PlaceFileIfExists(entry.GetPath(), volume, position);
    });
    for (const char* path :
         {"/CERTIFICATE/BACKUP/app.discroot.crt", "/CERTIFICATE/BACKUP/bu.discroot.crt", "/CERTIFICATE/BACKUP/id.bdmv"})
        PlaceFileIfExists(path, volume, position);
    PlaceKeyFolder(*this, volume, "/AACS/DUPLICATE", position);
    backupPlaced = true;
}

int32_t BDMVPlanner::PlaceFiles(Api::VolumeContext& context)
{
    StreamVolume* volume = PlannedVolume(context);
    if (volume == nullptr)
        return Planners::kInvalidOperation;
    uint32_t p = FirstPlacementPosition(*volume);
    // Without this a second planning run with the same planner would skip the backup files.
    backupPlaced = false;
    // Key files come first, from the first placement position. From here p runs through all the BD
    // files, so the order of the calls is the order on the disc.
    PlaceKeyFolder(*this, *volume, "/AACS", p);
    PlaceFileIfExists("/BDMV/index.bdmv", *volume, p);
    PlaceFileIfExists("/BDMV/MovieObject.bdmv", *volume, p);
    PlaceFilesByExtension("/BDMV/PLAYLIST", "mpls", *volume, p);
    PlaceFilesByExtension("/BDMV/CLIPINF", "clpi", *volume, p);
    PlaceFilesByExtension("/BDMV/BDJO", "bdjo", *volume, p);
    PlaceFilesByExtension("/BDMV/AUXDATA", "otf", *volume, p);
    PlaceFileIfExists("/BDMV/AUXDATA/sound.bdmv", *volume, p);
    ForEachEntry(*volume, "/BDMV/JAR", [&](const FileSpec& entry) {
        if (bd::HasExtension(entry.GetPath(), "jar"))
            PlaceFileIfExists(entry.GetPath(), *volume, p);
    });
    for (const char* path : {"/CERTIFICATE/app.discroot.crt", "/CERTIFICATE/bu.discroot.crt", "/CERTIFICATE/id.bdmv",
                             "/AVCHDTN/thumbnail.tdt2", "/AVCHDTN/thumbnail.tidx"})
        PlaceFileIfExists(path, *volume, p);
    if (FileAt(*volume, "/BDMV/STREAM").Exists()) {
        // The SSIF files are laid before the plain streams and are chosen by IsStreamFile, each on
        // a new block.
        ForEachEntry(*volume, "/BDMV/STREAM/SSIF", [&](const FileSpec& entry) {
            if (!IsStreamFile(entry.GetPath()))
                return;
            p = RoundUpToBlock(p);
            PlaceFileIfExists(entry.GetPath(), *volume, p);
        });
        ForEachEntry(*volume, "/BDMV/STREAM", [&](const FileSpec& entry) {
            if (entry.IsFolder())
                return;
            StreamFileSpec file(entry);
            // Files without the real-time flag and mirror files get no position of their own here.
            // The test comes before the rounding, so a skipped entry does not move p.
            if (!file.GetRealtime() || file.IsMirror())
                return;
            p = RoundUpToBlock(p);
            PlaceFileIfExists(entry.GetPath(), *volume, p);
        });
    }
    // Ends the last stream's block, so the backup files share no block with stream data.
    p = RoundUpToBlock(p);
    PlaceBackupFiles(*volume, p);
    // The names PlaceKeyFolder passed over, now laid behind everything else of the BD folders.
    for (const char* path : {"/AACS/Content001.cer", "/AACS/ContentHash001.tbl", "/AACS/DUPLICATE/Content001.cer",
                             "/AACS/DUPLICATE/ContentHash001.tbl"})
        PlaceFileIfExists(path, *volume, p);
    // Files outside the BD folders need not be contiguous; the flag is back on however the
    // placement ends.
    struct ContiguousOff
    {
        StreamFS::VolumeParms* parms;
        explicit ContiguousOff(StreamFS::VolumeParms* p) : parms(p)
        {
            // A volume without parameters has no flag to change. The destructor sets 1, the value
            // GetVolumeParms gives, and not a remembered one.
            if (parms != nullptr)
                parms->udfContiguousFiles = 0;
        }
        ~ContiguousOff()
        {
            if (parms != nullptr)
                parms->udfContiguousFiles = 1;
        }
    } contiguousOff(volume->GetVolumeParmsPtr());
    ForEachEntry(*volume, "/", [&](const FileSpec& entry) {
        const std::string path = entry.GetPath();
        if (!entry.IsFolder()) {
            uint32_t position = kOutsidePosition;
            PlaceFileIfExists(path, *volume, position);
            return;
        }
        // These four folders were handled above, so they are left out here. A file in them that no
        // earlier call names or matches by extension gets no placement; a new kind of file needs
        // its own call, at its place in the order.
        for (const char* kept : {"/BDMV", "/AACS", "/AVCHDTN", "/CERTIFICATE"})
            if (bd::SamePath(path, kept))
                return;
        PlaceFolderTree(entry, *volume);
    });
    return 0;
}
