// Run-time loading of shared libraries: by full path, or by bare base name through the system
// loader's own search (which never looks in the current folder). Paths are UTF-8.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// The file-name extension of a shared library on this host, in place of the ".dll" of the names
// the library's plug-ins are known by.
inline constexpr char kSharedLibraryExtension[] = ".so";

// Loads the library at that path, resolving all its symbols now and keeping them local to it.
// Null when it cannot be loaded.
LibraryHandle LoadLibraryFile(const std::string& path);

// Loads a library by base name alone: the extension is appended and the system loader searches
// its standard folders. A name that contains a '/' is refused, so no folder is searched by
// accident. Null when it cannot be loaded.
LibraryHandle LoadLibraryByName(const std::string& baseName);

// The address of an exported symbol, or null when the handle is null or has no such export.
void* FindLibrarySymbol(LibraryHandle library, const char* name);

// Unloads a library loaded above; nothing for null.
void FreeLibrary(LibraryHandle library);

// Keeps the loaded library that holds this address mapped until the process ends, whatever
// dlclose calls follow (its own or a client's). False when no loaded library holds it.
bool KeepLibraryLoaded(const void* addressInModule);

} // namespace platform
