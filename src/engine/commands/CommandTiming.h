// The pauses the builders make between attempts. Tests put a clock of their own in place of the
// real sleep so that retry schedules can be checked without waiting.
#pragma once

#include <cstdint>

namespace Cmd {

using PauseFunction = void (*)(uint32_t ms);
// Null restores the real sleep.
void SetPauseFunction(PauseFunction pause);

} // namespace Cmd
