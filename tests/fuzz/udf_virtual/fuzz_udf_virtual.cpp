// The virtual-partition test of the disc copy over crafted blocks. The input is a track start
// (4 bytes, little-endian) and then records of a block number (4 bytes) and up to 2048 bytes of
// that block; blocks not given cannot be read. Whatever the anchors, sequence extents and map
// tables claim, the test reads only blocks that exist, each at most a few times, and says yes only
// when some given block holds the virtual partition's identifier.
#include "engine/copy/UdfVirtualPartition.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    uint32_t start = 0;
    std::memcpy(&start, data, 4);
    std::map<uint32_t, std::vector<uint8_t>> blocks;
    for (size_t at = 4; at + 4 <= size;) {
        uint32_t block = 0;
        std::memcpy(&block, data + at, 4);
        at += 4;
        const size_t n = std::min<size_t>(2048, size - at);
        blocks[block].assign(data + at, data + at + n);
        at += n;
    }
    size_t reads = 0;
    DiscCopy::BlockReader read = [&](uint32_t block, uint8_t* buffer) {
        ++reads;
        auto it = blocks.find(block);
        if (it == blocks.end())
            return false;
        // A piece may be empty: the block reads as the zeros the buffer already holds.
        if (!it->second.empty())
            std::memcpy(buffer, it->second.data(), it->second.size());
        return true;
    };
    const bool found = DiscCopy::HasUdfVirtualPartition(read, start);
    // Two anchor tries, then each sequence stops at its first block that is missing.
    if (reads > 2 + 2 * (blocks.size() + 1))
        std::abort();
    if (found) {
        static const char id[] = "*UDF Virtual Partition";
        bool present = false;
        for (const auto& [block, bytes] : blocks)
            for (size_t i = 0; i + sizeof id - 1 <= bytes.size() && !present; ++i)
                present = std::memcmp(bytes.data() + i, id, sizeof id - 1) == 0;
        if (!present)
            std::abort();
    }
    return 0;
}
