#include "filesystem/FileSystemStartup.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "filesystem/ClassFactory.h"
#include "filesystem/FileException.h"
#include "filesystem/FilePath.h"
#include "filesystem/StreamVolumeInstaller.h"
#include "filesystem/host/HostApi.h"
#include "filesystem/host/Volume_Win32.h"
#include "platform/HostFiles.h"
#include "platform/Paths.h"

#include <vector>

namespace FileSystem {
namespace {

struct LayerState
{
    const void* moduleHandle = nullptr;
    bool initialized = false;
    FolderSpec privateTempFolder;
};

LayerState& State()
{
    static LayerState state;
    return state;
}

constexpr uint32_t kMaximumUniqueNumber = 999999;
// The private temporary folder: Tovin.tmp, or Tovin1.tmp and so on when the name is taken.
constexpr const char* kPrivateTempPattern = "Tovin";
constexpr const char* kPrivateTempExtension = "tmp";

[[noreturn]] void RaiseLastError()
{
    ThrowFileExceptionForWin32Error(platform::LastHostError(), std::string());
}

std::string ModuleFilePath()
{
    const std::string path = platform::ModuleFilePath(State().moduleHandle);
    if (path.empty())
        ThrowFileExceptionForWin32Error(platform::Win32Error::FileNotFound, std::string());
    return path;
}

} // namespace

void Initialize(const void* moduleHandle)
{
    LayerState& state = State();
    state.moduleHandle = moduleHandle;
    if (ActiveAPI == nullptr)
        ActiveAPI = new FileSystem_Win32::API();
    CountedPtr<ClassFactory_IF> factory(new ClassFactory());
    ClassFactory_IF::SetFactory(factory);
    FileSpec module(ModuleFilePath());
    module.Exists();
    StreamFS::InstallStreamVolumeServices();
    state.initialized = true;
}

void Shutdown()
{
    LayerState& state = State();
    if (!state.privateTempFolder.IsNull()) {
        // A process forked from the one that made the folder leaves it to its maker.
        try {
            if (platform::IsOwnTemporaryFolder(state.privateTempFolder.GetPath()))
                state.privateTempFolder.DeleteTree();
        } catch (...) {
        }
        state.privateTempFolder = FolderSpec();
    }
    Volume_Win32::ClearCache();
    delete ActiveAPI;
    ActiveAPI = nullptr;
    state.initialized = false;
}

bool IsInitialized()
{
    return State().initialized;
}

FileSpec GetModuleFileSpec()
{
    return FileSpec(ModuleFilePath());
}

FileSpec GetCurrentFolderSpec()
{
    std::u16string folder;
    if (!HostApi().GetCurrentDirectory(folder))
        RaiseLastError();
    return FileSpec(WideToUtf8(folder));
}

FolderSpec GetPrivateTempFolder()
{
    LayerState& state = State();
    if (!state.privateTempFolder.IsNull() && state.privateTempFolder.Exists())
        return state.privateTempFolder;
    std::u16string temporary;
    if (!HostApi().GetTempPath(temporary))
        RaiseLastError();
    const FolderSpec parent(WideToUtf8(temporary));
    // Folders of processes that ended without shutting the library down would stay for good: a
    // start-up removes them (a folder of a running process stays).
    platform::RemoveStaleTemporaryFolders(parent.GetPath(), kPrivateTempPattern, std::string(".") + kPrivateTempExtension);
    // Another process of the same user may take a free name between the test and the creation
    // (or a dangling link may hold it); such a name counts as taken and the next one is tried, so
    // no two processes ever share, and later delete, one folder.
    for (uint32_t number = 0; number <= kMaximumUniqueNumber; ++number) {
        const std::string name =
            number == 0 ? std::string(kPrivateTempPattern) : kPrivateTempPattern + std::to_string(number);
        FolderSpec folder(parent.GetChild(FilePath::AppendExtension(name, kPrivateTempExtension)));
        if (folder.Exists())
            continue;
        try {
            folder.CreateFolder();
        } catch (const FileException& e) {
            if (e.GetNumber() != Messages::FileExists.GetId())
                throw;
            continue;
        }
        // Marked as this process's: a later start-up removes it once the process is gone, and the
        // process's exit does when no shutdown did.
        if (platform::MarkTemporaryFolderOwner(folder.GetPath()))
            platform::RemoveTemporaryFolderAtExit(folder.GetPath());
        state.privateTempFolder = folder;
        return folder;
    }
    throw FileException(Messages::FileExists, parent.GetPath(), CountedPtr<TovinException>());
}

FileSpec MakeUniqueName(const FolderSpec& folder, const std::string& pattern, const std::string& extension)
{
    const size_t star = pattern.find('*');
    const auto candidate = [&](const std::string& name) {
        return folder.GetChild(FilePath::AppendExtension(name, extension));
    };
    if (star == std::string::npos) {
        FileSpec plain = candidate(pattern);
        if (!plain.Exists())
            return plain;
    }
    for (uint32_t number = 1; number <= kMaximumUniqueNumber; ++number) {
        std::string name = pattern;
        const std::string digits = std::to_string(number);
        if (star == std::string::npos)
            name += digits;
        else
            name.replace(star, 1, digits);
        FileSpec spec = candidate(name);
        if (!spec.Exists())
            return spec;
    }
    return FileSpec();
}

void CreateFolderPath(const std::string& path)
{
    std::vector<std::string> names;
    FileSpec element(path);
    while (!element.IsNull() && !element.IsRoot()) {
        names.push_back(element.GetName());
        element = element.GetParent();
    }
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        element = element.GetChild(*name);
        if (!element.Exists())
            element.CreateFolder();
        else if (!element.IsFolder())
            throw FileException(Messages::FileExists, element.GetPath(), CountedPtr<TovinException>());
    }
}

} // namespace FileSystem

namespace FileSystem_Win9x {

void Initialize(const void* moduleHandle)
{
    FileSystem::Initialize(moduleHandle);
}

} // namespace FileSystem_Win9x
