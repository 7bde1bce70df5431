// Bringing the library up and taking it down: the host file-system layer, the configuration, the
// API log and the debug trace. The shared object's load and unload run these through DllMain; a
// few exports run the start-up again when they find the library not ready.
#pragma once

#include <cstdint>

namespace Api {

inline constexpr uint32_t kProcessDetach = 0;
inline constexpr uint32_t kProcessAttach = 1;

// The library's load (reason 1) and unload (reason 0) entry; other reasons answer true. False on
// attach means the library could not be started.
bool DllMain(const void* moduleHandle, uint32_t reason, void* reserved);

// True when both the host file-system layer and the library are ready; each is brought up only
// when it is not. Never throws.
bool StorageInit();
// Always false; never throws.
bool StorageShutdown();
bool IsLibraryReady();

// Opens the API log in the log folder (the module folder unless the configuration chose one).
void SetUpApiLog();

} // namespace Api
