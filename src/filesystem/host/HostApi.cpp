/*
 * Holds the change counter and the table pointer that the host layer shares, and the default table
 * of host calls. Each call that takes a path turns its UTF-16 form back into host bytes and hands
 * it to a platform function; names and folders that come back are turned into UTF-16 again, so
 * they can be passed in as they are. Callers reach the table through HostApi(), which raises while
 * none is installed. The table keeps no state between calls, and only GetFullPathName does real
 * work of its own, on text.
 */
#include "filesystem/host/HostApi.h"

#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "platform/Paths.h"

#include <atomic>
#include <vector>

namespace FileSystem {
namespace {

// Starts at 1 because a FileSpec's factsState of 0 means that no facts are kept, so 0 must not be
// a real count.
std::atomic<uint64_t> g_hostChanges{1};

} // namespace

FileSystem_Win32::API* ActiveAPI = nullptr;

uint64_t HostChangeCount()
{
    // Take the count before looking at an entry, as the folder iterator does: a change counted
    // during the look then leaves the kept count behind, and the facts are read afresh. The
    // acquire pairs with the release in NoteHostChange.
    return g_hostChanges.load(std::memory_order_acquire);
}

void NoteHostChange()
{
    g_hostChanges.fetch_add(1, std::memory_order_acq_rel);
}

FileSystem_Win32::API& HostApi()
{
    if (ActiveAPI == nullptr)
        throw TovinException::TovinExceptionInternalError("Private\\Windows\\FileSystem_API", 1);
    return *ActiveAPI;
}

} // namespace FileSystem

namespace FileSystem_Win32 {
namespace {

std::string Narrow(const std::u16string& path)
{
    return platform::Utf16ToHostPath(path);
}

platform::HostDisposition ToDisposition(uint32_t disposition)
{
    switch (disposition) {
    case kCreateNew:
        return platform::HostDisposition::CreateNew;
    case kOpenAlways:
        return platform::HostDisposition::OpenAlways;
    default:
        // Any other value, kOpenExisting included, opens only what exists, so an unknown
        // disposition creates nothing.
        return platform::HostDisposition::OpenExisting;
    }
}

void ToFindData(const platform::HostFindData& entry, FindData& data)
{
    data.data = entry.data;
    data.name = platform::HostPathToUtf16(entry.name);
}

// The folder a "folder/*.*" pattern lists.
std::string PatternFolder(std::string pattern)
{
    static const std::string kAll = "*.*";
    if (pattern.size() >= kAll.size() &&
        pattern.compare(pattern.size() - kAll.size(), kAll.size(), kAll) == 0)
        pattern.erase(pattern.size() - kAll.size());
    if (pattern.size() > 1 && pattern.back() == '/')
        pattern.pop_back();
    return pattern.empty() ? std::string("/") : pattern;
}

bool FromPlatformFolder(const std::string& folder, int error, std::u16string& out)
{
    // An empty folder is the platform's sign of failure. Its errno value becomes the last host
    // error, and `out` stays as it was.
    if (folder.empty()) {
        platform::SetLastHostError(platform::HostErrorFromErrno(error));
        return false;
    }
    out = platform::HostPathToUtf16(folder);
    return true;
}

} // namespace

bool API::CopyFileEx(const std::u16string& from, const std::u16string& to, bool failIfExists)
{
    return platform::CopyHostFile(Narrow(from), Narrow(to), failIfExists);
}

bool API::CreateDirectory(const std::u16string& path)
{
    return platform::CreateHostFolder(Narrow(path));
}

platform::HostFile API::CreateFile(const std::u16string& path, uint32_t access, uint32_t share,
                                   uint32_t disposition, uint32_t flagsAndAttributes)
{
    // Of flagsAndAttributes only the backup flag has an effect; other bits, such as
    // kFileAttributeNormal, are dropped.
    return platform::OpenHostFile(Narrow(path), access, share, ToDisposition(disposition),
                                  (flagsAndAttributes & kFlagBackupSemantics) != 0);
}

bool API::DeleteFile(const std::u16string& path)
{
    return platform::DeleteHostFile(Narrow(path));
}

platform::HostFolderSearch API::FindFirstFile(const std::u16string& pattern, FindData& data)
{
    return FindFirstFileEx(pattern, data, false);
}

platform::HostFolderSearch API::FindFirstFileEx(const std::u16string& pattern, FindData& data,
                                                bool checkReadable)
{
    platform::HostFindData entry;
    platform::HostFolderSearch search =
        platform::OpenHostFolderSearch(PatternFolder(Narrow(pattern)), entry, checkReadable);
    // On failure `data` is left untouched. On success the caller owns the search and must close it
    // with CloseHostFolderSearch.
    if (search != nullptr)
        ToFindData(entry, data);
    return search;
}

bool API::FindNextFile(platform::HostFolderSearch search, FindData& data)
{
    platform::HostFindData entry;
    // A false result closes nothing: the caller still has to close the search, as the iterator's
    // Finish does.
    if (!platform::NextHostFolderEntry(search, entry))
        return false;
    ToFindData(entry, data);
    return true;
}

bool API::GetCurrentDirectory(std::u16string& folder)
{
    int error = 0;
    const std::string current = platform::CurrentFolder(&error);
    return FromPlatformFolder(current, error, folder);
}

bool API::GetDiskFreeSpaceEx(const std::u16string& root, uint64_t* availableToCaller, uint64_t* total,
                             uint64_t* totalFree)
{
    return platform::GetHostDiskSpace(Narrow(root), availableToCaller, total, totalFree);
}

uint32_t API::GetDriveType(const std::u16string& root)
{
    platform::HostVolumeFacts facts;
    if (!platform::QueryHostVolume(Narrow(root), facts))
        return 1; // no root directory
    // The order decides when several facts hold: a remote optical volume counts as remote, and an
    // optical one that is also removable as a CD-ROM.
    if (facts.remote)
        return kDriveRemote;
    if (facts.optical)
        return kDriveCdrom;
    return facts.removable ? kDriveRemovable : kDriveFixed;
}

bool API::GetFileAttributesEx(const std::u16string& path, platform::HostAttributeData& data)
{
    return platform::GetHostAttributes(Narrow(path), data);
}

bool API::GetFileSize(platform::HostFile file, uint64_t& size)
{
    return platform::GetHostFileSize(file, size);
}

bool API::GetFullPathName(const std::u16string& path, std::u16string& fullPath)
{
    // With the current folder "/a/b", the path "../c/./d/" becomes "/a/b/../c/./d/", leaves the
    // parts a, c and d, and comes out as "/a/c/d/". Links are not followed, so ".." drops the name
    // before it, wherever that name leads.
    std::u16string absolute = path;
    if (absolute.empty() || absolute.front() != u'/') {
        std::u16string current;
        if (!GetCurrentDirectory(current))
            return false;
        if (current.empty() || current.back() != u'/')
            current += u'/';
        absolute = current + absolute;
    }
    // A trailing '/' survives, though "/a/../" still gives just "/", as no part is left to put it
    // after.
    const bool trailing = absolute.size() > 1 && absolute.back() == u'/';
    std::vector<std::u16string> parts;
    size_t start = 1;
    // `start` may equal the size, for "/" or after a trailing '/'. substr then yields an empty
    // part, which is skipped like those between doubled separators.
    while (start <= absolute.size()) {
        size_t end = absolute.find(u'/', start);
        if (end == std::u16string::npos)
            end = absolute.size();
        const std::u16string part = absolute.substr(start, end - start);
        if (part == u"..") {
            // ".." at the root has nothing to drop and is ignored: "/../x" gives "/x".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::u16string joined(1, u'/');
    for (size_t i = 0; i < parts.size(); ++i) {
        joined += parts[i];
        if (i + 1 < parts.size() || trailing)
            joined += u'/';
    }
    // Written only at the end from a separate string, so `path` and `fullPath` may be the same
    // object, and a failed call leaves the output unchanged.
    fullPath = std::move(joined);
    return true;
}

bool API::GetTempPath(std::u16string& folder)
{
    int error = 0;
    const std::string temporary = platform::UserTemporaryFolder(&error);
    return FromPlatformFolder(temporary, error, folder);
}

bool API::GetVolumeInformation(const std::u16string& root, platform::HostVolumeFacts& facts)
{
    return platform::QueryHostVolume(Narrow(root), facts);
}

bool API::MoveFile(const std::u16string& from, const std::u16string& to)
{
    return platform::MoveHostEntry(Narrow(from), Narrow(to));
}

bool API::RemoveDirectory(const std::u16string& path)
{
    return platform::RemoveHostFolder(Narrow(path));
}

bool API::SetCurrentDirectory(const std::u16string& path)
{
    return platform::SetHostCurrentFolder(Narrow(path));
}

bool API::SetFileAttributes(const std::u16string& path, uint32_t attributes)
{
    return platform::SetHostAttributes(Narrow(path), attributes);
}

bool API::SetFilePointer64(platform::HostFile file, int64_t distance, uint64_t& newPosition, uint32_t method)
{
    return platform::SeekHostFile(file, distance, static_cast<int>(method), newPosition);
}

} // namespace FileSystem_Win32
