// The DVD-Video planner's source disc: a volume registered with the interface whose files are
// copied onto the format's volume at their own sectors, and a title set from a host folder put in
// place of one of that disc's title sets.
#include "Planners/dvdvideo/DVDPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "Planners/dvdvideo/PlacementFields.h"
#include "Planners/dvdvideo/TitleSetReaders.h"
#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "formats/DVD/TitleSet.h"
#include "platform/HostLinks.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "streams/universal_file_rt_stream.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kSourceVolumeSectors = 0x7FFFFFC0;
constexpr int32_t kBadInformation = QS_StorageError_InvalidFile;
constexpr int32_t kFolderNotFound = QS_StorageError_FolderNotFound;
// Title video objects of one title set: VTS_nn_1.VOB to VTS_nn_9.VOB.
constexpr uint32_t kMaxTitleVobs = 9;

StreamFileSpec FileAt(StreamVolume& volume, const std::string& path)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    return spec;
}

uint64_t SectorsOfBytes(uint64_t bytes)
{
    return (bytes + kSector - 1) / kSector;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string TitleSetName(uint32_t titleSet, uint32_t vob, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02u_%u.%s", titleSet, vob, extension);
    return name;
}

std::string Joined(const std::string& folder, const std::string& name)
{
    std::string path = folder;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + "/" + name;
}

// The host files of a folder by their names in upper case; where two names differ only in
// case, the one written in upper case is taken, else the first listed.
std::map<std::string, std::string> HostFilesByName(const std::string& folder)
{
    std::map<std::string, std::string> files;
    const FolderSpec listing{FileSpec(folder)};
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        if (!entry->IsFile())
            continue;
        const std::string name = entry->GetName();
        const std::string key = Upper(name);
        auto found = files.find(key);
        if (found == files.end())
            files.emplace(key, Joined(folder, name));
        else if (name == key)
            found->second = Joined(folder, name);
    }
    return files;
}

[[noreturn]] void ThrowNotPlaced(const char* detail)
{
    throw TovinException(Messages::VolInternalError).SetDetail(detail);
}

} // namespace

int32_t CopyFileToVolumeAt(const FileSpec& source, const std::string& volumePath, uint32_t sector,
                           StreamVolume& volume)
{
    if (!source.IsFile())
        return Planners::kFileNotFound;
    StreamFileSpec file = FileAt(volume, volumePath);
    if (file.Exists())
        return Planners::kFileExists;
    const uint64_t size = source.GetSize();
    try {
        file.CreateFromFile(source, size, sector, kSector, 0);
        // A copy that the volume put anywhere else would no longer be where the disc's records
        // say it is.
        if (size != 0 && file.GetLBA() != sector)
            ThrowNotPlaced("Source file not placed at its sector");
    } catch (...) {
        try {
            if (file.Exists())
                file.Delete();
        } catch (...) {
            // The creation's failure is the one reported.
        }
        throw;
    }
    return 0;
}

int32_t DVDPlanner::MountSourceVolume(Api::VolumeContext& context)
{
    sourceVolume.reset();
    try {
        const RegisteredVolume source = FindRegisteredVolume(sourceVolumeHandle);
        // A handle that names nothing (or no longer does), or the format itself, whose volume is
        // the one being planned.
        if (source.context == nullptr || source.context == &context)
            return Planners::kInvalidParameter;
        StreamFS::VolumeParms parms;
        parms.mediaType = source.target->GetMediaType();
        if (const StreamFS::TrackList* tracks = source.target->GetTrackList())
            parms.trackList = *tracks;
        parms.zoneSize = 0;
        parms.readOnly = 1;
        const uint32_t flags = source.planner->GetVolumeFlags();
        if (flags == 0)
            return kBadInformation;
        auto volume = std::make_unique<StreamVolume>(kSourceVolumeSectors, flags, parms);
        volume->SetStream(source.target->GetOutputStream());
        if (!volume->Mount(nullptr)) {
            Api::ApiLogError(Api::LogCategory::Always, "Source volume %u holds no readable file system",
                             sourceVolumeHandle);
            return kBadInformation;
        }
        sourceVolume = std::move(volume);
        return 0;
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

int32_t DVDPlanner::CopySourceVolumeFiles(StreamVolume& volume, const std::string& folder)
{
    if (!sourceVolume)
        return Planners::kInvalidOperation;
    const FileSpec start =
        folder == "/" ? sourceVolume->GetRootFolder() : FileSpec(FileAt(*sourceVolume, folder));
    if (!start.IsFolder())
        return kFolderNotFound;
    const FolderSpec listing(start);
    for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
        const std::string path = entry->GetPath();
        if (entry->IsFolder()) {
            // The folder comes too, so that an empty one is on the copy as on the source.
            if (StreamFileSpec copy = FileAt(volume, path); !copy.Exists())
                copy.CreateFolder();
            if (const int32_t status = CopySourceVolumeFiles(volume, path); status != 0)
                return status;
            continue;
        }
        StreamFileSpec file(*entry);
        const uint64_t sector = static_cast<uint64_t>(file.GetLBA()) + sourceSectorOffset;
        if (sector > 0xFFFFFFFFull) {
            Api::ApiLogError(Api::LogCategory::Always, "Source file %s moved past the last sector",
                             path.c_str());
            return Planners::kInvalidParameter;
        }
        const int32_t status = CopyFileToVolumeAt(file, path, static_cast<uint32_t>(sector), volume);
        // A file the client added keeps its own content.
        if (status != 0 && status != Planners::kFileExists)
            return status;
    }
    return 0;
}

int32_t DVDPlanner::InsertTitleSet(int32_t titleSet, const std::string& hostFolder, StreamVolume& volume)
{
    if (!FileSpec(hostFolder).IsFolder())
        return Planners::kFileNotFound;
    if (titleSet == 0)
        return 0;
    if (!sourceVolume)
        return Planners::kInvalidParameter;
    int64_t number = titleSet;
    if (number < 0) {
        try {
            number += static_cast<int64_t>(GetVideoTitleSetCount(*sourceVolume)) + 1;
        } catch (const TovinException&) {
            Api::ApiLogError(
                Api::LogCategory::Always,
                "Unreadable DVD-Video information file /VIDEO_TS/VIDEO_TS.IFO of the source volume");
            return kBadInformation;
        }
    }
    // Only a title set the source disc holds has a place to take: a number without one would
    // put the new files over the video manager at the first file sector.
    if (number < 1 || number > 99)
        return Planners::kInvalidParameter;
    const int32_t ifoSector = GetVtsIfoStartSector(static_cast<uint32_t>(number), *sourceVolume);
    if (ifoSector <= 0)
        return Planners::kInvalidParameter;
    const uint32_t first = volume.GetVolumeParmsPtr() ? volume.GetVolumeParmsPtr()->zoneSize : 0;
    const uint64_t start = static_cast<uint64_t>(ifoSector) + first;
    if (start > 0xFFFFFFFFull)
        return Planners::kInvalidParameter;
    return AddTitleSetFiles(static_cast<uint32_t>(number), hostFolder, GetVideoFolderPath(), volume,
                            static_cast<uint32_t>(start));
}

int32_t DVDPlanner::AddTitleSetFiles(uint32_t titleSet, const std::string& hostFolder,
                                     const std::string& folder, StreamVolume& volume, uint32_t start)
{
    // Every file of the title set is a regular file of the folder itself, never read through a
    // link nor skipped for being something else: checked before anything is read.
    platform::HostResolvedPath resolved;
    const std::string bounds = platform::ResolveHostPath(hostFolder, resolved) ? resolved.path : hostFolder;
    const std::string prefix = Upper(TitleSetName(titleSet, 0, "")).substr(0, 7);
    {
        const FolderSpec listing{FileSpec(hostFolder)};
        for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
            const std::string name = Upper(entry->GetName());
            if (name.compare(0, prefix.size(), prefix) != 0 || !IsSourceFilePath(Joined(folder, name)))
                continue;
            if (const int32_t status = CheckHostSourceEntry(entry->GetPath(), Joined(folder, name), &bounds);
                status != 0)
                return status;
        }
    }
    const std::map<std::string, std::string> host = HostFilesByName(hostFolder);
    const auto hostFile = [&](const std::string& name) -> const std::string* {
        const auto found = host.find(name);
        return found == host.end() ? nullptr : &found->second;
    };
    const std::string ifoName = TitleSetName(titleSet, 0, "IFO");
    const std::string bupName = TitleSetName(titleSet, 0, "BUP");
    const std::string* ifo = hostFile(ifoName);
    const std::string* bup = hostFile(bupName);
    // Both copies of the information file or nothing: a title set without its backup is not one.
    if (ifo == nullptr || bup == nullptr)
        return Planners::kFileNotFound;

    TitleSetFields fields;
    try {
        universal_file_rt_stream stream(FileSpec(*ifo), universal_file_rt_stream::kRead);
        DvdBitPacker::SD_VTSI::VTSI_MAT mat;
        uint64_t bits = 0;
        mat.Read(stream, bits);
        fields = ReadTitleSetFields(mat);
    } catch (const TovinException&) {
        Api::ApiLogError(Api::LogCategory::Always, "Unreadable DVD-Video information file %s", ifo->c_str());
        return kBadInformation;
    }

    // Every place is worked out before the volume changes.
    struct Placed
    {
        std::string hostPath;
        std::string name;
        uint64_t sector;
    };
    std::vector<Placed> files;
    files.push_back({*ifo, ifoName, start});
    if (fields.menuVobs != 0) {
        const std::string name = TitleSetName(titleSet, 0, "VOB");
        const std::string* menu = hostFile(name);
        if (menu == nullptr)
            return Planners::kFileNotFound;
        files.push_back({*menu, name, static_cast<uint64_t>(start) + fields.menuVobs});
    }
    uint64_t next = static_cast<uint64_t>(start) + fields.titleVobs;
    for (uint32_t k = 1; k <= kMaxTitleVobs; ++k) {
        const std::string name = TitleSetName(titleSet, k, "VOB");
        const std::string* vob = hostFile(name);
        if (vob == nullptr)
            break;
        files.push_back({*vob, name, next});
        next += SectorsOfBytes(FileSpec(*vob).GetSize());
    }
    const uint64_t bupSectors = SectorsOfBytes(FileSpec(*bup).GetSize());
    if (static_cast<uint64_t>(fields.end) + 1 < bupSectors) {
        Api::ApiLogError(Api::LogCategory::Always, "DVD-Video information file %s ends before its backup",
                         ifo->c_str());
        return kBadInformation;
    }
    files.push_back({*bup, bupName, static_cast<uint64_t>(start) + fields.end + 1 - bupSectors});
    for (const Placed& file : files)
        if (file.sector > 0xFFFFFFFFull) {
            Api::ApiLogError(Api::LogCategory::Always,
                             "DVD-Video title set file %s placed past the last sector",
                             file.hostPath.c_str());
            return kBadInformation;
        }

    // The title set replaces the one of that number as a whole: a video object the new one does
    // not have would otherwise play as part of it.
    std::vector<StreamFileSpec> old;
    if (const FileSpec destination = FileAt(volume, folder); destination.IsFolder()) {
        const FolderSpec listing(destination);
        for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry)
            if (entry->IsFile() && Upper(entry->GetName()).compare(0, prefix.size(), prefix) == 0)
                old.emplace_back(*entry);
    }
    for (StreamFileSpec& file : old)
        file.Delete();

    for (const Placed& file : files) {
        const std::string path = Joined(folder, file.name);
        const uint32_t sector = static_cast<uint32_t>(file.sector);
        const int32_t status = IsIfoOrBupFile(path)
                                   ? AddCachedHostFileAt(file.hostPath, path, sector, volume)
                                   : AddHostFileAt(file.hostPath, path, sector, volume, true);
        if (status != 0)
            return status;
        if (FileAt(volume, path).GetLBA() != sector) {
            Api::ApiLogError(Api::LogCategory::Always, "DVD-Video title set file %s not placed at sector %u",
                             file.hostPath.c_str(), sector);
            return Planners::kNotEnoughFreeStorage;
        }
    }
    return 0;
}

int32_t DVDPlanner::AddCachedHostFileAt(const std::string& hostPath, const std::string& volumePath,
                                        uint32_t sector, StreamVolume& volume)
{
    const FileSpec host(hostPath);
    if (!host.IsFile())
        return Planners::kFileNotFound;
    DataSourceFile origin(hostPath);
    auto cached = std::make_unique<DataSourceCached>(origin, FileSpec(volumePath).GetName());
    // This planning run loaded its caches already: the volume writes this one's bytes.
    cached->Load();
    StreamFileSpec file = FileAt(volume, volumePath);
    if (file.Exists())
        file.Delete();
    try {
        file.CreateFromStream(cached->GetStream(), cached->GetSize(), sector, kSector, 0);
    } catch (...) {
        try {
            if (file.Exists())
                file.Delete();
        } catch (...) {
            // The creation's failure is the one reported.
        }
        throw;
    }
    const std::string path = file.GetPath();
    std::erase_if(cachedSources, [&path](const CachedFile& entry) { return entry.volumePath == path; });
    cachedSources.push_back({path, std::move(cached)});
    return 0;
}
