// Files whose data lies in sectors another file owns: mirrors made of byte ranges of a source,
// linked files that list another file's very extents, and the removal of a file that only
// duplicates another one.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "streams/StreamFileSpec.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_Mirrors.h"
#include "streamfs/StreamFS_Utilities.h"

#include <vector>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamFileSpec_Impl";
const char kMirrorMethod[] = "StreamFileSpec_Impl::StreamFileSpec_CreateMirrorFile";

// The spec behind a handle when it is an entry of the given volume.
StreamFileSpec_Impl* SpecOfVolume(const CountedPtr<FileSystem::FileSpec_IF>& spec, const StreamVolume_Impl& volume)
{
    auto* impl = dynamic_cast<StreamFileSpec_Impl*>(spec.Get());
    return impl != nullptr && &impl->GetVolume() == &volume ? impl : nullptr;
}

bool Encloses(const DirEntry* root, const DirEntry* entry)
{
    for (const DirEntry* e = entry; e != nullptr; e = e->GetParent())
        if (e == root)
            return true;
    return false;
}

} // namespace

DirEntry* MirrorSourceOf(const DirEntry& mirror)
{
    if ((mirror.Flags & kEntryMirror) == 0 || mirror.GetMirrorLinks() == nullptr)
        return nullptr;
    // A mirror is linked to its source alone; the source lists all its mirrors.
    for (DirEntry* partner : *mirror.GetMirrorLinks())
        if (partner != nullptr && (partner->Flags & kEntryMirror) == 0)
            return partner;
    return nullptr;
}

void RefuseDeleteOfMirrorSource(const DirEntry& doomed, bool withFolders)
{
    // What goes: the entry and all below it, or only the files right in it.
    const auto goes = [&](const DirEntry* e) {
        return withFolders ? Encloses(&doomed, e) : e->GetParent() == &doomed && (e->Flags & kEntryFolder) == 0;
    };
    std::vector<const DirEntry*> pending;
    if (withFolders)
        pending.push_back(&doomed);
    else
        for (uint32_t i = 0; i < doomed.GetNumChildren(); ++i)
            if (goes(doomed.GetChild(i)))
                pending.push_back(doomed.GetChild(i));
    while (!pending.empty()) {
        const DirEntry* entry = pending.back();
        pending.pop_back();
        if ((entry->Flags & kEntryMirror) == 0 && DirEntry::GetNumMirrors(entry) != 0)
            for (const DirEntry* mirror : *entry->GetMirrorLinks())
                if (mirror != nullptr && !goes(mirror))
                    ThrowStreamFsException("RefuseDeleteOfMirrorSource", kSource, __LINE__,
                                           TovinException(Messages::VolInvalidOperation),
                                           "File is the source of a mirror");
        if (withFolders)
            for (uint32_t i = 0; i < entry->GetNumChildren(); ++i)
                pending.push_back(entry->GetChild(i));
    }
}

void RefuseCutUnderMirror(const DirEntry& source, uint64_t size)
{
    if ((source.Flags & kEntryMirror) != 0 || DirEntry::GetNumMirrors(&source) == 0)
        return;
    // The ranges count blocks of the source's data; the cut keeps the blocks its size reaches into.
    const uint64_t kept = BytesToSectors(size);
    for (const DirEntry* mirror : *source.GetMirrorLinks()) {
        if (mirror == nullptr || (mirror->Flags & kEntryMirror) == 0 || mirror->GetMirrorFileExtents() == nullptr)
            continue;
        for (const MirrorFileExtent& range : *mirror->GetMirrorFileExtents())
            if (uint64_t{range.start} + BytesToSectors(range.length) > kept)
                ThrowStreamFsException("RefuseCutUnderMirror", kSource, __LINE__,
                                       TovinException(Messages::VolInvalidOperation),
                                       "Cut would free sectors a mirror reads");
    }
}

void StreamFileSpec_Impl::StreamFileSpec_CreateMirrorFile(const FileSpec& source, uint32_t extentCount,
                                                          const MirrorFileExtent* ranges)
{
    std::string name;
    if (!volume->IsNameLengthLegal(FileSpec_GetName(name), FileSpec_IsFolder()))
        ThrowStreamFsException(kMirrorMethod, kSource, 31, TovinException(Messages::VolInvalidFile),
                               "Mirror name too long");
    // The mirror and its source link to each other, so both must live in this volume's tree.
    StreamFileSpec_Impl* sourceSpec = SpecOfVolume(source.GetImplementation(), *volume);
    if (!source.Exists() || sourceSpec == nullptr || sourceSpec->entry == nullptr)
        ThrowStreamFsException(kMirrorMethod, kSource, 36, TovinException(Messages::VolFileNotFound),
                               "Source file not found");
    if (extentCount == 0 || ranges == nullptr)
        ThrowStreamFsException(kMirrorMethod, kSource, 39, TovinException(Messages::VolBadParameter),
                               "Null or empty extent list");
    std::vector<MirrorFileExtent> list(ranges, ranges + extentCount);
    uint64_t total = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) {
            const MirrorFileExtent& previous = list[i - 1];
            const uint64_t previousEnd = uint64_t{previous.start} + BytesToSectors(previous.length);
            if (previous.start >= list[i].start || previousEnd > list[i].start)
                ThrowStreamFsException(kMirrorMethod, kSource, 48, TovinException(Messages::VolBadParameter),
                                       "Mirror extents overlap");
        }
        total += list[i].length;
    }
    // Only a file's last allocation descriptor may end inside a block (ECMA-167 4/12.1): a short
    // range with another behind it could not be recorded as it reads.
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].length % 2048 != 0)
            ThrowStreamFsException(kMirrorMethod, kSource, 52, TovinException(Messages::VolBadParameter),
                                   "Mirror extent not whole blocks");
    const MirrorFileExtent& last = list.back();
    const uint64_t sourceSize = source.GetSize();
    if (last.length > sourceSize || uint64_t{last.start} * 2048 > sourceSize - last.length)
        ThrowStreamFsException(kMirrorMethod, kSource, 56, TovinException(Messages::VolBadParameter),
                               "Mirror extends beyond source");

    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    description.sourcePath = source.GetPath();
    description.size = total;
    description.recordedSize = total;
    description.realtime = sourceSpec->GetRealtime() ? 1 : 0;
    source.GetCreateTime(description.creationTime);
    source.GetModifyTime(description.modificationTime);
    SetEntry(volume->CreateEntry(description, exactName));

    entry->SourcePath = ConvertUtf8ToWide(description.sourcePath);
    entry->UdfPermissions = sourceSpec->GetUdfPermissions();
    entry->Flags |= kEntryMirror;
    entry->SetMirrorFileExtents(list);
    DirEntry::LinkMirrors(entry, sourceSpec->entry);
}

void StreamFileSpec_Impl::StreamFileSpec_CreateLinkedFile(CountedPtr<FileSystem::FileSpec_IF> other)
{
    const CountedPtr<FileSystem::FileSpec_IF> held = std::move(other); // released on every way out
    // Extents of another volume's list, or of this very entry, cannot be shared.
    StreamFileSpec_Impl* linked = SpecOfVolume(held, *volume);
    if (linked == nullptr || (linked->entry != nullptr && linked->entry == entry))
        return;
    FileSpec_CreateFile();
    if (linked->entry == nullptr || linked->entry == entry)
        return;
    for (Extent* extent : linked->entry->FileExtents) {
        extent->addUser();
        entry->FileExtents.push_back(extent);
    }
    entry->Size = linked->FileSpec_GetSize();
}

bool StreamFileSpec_Impl::RemoveIfDuplicate(const FileSpec& other)
{
    if (entry == nullptr)
        return false;
    auto* otherSpec = dynamic_cast<StreamFileSpec_Impl*>(other.GetImplementation().Get());
    if (otherSpec != nullptr && otherSpec->entry == entry)
        return false; // a file is no duplicate of itself
    StreamFileInfo info;
    StreamFileSpec(other).GetFileInfo(info);
    if (info.recordedExtents.size() != entry->FileExtents.size())
        return false;
    for (size_t i = 0; i < info.recordedExtents.size(); ++i) {
        const Extent* extent = entry->FileExtents[i];
        if (info.recordedExtents[i].start != extent->getStart() ||
            info.recordedExtents[i].length != uint64_t{extent->size} * extent->bytesPerSector)
            return false;
    }
    // The other file keeps the extents; this entry only stops being one of their users.
    for (Extent* extent : entry->FileExtents)
        extent->releaseUser();
    entry->FileExtents.clear();
    DirEntry* doomed = entry;
    DirEntry::RemoveFromParent(doomed);
    SetEntry(nullptr);
    return true;
}

} // namespace StreamFS
