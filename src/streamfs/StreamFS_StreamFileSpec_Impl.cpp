// The spec object: its path rules, its queries and its folder iterator.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "filesystem/StreamTrace.h"
#include "platform/HostFiles.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_Utilities.h"

namespace StreamFS {
namespace {

// Ties one path of a volume to the directory entry found there, answering from the entry while
// there is one and from stored names otherwise. SetEntry and SetNamedIn register the spec with the
// volume, which calls EntryGone when a registered entry is destroyed; that call saves the path and
// drops the pointer. FileSpec_GetPath looks to the entry first, then to the naming folder with the
// own name, then to the stored path, and the other path queries build on it. Children, parents,
// the root and iterated items are handed out as new counted specs.
const char kSource[] = "StreamFS_StreamFileSpec_Impl";

// `entry` must not be null. The result is made 0 or 1 because a masked flag above bit 7, such as
// 0x100, would be cut to 0 in a uint8_t.
uint8_t Bit(const DirEntry* entry, uint32_t flag)
{
    return (entry->Flags & flag) != 0 ? 1 : 0;
}

} // namespace

StreamFileSpec_Impl::StreamFileSpec_Impl(CountedPtr<StreamVolume_Impl> owner) : volume(std::move(owner))
{
    // Tests the member, as `owner` has been moved from. Refusing null here lets the other methods
    // use the volume without a test.
    if (volume.IsNull())
        throw TovinException::TovinExceptionInternalError(kSource, 40);
}

StreamFileSpec_Impl::StreamFileSpec_Impl(const StreamFileSpec_Impl& other)
    : FileSystem::FileSpec_IF(other), FileSystem::FolderSpec_IF(other), StreamFileSpec_IF(other),
      StreamFileChannelOwner(other), DirEntryHolder(other),
      path(other.path), exactName(other.exactName), hostNamed(other.hostNamed), pendingRealtime(other.pendingRealtime),
      pendingPrePad(other.pendingPrePad), minExtentSize(other.minExtentSize), ownName(other.ownName),
      volume(other.volume)
{
    // The two pointers are left out of the initializer list on purpose. They start null and go
    // through the setters, so the copy is registered as a holder in its own right; copied
    // directly, they would dangle once the entry was destroyed. The volume is already set at this
    // point, which both setters need.
    SetEntry(other.entry);
    SetNamedIn(other.namedIn);
}

StreamFileSpec_Impl::~StreamFileSpec_Impl()
{
    // Leaves the volume's holder lists while the volume is still held. A spec left in them would
    // have EntryGone called on it after its destruction.
    SetEntry(nullptr);
    SetNamedIn(nullptr);
    channels.clear();
}

// The old entry is given up before the new one is taken, so the spec is registered for what
// `entry` points at and nothing older. Setting the same entry again changes nothing.
void StreamFileSpec_Impl::SetEntry(DirEntry* newEntry)
{
    if (entry == newEntry)
        return;
    if (entry != nullptr)
        volume->RemoveEntryHolder(entry, this);
    entry = newEntry;
    if (entry != nullptr)
        volume->AddEntryHolder(entry, this);
}

// Registered separately from the entry, so one spec can be a holder of two entries at once;
// EntryGone tells them apart by comparing pointers.
void StreamFileSpec_Impl::SetNamedIn(DirEntry* folder)
{
    if (namedIn == folder)
        return;
    if (namedIn != nullptr)
        volume->RemoveEntryHolder(namedIn, this);
    namedIn = folder;
    if (namedIn != nullptr)
        volume->AddEntryHolder(namedIn, this);
}

// Needs namedIn to be set. Folder "/A" and own name "b" give "/A/b"; directly below the root no
// '/' is added. The own name is joined as it is, even if it holds a separator character.
std::string StreamFileSpec_Impl::PathInNamedFolder() const
{
    std::u16string out = namedIn->GetFullPath();
    if (namedIn->GetParent() != nullptr)
        out += u'/';
    return WideToUtf8(out + ownName);
}

void StreamFileSpec_Impl::EntryGone(DirEntry* gone)
{
    if (gone == namedIn) {
        // The volume has forgotten this holder of the folder already.
        path = PathInNamedFolder();
        // Cleared only after the path was built, since PathInNamedFolder reads it. From here on
        // the path queries use the stored path and no longer look at ownName.
        namedIn = nullptr;
    }
    if (gone != entry)
        return;
    // The entry is still whole while its holders are told: keep the path it had, so the file spec
    // goes on naming the place where it was.
    path = FullPathOf(gone);
    // Set directly instead of through SetEntry, which would ask the volume to remove this holder
    // while it is telling its holders.
    entry = nullptr;
}

std::string StreamFileSpec_Impl::FullPathOf(const DirEntry* target) const
{
    // Built with '/' whatever separator the client chose: the path is read again by the volume's
    // own look-ups, which split a path holding '/' at '/' alone. The client is handed the listed
    // form (ListedPathOf).
    return WideToUtf8(target->GetFullPath());
}

// `target` must not be null. The copy keeps settings such as exactName and minExtentSize, but the
// naming folder and own name are dropped, as they describe this spec's place and not the target's.
CountedPtr<FileSystem::FileSpec_IF> StreamFileSpec_Impl::CopyOn(DirEntry* target)
{
    auto* copy = new StreamFileSpec_Impl(*this);
    // Counted before the steps that follow, so the copy is freed if one of them throws.
    CountedPtr<FileSystem::FileSpec_IF> counted(static_cast<FileSystem::FileSpec_IF*>(copy));
    copy->SetEntry(target);
    copy->SetNamedIn(nullptr);
    copy->ownName.clear();
    copy->path = FullPathOf(target);
    return counted;
}

// FileSpec_IF.

DateTime& StreamFileSpec_Impl::FileSpec_GetAccessTime(DateTime& time)
{
    // No access time is kept.
    time = DateTime();
    return time;
}

// A missing entry gives 0, the same as an entry with no attributes. Read-only is worked out on
// each call and not stored, so it can change with the state of the volume.
uint32_t StreamFileSpec_Impl::FileSpec_GetAttributes()
{
    if (!FileSpec_Exists())
        return 0;
    uint32_t attributes = 0;
    if ((entry->Flags & kEntryHidden) != 0)
        attributes |= FileSystem::kAttributeHidden;
    if ((entry->Flags & kEntrySystem) != 0)
        attributes |= FileSystem::kAttributeSystem;
    // Data already on a medium that can still be appended to is not rewritten in place.
    if ((entry->Flags & kEntryWritten) != 0 && volume->CanAppendToLastTrack())
        attributes |= FileSystem::kAttributeReadOnly;
    return attributes;
}

std::string& StreamFileSpec_Impl::FileSpec_GetBaseName(std::string& name)
{
    std::string full;
    name = FilePath::GetBaseName(FileSpec_GetPath(full));
    return name;
}

std::string& StreamFileSpec_Impl::FileSpec_GetNormalizedPath(std::string& normalized)
{
    std::string full;
    // On a volume that ignores case the result is in lower case, which FileSpec_IsSame relies on
    // when it compares two paths.
    normalized = FilePath::Normalize(FileSpec_GetPath(full), volume->Volume_IsCaseSensitive());
    return normalized;
}

DateTime& StreamFileSpec_Impl::FileSpec_GetCreateTime(DateTime& time)
{
    // A missing entry gives a default time and no error, unlike the setters, which throw.
    time = entry != nullptr ? entry->CreationTime : DateTime();
    return time;
}

std::string& StreamFileSpec_Impl::FileSpec_GetExtension(std::string& extension)
{
    std::string full;
    extension = FilePath::GetExtension(FileSpec_GetPath(full));
    return extension;
}

uint64_t StreamFileSpec_Impl::FileSpec_GetSize()
{
    // 0 stands for a missing entry as well as an empty file; FileSpec_Exists tells them apart.
    return entry != nullptr ? entry->Size : 0;
}

DateTime& StreamFileSpec_Impl::FileSpec_GetModifyTime(DateTime& time)
{
    time = entry != nullptr ? entry->ModificationTime : DateTime();
    return time;
}

std::string& StreamFileSpec_Impl::FileSpec_GetName(std::string& name)
{
    // An entry's name is its own, also where it holds a character that a path takes for a separator.
    if (entry != nullptr && entry->GetParent() != nullptr) {
        name = WideToUtf8(entry->Name);
        return name;
    }
    // A named child that is yet to be made answers with its own name too, so a host name such as
    // "a\b" is not cut at the backslash.
    if (entry == nullptr && namedIn != nullptr) {
        name = WideToUtf8(ownName);
        return name;
    }
    // What remains is the root and a spec known by its path alone; their names are taken from the
    // path text.
    std::string full;
    name = FilePath::GetName(FileSpec_GetPath(full));
    return name;
}

std::u16string& StreamFileSpec_Impl::FileSpec_GetOsPath(std::u16string& wide)
{
    std::string full;
    wide = ConvertUtf8ToWide(FileSpec_GetPath(full));
    return wide;
}

std::string& StreamFileSpec_Impl::FileSpec_GetPath(std::string& out)
{
    // The entry is asked on every call, so a change to its path shows at once. The stored path is
    // not refreshed here and may differ from the result while there is an entry.
    if (entry != nullptr) {
        out = FullPathOf(entry);
    } else if (namedIn != nullptr) {
        out = PathInNamedFolder();
    } else {
        out = path;
    }
    return out;
}

CountedPtr<FileSystem::Volume_IF>& StreamFileSpec_Impl::FileSpec_GetVolume(CountedPtr<FileSystem::Volume_IF>& out)
{
    out = CountedPtr<FileSystem::Volume_IF>(volume);
    return out;
}

bool StreamFileSpec_Impl::FileSpec_IsAlias()
{
    return FileSpec_Exists() && (entry->Flags & kEntryAlias) != 0;
}

bool StreamFileSpec_Impl::FileSpec_TestEntryFlag()
{
    return FileSpec_Exists() && (entry->Flags & kEntryFlag2) != 0;
}

bool StreamFileSpec_Impl::FileSpec_IsSame(CountedPtr<FileSystem::FileSpec_IF> other)
{
    const CountedPtr<FileSystem::FileSpec_IF> held = std::move(other); // released on every way out
    if (held.IsNull())
        return false;
    if (held.Get() == static_cast<FileSystem::FileSpec_IF*>(this))
        return true;
    CountedPtr<FileSystem::Volume_IF> otherVolume;
    held->FileSpec_GetVolume(otherVolume);
    // Compared by object identity, both sides as Volume_IF pointers: equal paths on two volumes
    // are different files.
    if (otherVolume.Get() != static_cast<FileSystem::Volume_IF*>(volume.Get()))
        return false;
    // Two entries are two files even when their names differ only in case.
    auto* theirSpec = dynamic_cast<StreamFileSpec_Impl*>(held.Get());
    // With an entry on one side only, the comparison falls through to the paths. On a volume that
    // ignores case, "/A.txt" and "/a.txt" then count as the same.
    if (entry != nullptr && theirSpec != nullptr && theirSpec->entry != nullptr)
        return entry == theirSpec->entry;
    std::string mine;
    std::string theirs;
    // Both forms are lower case already, so they compare byte for byte.
    return FilePath::IsSamePath(FileSpec_GetNormalizedPath(mine), held->FileSpec_GetNormalizedPath(theirs), true);
}

bool StreamFileSpec_Impl::FileSpec_IsFile()
{
    return FileSpec_Exists() && (entry->Flags & kEntryFolder) == 0;
}

bool StreamFileSpec_Impl::FileSpec_IsFolder()
{
    return FileSpec_Exists() && (entry->Flags & kEntryFolder) != 0;
}

bool StreamFileSpec_Impl::FileSpec_Exists()
{
    return !volume.IsNull() && entry != nullptr;
}

bool StreamFileSpec_Impl::FileSpec_IsRoot()
{
    // A spec without an entry is not the root, even if its path is "/".
    return FileSpec_Exists() && entry->GetParent() == nullptr;
}

// The child starts from a blank spec, so it does not inherit exactName or pending settings.
// Finding nothing is no error: the child then has a path and no entry, and can be used to create
// one.
CountedPtr<FileSystem::FileSpec_IF>& StreamFileSpec_Impl::FileSpec_GetChild(CountedPtr<FileSystem::FileSpec_IF>& child,
                                                                            const std::string& name)
{
    auto* made = new StreamFileSpec_Impl(volume);
    CountedPtr<FileSystem::FileSpec_IF> counted(static_cast<FileSystem::FileSpec_IF*>(made));
    const bool root = FileSpec_IsRoot();
    // Both parts in their form with '/' (the entry's own path whatever separator the volume
    // lists with), each split by its own rule, so that the joined path is split as each part was:
    // a '\\' of a name stays in it, one of a path without '/' separates.
    std::string own;
    own = entry != nullptr ? WideToUtf8(entry->GetFullPath()) : FilePath::Normalize(FileSpec_GetPath(own), true);
    // Normalized as case-sensitive to keep the spelling asked for, which a later creation or
    // ResolveExactly needs.
    const std::string relative = FilePath::Normalize(name, true);
    // A leading '/' does not lead back to the root: with own "/A", both "b" and "/b" give "/A/b".
    // At the root both give "/b". A blank spec has an empty own path, so "/" stays "/" and finds
    // the root.
    if (!relative.empty() && relative.front() == '/')
        made->path = root ? relative : own + relative;
    else if (root || (!own.empty() && own.back() == '/'))
        made->path = (root ? std::string("/") : own) + relative; // no doubled separator
    else
        made->path = own + "/" + relative;
    DirEntry* found = nullptr;
    volume->FindEntryByPath(found, made->path);
    made->SetEntry(found);
    child = std::move(counted);
    return child;
}

// Has to be called while `path` still holds the name as asked for. If only an entry of another
// case exists, the spec ends up without an entry and stands for a file still to be made. Where the
// ordinary lookup found nothing, an exact one is not tried.
void StreamFileSpec_Impl::ResolveExactly()
{
    exactName = true;
    hostNamed = true;
    if (entry == nullptr)
        return;
    // The path as it was asked for, not as the entry that a lookup of another case found spells it.
    DirEntry* found = nullptr;
    volume->FindEntryByPath(found, path, true);
    SetEntry(found);
}

CountedPtr<FileSystem::FileSpec_IF> StreamFileSpec_Impl::GetNamedChild(const std::u16string& name)
{
    if (entry == nullptr || (entry->Flags & kEntryFolder) == 0)
        return CountedPtr<FileSystem::FileSpec_IF>();
    auto* made = new StreamFileSpec_Impl(volume);
    CountedPtr<FileSystem::FileSpec_IF> counted(static_cast<FileSystem::FileSpec_IF*>(made));
    made->exactName = true;
    made->hostNamed = true;
    made->ownName = name;
    // The order matters: with the folder set and no entry yet, FileSpec_GetPath takes the folder
    // branch and fills the stored path with folder and own name. The entry is looked up last.
    made->SetNamedIn(entry);
    made->FileSpec_GetPath(made->path);
    // Finding none leaves a spec for a child that can still be made under exactly this name.
    made->SetEntry(entry->FindNamedChild(name, true));
    return counted;
}

void StreamFileSpec_Impl::ResolveLeafExactly()
{
    exactName = true;
    // Nothing found by the ordinary lookup: no entry of exactly that name either. The root has no
    // name to match.
    if (entry == nullptr || entry->GetParent() == nullptr)
        return;
    // The ordinary lookup walks name by name, so the entry it found lies in the folder that an
    // ordinary lookup of the parent path finds.
    const std::u16string wide = StripTrailingSeparator(ConvertUtf8ToWide(path));
    // The separators are chosen from the path as it was given, so a '\\' counts only where the
    // path holds no '/'. For "/A/b.txt" the last one is at index 2 and the leaf is "b.txt".
    const size_t separator = Separators(path).Last(wide);
    const std::u16string_view leaf =
        separator == std::u16string::npos ? std::u16string_view(wide) : std::u16string_view(wide).substr(separator + 1);
    // The parent is read from the current entry before SetEntry replaces it. No exact match leaves
    // the spec without an entry.
    SetEntry(entry->GetParent()->FindNamedChild(leaf, true));
}

CountedPtr<FileSystem::FileSpec_IF>& StreamFileSpec_Impl::FileSpec_GetParent(CountedPtr<FileSystem::FileSpec_IF>& parent)
{
    parent.Release();
    // The root has no parent, so the result stays null.
    if (FileSpec_IsRoot())
        return parent;
    if (entry != nullptr) {
        if (entry->GetParent() != nullptr)
            parent = CopyOn(entry->GetParent());
        return parent;
    }
    // The folder is known as an entry here, so the parent is not derived by cutting the path,
    // which would go wrong for an own name holding a separator.
    if (namedIn != nullptr) {
        parent = CopyOn(namedIn);
        return parent;
    }
    // With a path alone the parent is found by lookup, and it need not exist either: the result
    // then has a path and no entry, and its own parent can be asked for in the same way.
    auto* copy = new StreamFileSpec_Impl(*this);
    CountedPtr<FileSystem::FileSpec_IF> counted(static_cast<FileSystem::FileSpec_IF*>(copy));
    copy->path = GetParentPath(path);
    DirEntry* found = nullptr;
    volume->FindEntryByPath(found, copy->path);
    copy->SetEntry(found);
    parent = std::move(counted);
    return parent;
}

CountedPtr<FileSystem::FileSpec_IF>& StreamFileSpec_Impl::FileSpec_GetRoot(CountedPtr<FileSystem::FileSpec_IF>& root)
{
    // Works without an entry on this spec, since the root comes from the volume.
    root = CopyOn(volume->GetRootEntry());
    return root;
}

// Ignored, in keeping with FileSpec_GetAccessTime, which has no stored time to give.
void StreamFileSpec_Impl::FileSpec_SetAccessTime(const DateTime&) {}

void StreamFileSpec_Impl::FileSpec_SetAttributes(uint32_t attributes)
{
    if (entry == nullptr)
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_SetAttributes", kSource, 270,
                               TovinException(Messages::VolFileNotFound), "No entry at the path");
    // Both flags are set to exactly what is passed, so 0 clears hidden and system together; to
    // change one, pass the other's current value along. Other bits, read-only among them, are
    // ignored.
    if ((attributes & FileSystem::kAttributeHidden) != 0)
        entry->Flags |= kEntryHidden;
    else
        entry->Flags &= ~kEntryHidden;
    if ((attributes & FileSystem::kAttributeSystem) != 0)
        entry->Flags |= kEntrySystem;
    else
        entry->Flags &= ~kEntrySystem;
}

void StreamFileSpec_Impl::FileSpec_SetCreateTime(const DateTime& time)
{
    if (entry == nullptr)
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_SetCreateTime", kSource, 285,
                               TovinException(Messages::VolFileNotFound), "No entry at the path");
    entry->CreationTime = time;
}

void StreamFileSpec_Impl::FileSpec_SetModifyTime(const DateTime& time)
{
    if (entry == nullptr)
        ThrowStreamFsException("StreamFileSpec_Impl::FileSpec_SetModifyTime", kSource, 293,
                               TovinException(Messages::VolFileNotFound), "No entry at the path");
    entry->ModificationTime = time;
}

// FolderSpec_IF: the iterator.

CountedPtr<FileSystem::FolderSpec_Iterator>&
StreamFileSpec_Impl::FolderSpec_GetIterator(CountedPtr<FileSystem::FolderSpec_Iterator>& iterator,
                                            CountedPtr<FileSystem::FolderSpec_IF> self)
{
    // Takes over the caller's count, so it is given back on the throwing way out as well.
    const CountedPtr<FileSystem::FolderSpec_IF> held = std::move(self);
    CountedPtr<StreamFileSpec_Impl> folder = held.DynamicCast<StreamFileSpec_Impl>();
    // `self` must be a handle on this same spec, because the iterator keeps the folder spec alive
    // through it. A spec without an entry has nothing to walk and is refused.
    if (entry == nullptr || folder.Get() != this) {
        WriteStreamTraceLog("Exception thrown from StreamFileSpec_Impl::FolderSpec_GetIterator", kSource, 308);
        throw TovinException::TovinExceptionInternalError(kSource, 308);
    }
    iterator = CountedPtr<FileSystem::FolderSpec_Iterator>(new Iterator(std::move(folder)));
    return iterator;
}

StreamFileSpec_Impl::Iterator::Iterator(CountedPtr<StreamFileSpec_Impl> folderSpec) : folder(std::move(folderSpec)) {}

StreamFileSpec_Impl::Iterator::~Iterator()
{
    folder.Release();
}

CountedPtr<FileSystem::FileSpec_IF>& StreamFileSpec_Impl::Iterator::FolderSpec_Iterator_Next(
    CountedPtr<FileSystem::FileSpec_IF>& next)
{
    next.Release();
    // A folder whose entry went away while it was walked has no children left.
    DirEntry* at = folder->entry;
    // Null marks the end, and further calls keep giving null. The index is a position among the
    // current children, so adding or removing children during a walk shifts what comes next.
    if (at == nullptr || index >= at->GetNumChildren())
        return next;
    next = folder->CopyOn(at->GetChild(index));
    ++index;
    return next;
}

// StreamFileSpec_IF: the queries.

uint32_t StreamFileSpec_Impl::GetLBA()
{
    // 0 also stands for a file without recorded extents. For a file in several pieces, the answer
    // is the start of the first in the list.
    if (entry == nullptr || entry->FileExtents.empty())
        return 0;
    return entry->FileExtents.front()->getStart();
}

bool StreamFileSpec_Impl::GetRealtime()
{
    // The pending value counts only while there is no entry; the same goes for GetPrePad.
    return entry != nullptr ? (entry->Flags & kEntryRealtime) != 0 : pendingRealtime;
}

uint32_t StreamFileSpec_Impl::GetPrePad()
{
    return entry != nullptr ? entry->PrePad : pendingPrePad;
}

bool StreamFileSpec_Impl::IsBound()
{
    return entry != nullptr && (entry->Flags & kEntryBound) != 0;
}

bool StreamFileSpec_Impl::IsMirror()
{
    return entry != nullptr && (entry->Flags & kEntryMirror) != 0;
}

uint32_t StreamFileSpec_Impl::GetMinExtentSize()
{
    return entry != nullptr ? entry->MinExtentSize : minExtentSize;
}

void StreamFileSpec_Impl::SetMinExtentSize(uint32_t blocks)
{
    // Kept on the spec as well as on the entry, so the value is still there when the entry goes.
    // SetRealtime and SetPrePad store theirs in one place or the other.
    minExtentSize = blocks;
    if (entry != nullptr)
        entry->MinExtentSize = blocks;
}

uint32_t StreamFileSpec_Impl::GetNumMirrors()
{
    // A mirror answers 0 for itself; the count is asked of the source file.
    if (entry == nullptr || (entry->Flags & kEntryMirror) != 0)
        return 0;
    return DirEntry::GetNumMirrors(entry);
}

void StreamFileSpec_Impl::GetMirrorFileExtentList(uint32_t index, MirrorExtentList& extents)
{
    if (entry == nullptr)
        return;
    // The caller's present contents are passed in as the starting list and replaced by the result.
    // Without an entry the list is left as it was, not emptied.
    std::vector<MirrorFileExtent> found(extents.begin(), extents.end());
    DirEntry::GetMirrorFileExtentList(entry, index, found);
    extents.assign(found.begin(), found.end());
}

void StreamFileSpec_Impl::GetFileInfo(StreamFileInfo& info)
{
    // Checked before the first field is written, so on failure the caller's record is unchanged.
    if (entry == nullptr)
        ThrowStreamFsException("StreamFileSpec_Impl::GetFileInfo", kSource, 392,
                               TovinException(Messages::VolFileNotFound), "No entry at the path");
    info.path = FullPathOf(entry);
    // A bound entry reads the host file it is bound to.
    info.sourcePath = platform::Utf16ToHostPath((entry->Flags & kEntryBound) != 0 ? entry->BoundPath.get()
                                                                                  : entry->GetSourcePath());
    info.alias = Bit(entry, kEntryAlias);
    info.flag2 = Bit(entry, kEntryFlag2);
    info.folder = Bit(entry, kEntryFolder);
    info.hidden = Bit(entry, kEntryHidden);
    info.system = Bit(entry, kEntrySystem);
    info.realtime = GetRealtime() ? 1 : 0;
    info.written = Bit(entry, kEntryWritten);
    info.streamDirectory = Bit(entry, kEntryStreamDirectory);
    info.flag200 = Bit(entry, kEntryFlag200);
    info.dataOffsetValid = Bit(entry, kEntryDataOffset);
    info.creationTime = entry->CreationTime;
    info.modificationTime = entry->ModificationTime;
    info.udfEntryValue = entry->UdfEntryValue;
    info.byteBuffer = entry->GetByteBuffer();
    info.dataOffset = entry->DataOffset;
    info.userValue = entry->UserValue32;
    // Written on every call, so a record used again does not carry over an old status.
    info.errorStatus = 0;
    info.cgmsInfo = entry->CgmsInfo;
    info.cgmsInfo2 = entry->CgmsInfo2;
    // Folders report both sizes as 0, whatever their entry holds.
    const bool folder = (entry->Flags & kEntryFolder) != 0;
    info.size = folder ? 0 : entry->Size;
    info.recordedSize = folder ? 0 : entry->RecordedSize;
    // Starts stay in sectors while lengths become bytes, using each extent's own sector size. The
    // size is widened to 64 bits before the multiplication: 3000000 sectors of 2048 bytes are
    // 6144000000 bytes, which 32 bits would wrap to 1849032704. The target list is emptied first,
    // so a reused record does not grow.
    auto describe = [](const std::vector<Extent*>& from, std::vector<FileExtentDescription>& to) {
        to.clear();
        to.reserve(from.size());
        for (const Extent* extent : from)
            to.push_back({extent->getStart(), uint64_t{extent->getSize()} * extent->bytesPerSector});
    };
    describe(entry->FileExtents, info.recordedExtents);
    describe(entry->NonRecordedFileExtents, info.nonRecordedExtents);
}

// The root folder of a volume is a blank spec of it, resolved at "/".
CountedPtr<FileSystem::FileSpec_IF>& StreamVolume_Impl::Volume_GetRootFolder(CountedPtr<FileSystem::FileSpec_IF>& rootFolder,
                                                                             CountedPtr<FileSystem::Volume_IF> self)
{
    const CountedPtr<FileSystem::Volume_IF> held = std::move(self);
    CountedPtr<StreamVolume_Impl> counted = held.DynamicCast<StreamVolume_Impl>();
    // `self` must be a handle on this volume, because the new spec keeps the volume alive through
    // that count.
    if (counted.Get() != this) {
        WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::GetRootFolder", kSource, 437);
        throw TovinException::TovinExceptionInternalError(kSource, 437);
    }
    CountedPtr<FileSystem::FileSpec_IF> blank(
        static_cast<FileSystem::FileSpec_IF*>(new StreamFileSpec_Impl(std::move(counted))));
    // The blank spec is needed only for this call: the child holds its own count on the volume,
    // and the returned reference is to rootFolder.
    return blank->FileSpec_GetChild(rootFolder, "/");
}

} // namespace StreamFS
