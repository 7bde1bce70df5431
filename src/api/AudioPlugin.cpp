/*
 * Fills the shared `AudioLibrary` holder from a shared object and empties it again, both under one
 * mutex. Loading publishes the library and its handle only after both exports were found and the
 * creator returned an object. Releasing empties the holder first and then asks the plug-in how
 * many objects are left, which decides whether its code may be unmapped.
 */
#include "api/AudioPlugin.h"

#include <mutex>

#include "core/AudioLibrary.h"
#include "core/Identifiers.h"
#include "platform/DynamicLibrary.h"

namespace Api {

namespace {

std::mutex& PluginMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Null unless LoadAudioPlugin itself filled the holder, so a library from elsewhere is released
// without unloading anything.
platform::LibraryHandle pluginHandle = nullptr;

} // namespace

bool LoadAudioPlugin(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(PluginMutex());
    if (AudioLibrary)
        return true;
    // Only the library's own folder: a relative or empty folder would let the current folder or
    // the system loader's search supply the code.
    if (folder.empty() || folder.front() != '/' || folder.back() != '/')
        return false;
    platform::LibraryHandle handle =
        platform::LoadLibraryFile(folder + kAudioPluginName + platform::kSharedLibraryExtension);
    if (handle == nullptr)
        return false;
    auto create = reinterpret_cast<AUDIO_CreateLibrary_Fn>(platform::FindLibrarySymbol(handle, kAudioCreateLibraryExport));
    auto live = reinterpret_cast<AUDIO_LiveObjects_Fn>(platform::FindLibrarySymbol(handle, kAudioLiveObjectsExport));
    // Without the live-object count a later unload could not be decided, so both exports are
    // required.
    AudioLibrary_IF* library = (create != nullptr && live != nullptr) ? create(kAudioLibraryInterfaceVersion) : nullptr;
    if (library == nullptr) {
        platform::FreeLibrary(handle);
        return false;
    }
    AudioLibrary = CountedPtr<AudioLibrary_IF>(library);
    pluginHandle = handle;
    return true;
}

void ReleaseAudioPlugin()
{
    std::lock_guard<std::mutex> guard(PluginMutex());
    AudioLibrary.Release();
    platform::LibraryHandle handle = pluginHandle;
    if (handle == nullptr)
        return;
    pluginHandle = nullptr;
    auto live = reinterpret_cast<AUDIO_LiveObjects_Fn>(platform::FindLibrarySymbol(handle, kAudioLiveObjectsExport));
    if (live != nullptr && live() == 0)
        platform::FreeLibrary(handle);
}

} // namespace Api
