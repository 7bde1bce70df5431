/*
 * Locks and unlocks memory through mlock and munlock, refusing a null address without a system
 * call.
 */
#include "platform/MemoryLock.h"

#include <sys/mman.h>

namespace platform {

bool LockMemory(const void* address, size_t length)
{
    return address && mlock(address, length) == 0;
}

bool UnlockMemory(const void* address, size_t length)
{
    return address && munlock(address, length) == 0;
}

} // namespace platform
