// The target of a symbolic link on the host, as the link records it (not resolved).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// False with the host error (LastHostError) when the link cannot be read. A target of `limit`
// bytes or more is not cut: it is reported with `tooLong` set and an empty target.
bool ReadHostLinkTarget(const std::string& path, uint64_t limit, std::string& target, bool& tooLong);

// What a path names once every link on the way is followed: an absolute path without links, "."
// or "..", and whether it is a folder or a regular file. False (with the host error) when nothing
// is there: a dangling link, or a chain of links that loops.
struct HostResolvedPath
{
    std::string path;
    bool folder = false;
    bool regularFile = false;
};
bool ResolveHostPath(const std::string& path, HostResolvedPath& resolved);

// Whether `path` is a symbolic link whose chain of links ends at nothing (ENOENT), so that an
// open that creates would make the file it names. A link that names a file the system reaches
// but cannot name by a path (a descriptor's link under /proc) is not dangling.
bool IsDanglingHostLink(const std::string& path);

// Makes `path` a symbolic link holding `target` as it is given (it need not name anything). False
// with the host error when the path exists or cannot be made.
bool CreateHostLink(const std::string& target, const std::string& path);

} // namespace platform
