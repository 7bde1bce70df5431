// The two halves of a ".gi" track written with layer jumps.
#pragma once

#include <cstdint>

namespace gilayerjump {

// Blocks of the first half of a layer-jump track reserved with `blocks` blocks; the second half,
// right after it, takes the rest.
inline uint32_t FirstHalf(uint32_t blocks)
{
    return blocks - blocks / 2;
}

} // namespace gilayerjump
