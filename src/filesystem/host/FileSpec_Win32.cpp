#include "filesystem/host/FileSpec_Win32.h"

#include "core/TextConversion.h"
#include "filesystem/DateConversions.h"
#include "filesystem/FileException.h"
#include "filesystem/FilePath.h"
#include "filesystem/host/FileChannel_Win32.h"
#include "filesystem/host/Volume_Win32.h"
#include "platform/OwnedHostFile.h"

#include <algorithm>
#include <thread>
#include <string_view>
#include <utility>

namespace FileSystem {
namespace {

using platform::Win32Error::BadPathname;

constexpr uint32_t kGenericWrite = platform::kHostAccessWrite;

bool HasPrefix(const std::u16string& text, const std::u16string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The long-path prefix of the system this layer was written for ("\\?\" with its separators
// already turned into '/'); there are no network shares here, so its UNC form names nothing.
bool StripLongPathPrefix(std::u16string& path)
{
    if (HasPrefix(path, u"//?/UNC/"))
        return false;
    if (HasPrefix(path, u"//?/"))
        path.erase(0, 4);
    return true;
}

// Whether a relative path has a ".." component. '/' is the only separator: a backslash is a
// character of a name on this host.
bool ClimbsOut(const std::string& relative)
{
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

CountedPtr<Volume_Win32> HostVolumeOf(const CountedPtr<Volume_IF>& volume)
{
    return volume.DynamicCast<Volume_Win32>();
}

} // namespace

class FileSpec_Win32::Change
{
public:
    explicit Change(const FileSpec_Win32& spec) : spec(spec) { spec.Forget(); }
    ~Change()
    {
        spec.Forget();
        NoteHostChange();
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    const FileSpec_Win32& spec;
};

FileSpec_Win32::FileSpec_Win32(const std::string& path, CountedPtr<Volume_IF> volume)
    : volume(HostVolumeOf(volume))
{
    SetPath(path, nullptr);
}

FileSpec_Win32::FileSpec_Win32(const std::string& path, CountedPtr<Volume_Win32> folderVolume,
                               const platform::HostAttributeData& listed, uint64_t changes)
    : volume(std::move(folderVolume))
{
    SetPath(path, &listed);
    Remember(listed, changes);
}

FileSpec_Win32::FileSpec_Win32(const FileSpec_Win32& folder, const std::string& name,
                               const platform::HostAttributeData& listed, uint64_t changes)
    : volume(folder.volume)
{
    // The folder's path is normal already and the name is one plain component, so the two joined
    // are the normal path SetPath would make of them, without taking the folder's path apart.
    const std::u16string own = platform::HostPathToUtf16(name);
    const bool inRoot = folder.path == kRoot;
    path.reserve(folder.path.size() + (inRoot ? 0 : 1) + own.size()); // kept for the FileSpec's life: no slack
    path = folder.path;
    if (!inRoot)
        path += u'/';
    path += own;
    // The folder's own components were held to this volume's limit when it was made: only the
    // name is new, unless the entry lies on another volume.
    SettleVolume(nullptr, &listed, path.size() - own.size());
    Remember(listed, changes);
}

bool FileSpec_Win32::IsPlainChildName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\0')
            return false;
    }
    return true;
}

FileSpec_Win32::~FileSpec_Win32() = default;

std::string FileSpec_Win32::Utf8Path() const
{
    return platform::Utf16ToHostPath(path);
}

void FileSpec_Win32::ThrowError(uint32_t code) const
{
    ThrowFileExceptionForWin32Error(code, Utf8Path());
}

void FileSpec_Win32::SetPath(const std::string& utf8Path, const platform::HostAttributeData* listed)
{
    const auto invalid = [&utf8Path]() { ThrowFileExceptionForWin32Error(BadPathname, utf8Path); };
    // A NUL would cut the path short and name another entry.
    if (utf8Path.find('\0') != std::string::npos)
        invalid();
    path = platform::HostPathToUtf16(utf8Path);
    if (path.empty())
        invalid();
    if (!StripLongPathPrefix(path))
        invalid();
    // A host name may hold any byte but '/' and NUL: a backslash, '?', '*', ':', blanks at the end
    // and the rest are plain characters of a name here, never separators, wildcards or drive marks.
    // A run of separators is one, as the system takes it ("a//b" is "a/b", "//a" is "/a").
    std::u16string full;
    if (!HostApi().GetFullPathName(path, full))
        ThrowFileExceptionForWin32Error(platform::LastHostError(), utf8Path);
    path = full;
    if (!StripLongPathPrefix(path) || path.empty() || path.front() != u'/')
        invalid();
    if (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    SettleVolume(&utf8Path, listed);
}

void FileSpec_Win32::SettleVolume(const std::string* shownPath, const platform::HostAttributeData* listed,
                                  size_t checkedUpTo)
{
    const auto refuse = [&]() {
        ThrowFileExceptionForWin32Error(BadPathname, shownPath != nullptr ? *shownPath : Utf8Path());
    };
    // A volume given by the caller is a hint: a path below a mount point lies on the mounted volume.
    // A path that does not exist yet stays on the hinted volume. Only a folder can be a mount point:
    // a listed entry that is none (a link counts by itself, not by its target) lies on the volume
    // of the folder that lists it.
    const bool besideFolder =
        listed != nullptr && !volume.IsNull() &&
        ((listed->attributes & platform::kHostAttributeDirectory) == 0 ||
         (listed->attributes & platform::kHostAttributeReparsePoint) != 0);
    uint64_t device = 0;
    const bool exists = !besideFolder && platform::GetHostDevice(Utf8Path(), device);
    const bool onHint = besideFolder || (!volume.IsNull() && (!exists || device == volume->device));
    if (!onHint) {
        volume = exists ? Volume_Win32::ForPath(path, device) : Volume_Win32::Find(VolumeInfo(path), true);
        checkedUpTo = 1;
    }
    // Host limits count bytes of the name as stored, not characters.
    size_t start = std::max<size_t>(checkedUpTo, 1);
    while (start < path.size()) {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos)
            end = path.size();
        if (platform::HostPathLength(std::u16string_view(path).substr(start, end - start)) >
            volume->maxComponentLength)
            refuse();
        start = end + 1;
    }
}

std::u16string FileSpec_Win32::GetOsPath() const
{
    return path;
}

std::u16string FileSpec_Win9X::GetOsPath() const
{
    return FileSpec_Win32::GetOsPath();
}

uint64_t FileSpec_Win32::HoldFacts() const
{
    uint64_t state = factsState.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & kFactsHeld) != 0) {
            std::this_thread::yield();
            state = factsState.load(std::memory_order_relaxed);
        } else if (factsState.compare_exchange_weak(state, state | kFactsHeld, std::memory_order_acquire,
                                                    std::memory_order_relaxed)) {
            return state;
        }
    }
}

void FileSpec_Win32::ReleaseFacts(uint64_t changes) const
{
    factsState.store(changes & ~kFactsHeld, std::memory_order_release);
}

bool FileSpec_Win32::Look(platform::HostAttributeData& data) const
{
    const uint64_t changes = HostChangeCount();
    const uint64_t kept = HoldFacts();
    const bool current = kept == changes;
    if (current)
        data = facts;
    ReleaseFacts(kept);
    if (current)
        return true;
    if (!HostApi().GetFileAttributesEx(GetOsPath(), data))
        return false;
    Remember(data, changes);
    return true;
}

void FileSpec_Win32::Remember(const platform::HostAttributeData& data, uint64_t changes) const
{
    HoldFacts();
    facts = data;
    ReleaseFacts(changes);
}

void FileSpec_Win32::Forget() const
{
    HoldFacts();
    ReleaseFacts(0);
}

bool FileSpec_Win32::DescribeEntry(platform::HostEntryStatus& status) const
{
    platform::HostAttributeData data;
    return Look(data) && platform::DescribeListedHostEntry(data, status);
}

uint32_t FileSpec_Win32::GetAttributesRaw() const
{
    platform::HostAttributeData data;
    if (!Look(data))
        ThrowError(platform::LastHostError());
    return data.attributes;
}

void FileSpec_Win32::FileSpec_CreateFile()
{
    const Change change(*this);
    const platform::OwnedHostFile file(HostApi().CreateFile(GetOsPath(), 0, 0, FileSystem_Win32::kCreateNew,
                                                FileSystem_Win32::kFileAttributeNormal));
    if (file.Get() == platform::kInvalidHostFile)
        ThrowError(platform::LastHostError());
}

void FileSpec_Win32::FileSpec_CreateFolder()
{
    const Change change(*this);
    if (!HostApi().CreateDirectory(GetOsPath()))
        ThrowError(platform::LastHostError());
}

void FileSpec_Win32::FileSpec_Delete()
{
    // A removal always looks afresh: what another process removed needs no removing.
    const Change change(*this);
    if (!FileSpec_Exists())
        return;
    bool unlocked = false;
    while (true) {
        const bool folder = FileSpec_IsFolder();
        const bool removed =
            folder ? HostApi().RemoveDirectory(GetOsPath()) : HostApi().DeleteFile(GetOsPath());
        if (removed)
            return;
        const uint32_t error = platform::LastHostError();
        Forget(); // a removal that failed may have changed what the entry is
        const uint32_t attributes = GetAttributesRaw();
        if ((attributes & platform::kHostAttributeReadOnly) == 0 || unlocked)
            ThrowError(error);
        if (!HostApi().SetFileAttributes(GetOsPath(), attributes & ~platform::kHostAttributeReadOnly))
            ThrowError(platform::LastHostError());
        unlocked = true;
    }
}

DateTime& FileSpec_Win32::GetTime(DateTime& time, TimeKind kind)
{
    platform::HostAttributeData data;
    if (!Look(data))
        ThrowError(platform::LastHostError());
    const uint64_t fileTime = kind == TimeKind::Creation ? data.creationTime
                              : kind == TimeKind::Access ? data.accessTime
                                                         : data.writeTime;
    time = FileTimeToDateTime(fileTime);
    return time;
}

void FileSpec_Win32::SetTime(const DateTime& time, TimeKind kind)
{
    const Change change(*this);
    const uint32_t flags =
        FileSpec_IsFolder() ? FileSystem_Win32::kFlagBackupSemantics | FileSystem_Win32::kFileAttributeNormal
                            : FileSystem_Win32::kFileAttributeNormal;
    const platform::OwnedHostFile file(
        HostApi().CreateFile(GetOsPath(), kGenericWrite, 0, FileSystem_Win32::kOpenExisting, flags));
    if (file.Get() == platform::kInvalidHostFile)
        ThrowError(platform::LastHostError());
    const uint64_t fileTime = DateTimeToFileTime(time);
    const bool ok = platform::SetHostFileTimes(file.Get(), kind == TimeKind::Creation ? &fileTime : nullptr,
                                               kind == TimeKind::Access ? &fileTime : nullptr,
                                               kind == TimeKind::Write ? &fileTime : nullptr);
    if (!ok)
        ThrowError(platform::LastHostError());
}

DateTime& FileSpec_Win32::FileSpec_GetAccessTime(DateTime& time)
{
    return GetTime(time, TimeKind::Access);
}

DateTime& FileSpec_Win32::FileSpec_GetCreateTime(DateTime& time)
{
    return GetTime(time, TimeKind::Creation);
}

DateTime& FileSpec_Win32::FileSpec_GetModifyTime(DateTime& time)
{
    return GetTime(time, TimeKind::Write);
}

void FileSpec_Win32::FileSpec_SetAccessTime(const DateTime& time)
{
    SetTime(time, TimeKind::Access);
}

void FileSpec_Win32::FileSpec_SetCreateTime(const DateTime& time)
{
    SetTime(time, TimeKind::Creation);
}

void FileSpec_Win32::FileSpec_SetModifyTime(const DateTime& time)
{
    SetTime(time, TimeKind::Write);
}

uint32_t FileSpec_Win32::FileSpec_GetAttributes()
{
    const uint32_t raw = GetAttributesRaw();
    uint32_t attributes = 0;
    if ((raw & platform::kHostAttributeArchive) != 0)
        attributes |= kAttributeArchive;
    if ((raw & platform::kHostAttributeHidden) != 0)
        attributes |= kAttributeHidden;
    if ((raw & platform::kHostAttributeReadOnly) != 0)
        attributes |= kAttributeReadOnly;
    if ((raw & platform::kHostAttributeSystem) != 0)
        attributes |= kAttributeSystem;
    return attributes;
}

void FileSpec_Win32::FileSpec_SetAttributes(uint32_t attributes)
{
    uint32_t raw = GetAttributesRaw();
    raw &= ~(platform::kHostAttributeArchive | platform::kHostAttributeHidden |
             platform::kHostAttributeReadOnly | platform::kHostAttributeSystem);
    if ((attributes & kAttributeArchive) != 0)
        raw |= platform::kHostAttributeArchive;
    if ((attributes & kAttributeHidden) != 0)
        raw |= platform::kHostAttributeHidden;
    if ((attributes & kAttributeReadOnly) != 0)
        raw |= platform::kHostAttributeReadOnly;
    if ((attributes & kAttributeSystem) != 0)
        raw |= platform::kHostAttributeSystem;
    const Change change(*this);
    if (!HostApi().SetFileAttributes(GetOsPath(), raw))
        ThrowError(platform::LastHostError());
}

std::string& FileSpec_Win32::FileSpec_GetBaseName(std::string& name)
{
    // Of the host's last component: FilePath would also end a component at a backslash.
    std::string own;
    name = FilePath::RemoveExtension(FileSpec_GetName(own));
    return name;
}

std::string& FileSpec_Win32::FileSpec_GetNormalizedPath(std::string& normalized)
{
    // The path is normal already but for case; FilePath::Normalize would also turn a backslash of
    // a name into a separator, and so make the file "a\\b" the same path as the folder a's b.
    normalized = volume->Volume_IsCaseSensitive() ? Utf8Path() : FilePath::ToLower(Utf8Path());
    return normalized;
}

std::string& FileSpec_Win32::FileSpec_GetExtension(std::string& extension)
{
    extension = FilePath::GetExtension(Utf8Path());
    return extension;
}

std::string& FileSpec_Win32::FileSpec_GetName(std::string& name)
{
    // The host bytes after the last '/', made of the last component's units alone.
    const size_t separator = path.rfind(u'/');
    name = platform::Utf16ToHostPath(separator == std::u16string::npos
                                         ? std::u16string_view(path)
                                         : std::u16string_view(path).substr(separator + 1));
    return name;
}

std::u16string& FileSpec_Win32::FileSpec_GetOsPath(std::u16string& osPath)
{
    osPath = GetOsPath();
    return osPath;
}

std::string& FileSpec_Win32::FileSpec_GetPath(std::string& utf8)
{
    utf8 = Utf8Path();
    return utf8;
}

uint64_t FileSpec_Win32::FileSpec_GetSize()
{
    // The size of the last look serves a plain file; a link is opened for its target's size, as is
    // anything the look cannot size.
    platform::HostAttributeData data;
    if (!Look(data))
        ThrowError(platform::LastHostError());
    if ((data.attributes & platform::kHostAttributeReparsePoint) == 0) {
        if ((data.attributes & platform::kHostAttributeDirectory) != 0)
            ThrowError(platform::Win32Error::AccessDenied);
        return data.size;
    }
    const platform::OwnedHostFile file(HostApi().CreateFile(GetOsPath(), 0, 0, FileSystem_Win32::kOpenExisting,
                                                FileSystem_Win32::kFileAttributeNormal));
    if (file.Get() == platform::kInvalidHostFile)
        ThrowError(platform::LastHostError());
    uint64_t size = 0;
    if (!HostApi().GetFileSize(file.Get(), size))
        ThrowError(platform::LastHostError());
    return size;
}

void FileSpec_Win32::FileSpec_SetSize(uint64_t size)
{
    const Change change(*this);
    const platform::OwnedHostFile file(HostApi().CreateFile(GetOsPath(), kGenericWrite, 0,
                                                FileSystem_Win32::kOpenExisting,
                                                FileSystem_Win32::kFileAttributeNormal));
    if (file.Get() == platform::kInvalidHostFile || !platform::SetHostFileSize(file.Get(), size))
        ThrowError(platform::LastHostError());
}

CountedPtr<Volume_IF>& FileSpec_Win32::FileSpec_GetVolume(CountedPtr<Volume_IF>& result)
{
    result = volume;
    return result;
}

bool FileSpec_Win32::FileSpec_IsAlias()
{
    // There are no shortcut files here, so a name says nothing (a folder or a file called x.lnk is
    // a folder or a file): only a symbolic link stands for another entry. A link to a folder is
    // that folder to whoever asks IsFolder, as a folder's reparse point was, and callers that walk
    // what they are named rely on it; such links are told apart by their attributes. Nothing is
    // opened; a path that names nothing is no alias.
    platform::HostAttributeData data;
    return Look(data) && (data.attributes & platform::kHostAttributeReparsePoint) != 0 &&
           (data.attributes & platform::kHostAttributeDirectory) == 0;
}

bool FileSpec_Win32::FileSpec_TestEntryFlag()
{
    return false;
}

bool FileSpec_Win32::FileSpec_IsSame(CountedPtr<FileSpec_IF> other)
{
    if (other.Get() == static_cast<FileSpec_IF*>(this))
        return true;
    if (other.IsNull())
        return false;
    CountedPtr<Volume_IF> otherVolume;
    other->FileSpec_GetVolume(otherVolume);
    if (otherVolume.Get() != static_cast<Volume_IF*>(volume.Get()))
        return false;
    std::string mine, theirs;
    return FileSpec_GetNormalizedPath(mine) == other->FileSpec_GetNormalizedPath(theirs);
}

bool FileSpec_Win32::FileSpec_IsFolder()
{
    return (GetAttributesRaw() & platform::kHostAttributeDirectory) != 0;
}

bool FileSpec_Win32::FileSpec_IsFile()
{
    return !FileSpec_IsFolder();
}

bool FileSpec_Win32::FileSpec_Exists()
{
    platform::HostAttributeData data;
    return Look(data);
}

bool FileSpec_Win32::FileSpec_IsRoot()
{
    return path == kRoot;
}

std::string FileSpec_Win32::ChildPath(const std::string& name)
{
    // A child is a name or a relative path inside this folder: one that names the folder itself or
    // climbs out of it through ".." is no child.
    if (name.empty() || name == "." || ClimbsOut(name))
        ThrowFileExceptionForWin32Error(BadPathname, name);
    const std::string base = Utf8Path();
    return FileSpec_IsRoot() ? base + name : base + "/" + name;
}

CountedPtr<FileSpec_IF>& FileSpec_Win32::FileSpec_GetChild(CountedPtr<FileSpec_IF>& child,
                                                           const std::string& name)
{
    child.Reset(new FileSpec_Win32(ChildPath(name), volume));
    return child;
}

CountedPtr<FileChannel_IF>& FileSpec_Win32::FileSpec_OpenFileChannel(CountedPtr<FileChannel_IF>& channel,
                                                                     uint32_t mode,
                                                                     CountedPtr<FileSpec_IF> self)
{
    CountedPtr<FileSpec_Win32> owner = self.DynamicCast<FileSpec_Win32>();
    if (owner.Get() != this)
        throw TovinException::TovinExceptionInternalError(".\\Private\\Windows\\FileSystem_FileSpec_Win32",
                                                          1);
    channel.Reset(new FileChannel_Win32(GetOsPath(), mode, owner));
    return channel;
}

CountedPtr<FileSpec_IF>& FileSpec_Win32::FileSpec_GetParent(CountedPtr<FileSpec_IF>& parent)
{
    if (FileSpec_IsRoot()) {
        parent.Release();
        return parent;
    }
    const std::string text = Utf8Path();
    const size_t slash = text.find_last_of('/');
    parent.Reset(new FileSpec_Win32(text.substr(0, slash + 1), volume));
    return parent;
}

void FileSpec_Win32::FileSpec_Rename(CountedPtr<FileSpec_IF> target)
{
    std::string targetPath;
    target->FileSpec_GetPath(targetPath);
    const Change change(*this);
    if (!HostApi().MoveFile(GetOsPath(), platform::HostPathToUtf16(targetPath)))
        ThrowError(platform::LastHostError());
}

CountedPtr<FileSpec_IF>& FileSpec_Win32::FileSpec_GetRoot(CountedPtr<FileSpec_IF>& result)
{
    // The root of every host path is "/", which may lie on another volume than this spec.
    result.Reset(ClassFactory_IF::CreateFileSpec(WideToUtf8(kRoot), CountedPtr<Volume_IF>()));
    return result;
}

// There are no shortcut files on this host: a shortcut stands for itself.
CountedPtr<FileSpec_IF>& FileSpec_Win32::AliasSpec_Resolve(CountedPtr<FileSpec_IF>& target)
{
    target.Reset(ClassFactory_IF::CreateFileSpec(Utf8Path(), CountedPtr<Volume_IF>()));
    return target;
}

} // namespace FileSystem
