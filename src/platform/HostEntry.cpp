/*
 * Turns lstat, fstat or already gathered listing facts into one form of status through FromStat,
 * so that looks made before and after an open can be compared by kind and identity. Failed looks
 * pass through Missing, which keeps errno. Opening an entry and checking its permissions are
 * separate calls that retry on EINTR, and no state is kept between calls.
 */
#include "platform/HostEntry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

HostEntryStatus FromStat(const struct stat& info)
{
    HostEntryStatus status;
    status.identity.device = static_cast<uint64_t>(info.st_dev);
    status.identity.inode = static_cast<uint64_t>(info.st_ino);
    if (S_ISREG(info.st_mode)) {
        status.kind = HostEntryKind::RegularFile;
        status.size = static_cast<uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode)) {
        status.kind = HostEntryKind::Folder;
    } else if (S_ISLNK(info.st_mode)) {
        status.kind = HostEntryKind::Link;
    } else if (S_ISFIFO(info.st_mode)) {
        status.kind = HostEntryKind::Fifo;
    } else if (S_ISSOCK(info.st_mode)) {
        status.kind = HostEntryKind::Socket;
    } else if (S_ISCHR(info.st_mode)) {
        status.kind = HostEntryKind::CharacterDevice;
    } else {
        // Whatever matched none of the tests above ends here, so a further kind needs its own
        // branch before this one.
        status.kind = HostEntryKind::BlockDevice;
    }
    return status;
}

HostEntryStatus Missing(int error)
{
    HostEntryStatus status;
    status.error = error;
    return status;
}

} // namespace

HostEntryStatus DescribeHostEntry(const std::string& path)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0)
        return Missing(errno);
    return FromStat(info);
}

bool DescribeListedHostEntry(const HostAttributeData& data, HostEntryStatus& status)
{
    // ReadEntry in HostFiles.cpp sets attributes to 0 for an entry that vanished after it was
    // listed. A type of 0 would fall through the tests of FromStat and come out as a block device.
    // The status is left untouched in both cases.
    if (data.type == 0 || data.attributes == 0)
        return false;
    struct stat info
    {
    };
    info.st_mode = static_cast<mode_t>(data.type);
    info.st_dev = static_cast<dev_t>(data.device);
    info.st_ino = static_cast<ino_t>(data.inode);
    info.st_size = static_cast<off_t>(data.size);
    status = FromStat(info);
    if (status.kind == HostEntryKind::RegularFile)
        status.readCheck = data.readCheck;
    return true;
}

HostEntryStatus DescribeOpenHostFile(HostFile file)
{
    struct stat info
    {
    };
    if (fstat(file, &info) != 0)
        return Missing(errno);
    return FromStat(info);
}

HostFile OpenHostEntryToRead(const std::string& path, bool folder, int& error, bool toRead)
{
    error = 0;
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_DIRECTORY makes the open
    // fail with ENOTDIR when the entry is no longer a folder.
    const int flags = O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NONBLOCK | O_NOCTTY | (folder ? O_DIRECTORY : 0);
    int fd = -1;
    do {
        fd = open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return kInvalidHostFile;
    }
    if (!toRead)
        return fd;
    // The status flags are those of the open itself: only O_NONBLOCK is taken off, with no look.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int CheckHostEntryReadable(const std::string& path)
{
    int result = 0;
    do {
        // AT_EACCESS matters when the real and effective user differ: without it the answer would
        // follow the real user, while an open follows the effective one.
        result = faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

bool IsSpecialHostEntry(HostEntryKind kind)
{
    return kind == HostEntryKind::Fifo || kind == HostEntryKind::Socket || kind == HostEntryKind::CharacterDevice ||
           kind == HostEntryKind::BlockDevice;
}

const char* HostEntryKindText(HostEntryKind kind)
{
    switch (kind) {
    case HostEntryKind::RegularFile:
        return "regular file";
    case HostEntryKind::Folder:
        return "folder";
    case HostEntryKind::Link:
        return "symbolic link";
    case HostEntryKind::Fifo:
        return "FIFO";
    case HostEntryKind::Socket:
        return "socket";
    case HostEntryKind::CharacterDevice:
        return "character device";
    case HostEntryKind::BlockDevice:
        return "block device";
    // Missing shares the final return with a value outside the enumeration.
    case HostEntryKind::Missing:
        break;
    }
    return "missing entry";
}

bool IsVanishedHostEntryError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

} // namespace platform
