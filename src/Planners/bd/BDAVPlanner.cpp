/*
 * Answers the base planner's questions about a /BDAV tree, such as which paths are streams,
 * management files or backups, and sets the order of the files on the disc. PlaceFiles hands one
 * running sector position through the inherited placement helpers: management files first, then
 * streams on block starts, then the backup copies. What lies outside /BDAV comes last and does not
 * use that running position. The path tests look at the path alone, while PlaceFiles needs a
 * planned volume in the context.
 */
#include "Planners/bd/BDAVPlanner.h"

#include "Planners/PlannerHooks.h"
#include "Planners/PlannerSupport.h"
#include "core/StatusTranslation.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_Probes.h"

#include <exception>

namespace {

constexpr uint32_t kLayerBreakRequest = 258;
constexpr uint32_t kOutsidePosition = 32768;

bool IsOneOf(const std::string& path, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (bd::SamePath(path, name))
            return true;
    return false;
}

// Both the folder and one of the extensions must fit: under /BDAV/PLAYLIST with rpls and vpls,
// 00001.rpls passes and 00001.clpi does not.
bool IsUnder(const std::string& path, const char* folder, std::initializer_list<const char*> extensions)
{
    if (!bd::StartsWithPath(path, folder))
        return false;
    for (const char* extension : extensions)
        if (bd::HasExtension(path, extension))
            return true;
    return false;
}

} // namespace

BDAVPlanner::BDAVPlanner(FormatTarget* target, uint32_t formatType) : BDMVPlanner(target, formatType) {}

BDAVPlanner::~BDAVPlanner() = default;

int32_t BDAVPlanner::SetProperty(Api::VolumeContext& context, uint32_t id, uint32_t size, const void* value,
                                 uint32_t extra1, uint32_t extra2, uint64_t extra3)
{
    // Refused before the base class sees it, so the answer is the same whatever value or size
    // comes with the request.
    if (id == kLayerBreakRequest)
        return Planners::kInvalidOperation;
    try {
        return BDMVPlanner::SetProperty(context, id, size, value, extra1, extra2, extra3);
    } catch (const TovinException& e) {
        return Api::LogAndTranslateTovinException(e);
    } catch (const std::exception&) {
        return Planners::kFatalError;
    }
}

bool BDAVPlanner::IsStreamFile(const std::string& path)
{
    return (bd::HasExtension(path, "m2ts") || bd::HasExtension(path, "dvsd")) &&
           bd::StartsWithPath(path, "/BDAV/STREAM");
}

bool BDAVPlanner::IsManagementFile(const std::string& path)
{
    return IsOneOf(path, {"/BDAV/info.bdav", "/BDAV/menu.tidx", "/BDAV/mark.tidx", "/BDAV/menu.tdt1",
                          "/BDAV/menu.tdt2", "/BDAV/mark.tdt1", "/BDAV/mark.tdt2"}) ||
           IsUnder(path, "/BDAV/PLAYLIST", {"rpls", "vpls"}) || IsUnder(path, "/BDAV/CLIPINF", {"clpi"});
}

// The tdt1 and tdt2 files of IsManagementFile have no counterpart here, and PlaceFiles lays none
// in its backup part either; the two lists have to change together.
bool BDAVPlanner::IsBackupManagementFile(const std::string& path)
{
    return IsOneOf(path, {"/BDAV/BACKUP/info.bdav", "/BDAV/BACKUP/menu.tidx", "/BDAV/BACKUP/mark.tidx"}) ||
           IsUnder(path, "/BDAV/BACKUP/PLAYLIST", {"rpls", "vpls"}) || IsUnder(path, "/BDAV/BACKUP/CLIPINF", {"clpi"});
}

std::vector<std::string> BDAVPlanner::GetSourceTreeFolders()
{
    return {"/BDAV"};
}

std::vector<std::string> BDAVPlanner::GetSourceFileExtensions()
{
    return {"bdav", "tidx", "tdt1", "tdt2", "rpls", "vpls", "clpi", "m2ts", "dvsd"};
}

int32_t BDAVPlanner::PlaceFiles(Api::VolumeContext& context)
{
    StreamVolume* volume = PlannedVolume(context);
    if (volume == nullptr)
        return Planners::kInvalidOperation;
    // The order of the calls from here on is the order on the disc, since each continues with the
    // p the one before left. Moving a line moves the files.
    uint32_t p = FirstPlacementPosition(*volume);
    for (const char* path : {"/BDAV/info.bdav", "/BDAV/menu.tidx", "/BDAV/mark.tidx"})
        PlaceFileIfExists(path, *volume, p);
    PlaceFilesByExtension("/BDAV/PLAYLIST", "rpls", *volume, p);
    PlaceFilesByExtension("/BDAV/PLAYLIST", "vpls", *volume, p);
    PlaceFilesByExtension("/BDAV/CLIPINF", "clpi", *volume, p);
    for (const char* path : {"/BDAV/menu.tdt1", "/BDAV/menu.tdt2", "/BDAV/mark.tdt1", "/BDAV/mark.tdt2"})
        PlaceFileIfExists(path, *volume, p);
    // A tree without a STREAM folder is accepted; the backup files then follow the management
    // files directly.
    StreamFileSpec streams;
    StreamFS::GetVolumeFileSpec(streams, "/BDAV/STREAM", *volume);
    if (streams.Exists() && streams.IsFolder()) {
        // Paths are gathered before the first placement, so the folder is no longer being walked
        // while its files are placed. The choice goes by extension, not by the real-time flag
        // BDMVPlanner::PlaceFiles reads.
        std::vector<std::string> paths;
        const FolderSpec listing(streams);
        for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry)
            if (bd::HasExtension(entry->GetPath(), "m2ts") || bd::HasExtension(entry->GetPath(), "dvsd"))
                paths.push_back(entry->GetPath());
        for (const std::string& path : paths) {
            // Each stream starts a new 32-sector block: a position of 10050 becomes 10080, and
            // 10080 stays as it is.
            p = RoundUpToBlock(p);
            PlaceFileIfExists(path, *volume, p);
        }
    }
    // The backup copies start on a block of their own, behind the last stream.
    p = RoundUpToBlock(p);
    for (const char* path : {"/BDAV/BACKUP/info.bdav", "/BDAV/BACKUP/menu.tidx", "/BDAV/BACKUP/mark.tidx"})
        PlaceFileIfExists(path, *volume, p);
    PlaceFilesByExtension("/BDAV/BACKUP/PLAYLIST", "rpls", *volume, p);
    PlaceFilesByExtension("/BDAV/BACKUP/PLAYLIST", "vpls", *volume, p);
    PlaceFilesByExtension("/BDAV/BACKUP/CLIPINF", "clpi", *volume, p);
    ReserveManagementAreas(*volume);
    std::vector<FileSpec> roots;
    const FolderSpec root(volume->GetRootFolder());
    for (FolderSpec::Iterator entry = root.Begin(); entry != root.End(); ++entry)
        roots.push_back(*entry);
    for (const FileSpec& entry : roots) {
        if (entry.IsFolder()) {
            if (!bd::SamePath(entry.GetPath(), "/BDAV"))
                PlaceFolderTree(entry, *volume);
            continue;
        }
        // Set anew for each file, so p and the files laid before have no influence on where the
        // search for this one begins.
        uint32_t position = kOutsidePosition;
        PlaceFileIfExists(entry.GetPath(), *volume, position);
    }
    ReleaseManagementAreas(*volume);
    return 0;
}
