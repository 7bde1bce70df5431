// Host files, folders and volumes over POSIX calls, in the shapes the host file-system layer was
// written for: failing calls return false (or an invalid handle) and leave a Win32-style error code
// for LastHostError, so the layer maps one family of codes whatever the host. Paths are UTF-8.
#pragma once

#include "platform/SystemError.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// Host paths in UTF-16. A POSIX name is bytes, not text: the bytes of valid UTF-8 become their
// characters, and each other byte b is kept as the unpaired surrogate U+DC00 + b (which no valid
// text holds), so that the path converts back to exactly its bytes and the file it names is
// opened by them.
std::u16string HostPathToUtf16(std::string_view bytes);
std::string Utf16ToHostPath(std::u16string_view path);
// Utf16ToHostPath(path).size(), without making the bytes.
size_t HostPathLength(std::u16string_view path);
// A host name as text for a volume or a message: each byte that is no part of valid UTF-8 becomes
// U+FFFD. The name itself when it is valid UTF-8.
std::string HostNameToText(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// The code the last failing host call of this thread left.
uint32_t LastHostError();
void SetLastHostError(uint32_t code);
// The Win32-style code for a C run-time errno value.
uint32_t HostErrorFromErrno(int errnoValue);

// Open files. A handle is a file descriptor; kInvalidHostFile means none.
using HostFile = int;
inline constexpr HostFile kInvalidHostFile = -1;

inline constexpr uint32_t kHostAccessRead = 0x80000000;
inline constexpr uint32_t kHostAccessWrite = 0x40000000;
inline constexpr uint32_t kHostShareRead = 0x1;
inline constexpr uint32_t kHostShareWrite = 0x2;

enum class HostDisposition : uint8_t {
    CreateNew,    // fails when the file exists
    OpenExisting, // fails when it does not
    OpenAlways,   // creates it when missing
};

// Folders open only with `folderAllowed`; otherwise opening one fails with kAccessDenied. Sharing is
// enforced between the library's own opens with advisory locks: a handle that lets nobody write
// takes a shared lock when it only reads, an exclusive lock when it writes.
HostFile OpenHostFile(const std::string& path, uint32_t access, uint32_t share, HostDisposition disposition,
                      bool folderAllowed);
// The shared lock OpenHostFile takes for a handle that only reads and lets nobody write, for a
// descriptor opened another way (OpenHostEntryToRead); false (a sharing violation) when the
// library holds the file open to write.
bool LockHostFileToRead(HostFile file);
bool CloseHostFile(HostFile file);
// Positioned transfers; `done` is what one call moved (0 at the end of the file for a read).
bool ReadHostFileAt(HostFile file, void* buffer, uint64_t count, uint64_t offset, uint64_t& done);
bool WriteHostFileAt(HostFile file, const void* buffer, uint64_t count, uint64_t offset, uint64_t& done);
bool GetHostFileSize(HostFile file, uint64_t& size);
bool SetHostFileSize(HostFile file, uint64_t size);
bool SyncHostFile(HostFile file);
// Moves the descriptor's own position (for a hand-over to a C stream).
bool SeekHostFile(HostFile file, int64_t distance, int origin, uint64_t& position);
// Times as counts of 100 ns since 1601-01-01 UTC; a null pointer leaves that time alone. The
// creation time cannot be set on POSIX hosts and is ignored.
bool SetHostFileTimes(HostFile file, const uint64_t* creation, const uint64_t* access, const uint64_t* write);
// A C stream that owns the descriptor from now on, at the given position; null on failure (errno).
std::FILE* HostFileToStream(HostFile file, const char* mode, uint64_t position);

// Win32-style attribute bits.
inline constexpr uint32_t kHostAttributeReadOnly = 0x1;
inline constexpr uint32_t kHostAttributeHidden = 0x2;
inline constexpr uint32_t kHostAttributeSystem = 0x4;
inline constexpr uint32_t kHostAttributeDirectory = 0x10;
inline constexpr uint32_t kHostAttributeArchive = 0x20;
inline constexpr uint32_t kHostAttributeNormal = 0x80;
// A symbolic link: the entry itself is described, never its target (which only adds
// kHostAttributeDirectory when it is a folder).
inline constexpr uint32_t kHostAttributeReparsePoint = 0x400;

// HostAttributeData::readCheck of a look that made no read check.
inline constexpr uint16_t kHostReadNotChecked = 0xFFFF;

struct HostAttributeData
{
    uint32_t attributes = 0;
    // What the look saw of the entry itself, so that it need not be looked at again to be told
    // apart (platform/HostEntry.h DescribeListedHostEntry): the file-type bits of its mode (0: not
    // known), its device and inode. (The type sits beside the attributes, where it costs nothing.)
    uint16_t type = 0;
    // A listing that checks readability (OpenHostFolderSearch) asks, for each regular file, whether
    // this process may read it, by the listed folder's descriptor and the bare name: 0, or the
    // errno value of the refusal (CheckHostEntryReadable's answer); kHostReadNotChecked otherwise.
    uint16_t readCheck = kHostReadNotChecked;
    uint64_t creationTime = 0; // 100 ns since 1601-01-01 UTC
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
    uint64_t size = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

bool GetHostAttributes(const std::string& path, HostAttributeData& data);
// Only the read-only bit has a POSIX meaning (the write permissions); the others are accepted.
bool SetHostAttributes(const std::string& path, uint32_t attributes);

bool CreateHostFolder(const std::string& path);
bool DeleteHostFile(const std::string& path);
// A symbolic link to a folder is removed as the link, never followed.
bool RemoveHostFolder(const std::string& path);
// Fails with kAlreadyExists when the new path exists.
bool MoveHostEntry(const std::string& from, const std::string& to);
bool CopyHostFile(const std::string& from, const std::string& to, bool failIfExists);
bool SetHostCurrentFolder(const std::string& path);

// Folder listing; the entries "." and ".." are given like any other.
struct HostFindData
{
    HostAttributeData data;
    std::string name;
};
using HostFolderSearch = void*;
// Null on failure. With `checkReadable`, each regular file listed also gets its readCheck, asked
// where the listing has the folder open already, so that no path is walked again for it.
HostFolderSearch OpenHostFolderSearch(const std::string& folder, HostFindData& first,
                                      bool checkReadable = false);
// False at the end (code kNoMoreFiles) or on failure.
bool NextHostFolderEntry(HostFolderSearch search, HostFindData& next);
void CloseHostFolderSearch(HostFolderSearch search);

// Facts of the mounted file system that holds a path (its nearest existing ancestor for a path that
// does not exist yet).
struct HostVolumeFacts
{
    std::string mountRoot; // the mount point, ending in '/'
    uint64_t device = 0;   // the device number of the file system
    uint32_t flags = 0;    // statvfs flags
    uint32_t maxComponentLength = 0;
    std::string fileSystemName; // "FAT32", "exFAT", "NTFS", "CDFS", "UDF", "ext", "tmpfs", ...
    std::string label;          // empty where the host keeps none
    bool remote = false;
    bool removable = false; // a removable block device (sysfs)
    bool optical = false;   // an optical-disc file system
};
bool QueryHostVolume(const std::string& path, HostVolumeFacts& facts);
// The device number of the file system an existing entry lies on (a link's own, not its
// target's); false when it does not exist.
bool GetHostDevice(const std::string& path, uint64_t& device);
bool GetHostDiskSpace(const std::string& path, uint64_t* availableToCaller, uint64_t* total,
                      uint64_t* totalFree);

} // namespace platform
