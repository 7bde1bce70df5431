// Listing one host folder and simple tests on host paths (UTF-8 POSIX paths).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct FolderEntry
{
    std::string name;
    bool isFolder = false; // the entry, or what a link in it points to, is a folder
};

// Every entry of the folder, "." and ".." included, sorted by name. 0 or the errno value.
int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// The path made absolute against the current folder, without resolving links. Empty on failure.
std::string AbsolutePath(const std::string& path);

// Removes a file (not a folder). 0 or the errno value.
int RemoveFile(const std::string& path);

struct PathAccess
{
    bool exists = false;
    bool readable = false;
    bool writable = false;
};

// A path without any write permission bit counts as read-only.
PathAccess TestPathAccess(const std::string& path);

} // namespace platform
