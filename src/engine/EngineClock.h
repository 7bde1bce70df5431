// The one clock of the engine's timing rules (refresh age, queue states, progress, hold times):
// milliseconds since the library started. Tests put a clock of their own in its place.
#pragma once

#include <cstdint>

namespace EngineClock {

using Function = uint32_t (*)();

uint32_t NowMs();
// Null restores the process clock.
void Set(Function clock);

} // namespace EngineClock
