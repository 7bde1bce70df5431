// How far a volume write reads small host files ahead of itself on worker threads.
#pragma once

#include <cstdint>

namespace StreamFS {

// Files and bytes read and not yet copied are at most `files` and `bytes` (an empty window takes
// one file of any size up to the largest). No worker threads: no read-ahead.
struct ReadAheadWindow
{
    uint32_t threads = 4;
    uint32_t files = 64;
    uint64_t bytes = 8u << 20;
    // Larger files are streamed by the writer in pieces.
    static constexpr uint64_t kLargestFile = 1u << 20;
};

} // namespace StreamFS
