// A host file descriptor with one owner: whatever leaves the scope that opened it (a check that
// throws, an allocation that fails), the descriptor is closed exactly once. Hand it on by moving
// the owner; Release gives the bare descriptor to a holder that closes it itself.
#pragma once

#include "platform/HostFiles.h"

namespace platform {

class OwnedHostFile
{
public:
    OwnedHostFile() noexcept = default;
    explicit OwnedHostFile(HostFile file) noexcept : file(file) {}
    ~OwnedHostFile() { Reset(); }

    OwnedHostFile(OwnedHostFile&& other) noexcept : file(other.Release()) {}
    OwnedHostFile& operator=(OwnedHostFile&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    OwnedHostFile(const OwnedHostFile&) = delete;
    OwnedHostFile& operator=(const OwnedHostFile&) = delete;

    HostFile Get() const noexcept { return file; }
    bool IsOpen() const noexcept { return file != kInvalidHostFile; }

    // The descriptor, no longer owned; kInvalidHostFile when none was.
    HostFile Release() noexcept
    {
        const HostFile released = file;
        file = kInvalidHostFile;
        return released;
    }
    // Closes the held descriptor (an error of that close is dropped) and holds `next`.
    void Reset(HostFile next = kInvalidHostFile) noexcept;
    // Closes the held descriptor now; false, with LastHostError set, when the close reported an
    // error. The descriptor is given up either way: its number may be another file's afterwards.
    bool Close() noexcept;

private:
    HostFile file = kInvalidHostFile;
};

} // namespace platform
