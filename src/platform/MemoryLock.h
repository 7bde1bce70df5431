// Locking a range of memory into physical memory, so that it is never paged out.
#pragma once

#include <cstddef>

namespace platform {

// True when the system accepted; a limit on locked memory makes it refuse.
bool LockMemory(const void* address, size_t length);
bool UnlockMemory(const void* address, size_t length);

} // namespace platform
