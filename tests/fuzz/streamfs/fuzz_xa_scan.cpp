// Takes arbitrary bytes as a Video CD track file and scans its Mode 2 sub-headers, with and
// without the volume's no-padding flag, then lays the accepted track out. The scan must stay inside
// the bytes, stop, and give margins no larger than the ones every track gets.
#include "support/MemoryStream.h"

#include "streamfs/StreamFS_XaScan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    for (const bool noPadding : {false, true}) {
        MemoryStream stream(bytes);
        StreamFS::XaScanResult result;
        if (!StreamFS::ScanXaSectors(stream, bytes.size(), noPadding, result))
            continue;
        if (result.leadingPad > StreamFS::kVcdLeadingMargin || result.trailingPad > StreamFS::kVcdTrailingMargin)
            __builtin_trap();
        if (noPadding && (result.leadingPad != 0 || result.trailingPad != 0))
            __builtin_trap();
        StreamFS::SourceSectorInfo info;
        StreamFS::SetVcdTrackLayout(info, bytes.size(), result);
        if (info.dataSize / 2336 < StreamFS::kVcdMinimumSectors)
            __builtin_trap();
    }
    return 0;
}
