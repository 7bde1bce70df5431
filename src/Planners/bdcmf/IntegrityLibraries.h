// Where the outside integrity libraries come from: the library's own folder, which the start-up
// hands to the planners (as it does for the audio plug-in), and one loaded library per writer.
#pragma once

#include "platform/DynamicLibrary.h"

#include <string>

namespace bdcmf {

// The folder the integrity libraries are loaded from; an absolute path ending in '/', or empty
// while none was handed over (then nothing loads).
void SetIntegrityLibraryFolder(const std::string& folder);
std::string GetIntegrityLibraryFolder();

// One library loaded by full path from that folder, unloaded with its owner. Only an absolute
// folder is used: a relative or empty one would let the current folder or the system loader's
// search supply the code.
class IntegrityLibrary
{
public:
    explicit IntegrityLibrary(const char* baseName);
    ~IntegrityLibrary();
    IntegrityLibrary(const IntegrityLibrary&) = delete;
    IntegrityLibrary& operator=(const IntegrityLibrary&) = delete;

    bool IsLoaded() const { return handle != nullptr; }
    platform::LibraryHandle GetHandle() const { return handle; }
    // The export's address, or null.
    void* Find(const char* name) const;

private:
    platform::LibraryHandle handle = nullptr;
};

} // namespace bdcmf
