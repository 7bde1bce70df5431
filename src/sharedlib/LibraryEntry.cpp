// The shared object's load and unload. This file is linked last into libqs_storage.so, so the
// load runs after every other global object of the library has been built.
//
// The shutdown runs once, from whichever of two entries comes first:
// - dlclose that unmaps the library runs the unload entry (a destructor function) before the
//   library's static objects are destroyed;
// - process exit destroys static objects and runs exit handlers in the reverse order of their
//   registration, and runs unload entries only afterwards. So the shutdown is also an exit
//   handler, registered at load, after every object built during the load; the objects built
//   later that the shutdown reaches outlive it by their own design.
// The exit handler is registered for this library's own object (its __dso_handle): an unload
// runs or drops it, so no handler outlives the library.
#include <atomic>

#include "api/LibraryStartup.h"
#include "platform/DynamicLibrary.h"

extern "C" {
extern void* __dso_handle;
int __cxa_atexit(void (*function)(void*), void* argument, void* dsoHandle);
}

namespace {

// Any address inside the library names it to the module-path lookup.
const char kModuleMarker = 0;
std::atomic<bool> shutDown{false};

void ShutdownOnce()
{
    if (!shutDown.exchange(true))
        Api::DllMain(&kModuleMarker, Api::kProcessDetach, nullptr);
}

void ShutdownAtExit(void*)
{
    if (shutDown.load())
        return;
    // A client's dlclose may have left the library loaded only for its thread-local objects; a
    // dlclose inside the shutdown (a plug-in's) would then unmap it under this very call. The
    // process is ending: the library stays mapped until it has.
    platform::KeepLibraryLoaded(&kModuleMarker);
    ShutdownOnce();
}

__attribute__((constructor)) void LoadLibrary()
{
    // A library that could not start here starts again on the first lazy-start export.
    Api::DllMain(&kModuleMarker, Api::kProcessAttach, nullptr);
    __cxa_atexit(&ShutdownAtExit, nullptr, &__dso_handle);
}

__attribute__((destructor)) void UnloadLibrary()
{
    ShutdownOnce();
}

} // namespace
