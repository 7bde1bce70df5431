// Monotonic clocks of the library.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary fixed point (the system's start on Linux); wraps at 2^32.
uint32_t TickCountMs();

// Milliseconds since the library was loaded, for measuring durations.
uint32_t ProcessClockMs();

// Microseconds since an arbitrary fixed point.
uint64_t MicrosecondCounter();

} // namespace platform
