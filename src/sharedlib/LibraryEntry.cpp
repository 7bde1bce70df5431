// The shared object's load and unload. This file is linked last into libqs_storage.so, so the
// load runs after every other global object of the library has been built.
//
// dlclose runs the unload entry before the library's static objects are destroyed, but process
// exit destroys them first and runs the unload entries afterwards. So the shutdown is also
// registered to run at exit; exit handlers run in the reverse order of their registration, which
// puts it before the destruction of every object built during the load. Whichever comes first
// shuts the library down; the other finds it done.
#include <atomic>
#include <cstdlib>

#include "api/LibraryStartup.h"

namespace {

// Any address inside the library names it to the module-path lookup.
const char kModuleMarker = 0;
std::atomic<bool> shutDown{false};

void ShutdownOnce()
{
    if (!shutDown.exchange(true))
        Api::DllMain(&kModuleMarker, Api::kProcessDetach, nullptr);
}

__attribute__((constructor)) void LoadLibrary()
{
    // A library that could not start here starts again on the first lazy-start export.
    Api::DllMain(&kModuleMarker, Api::kProcessAttach, nullptr);
    std::atexit(ShutdownOnce);
}

__attribute__((destructor)) void UnloadLibrary()
{
    ShutdownOnce();
}

} // namespace
