// A host call table that passes every call to the host's and tells the test of each folder listing
// as it starts and of each entry the moment the listing has read it, so that the test can change
// the folder right then, as another process may (remove an entry, take its permissions away).
#pragma once

#include "filesystem/host/HostApi.h"
#include "platform/HostFiles.h"

#include <filesystem>
#include <string>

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

} // namespace support
