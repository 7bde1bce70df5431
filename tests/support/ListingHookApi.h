// A host call table that passes every call to the host's and tells the test of each folder listing
// as it starts and of each entry the moment the listing has read it, so that the test can change
// the folder right then, as another process may (remove an entry, take its permissions away).
#pragma once

#include "filesystem/host/HostApi.h"
#include "platform/HostFiles.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace support {

class ListingHookApi : public FileSystem_Win32::API
{
public:
    platform::HostFolderSearch FindFirstFileEx(const std::u16string& pattern, FileSystem_Win32::FindData& data,
                                               bool checkReadable) override
    {
        platform::HostFolderSearch search = API::FindFirstFileEx(pattern, data, checkReadable);
        if (search != nullptr) {
            listing = std::filesystem::path(platform::Utf16ToHostPath(pattern)).parent_path();
            Started(listing, data);
        }
        return search;
    }
    bool FindNextFile(platform::HostFolderSearch search, FileSystem_Win32::FindData& data) override
    {
        const bool more = API::FindNextFile(search, data);
        if (more)
            Listed(listing, data);
        return more;
    }

protected:
    // The listing of `folder` began with `first`; by default the first entry is listed like the rest.
    virtual void Started(const std::filesystem::path& folder, FileSystem_Win32::FindData& first)
    {
        Listed(folder, first);
    }
    // The listing of `folder` has read `data`, which the add goes on with.
    virtual void Listed(const std::filesystem::path& folder, FileSystem_Win32::FindData& data) = 0;

private:
    std::filesystem::path listing;
};

// Takes the permissions of `entry` away the moment the listing of its folder has read it, or, with
// `whileListed`, those of the folder `entry` while its own listing is read, so that the entries
// listed after that cannot be looked at. With `noted`, the host layer hears of a change after the
// lock (as it does when this process changes any host entry), so that what the listing saw is
// looked at again.
class LockingApi : public ListingHookApi
{
public:
    std::filesystem::path entry;
    bool whileListed = false;
    bool noted = false;
    // The entries that were locked, to give their permissions back.
    std::vector<std::filesystem::path> locked;
    // With `whileListed`, the names the listing of `entry` read once it was locked.
    std::set<std::string> unlooked;

private:
    void Started(const std::filesystem::path& folder, FileSystem_Win32::FindData& first) override
    {
        if (whileListed && folder == entry)
            Lock(entry);
        else
            Listed(folder, first);
    }
    void Listed(const std::filesystem::path& folder, FileSystem_Win32::FindData& data) override
    {
        const std::string name = platform::Utf16ToHostPath(data.name);
        if (name == "." || name == "..")
            return;
        if (whileListed && folder == entry && !locked.empty())
            unlooked.insert(name);
        else if (!whileListed && folder / name == entry)
            Lock(entry);
    }
    void Lock(const std::filesystem::path& path)
    {
        std::filesystem::permissions(path, std::filesystem::perms::none, std::filesystem::perm_options::replace);
        locked.push_back(path);
        if (noted)
            FileSystem::NoteHostChange();
    }
};

} // namespace support
