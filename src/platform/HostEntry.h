// What a host path names, told from the entry itself (a link is never followed) or from a descriptor
// already open. The host-folder add and the video planners' source checks ask this before anything
// is opened, and ask again on the open descriptor, so that an entry replaced between the two looks
// is still caught.
#pragma once

#include "platform/HostFiles.h"

#include <cstdint>
#include <string>

namespace platform {

enum class HostEntryKind : uint8_t {
    Missing,         // nothing there, or the path cannot be looked at (error says why)
    RegularFile,
    Folder,
    Link,            // a symbolic link, whatever it names
    Fifo,
    Socket,
    CharacterDevice,
    BlockDevice,
};

// Device and inode: two names of one file have the same identity. All zero means none.
struct HostEntryIdentity
{
    uint64_t device = 0;
    uint64_t inode = 0;

    bool IsNone() const { return device == 0 && inode == 0; }
    bool operator==(const HostEntryIdentity& other) const = default;
};

struct HostEntryStatus
{
    HostEntryKind kind = HostEntryKind::Missing;
    HostEntryIdentity identity;
    uint64_t size = 0; // of a regular file; 0 otherwise
    int error = 0;     // the errno value when kind is Missing
    // For a regular file described from a listing that checked readability, that check's answer
    // (HostAttributeData::readCheck); kHostReadNotChecked for any other look.
    uint16_t readCheck = kHostReadNotChecked;
};

// lstat: a link is described as a link.
HostEntryStatus DescribeHostEntry(const std::string& path);
// What a listing or an earlier look already read of an entry (HostAttributeData), told as lstat
// would tell it; false when those facts do not say what the entry is.
bool DescribeListedHostEntry(const HostAttributeData& data, HostEntryStatus& status);
// fstat on an open descriptor.
HostEntryStatus DescribeOpenHostFile(HostFile file);

// Opens an existing entry for reading so that the open cannot wait (O_NONBLOCK, cleared once the
// descriptor is open): a FIFO without a writer or a device is never waited on. The descriptor, or
// kInvalidHostFile with the errno value in `error`. Only what the caller has looked at and found to
// be a regular file (or a folder, with `folder`) is to be opened so; the caller checks the
// descriptor again.
// `toRead` false: the descriptor is only looked at and closed, and stays non-blocking.
HostFile OpenHostEntryToRead(const std::string& path, bool folder, int& error, bool toRead = true);

// Whether this process may open the entry to read, by its permissions for the effective user and
// groups (faccessat with AT_EACCESS): nothing is opened, so nothing can wait. 0 or the errno value.
int CheckHostEntryReadable(const std::string& path);

// Whether a look that failed with the errno value failed because nothing is there any more (the
// entry, or a folder on its path, removed or replaced by a file), not because it may not be read.
bool IsVanishedHostEntryError(int error);

// FIFOs, sockets and devices: never opened by the library.
bool IsSpecialHostEntry(HostEntryKind kind);
// "regular file", "folder", "symbolic link", "FIFO", "socket", "character device", "block device",
// "missing entry". The reason of an error is ErrnoText (platform/SystemError.h).
const char* HostEntryKindText(HostEntryKind kind);

} // namespace platform
