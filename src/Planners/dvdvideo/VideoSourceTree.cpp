// The source tree of a video planner: what a player reads must be the client's files themselves.
// A symbolic link, a FIFO, a socket or a device, or a folder where one of the format's files
// belongs cannot be written as the disc's file: each is refused, before anything is added or
// placed, with the status of an unusable file. The log names the entry and why, never what a
// link names, and nothing is opened or read to find out.
#include "Planners/dvdvideo/DVDPlanner.h"

#include "Planners/PlannerFactory.h"
#include "Planners/PlannerSupport.h"
#include "core/ApiLog.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "filesystem/HostEntryClass.h"
#include "platform/HostEntry.h"
#include "platform/HostLinks.h"
#include "streamfs/StreamFS_Probes.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int32_t kUnusableFile = QS_StorageError_InvalidFile;

// A volume path as the checks compare it: "/" separators, no trailing one. A "\" of a name in a
// path with '/' stays in the name.
std::string VolumePath(std::string path)
{
    path = FilePath::Normalize(path, true);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    return path;
}

std::string ChildPath(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The volume matches names with their letter case ignored, and so do these checks.
bool IsAtOrBelow(const std::string& path, const std::string& folder)
{
    const std::string p = FilePath::ToLower(VolumePath(path));
    const std::string f = FilePath::ToLower(VolumePath(folder));
    if (p == f || f == "/")
        return true;
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

void LogRefused(const std::string& path, const std::string& reason)
{
    Api::ApiLogError(Api::LogCategory::Always, "Video source file %s refused: %s", path.c_str(), reason.c_str());
}

} // namespace

std::vector<std::string> DVDPlanner::GetSourceTreeFolders()
{
    // The recording formats built on this planner keep trees of their own.
    if (GetFormatType() != FormatTypes::kDvdVideo)
        return {};
    return {GetVideoFolderPath()};
}

std::vector<std::string> DVDPlanner::GetSourceFileExtensions()
{
    return {"ifo", "bup", "vob"};
}

bool DVDPlanner::IsInSourceTree(const std::string& volumePath)
{
    const std::vector<std::string> folders = GetSourceTreeFolders();
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return IsAtOrBelow(volumePath, folder); });
}

bool DVDPlanner::IsSourceFilePath(const std::string& volumePath)
{
    if (!IsInSourceTree(volumePath))
        return false;
    const std::string extension = FilePath::ToLower(FilePath::GetExtension(FilePath::GetName(volumePath)));
    const std::vector<std::string> extensions = GetSourceFileExtensions();
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

int32_t DVDPlanner::CheckSourceTree(StreamVolume& volume)
{
    for (const std::string& folder : GetSourceTreeFolders()) {
        StreamFileSpec top;
        StreamFS::GetVolumeFileSpec(top, folder, volume);
        if (!top.Exists())
            continue;
        std::vector<FileSpec> pending{top};
        while (!pending.empty()) {
            const FileSpec entry = std::move(pending.back());
            pending.pop_back();
            // An entry without content of its own: a host link the volume records as a link.
            if (entry.TestEntryFlag()) {
                LogRefused(entry.GetPath(), "it is a symbolic link");
                return kUnusableFile;
            }
            if (!entry.IsFolder())
                continue;
            if (IsSourceFilePath(entry.GetPath())) {
                LogRefused(entry.GetPath(), "it is a folder");
                return kUnusableFile;
            }
            const FolderSpec listing(entry);
            for (FolderSpec::Iterator child = listing.Begin(); child != listing.End(); ++child)
                pending.push_back(*child);
        }
    }
    return 0;
}

int32_t DVDPlanner::CheckHostSourceEntry(const std::string& hostPath, const std::string& volumePath,
                                         const std::string* addedFolder)
{
    if (!IsInSourceTree(volumePath))
        return 0;
    using FileSystem::HostEntryClass;
    const FileSystem::HostEntryVerdict verdict =
        FileSystem::ClassifyHostEntry(hostPath, addedFolder != nullptr ? *addedFolder : std::string());
    switch (verdict.kind) {
    case HostEntryClass::RegularFile:
    case HostEntryClass::TargetImage:
        return 0;
    case HostEntryClass::Folder:
        if (!IsSourceFilePath(volumePath))
            return 0;
        LogRefused(hostPath, "it is a folder");
        return kUnusableFile;
    case HostEntryClass::LinkInside:
    case HostEntryClass::LinkOutside:
        // A file the client names itself is what its link names, when that is a regular file;
        // in an added folder a link is never the disc's file.
        if (addedFolder == nullptr && verdict.targetRegularFile)
            return 0;
        LogRefused(hostPath, addedFolder == nullptr ? std::string("it is a symbolic link to no regular file")
                             : verdict.kind == HostEntryClass::LinkOutside ? verdict.reason
                                                                           : std::string("it is a symbolic link"));
        return kUnusableFile;
    case HostEntryClass::LinkDangling:
        LogRefused(hostPath, "it is a symbolic link that names nothing");
        return Planners::kFileNotFound;
    case HostEntryClass::Special:
        LogRefused(hostPath, verdict.reason);
        return kUnusableFile;
    case HostEntryClass::Unreadable:
        if (addedFolder != nullptr)
            LogRefused(hostPath, verdict.reason);
        return Planners::kFileNotFound;
    }
    return kUnusableFile;
}

int32_t DVDPlanner::CheckHostSourceFolder(const std::string& hostFolder, const std::string& volumeFolder)
{
    const std::vector<std::string> tree = GetSourceTreeFolders();
    if (tree.empty())
        return 0;
    const auto onTheWay = [&](const std::string& path) {
        return std::any_of(tree.begin(), tree.end(),
                           [&](const std::string& folder) { return IsAtOrBelow(folder, path); });
    };
    std::vector<std::pair<std::string, std::string>> pending{{hostFolder, VolumePath(volumeFolder)}};
    while (!pending.empty()) {
        const auto [host, inVolume] = std::move(pending.back());
        pending.pop_back();
        const FolderSpec listing{FileSpec(host)};
        for (FolderSpec::Iterator entry = listing.Begin(); entry != listing.End(); ++entry) {
            const std::string hostPath = entry->GetPath();
            const std::string path = ChildPath(inVolume, entry->GetName());
            const bool inTree = IsInSourceTree(path);
            if (!inTree && !onTheWay(path))
                continue;
            const platform::HostEntryStatus status = platform::DescribeHostEntry(hostPath);
            if (status.kind == platform::HostEntryKind::Folder && !(inTree && IsSourceFilePath(path))) {
                pending.emplace_back(hostPath, path);
                continue;
            }
            if (!inTree)
                continue; // a file or link on the way is no file of the tree
            if (const int32_t refused = CheckHostSourceEntry(hostPath, path, &hostFolder); refused != 0)
                return refused;
        }
    }
    return 0;
}

int32_t DVDPlanner::AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                            StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    // The folder named is followed when it is a link, as the add itself does: what it holds is
    // bounded by the folder it names.
    platform::HostResolvedPath added;
    if (platform::ResolveHostPath(hostFolder.GetPath(), added) && added.folder)
        if (const int32_t status = CheckHostSourceFolder(added.path, volumeFolder.GetPath()); status != 0)
            return status;
    return DefaultDataPlanner::AddFolderFromHostFolder(hostFolder, volumeFolder, volume, flags, attributes);
}
