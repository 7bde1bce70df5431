// Files made from host files and client streams: how their source maps onto sectors (Video CD
// tracks carry Mode 2 form-2 sectors with margins of empty sectors), and the placement of their
// content extents, as one run or in pieces over free space. Also the import of a host folder tree
// and what its symbolic links become.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/ApiLog.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "filesystem/HostEntryClass.h"
#include "filesystem/StreamTrace.h"
#include "filesystem/host/FileSpec_Win32.h"
#include "platform/HostFiles.h"
#include "platform/HostLinks.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_HostFileExtents.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/StreamFS_XaScan.h"
#include "streamfs/Translators/IsoNameLegalizer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamFileSpec_Impl";
const char kCreateMethod[] = "StreamFileSpec_Impl::CreateFromSource";

constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kForm2Sector = 2336;

[[noreturn]] void NoRoom(int32_t line)
{
    ThrowStreamFsException(kCreateMethod, kSource, line, TovinException(Messages::VolNoCapacity),
                           "runtime_error: insufficient space");
}

[[noreturn]] void NotReadable(const std::string& path, const std::string& reason)
{
    ThrowStreamFsException(kCreateMethod, kSource, 273, TovinException(Messages::VolFileReadError),
                           ("File not readable: " + FileSystem::HostEntryFailureText(path, reason)).c_str());
}

// The host file system's own object behind a file spec; null for any other file system's.
FileSystem::FileSpec_Win32* HostSpecOf(const FileSpec& spec)
{
    return dynamic_cast<FileSystem::FileSpec_Win32*>(spec.GetImplementation().Get());
}

// What an entry is, told from the facts its host FileSpec already holds (those of the folder
// listing that named it, while nothing has changed through the host layer since), else from a look.
FileSystem::HostEntryVerdict ClassifyHostSpec(FileSystem::FileSpec_Win32* host, const std::string& path,
                                              const std::string& addedFolder,
                                              const platform::HostEntryIdentity& targetImage = {})
{
    platform::HostEntryStatus status;
    if (host != nullptr && host->DescribeEntry(status))
        return FileSystem::ClassifyHostEntry(path, status, addedFolder, targetImage);
    return FileSystem::ClassifyHostEntry(path, addedFolder, targetImage);
}

// The source must be readable. A host file must be a regular file (or a link to one), by the look
// its listing made where it made one, and its permissions must let this process read it; it is
// not opened here (no FIFO, socket or device is ever opened, and nothing waits): the write opens
// it and checks the descriptor.
void ProbeSource(const FileSpec& source, const std::string& path)
{
    if (auto* host = HostSpecOf(source)) {
        std::string reason;
        if (!FileSystem::CheckClassifiedHostFileReadable(path, ClassifyHostSpec(host, path, ""), reason))
            NotReadable(path, reason);
        return;
    }
    FileChannel probe;
    try {
        probe = source.OpenFileChannel(FileSystem::kOpenRead);
    } catch (const TovinException&) {
        probe = FileChannel();
    }
    if (!probe.IsOpen())
        ThrowStreamFsException(kCreateMethod, kSource, 273, TovinException(Messages::VolFileReadError),
                               "File not readable");
    probe.Close();
}

// The source's path as the entry keeps it: a host FileSpec holds it in that form already.
std::u16string SourcePathOf(const FileSpec& source, const std::string& path)
{
    if (auto* host = HostSpecOf(source))
        return host->GetOsPath();
    return platform::HostPathToUtf16(path);
}

} // namespace

bool StreamFileSpec_Impl::IsVideoCdMpegTrack()
{
    std::string own;
    return (volume->GetFileSystem() & kVolumeXaIso) != 0 && IsVcdTrackFileName(FileSpec_GetPath(own));
}

bool StreamFileSpec_Impl::IsVideoCdItem()
{
    std::string own;
    return (volume->GetFileSystem() & kVolumeXaIso) != 0 && IsVcdItemFileName(FileSpec_GetPath(own));
}

bool StreamFileSpec_Impl::IsVideoCdStreamFile()
{
    return IsVideoCdMpegTrack() || IsVideoCdItem();
}

bool StreamFileSpec_Impl::IsVideoCdEntriesFile()
{
    std::string own;
    return (volume->GetFileSystem() & kVolumeXaIso) != 0 && IsVcdEntriesFilePath(FileSpec_GetPath(own));
}

bool StreamFileSpec_Impl::ScanXaSectors(const FileSpec* source, uint32_t& leadingPad, uint32_t& trailingPad,
                                        bool& riff)
{
    leadingPad = 0;
    trailingPad = 0;
    riff = false;
    // Item files are never scanned.
    if (!IsVideoCdMpegTrack())
        return true;
    const bool noPad = (volume->GetFileSystem() & kVolume10000) != 0;
    if (source == nullptr) {
        // A stream cannot be looked at in advance: it gets the full margins.
        if (!noPad) {
            leadingPad = kVcdLeadingMargin;
            trailingPad = kVcdTrailingMargin;
        }
        return true;
    }
    XaScanResult scan;
    if (!StreamFS::ScanXaSectors(*source, noPad, scan))
        return false;
    leadingPad = scan.leadingPad;
    trailingPad = scan.trailingPad;
    riff = scan.riff;
    return true;
}

void StreamFileSpec_Impl::TrackNumberFromName(SourceSectorInfo& info)
{
    std::string name;
    FileSpec_GetName(name);
    if (name.size() < 7)
        return;
    const uint32_t tens = static_cast<uint32_t>(name[5] - '0');
    const uint32_t units = static_cast<uint32_t>(name[6] - '0');
    info.trackNumber = 10 * tens + units;
    info.bcdTrackNumber = static_cast<uint8_t>((16 * tens + units) % 256);
}

uint32_t StreamFileSpec_Impl::PrepareSourceInfo(uint64_t size, const FileSpec* source, SourceSectorInfo& info)
{
    const uint32_t endOfData = volume->GetEndOfData();
    info = SourceSectorInfo();
    info.noPadding = (volume->GetFileSystem() & kVolume10000) != 0 ? 1 : 0;
    info.dataSize = size;
    if (!IsVideoCdStreamFile()) {
        info.recordedSize = size;
        return endOfData;
    }

    TrackNumberFromName(info);
    XaScanResult scan;
    if (!ScanXaSectors(source, scan.leadingPad, scan.trailingPad, scan.riff))
        return 0; // not a form-2 real-time file: placed as ordinary data
    SetVcdTrackLayout(info, size, scan);
    return endOfData;
}

uint32_t StreamFileSpec_Impl::DataBytesPerSector(uint32_t sectorSize, const SourceSectorInfo& info) const
{
    if (info.kind != 0)
        return kForm2Sector;
    if ((volume->GetFileSystem() & kVolumeAudioCd) != 0)
        return kRawSector;
    // A sector size of 0 would leave the content extents nothing to divide by.
    return sectorSize != 0 ? sectorSize : 2048;
}

uint32_t StreamFileSpec_Impl::DefaultUdfPermissions(const FileSpec* source, bool folder) const
{
    const bool readOnly = volume->GetVolumeParmsPtr()->identity.readOnlyPermissions != 0 ||
                          (source != nullptr && (source->GetAttributes() & FileSystem::kAttributeReadOnly) != 0);
    if (readOnly)
        return folder ? kFolderPermissions : kFilePermissions;
    return folder ? 0x7FFF : 0x7BDE; // write and delete added
}

void StreamFileSpec_Impl::CreateFromFile(const FileSpec& source, uint64_t size, uint32_t startBlock,
                                         uint32_t blockSize, uint32_t option)
{
    CreateFromSource(&source, CountedPtr<rt_stream>(), size, startBlock, blockSize, option);
}

void StreamFileSpec_Impl::CreateFromStream(CountedPtr<rt_stream> source, uint64_t size, uint32_t startBlock,
                                           uint32_t blockSize, uint32_t option)
{
    CountedPtr<rt_stream> held = std::move(source); // released on every way out
    CreateFromSource(nullptr, held, size, startBlock, blockSize, option);
}

void StreamFileSpec_Impl::CreateFromSource(const FileSpec* source, CountedPtr<rt_stream> stream, uint64_t size,
                                           uint32_t fixedStart, uint32_t sectorSize, uint32_t startHint)
{
    std::string name;
    NameCheck(FileSpec_GetName(name), kCreateMethod, 260);
    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    SourceSectorInfo info;
    uint32_t endOfData = 0;
    std::string sourcePath;
    if (source != nullptr) {
        sourcePath = source->GetPath();
        ProbeSource(*source, sourcePath);
        if (description.path.empty())
            description.path = GetPathAfterFirstSeparator(sourcePath);
        description.alias = source->IsAlias() ? 1 : 0;
        description.flag2 = source->TestEntryFlag() ? 1 : 0;
        const uint32_t attributes = source->GetAttributes();
        description.hidden = (attributes & FileSystem::kAttributeHidden) != 0 ? 1 : 0;
        description.system = (attributes & FileSystem::kAttributeSystem) != 0 ? 1 : 0;
        source->GetCreateTime(description.creationTime);
        source->GetModifyTime(description.modificationTime);
        if (description.flag2 != 0) {
            SetEntry(MakeEntry(description));
            entry->SourcePath = SourcePathOf(*source, sourcePath);
            entry->UdfPermissions = DefaultUdfPermissions(source, false);
            return;
        }
        endOfData = PrepareSourceInfo(source->GetSize(), source, info);
    } else {
        DateTime now;
        volume->GetCurrentTime(now);
        description.creationTime = now;
        description.modificationTime = now;
        endOfData = PrepareSourceInfo(size, nullptr, info);
    }

    const uint32_t bytesPerSector = DataBytesPerSector(sectorSize, info);
    const bool realtime = GetRealtime();
    description.realtime = realtime ? 1 : 0;
    description.size = info.dataSize;
    description.recordedSize = info.recordedSize;
    SetEntry(MakeEntry(description));
    if (source != nullptr) {
        // The content extents made below keep the host FileSpec, which holds the path already.
        if (info.dataSize > 0 && HostSpecOf(*source) != nullptr)
            entry->SourcePath.Share(source->GetImplementation());
        else
            entry->SourcePath = SourcePathOf(*source, sourcePath);
        entry->UdfPermissions = DefaultUdfPermissions(source, false);
    }
    entry->PrePad = pendingPrePad;
    entry->MinExtentSize = minExtentSize;

    ExtentList& list = volume->GetMainExtentList();
    auto adopt = [&](Extent* extent) {
        SetContentExtentEntry(extent, entry);
        extent->addUser();
        entry->AddFileExtentPtrSorted(extent);
        volume->AddToAddedSectors(extent);
        volume->NotePendingContent();
    };

    if (IsVideoCdEntriesFile()) {
        Extent* table = MakeEntriesExtent(source, stream, FileSpec(CopyOn(entry)), *volume);
        try {
            list.allocate(table, startHint);
        } catch (...) {
            delete table;
            throw;
        }
        adopt(table);
        return;
    }

    const uint32_t eccBlock = volume->GetNumEccBlocks();
    if (volume->GetVolumeParmsPtr()->contiguousFiles != 0 || fixedStart != 0) {
        Extent* extent = MakeContentExtent(source, stream, bytesPerSector, 0, info, fixedStart);
        if (realtime)
            static_cast<ContentExtent*>(extent)->setAlignment(eccBlock);
        bool placed = false;
        if (startHint != 0) {
            list.rewind();
            placed = list.tryAllocate(extent, startHint);
        } else {
            placed = list.tryAllocate(extent, std::max(endOfData, volume->GetNextWritableAddress()));
        }
        // A file laid at its block takes the sectors kept there for a deleted file, as DefineFile does.
        if (!placed && fixedStart != 0)
            placed = PlaceOverKeptSectors(list, extent);
        if (!placed) {
            delete extent;
            NoRoom(339);
        }
        adopt(extent);
        if (realtime)
            PadToEccBlock(extent);
        return;
    }

    // In pieces over the free runs, each at least the piece minimum.
    uint32_t cursor = volume->GetNextWritableAddress();
    list.rewind();
    const uint32_t alignment = realtime ? eccBlock : 1;
    const uint32_t minimum = GetMinExtentSize();
    uint32_t pieceMinimum = 1;
    if (realtime && minimum >= 2)
        pieceMinimum = eccBlock <= minimum ? minimum : eccBlock - eccBlock % minimum;
    const uint64_t total = info.dataSize;
    uint64_t remaining = total;
    while (remaining > 0) {
        uint32_t start = 0;
        uint32_t length = 0;
        ExtentList::Node run;
        if (!volume->FindFreeRun(pieceMinimum, alignment, cursor, start, length, &run)) {
            ReleaseEntryExtents(entry);
            NoRoom(361);
        }
        if (realtime && minimum >= 2)
            length -= length % minimum;
        const uint64_t needed = (remaining + bytesPerSector - 1) / bytesPerSector;
        const uint64_t pieceBytes = length < needed ? uint64_t{length} * bytesPerSector : remaining;
        SourceSectorInfo piece = info;
        piece.dataSize = pieceBytes;
        Extent* extent = MakeContentExtent(source, stream, bytesPerSector, total - remaining, piece, 0);
        remaining -= pieceBytes;
        if (realtime)
            static_cast<ContentExtent*>(extent)->setAlignment(alignment);
        // The run's own node is where a search from the start would place the piece first; only
        // a start rule that moves it out of the run sends it looking further.
        if (!list.place(extent, run, start) && !list.tryAllocate(extent, start)) {
            delete extent;
            ReleaseEntryExtents(entry);
            NoRoom(377);
        }
        adopt(extent);
    }
}

void StreamFileSpec_Impl::CreateSymbolicLink(const FileSpec& link)
{
    std::string name;
    NameCheck(FileSpec_GetName(name), "StreamFileSpec_Impl::CreateSymbolicLink", __LINE__);
    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    description.flag2 = 1;
    const uint32_t attributes = link.GetAttributes();
    description.hidden = (attributes & FileSystem::kAttributeHidden) != 0 ? 1 : 0;
    link.GetCreateTime(description.creationTime);
    link.GetModifyTime(description.modificationTime);
    SetEntry(MakeEntry(description));
    entry->Flags |= kEntryHostLink;
    entry->SourcePath = platform::HostPathToUtf16(link.GetPath());
    entry->UdfPermissions = DefaultUdfPermissions(&link, false);
}

HostLinkResult AddHostLinkEntry(StreamFileSpec& spec, const FileSpec& link, const AddedHostFolder& added,
                                uint32_t attributes)
{
    auto* impl = dynamic_cast<StreamFileSpec_Impl*>(spec.GetImplementation().Get());
    if (impl == nullptr)
        throw TovinException::TovinExceptionInternalError(kSource, __LINE__);
    HostLinkResult result;
    platform::HostResolvedPath target;
    const bool resolved = platform::ResolveHostPath(link.GetPath(), target);
    const std::string& folder = added.host;
    const bool inside = resolved && target.path.size() > folder.size() &&
                        target.path.compare(0, folder.size(), folder) == 0 && target.path[folder.size()] == '/';
    // The image being written is never read into itself, whatever name leads to it.
    const bool namesImage = resolved && target.regularFile && !added.targetImage.IsNone() &&
                            platform::DescribeHostEntry(target.path).identity == added.targetImage;
    result.reason = !resolved            ? "it names nothing"
                    : target.folder       ? "it names a folder"
                    : !inside             ? "it names something outside the added folder"
                    : !target.regularFile ? "it names no regular file"
                    : namesImage          ? "it names the image being written"
                                          : "";
    const bool namesFile = inside && target.regularFile && !namesImage;
    if ((impl->GetVolume().GetFileSystem() & kVolumeUdfAny) != 0) {
        // Its target is text, whatever it names (nothing, a folder, itself, a file anywhere).
        impl->CreateSymbolicLink(link);
        if (namesFile) {
            std::string volumePath = added.volume;
            while (!volumePath.empty() && volumePath.back() == '/')
                volumePath.pop_back();
            impl->GetDirEntry()->LinkContentPath =
                ConvertUtf8ToWide(volumePath + platform::HostNameToText(target.path.substr(folder.size())));
            result.fileInIsoTree = true;
        }
        result.outcome = HostLinkOutcome::Link;
        return result;
    }
    if (namesFile) {
        const FileSpec content(target.path);
        spec.CreateFromFile(content, content.GetSize(), 0, 2048, attributes);
        result.outcome = HostLinkOutcome::Copy;
    }
    return result;
}

platform::HostEntryIdentity HostImageIdentity(const std::string& path)
{
    if (path.empty())
        return {};
    platform::HostResolvedPath resolved;
    if (!platform::ResolveHostPath(path, resolved) || !resolved.regularFile)
        return {};
    return platform::DescribeHostEntry(resolved.path).identity;
}

StreamFileSpec GetNamedVolumeChild(const StreamFileSpec& folder, const std::string& name)
{
    auto* impl = dynamic_cast<StreamFileSpec_Impl*>(folder.GetImplementation().Get());
    CountedPtr<FileSystem::FileSpec_IF> child;
    if (impl != nullptr)
        child = impl->GetNamedChild(ConvertUtf8ToWide(name));
    if (child.IsNull())
        throw TovinException::TovinExceptionInternalError(kSource, __LINE__);
    return StreamFileSpec(FileSpec(child));
}

std::vector<HostFolderEntry> ListAddedHostFolder(const FileSpec& folder, const StreamFileSpec& volumeFolder,
                                                 const AddedHostFolder& added)
{
    std::vector<HostFolderEntry> entries;
    const std::string folderPath = folder.GetPath();
    try {
        const FolderSpec listed(folder);
        // A host folder's listing also asks, for each regular file, whether it may be read: the add
        // asks that of every file it takes, and the listing has the folder open to ask by.
        const CountedPtr<FileSystem::FileSpec_Win32> host =
            folder.GetImplementation().DynamicCast<FileSystem::FileSpec_Win32>();
        FolderSpec::Iterator it = host.IsNull()
                                      ? listed.Begin()
                                      : FolderSpec::Iterator(CountedPtr<FileSystem::FolderSpec_Iterator>(
                                            new FileSystem::FileSpec_Win32::Iterator(host, true)));
        for (; it != listed.End(); ++it) {
            HostFolderEntry entry;
            entry.host = *it;
            // The listing looked at the entry already: what it saw classifies it.
            entry.verdict =
                ClassifyHostSpec(HostSpecOf(entry.host), entry.host.GetPath(), added.host, added.targetImage);
            entries.push_back(std::move(entry));
        }
    } catch (const TovinException& error) {
        std::string reason;
        // A folder the host refuses to list fails as a read error of that folder, as a file that
        // cannot be read does; any other failure keeps its own kind.
        const bool readable = FileSystem::CheckHostFolderReadable(folderPath, reason);
        if (readable)
            reason = error.GetMessage();
        TovinException named = readable ? TovinException(error) : TovinException(Messages::VolFileReadError);
        named.SetDetail(FileSystem::HostEntryFailureText(folderPath, reason));
        WriteStreamTraceLog("Exception thrown from ListAddedHostFolder", kSource, __LINE__);
        throw named;
    }

    // The names valid UTF-8 keeps are the entries' own; the others take what is free.
    std::set<std::string> taken;
    for (HostFolderEntry& entry : entries) {
        entry.volumeName = entry.host.GetName();
        if (platform::IsValidUtf8(entry.volumeName))
            taken.insert(entry.volumeName);
    }
    auto* folderSpec = dynamic_cast<StreamFileSpec_Impl*>(volumeFolder.GetImplementation().Get());
    const DirEntry* folderEntry = folderSpec != nullptr ? folderSpec->GetDirEntry() : nullptr;
    const auto isFree = [&](const std::string& name) {
        return taken.count(name) == 0 &&
               (folderEntry == nullptr || folderEntry->FindNamedChild(ConvertUtf8ToWide(name), true) == nullptr);
    };
    for (HostFolderEntry& entry : entries) {
        if (platform::IsValidUtf8(entry.volumeName))
            continue;
        // Numbered as the legaliser numbers a clash; every length fits here.
        const std::u16string numbered = MakeFittingUniqueName(
            ConvertUtf8ToWide(platform::HostNameToText(entry.volumeName)),
            entry.verdict.kind == FileSystem::HostEntryClass::Folder,
            [](const std::u16string&) { return true; },
            [&](const std::u16string& candidate) { return !isFree(WideToUtf8(candidate)); });
        if (numbered.empty())
            throw TovinException(Messages::VolFileAlreadyExists)
                .SetDetail("No free name in the volume for " +
                           platform::HostNameToText(entry.host.GetPath()));
        const std::string name = WideToUtf8(numbered);
        taken.insert(name);
        entry.volumeName = name;
    }
    return entries;
}

std::vector<HostFolderEntry> ListAddedHostFolder(const FileSpec& folder, const std::string& volumeFolder,
                                                 const Volume& volume, const AddedHostFolder& added)
{
    StreamFileSpec spec;
    return ListAddedHostFolder(folder, GetVolumeFileSpec(spec, volumeFolder, volume), added);
}

void LogLeftOutHostEntry(const HostFolderEntry& entry)
{
    const std::string path = platform::HostNameToText(entry.host.GetPath());
    Api::ApiLogError(Api::LogCategory::Always, "Entry %s left out of the volume: %s", path.c_str(),
                     entry.verdict.reason.c_str());
}

void LogUnreadableHostEntry(const HostFolderEntry& entry)
{
    const std::string text = FileSystem::HostEntryFailureText(entry.host.GetPath(), entry.verdict.reason);
    Api::ApiLogError(Api::LogCategory::Always, "%s", text.c_str());
}

bool VolumeHasIsoTree(StreamVolume& volume)
{
    return (volume.GetFileSystem() & kVolumeIsoGroup) != 0;
}

void StreamVolume_Impl::SV_ImportHostVolume(const Volume& host, CountedPtr<StreamVolume_IF> self)
{
    const CountedPtr<StreamVolume_IF> held = std::move(self); // released on every way out
    CountedPtr<FileSystem::FileSpec_IF> rootSpec;
    Volume_GetRootFolder(rootSpec, held.DynamicCast<FileSystem::Volume_IF>());
    const StreamFileSpec targetRoot{FileSpec(rootSpec)};
    const FileSpec hostRoot = host.GetRootFolder();
    if (!hostRoot.Exists() || !hostRoot.IsFolder())
        return;
    std::string prefix = hostRoot.GetPath();
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    // What links may bring in is bounded by the folder itself, links on its own path resolved.
    platform::HostResolvedPath added;
    if (!platform::ResolveHostPath(prefix, added))
        added.path = prefix;
    const AddedHostFolder bounds{added.path, "/", {}};
    const bool recordsLinks = (GetFileSystem() & kVolumeUdfAny) != 0;
    // Each host folder with the volume folder it becomes.
    std::deque<std::pair<FileSpec, StreamFileSpec>> folders{{hostRoot, targetRoot}};
    while (!folders.empty()) {
        const auto [folder, volumeFolder] = folders.front();
        folders.pop_front();
        for (const HostFolderEntry& child : ListAddedHostFolder(folder, volumeFolder, bounds)) {
            using FileSystem::HostEntryClass;
            const HostEntryClass kind = child.verdict.kind;
            if (kind == HostEntryClass::Special || kind == HostEntryClass::TargetImage) {
                LogLeftOutHostEntry(child);
                continue;
            }
            if (kind == HostEntryClass::Unreadable) {
                LogUnreadableHostEntry(child);
                ThrowStreamFsException("StreamVolume_Impl::SV_ImportHostVolume", kSource, __LINE__,
                                       TovinException(Messages::VolFileReadError),
                                       FileSystem::HostEntryFailureText(child.host.GetPath(), child.verdict.reason)
                                           .c_str());
            }
            // Exactly the host's name: "Case.txt" is an entry of its own beside "case.txt".
            StreamFileSpec entry = GetNamedVolumeChild(volumeFolder, child.volumeName);
            const bool link = kind == HostEntryClass::LinkInside || kind == HostEntryClass::LinkOutside ||
                              kind == HostEntryClass::LinkDangling;
            if (link && (recordsLinks || !child.verdict.targetFolder)) {
                // Never walked nor read through: a link is recorded as one, or copied from
                // inside the folder, or left out.
                AddHostLinkEntry(entry, child.host, bounds, 0);
            } else if (kind == HostEntryClass::Folder || link) {
                // A link to a folder may lead back up the tree: its folder is made, not walked.
                entry.CreateFolder();
                if (!link)
                    folders.emplace_back(child.host, entry);
            } else {
                entry.CreateFromFile(child.host, child.host.GetSize(), 0, 2048, 0);
            }
        }
    }
}

} // namespace StreamFS
