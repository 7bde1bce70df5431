#include "platform/HostLinks.h"

#include "platform/HostFiles.h"

#include <cerrno>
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
    if (static_cast<uint64_t>(length) >= limit) {
        tooLong = true;
        return true;
    }
    target.assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

} // namespace platform
