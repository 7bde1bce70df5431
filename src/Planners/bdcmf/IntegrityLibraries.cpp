/*
 * Keeps one process-wide library folder behind a mutex and loads each library by full path from
 * it. A load that is refused or fails leaves the handle null, which the owner must test.
 */
#include "Planners/bdcmf/IntegrityLibraries.h"

#include <mutex>

namespace bdcmf {
namespace {

std::mutex& FolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& Folder()
{
    static std::string folder;
    return folder;
}

} // namespace

void SetIntegrityLibraryFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(FolderMutex());
    Folder() = folder;
}

std::string GetIntegrityLibraryFolder()
{
    std::lock_guard<std::mutex> guard(FolderMutex());
    return Folder();
}

IntegrityLibrary::IntegrityLibrary(const char* baseName)
{
    const std::string folder = GetIntegrityLibraryFolder();
    // The name is appended without a separator, hence the closing slash. Testing for empty first
    // keeps front() and back() valid.
    if (baseName == nullptr || folder.empty() || folder.front() != '/' || folder.back() != '/')
        return;
    handle = platform::LoadLibraryFile(folder + baseName + platform::kSharedLibraryExtension);
}

IntegrityLibrary::~IntegrityLibrary()
{
    platform::FreeLibrary(handle);
}

void* IntegrityLibrary::Find(const char* name) const
{
    return platform::FindLibrarySymbol(handle, name);
}

} // namespace bdcmf
