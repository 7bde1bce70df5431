// The parts of a ".gi" track written with layer jumps: the two halves of a reservation, and the
// whole run of a track that shows a part in each layer.
#pragma once

#include "engine/TrackEntry.h"

#include <cstdint>

namespace gilayerjump {

// Blocks of the first half of a layer-jump track reserved with `blocks` blocks; the second half,
// right after it, takes the rest.
inline uint32_t FirstHalf(uint32_t blocks)
{
    return blocks - blocks / 2;
}

// Blocks from a track's start to the end of its last index. A blank track of a two-layer DVD-R
// shows its part in each layer as an index of its own, yet is one run of blocks in the image.
inline uint32_t TrackSpan(const TrackEntry& t)
{
    const uint32_t last = t.Extents() - 1;
    const uint64_t end = uint64_t(t.extentStart[last]) + t.extentLength[last];
    return end > t.Start() ? uint32_t(end - t.Start()) : 0;
}

} // namespace gilayerjump
