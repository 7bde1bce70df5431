/*
 * Reads, resolves, tests and makes symbolic links over the plain POSIX calls. Functions that
 * report an error turn errno into the code LastHostError gives, straight after the failing call,
 * before another call can change errno.
 */
#include "platform/HostLinks.h"

#include "platform/HostFiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

bool ReadHostLinkTarget(const std::string& path, uint64_t limit, std::string& target, bool& tooLong)
{
    target.clear();
    tooLong = false;
    // One byte more than the limit tells a target of exactly `limit` bytes from a longer one.
    std::vector<char> buffer(static_cast<size_t>(limit) + 1);
    const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) {
        SetLastHostError(HostErrorFromErrno(errno));
        return false;
    }
    // A full buffer may hold a cut target, so its bytes are not handed out. With a limit of 10, a
    // target of 9 bytes is returned and one of 10 is reported as too long.
    if (static_cast<uint64_t>(length) >= limit) {
        tooLong = true;
        return true;
    }
    target.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

bool ResolveHostPath(const std::string& path, HostResolvedPath& resolved)
{
    resolved = HostResolvedPath();
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        SetLastHostError(HostErrorFromErrno(errno));
        return false;
    }
    struct stat info
    {
    };
    // The resolved path is looked at again for its type; this can still fail if the entry went
    // away after realpath.
    if (stat(buffer, &info) != 0) {
        SetLastHostError(HostErrorFromErrno(errno));
        return false;
    }
    resolved.path = buffer;
    resolved.folder = S_ISDIR(info.st_mode);
    resolved.regularFile = S_ISREG(info.st_mode);
    return true;
}

bool IsDanglingHostLink(const std::string& path)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
        return false;
    // A loop of links fails with ELOOP instead, so it does not count as dangling.
    return stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool CreateHostLink(const std::string& target, const std::string& path)
{
    if (symlink(target.c_str(), path.c_str()) != 0) {
        SetLastHostError(HostErrorFromErrno(errno));
        return false;
    }
    return true;
}

} // namespace platform
