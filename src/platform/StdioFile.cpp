#include "platform/StdioFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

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

} // namespace

std::FILE* OpenRegularFileNoFollow(const std::string& path, const char* mode)
{
    int flags = 0;
    if (mode == nullptr || !FlagsForMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; it is cleared once the file is
    // known to be a regular file. Truncation waits until then, too.
    const bool truncate = (flags & O_TRUNC) != 0;
    int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info
    {
    };
    const bool statFailed = ::fstat(fd, &info) != 0;
    if (statFailed || !S_ISREG(info.st_mode)) {
        int saved = statFailed ? errno : EINVAL;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (truncate && ::ftruncate(fd, 0) != 0)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

} // namespace platform
