// Standard folders of the host. All paths are UTF-8 POSIX paths.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// The per-user temporary folder, ending in '/': $XDG_RUNTIME_DIR when it is set, else the folder
// "qs_storage-<uid>" under $TMPDIR (or /tmp), created with mode 0700. A folder that is a
// symbolic link, is not a folder, is not owned by the current user or is open to other users is
// refused. On failure the result is empty and `error`, when given, holds the errno value.
std::string UserTemporaryFolder(int* error = nullptr);

// The same choice from given values of XDG_RUNTIME_DIR and TMPDIR (null when unset).
std::string UserTemporaryFolderFrom(const char* runtimeDir, const char* tempDir, int* error = nullptr);

// The same checks on a given folder: 0 when it is a real folder owned by the current user and
// closed to everyone else, otherwise the errno value that describes the refusal.
int CheckPrivateFolder(const std::string& folder);

// Marks `folder`, a private temporary folder this process has just made, as this process's (a
// file ".owner" in it names the process and its start time). False when the mark cannot be made.
bool MarkTemporaryFolderOwner(const std::string& folder);

// True when `folder`'s owner mark names this process, or when it has none: a process that was
// forked from the one that made the folder must not remove it.
bool IsOwnTemporaryFolder(const std::string& folder);

// Removes `folder`, this process's marked private temporary folder, with everything in it when the
// process exits without having removed it (a program that never shuts the library down). The
// latest folder given is the one removed; a forked child leaves its parent's alone.
void RemoveTemporaryFolderAtExit(const std::string& folder);

// Removes, with everything in it, each folder of `parent` named `prefix`...`suffix` whose owner
// mark names a process that is no longer running, and each such folder that is empty, unmarked
// and older than an hour (its process ended before it could mark it, or an older library made
// it). A folder of a running process, a link, or an entry of another user is left alone.
// Returns the number removed.
size_t RemoveStaleTemporaryFolders(const std::string& parent, const std::string& prefix, const std::string& suffix);

// The full path of the module (shared library or executable) that contains the given address;
// with a null address, the process's executable. Empty on failure.
std::string ModuleFilePath(const void* addressInModule);

// The folder of that module, ending in '/'. Empty on failure.
std::string ModuleFolder(const void* addressInModule);

// The process's current folder. Empty on failure, with `error` holding the errno value.
std::string CurrentFolder(int* error = nullptr);

} // namespace platform
