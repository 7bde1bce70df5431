/*
 * Reads folders and tests or removes paths through direct POSIX calls, with no state kept between
 * calls. Listing and removing hand back an errno value, the access test hands back flags, and
 * making a path absolute signals failure with an empty string.
 */
#include "platform/FolderListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"

namespace platform {

int ListFolder(const std::string& folder, std::vector<FolderEntry>& entries)
{
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return errno;
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + '/';
    errno = 0;
    while (dirent* entry = readdir(dir)) {
        FolderEntry item;
        item.name = entry->d_name;
        struct stat info;
        item.isFolder = stat((prefix + item.name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back(std::move(item));
        // readdir tells its end from a failure only through errno, and the stat above may have set
        // it, as for a dangling link, so it is cleared before the next read.
        errno = 0;
    }
    // Entries read before a failure stay in the list. The value is saved because closedir may
    // change errno.
    const int error = errno;
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return error;
}

std::string AbsolutePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/')
        return path;
    std::string current = CurrentFolder();
    if (current.empty())
        return {};
    if (current.back() != '/')
        current += '/';
    // The slash added above is taken off again: /home/a/ gives /home/a, while the root stays a
    // single slash.
    if (path == "." || path.empty())
        return current.size() > 1 ? current.substr(0, current.size() - 1) : current;
    if (path.rfind("./", 0) == 0)
        return current + path.substr(2);
    return current + path;
}

int RemoveFile(const std::string& path)
{
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

PathAccess TestPathAccess(const std::string& path)
{
    PathAccess access;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return access;
    access.exists = true;
    access.readable = ::access(path.c_str(), R_OK) == 0;
    // A file without any write permission is read-only for everyone, the superuser included,
    // as a read-only attribute would be.
    access.writable =
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
    return access;
}

} // namespace platform
