// The audio plug-in: the library's own implementation of the audio library, a shared object
// beside the library file. The start-up loads it into the `AudioLibrary` holder; the shutdown
// empties the holder and unloads it.
#pragma once

#include <string>

namespace Api {

inline constexpr char kAudioPluginName[] = "TovinAudioPlugin";

// Loads "<folder>TovinAudioPlugin.so" by full path (the folder ends in '/') and fills the holder
// with its library. False, with the holder left empty, when the folder has no such plug-in, it
// does not load, lacks the creator or refuses this library's interface version. Nothing when the
// holder is filled already.
bool LoadAudioPlugin(const std::string& folder);

// Empties the holder and unloads the plug-in. While objects it made still exist (a reader kept by
// a client handle) its code stays mapped, since their destructors live in it.
void ReleaseAudioPlugin();

} // namespace Api
