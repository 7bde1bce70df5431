// An advisory lock on a host file, as readers and writers of one image file agree on it: many
// holders of a shared lock or one holder of an exclusive one, whether they live in this process or
// in another. The lock belongs to its own open of the file (an open file description), so two
// holders in one process exclude each other as two processes do. It never waits: a lock another
// holder keeps is refused at once.
#pragma once

#include <string>

namespace platform {

enum class FileLockKind
{
    Shared,
    Exclusive,
};

enum class FileLockResult
{
    Taken,
    InUse,   // another holder keeps a lock that excludes this one
    Failed,  // the file cannot be opened or the host refuses locks on it
};

class FileLock
{
public:
    FileLock() noexcept = default;
    ~FileLock() { Release(); }
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on the file at `path` (which must exist), releasing one held before.
    FileLockResult Take(const std::string& path, FileLockKind kind);
    void Release() noexcept;
    bool IsHeld() const noexcept { return descriptor >= 0; }

private:
    int descriptor = -1;
};

} // namespace platform
