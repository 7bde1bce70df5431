#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept : descriptor(other.descriptor)
{
    other.descriptor = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        Release();
        descriptor = other.descriptor;
        other.descriptor = -1;
    }
    return *this;
}

FileLockResult FileLock::Take(const std::string& path, FileLockKind kind)
{
    Release();
    // Only a regular file is locked: a FIFO or a device is never opened. An exclusive lock needs
    // the file open for writing, as a writer of it has it.
    struct stat before = {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return FileLockResult::Failed;
    const bool exclusive = kind == FileLockKind::Exclusive;
    const int opened = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened < 0)
        return FileLockResult::Failed;
    struct stat after = {};
    if (::fstat(opened, &after) != 0 || !S_ISREG(after.st_mode)) {
        ::close(opened);
        return FileLockResult::Failed;
    }
    // A record lock of the open file description over the whole file: it belongs to this open,
    // not to the process, so a second open in this process is refused as another process would
    // be. It is apart from the share-mode locks the host files take (flock), which it never meets.
    struct flock request = {};
    request.l_type = exclusive ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = 0;
    request.l_len = 0;
    if (::fcntl(opened, F_OFD_SETLK, &request) != 0) {
        const int error = errno;
        ::close(opened);
        return error == EAGAIN || error == EACCES ? FileLockResult::InUse : FileLockResult::Failed;
    }
    descriptor = opened;
    return FileLockResult::Taken;
}

void FileLock::Release() noexcept
{
    if (descriptor < 0)
        return;
    // Closing the open that holds the lock releases it.
    ::close(descriptor);
    descriptor = -1;
}

} // namespace platform
