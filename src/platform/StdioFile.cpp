/*
 * Opens a path as a stdio stream under an flock lock derived from a share mode. The mode string
 * becomes open flags; the descriptor is then opened, tested for being a regular file if asked,
 * locked, truncated and wrapped in a stream. Truncating after the lock keeps a refused open from
 * emptying a file in use. Failures return null with errno set.
 */
#include "platform/StdioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Looks only at the first letter and for a '+' anywhere, so "r+b" and "rb+" both give O_RDWR.
bool FlagsForMode(const char* mode, int& flags)
{
    const bool update = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        return true;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        return true;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        return true;
    default:
        return false;
    }
}

// The lock that stands for the share mode; 0 for none.
int LockFor(int flags, uint32_t share)
{
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    const bool deniesWriters = share == kShareDenyReadWrite || share == kShareDenyWrite;
    if (writes)
        return deniesWriters ? LOCK_EX : LOCK_SH;
    return deniesWriters ? LOCK_SH : 0;
}

// close may change errno, so the value that explains the failure is kept across it.
std::FILE* Fail(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
}

} // namespace

std::FILE* OpenSharedFile(const std::string& path, const char* mode, uint32_t share, bool refuseLinks)
{
    int flags = 0;
    if (mode == nullptr || !FlagsForMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // Truncation waits for the lock (and for the regular-file test). O_NONBLOCK keeps the open
    // itself from waiting on a FIFO; it is cleared once the file is known to be a regular file.
    const bool truncate = (flags & O_TRUNC) != 0;
    int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC;
    if (refuseLinks)
        openFlags |= O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(path.c_str(), openFlags, 0666);
    if (fd < 0)
        return nullptr;
    if (refuseLinks) {
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0)
            return Fail(fd);
        if (!S_ISREG(info.st_mode)) {
            errno = EINVAL;
            return Fail(fd);
        }
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            return Fail(fd);
    }
    // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder.
    if (const int lock = LockFor(flags, share); lock != 0 && ::flock(fd, lock | LOCK_NB) != 0)
        return Fail(fd);
    if (truncate && ::ftruncate(fd, 0) != 0)
        return Fail(fd);
    // fdopen does not truncate, even for "w". On success the stream owns fd; on failure it must
    // still be closed here.
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr)
        return Fail(fd);
    return stream;
}

std::FILE* OpenRegularFileNoFollow(const std::string& path, const char* mode)
{
    return OpenSharedFile(path, mode, kShareDenyNone, true);
}

} // namespace platform
