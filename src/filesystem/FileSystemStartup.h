// Start and stop of the host file-system layer, and the standard places the library needs: its
// own module file, the current folder, a private temporary folder, unique names in a folder and
// the creation of a whole folder path. Paths are UTF-8.
#pragma once

#include "filesystem/FileSpec.h"

#include <string>

namespace FileSystem {

// Records the module (an address inside it; null for the process's executable), installs the host
// call table unless one is installed, registers the class factory (the first one stays) and marks
// the layer initialised.
void Initialize(const void* moduleHandle);
// Deletes the private temporary folder with its contents (errors ignored), empties the host volume
// cache, deletes the call table and clears the initialised flag. The factory stays registered.
void Shutdown();
bool IsInitialized();

FileSpec GetModuleFileSpec();
FileSpec GetCurrentFolderSpec();
// Created on first use, in the per-user temporary folder: "Tovin.tmp", else the first free of
// "Tovin1.tmp", "Tovin2.tmp" and so on.
FolderSpec GetPrivateTempFolder();
// A child of the folder that does not exist yet: the pattern (unless it holds a '*') and then the
// numbers 1 to 999999 in the place of the '*' or at the end, each followed by the extension.
// Empty when every name is taken.
FileSpec MakeUniqueName(const FolderSpec& folder, const std::string& pattern, const std::string& extension);
// Makes every missing folder of the path; a file in the way raises "file exists" with its path.
void CreateFolderPath(const std::string& path);

} // namespace FileSystem
