// The data planners' file-adding bodies and their choice of file systems.
#include "Planners/DataPlanner.h"

#include "Planners/DataSource.h"
#include "Planners/FormatTarget.h"
#include "Planners/PlannerSupport.h"
#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/host/FileSpec_Win32.h"
#include "platform/HostEntry.h"
#include "platform/HostFiles.h"
#include "platform/HostLinks.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_Probes.h"

#include <exception>

namespace {

constexpr uint8_t kCreateFile = 0x1;
constexpr uint8_t kCreateFolder = 0x2;
constexpr uint8_t kAddReplace = 0x2;
constexpr uint32_t kBlockSize = 2048;

// Runs a creation; when it throws, the half-made volume entry goes and the exception travels on.
template <typename Creation> void CreateOrDelete(StreamFileSpec& entry, Creation&& creation)
{
    try {
        creation();
    } catch (...) {
        try {
            if (entry.Exists())
                entry.Delete();
        } catch (...) {
            // The creation's failure is the one the caller hears of.
        }
        throw;
    }
}

// A host entry that is a link: a shortcut file, or a symbolic link (the host layer describes the
// link itself as a reparse point). Its target is never walked, so a link back up the tree cannot
// make the copy endless.
// The host's attribute word of an entry, from what its host spec already read; 0 when it names nothing.
uint32_t HostAttributes(const FileSpec& entry)
{
    if (auto* host = dynamic_cast<FileSystem::FileSpec_Win32*>(entry.GetImplementation().Get())) {
        try {
            return host->GetAttributesRaw();
        } catch (const TovinException&) {
            return 0;
        }
    }
    platform::HostAttributeData data;
    return platform::GetHostAttributes(entry.GetPath(), data) ? data.attributes : 0;
}

bool IsHostLink(const FileSpec& entry)
{
    return entry.IsAlias() || (HostAttributes(entry) & platform::kHostAttributeReparsePoint) != 0;
}

// A link to a folder: added as a file of its own, with nothing to read (a folder has no bytes).
bool IsHostLinkToFolder(const FileSpec& file)
{
    constexpr uint32_t kLinkToFolder = platform::kHostAttributeReparsePoint | platform::kHostAttributeDirectory;
    return (HostAttributes(file) & kLinkToFolder) == kLinkToFolder;
}

// Other processes may change a folder while it is added: an entry the listing named may be gone
// by the time the add reaches it.
bool HostEntryVanished(const std::string& path)
{
    const platform::HostEntryStatus status = platform::DescribeHostEntry(path);
    return status.kind == platform::HostEntryKind::Missing && platform::IsVanishedHostEntryError(status.error);
}

void LogVanishedHostEntry(const StreamFS::HostFolderEntry& entry)
{
    StreamFS::HostFolderEntry gone = entry;
    gone.verdict.reason = "it was removed after its folder was listed";
    StreamFS::LogLeftOutHostEntry(gone);
}

} // namespace

uint32_t DefaultFileSystemsForMediaType(uint32_t mediaType)
{
    using namespace PlannerBits;
    switch (mediaType) {
    case 1: case 2: case 5: case 9: case 21: case 22: case 23:
        return kIso9660 | kUdf102;
    case 3: case 4: case 10: case 11: case 13:
        return kUdf150;
    case 6: case 7: case 8:
        return kIsoSecondTree;
    case 14: case 16: case 17: case 18: case 19:
        return kUdf250;
    case 15:
        return kUdf260;
    default:
        return 0;
    }
}

DefaultDataPlanner::DefaultDataPlanner(FormatTarget* target) : Planner(target) {}

DefaultDataPlanner::~DefaultDataPlanner() = default;

uint32_t DefaultDataPlanner::GetFormatType()
{
    return 1;
}

uint32_t DefaultDataPlanner::GetFileSystemFlags()
{
    return DefaultFileSystemsForMediaType(target->GetMediaType());
}

bool DefaultDataPlanner::UsesContiguousFiles()
{
    return false;
}

int32_t DefaultDataPlanner::CreateFileOrFolder(StreamFileSpec& file, StreamVolume&, uint8_t kind)
{
    if ((kind & kCreateFolder) != 0)
        CreateOrDelete(file, [&file] { file.CreateFolder(); });
    else if ((kind & kCreateFile) != 0)
        CreateOrDelete(file, [&file] { file.CreateFile(); });
    else
        return Planners::kInvalidParameter;
    return 0;
}

int32_t DefaultDataPlanner::AddFileFromHostFile(const FileSpec& hostFile, StreamFileSpec& volumeFile, StreamVolume&,
                                                uint8_t flags, uint32_t attributes)
{
    if (!hostFile.Exists())
        return Planners::kFileNotFound;
    if (volumeFile.Exists()) {
        if ((flags & kAddReplace) == 0)
            return Planners::kFileExists;
        volumeFile.Delete();
    }
    CreateOrDelete(volumeFile, [&] {
        if (IsHostLinkToFolder(hostFile))
            volumeFile.CreateFile();
        else
            volumeFile.CreateFromFile(hostFile, hostFile.GetSize(), 0, kBlockSize, attributes);
    });
    return 0;
}

int32_t DefaultDataPlanner::AddFileFromDataSource(DataSource& source, StreamFileSpec& volumeFile, StreamVolume&,
                                                  uint32_t attributes)
{
    if (volumeFile.Exists())
        return Planners::kFileExists;
    CreateOrDelete(volumeFile, [&] {
        volumeFile.CreateFromStream(source.GetStream(), source.GetSize(), 0, kBlockSize, attributes);
    });
    return 0;
}

int32_t DefaultDataPlanner::AddFolderFromHostFolder(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                                    StreamVolume& volume, uint8_t flags, uint32_t attributes)
{
    // A link named as the folder to add is followed: its folder is what the caller asked for, and
    // what its links may reach.
    platform::HostResolvedPath added;
    if (!platform::ResolveHostPath(hostFolder.GetPath(), added) || !added.folder) {
        if (IsHostLink(hostFolder))
            return AddFileFromHostFile(hostFolder, volumeFolder, volume, flags, attributes);
        return Planners::kFileNotFound;
    }
    if (!volumeFolder.Exists())
        CreateOrDelete(volumeFolder, [&volumeFolder] { volumeFolder.CreateFolder(); });
    // The image being written may lie in the folder it is made from: it is never read into itself.
    return AddHostFolderContents(FileSpec(added.path), volumeFolder, volume, flags, attributes,
                                 StreamFS::AddedHostFolder{added.path, volumeFolder.GetPath(),
                                                           StreamFS::HostImageIdentity(target->GetImageFilePath())});
}

int32_t DefaultDataPlanner::AddHostFolderContents(const FileSpec& hostFolder, StreamFileSpec& volumeFolder,
                                                  StreamVolume& volume, uint8_t flags, uint32_t attributes,
                                                  const StreamFS::AddedHostFolder& added)
{
    using FileSystem::HostEntryClass;
    for (const StreamFS::HostFolderEntry& entry : StreamFS::ListAddedHostFolder(hostFolder, volumeFolder, added)) {
        const HostEntryClass kind = entry.verdict.kind;
        // FIFOs, sockets, devices and the image being written are never opened: named and left out.
        if (kind == HostEntryClass::Special || kind == HostEntryClass::TargetImage) {
            StreamFS::LogLeftOutHostEntry(entry);
            continue;
        }
        if (kind == HostEntryClass::Unreadable) {
            if (entry.verdict.status.kind == platform::HostEntryKind::Missing &&
                platform::IsVanishedHostEntryError(entry.verdict.status.error)) {
                LogVanishedHostEntry(entry);
                continue;
            }
            StreamFS::LogUnreadableHostEntry(entry);
            throw TovinException(Messages::VolFileReadError)
                .SetDetail(FileSystem::HostEntryFailureText(entry.host.GetPath(), entry.verdict.reason));
        }
        // Exactly the name, within its folder: "Case.txt" is a file of its own beside "case.txt",
        // and "a\b.txt" is one file, not b.txt in a folder a.
        StreamFileSpec child = StreamFS::GetNamedVolumeChild(volumeFolder, entry.volumeName);
        // The listed entry itself: it carries what the listing read of it.
        const FileSpec& host = entry.host;
        int32_t status = 0;
        if (kind == HostEntryClass::LinkInside || kind == HostEntryClass::LinkOutside ||
            kind == HostEntryClass::LinkDangling) {
            status = AddHostLink(host, child, volume, flags, attributes, added);
        } else if (kind == HostEntryClass::Folder) {
            if (child.Exists() && !child.IsFolder())
                return Planners::kFileExists;
            const bool made = !child.Exists();
            if (made)
                CreateOrDelete(child, [&child] { child.CreateFolder(); });
            try {
                status = AddHostFolderContents(host, child, volume, flags, attributes, added);
            } catch (const TovinException&) {
                // A folder removed after its parent was listed cannot be listed itself: it is left
                // out like any entry that vanished, and nothing of it stays in the volume.
                if (!HostEntryVanished(host.GetPath()))
                    throw;
                if (made && child.Exists())
                    child.Delete();
                LogVanishedHostEntry(entry);
                continue;
            }
        } else {
            status = AddFileFromHostFile(host, child, volume, flags, attributes);
            // The listing named it, so it was there: a file that is gone now was removed since.
            if (status == Planners::kFileNotFound && HostEntryVanished(host.GetPath())) {
                LogVanishedHostEntry(entry);
                status = 0;
            }
        }
        if (status != 0)
            return status;
    }
    return 0;
}

int32_t DefaultDataPlanner::AddHostLink(const FileSpec& link, StreamFileSpec& volumeFile, StreamVolume& volume,
                                        uint8_t flags, uint32_t attributes, const StreamFS::AddedHostFolder& added)
{
    if (volumeFile.Exists()) {
        if ((flags & kAddReplace) == 0)
            return Planners::kFileExists;
        volumeFile.Delete();
    }
    StreamFS::HostLinkResult result;
    CreateOrDelete(volumeFile, [&] { result = StreamFS::AddHostLinkEntry(volumeFile, link, added, attributes); });
    // Named once, when it is added.
    const std::string path = platform::HostNameToText(link.GetPath());
    if (result.outcome == StreamFS::HostLinkOutcome::Link && !result.fileInIsoTree &&
        StreamFS::VolumeHasIsoTree(volume))
        Api::ApiLogError(Api::LogCategory::Always,
                         "Symbolic link %s is recorded in the UDF tree only, since %s: the ISO 9660 and Joliet "
                         "trees cannot hold it",
                         path.c_str(), result.reason);
    else if (result.outcome == StreamFS::HostLinkOutcome::LeftOut)
        Api::ApiLogError(Api::LogCategory::Always, "Symbolic link %s left out of the volume: %s", path.c_str(),
                         result.reason);
    return 0;
}

DataPlanner::DataPlanner(FormatTarget* target, uint32_t fileSystemFlags)
    : DefaultDataPlanner(target), fileSystemFlags(fileSystemFlags)
{
}

DataPlanner::~DataPlanner() = default;

uint32_t DataPlanner::GetFileSystemFlags()
{
    return fileSystemFlags;
}

void DataPlanner::SetFileSystemFlags(uint32_t flags)
{
    fileSystemFlags = flags;
}
