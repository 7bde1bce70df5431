/*
 * Gives up the held descriptor before closing it, so that no path closes it twice.
 */
#include "platform/OwnedHostFile.h"

namespace platform {

void OwnedHostFile::Reset(HostFile next) noexcept
{
    const HostFile closing = file;
    file = next;
    // Resetting to the descriptor already held keeps it open.
    if (closing != kInvalidHostFile && closing != next)
        CloseHostFile(closing);
}

bool OwnedHostFile::Close() noexcept
{
    const HostFile closing = Release();
    return closing == kInvalidHostFile || CloseHostFile(closing);
}

} // namespace platform
