// Making, binding, renaming and deleting the entries of a stream volume through its specs, with the
// disc space that their extents hold.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "platform/HostFiles.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamFileSpec_Impl";

// Whether a path has a "." or ".." component, which names no entry a path can make.
bool HasDotName(const std::string& path)
{
    const Separators split(path);
    for (size_t from = 0; from <= path.size();) {
        size_t end = split.First(path, from);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view name(path.data() + from, end - from);
        if (name == "." || name == "..")
            return true;
        from = end + 1;
    }
    return false;
}

} // namespace

void StreamFileSpec_Impl::NameCheck(const std::string& name, const char* method, int32_t line)
{
    if (volume->IsNameLengthLegal(name, FileSpec_IsFolder()))
        return;
    if (!hostNamed)
        ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolInvalidFile), "Filename too long");
    // A name from an added host folder: with name truncation on, every tree records a form of it
    // that it can hold; otherwise the refusal says which entry of the folder it is.
    if (volume->GetVolumeParmsPtr()->isoTruncateNames != 0)
        return;
    std::string own;
    ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolInvalidFile),
                           ("Filename too long: " + FileSpec_GetPath(own)).c_str());
}

DirEntry* StreamFileSpec_Impl::MakeEntry(const StreamFileInfo& description)
{
    if (namedIn != nullptr)
        return volume->AddChildEntry(namedIn, description, ownName, exactName);
    if (entry == nullptr) {
        if (HasDotName(description.path))
            ThrowStreamFsException("StreamFileSpec_Impl::MakeEntry", kSource, 44,
                                   TovinException(Messages::VolBadParameter), "Invalid volume path");
        return volume->CreateEntry(description, exactName);
    }
    // An entry that exists is described again at its own place: its listed path may be built
    // with a separator that no look-up reads (':'), or with one that a name holds.
    StreamFileInfo again = description;
    again.path = WideToUtf8(entry->GetFullPath());
    return volume->CreateEntry(again, exactName);
}

void StreamFileSpec_Impl::FileSpec_CreateFile()
{
    std::string name;
    NameCheck(FileSpec_GetName(name), "StreamFileSpec_Impl::FileSpec_CreateFile", 34);
    DateTime now;
    volume->GetCurrentTime(now);
    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    description.creationTime = now;
    description.modificationTime = now;
    description.realtime = GetRealtime() ? 1 : 0;
    SetEntry(MakeEntry(description));
}

void StreamFileSpec_Impl::FileSpec_CreateFolder()
{
    std::string name;
    NameCheck(FileSpec_GetName(name), "StreamFileSpec_Impl::FileSpec_CreateFolder", 49);
    DateTime now;
    volume->GetCurrentTime(now);
    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    description.creationTime = now;
    description.modificationTime = now;
    description.folder = 1;
    SetEntry(MakeEntry(description));
}

void StreamFileSpec_Impl::StreamFileSpec_DefineFile(uint64_t size, uint32_t startBlock, uint32_t)
{
    std::string name;
    NameCheck(FileSpec_GetName(name), "StreamFileSpec_Impl::StreamFileSpec_DefineFile", 63);
    const uint64_t blockSize = volume->GetVolumeInfoPtr()->logicalBlockSize == 0
                                   ? 2048
                                   : volume->GetVolumeInfoPtr()->logicalBlockSize;
    const uint64_t end = uint64_t{startBlock} + size / blockSize;

    // Anchors inside the run would keep the file's pad from being laid over it.
    ExtentList& list = volume->GetMainExtentList();
    for (bool again = true; again;) {
        again = false;
        for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
            const Extent* extent = *node;
            const uint32_t start = extent->getStart();
            if (start >= end)
                break;
            if (extent->getSize() == 0 && start != 0 && start >= startBlock && start != list.getCapacity()) {
                list.freeNode(node);
                again = true;
                break;
            }
        }
    }

    DateTime now;
    volume->GetCurrentTime(now);
    StreamFileInfo description;
    FileSpec_GetPath(description.path);
    description.size = size;
    description.recordedExtents = {{startBlock, size}};
    description.creationTime = now;
    description.modificationTime = now;
    description.realtime = GetRealtime() ? 1 : 0;
    SetEntry(MakeEntry(description));
}

void StreamFileSpec_Impl::Bind(const FileSpec& host)
{
    if (!FileSpec_Exists()) {
        FileSpec_CreateFile();
        entry->Flags |= kEntryMadeByBind;
    }
    entry->Flags |= kEntryBound;
    entry->BoundPath = platform::HostPathToUtf16(host.GetPath());
}

void StreamFileSpec_Impl::Unbind()
{
    // Only a bound entry is unbound: any other keeps its content, and a folder is never bound.
    if (entry == nullptr || (entry->Flags & kEntryBound) == 0)
        return;
    entry->Flags &= ~kEntryBound;
    entry->BoundPath.clear();
    // An entry the bind made, whose data never reached the medium, has nothing left to stand for.
    if ((entry->Flags & kEntryMadeByBind) != 0 && (entry->Flags & kEntryWritten) == 0)
        FileSpec_Delete();
}

void StreamFileSpec_Impl::FileSpec_Rename(CountedPtr<FileSystem::FileSpec_IF> target)
{
    const CountedPtr<FileSystem::FileSpec_IF> held = std::move(target); // released on every way out
    if (held.IsNull() || entry == nullptr)
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_Rename", kSource, 117,
                               TovinException(Messages::VolFileNotFound), "No entry at the path");
    // The destination is judged on entries, never on the text of a listed path, which the
    // volume's separator may have built with a character that no look-up reads.
    auto* destination = dynamic_cast<StreamFileSpec_Impl*>(held.Get());
    std::u16string newName;
    if (destination != nullptr && destination->entry != nullptr && destination->entry->GetParent() != nullptr) {
        newName = destination->entry->Name;
    } else if (destination != nullptr && destination->entry == nullptr && destination->namedIn != nullptr) {
        newName = destination->ownName;
    } else {
        std::string targetPath;
        held->FileSpec_GetPath(targetPath);
        const std::u16string wide = StripTrailingSeparator(ConvertUtf8ToWide(targetPath));
        const size_t cut = Separators(targetPath).Last(wide);
        newName = cut == std::u16string::npos ? std::u16string() : wide.substr(cut + 1);
    }
    if (!volume->IsNameLengthLegal(WideToUtf8(newName), FileSpec_IsFolder()))
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_Rename", kSource, 124,
                               TovinException(Messages::VolInvalidFile), "Filename too long");

    CountedPtr<FileSystem::FileSpec_IF> targetParent;
    held->FileSpec_GetParent(targetParent);
    if (targetParent.IsNull() || newName.empty())
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_Rename", kSource, 130,
                               TovinException(Messages::VolBadParameter), "Cannot rename to the root");
    auto* parentSpec = dynamic_cast<StreamFileSpec_Impl*>(targetParent.Get());
    std::string parentPath;
    targetParent->FileSpec_GetPath(parentPath);
    // The nearest entry that exists on the way to the destination's folder.
    DirEntry* deepest = parentSpec != nullptr ? parentSpec->entry : nullptr;
    for (std::string probe = parentPath; deepest == nullptr;) {
        volume->FindEntryByPath(deepest, probe);
        if (probe.empty())
            break;
        probe = GetParentPath(probe);
    }

    DirEntry* newParent = nullptr;
    if (deepest == entry && parentSpec != nullptr && parentSpec->entry == entry) {
        // The destination names a child of the entry itself: the entry stays where it is and only
        // takes the new name.
        newParent = entry->GetParent();
    } else {
        // A destination anywhere below the entry cannot hold it, nor one below a file; refuse
        // before any folder on the way is made.
        if (deepest != nullptr && deepest->IsWithin(entry))
            ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_Rename", kSource, 150,
                                   TovinException(Messages::VolBadParameter),
                                   "Attempt to move a folder into its own subtree");
        if (deepest != nullptr && !deepest->IsRoot() && !deepest->IsFolder())
            ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_Rename", kSource, 155,
                                   TovinException(Messages::VolInternalError), "The destination lies below a file");
        targetParent->FileSpec_CreateFolder();
        if (parentSpec != nullptr)
            newParent = parentSpec->entry;
        else
            volume->FindEntryByPath(newParent, parentPath);
    }
    entry->Rename(newName, newParent);
    path = WideToUtf8(entry->GetFullPath());
}

namespace {

// Another entry of the tree than `leaving` that lists the extent among its recorded extents.
class OtherUserOf : public DirEntry::DirEntryFinder
{
public:
    OtherUserOf(const Extent* extent, const DirEntry* leaving) : extent(extent), leaving(leaving) {}
    bool Match(DirEntry* candidate) override
    {
        return candidate != leaving &&
               std::find(candidate->FileExtents.begin(), candidate->FileExtents.end(), extent) !=
                   candidate->FileExtents.end();
    }

private:
    const Extent* extent;
    const DirEntry* leaving;
};

} // namespace

void StreamFileSpec_Impl::ReleaseEntryExtents(DirEntry* target)
{
    // A mirror's extents belong to the entry itself and go with it.
    if (target == nullptr || (target->Flags & kEntryMirror) != 0)
        return;
    // Content that stays for another user writes for that user from now on, not for the entry
    // that goes.
    for (Extent* extent : target->FileExtents) {
        auto* content = dynamic_cast<FileExtent*>(extent);
        if (content == nullptr || content->entry != target || extent->getUserCount() < 2)
            continue;
        OtherUserOf finder(extent, target);
        content->entry = volume->GetRootEntry()->Find(finder);
    }
    const VolumeParms& parms = *volume->GetVolumeParmsPtr();
    const bool plainRelease = parms.releaseWrittenSpace != 0 || parms.keepExistingLayout != 0;
    const bool written = (target->Flags & kEntryWritten) != 0;
    auto release = [&](Extent* extent, bool recorded) {
        // Another entry still lists the extent (a linked file, an identical extent): its last
        // user frees it.
        if (extent->releaseUser() > 0)
            return;
        ExtentList& list = extent->owner != nullptr ? *extent->owner : volume->GetMainExtentList();
        if (plainRelease) {
            volume->ReleaseAddedSectors(extent);
            // Sectors the medium's image still lists the file at come back once a flush has
            // written the image without it: a writer before that would change the last image.
            if (recorded)
                ReleaseRecordedExtent(*volume, extent, written);
            else
                list.deallocate(extent);
            return;
        }
        if (recorded && written) {
            // The sectors hold the file on the medium: they stay taken.
            const uint32_t start = extent->getStart();
            const uint32_t size = extent->getSize();
            list.deallocate(extent);
            auto* pad = new PadExtent(start, size, 2048);
            pad->fixed = true;
            pad->skipWrite = true;
            if (!list.tryAllocate(pad, 0)) {
                delete pad;
                ThrowStreamFsException("StreamFileSpec_Impl::ReleaseEntryExtents", kSource, 215,
                                       TovinException(Messages::VolInternalError),
                                       "logic_error: written sectors could not be kept");
            }
            return;
        }
        if (volume->ReleaseAddedSectors(extent))
            list.deallocate(extent);
    };
    std::vector<Extent*> recorded;
    std::vector<Extent*> nonRecorded = target->NonRecordedFileExtents;
    recorded.swap(target->FileExtents);
    target->NonRecordedFileExtents.clear();
    for (Extent* extent : recorded)
        release(extent, true);
    for (Extent* extent : nonRecorded)
        release(extent, false);
}

void StreamFileSpec_Impl::DeleteEntryItself()
{
    DirEntry* doomed = entry;
    RefuseDeleteOfMirrorSource(*doomed);
    // Whatever lies below the entry goes with it (a folder replaced by a file, say): the extents of
    // every entry below are released first, so that none outlives the entry it writes for.
    DeleteFolderContents(doomed, true);
    ReleaseEntryExtents(doomed);
    while (DirEntry* streams = doomed->GetStreamDirectory()) {
        if (streams->GetNumChildren() == 0)
            break;
        DirEntry* named = streams->GetChild(0);
        ReleaseEntryExtents(named);
        DirEntry::RemoveFromParent(named);
    }
    volume->CountEntryRemoved((doomed->Flags & kEntryFolder) != 0);
    // The spec goes on naming the place, as a look-up reads it: a path listed with ':' (or with
    // '\' where a name holds one) would make a later create land elsewhere or be refused.
    // Taken while the entry is whole; its holders (this spec too) are told of it as it goes.
    const std::string place = doomed->IsRoot() ? path : WideToUtf8(doomed->GetFullPath(u'/'));
    DirEntry::RemoveFromParent(doomed);
    SetEntry(nullptr);
    path = place;
}

void StreamFileSpec_Impl::FileSpec_Delete()
{
    if (entry == nullptr)
        return;
    DeleteEntryItself();
}

void StreamFileSpec_Impl::DeleteFolderContents(DirEntry* folder, bool recursive)
{
    for (uint32_t i = 0; i < folder->GetNumChildren();) {
        DirEntry* child = folder->GetChild(i);
        const bool isFolder = (child->Flags & kEntryFolder) != 0;
        if (isFolder && !recursive) {
            ++i;
            continue;
        }
        // Each entry's extents and named streams go before the entry, at any depth, so that
        // nothing keeps pointing at it.
        DeleteFolderContents(child, true);
        ReleaseEntryExtents(child);
        while (DirEntry* streams = child->GetStreamDirectory()) {
            if (streams->GetNumChildren() == 0)
                break;
            DirEntry* named = streams->GetChild(0);
            ReleaseEntryExtents(named);
            DirEntry::RemoveFromParent(named);
        }
        volume->CountEntryRemoved(isFolder);
        DirEntry::RemoveFromParent(child);
    }
}

void StreamFileSpec_Impl::FolderSpec_DeleteContents(bool recursive, CountedPtr<FileSystem::FolderSpec_IF> self)
{
    const CountedPtr<FileSystem::FolderSpec_IF> held = std::move(self);
    if (entry == nullptr)
        return;
    RefuseDeleteOfMirrorSource(*entry, recursive);
    DeleteFolderContents(entry, recursive);
}

void StreamFileSpec_Impl::FolderSpec_DeleteTree(CountedPtr<FileSystem::FolderSpec_IF> self)
{
    const CountedPtr<FileSystem::FolderSpec_IF> held = std::move(self);
    if (entry == nullptr)
        return;
    RefuseDeleteOfMirrorSource(*entry);
    DeleteFolderContents(entry, true);
    DeleteEntryItself();
}

void StreamVolume_Impl::CountEntryRemoved(bool folder)
{
    uint32_t& count = folder ? folderCount : fileCount;
    if (count > 0)
        --count;
}

} // namespace StreamFS
