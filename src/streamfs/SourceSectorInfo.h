// How a file's source maps onto the sectors it will be recorded on. Filled when a file is made
// from a host file or a stream, and copied by value into every content extent made for it, which
// read it while writing.
#pragma once

#include <cstdint>

namespace StreamFS {

struct SourceSectorInfo
{
    uint32_t leadingPad = 0;   // empty form-2 sectors written before the data
    uint32_t trailingPad = 0;  // empty form-2 sectors written after the data
    uint64_t recordedSize = 0; // bytes recorded in directories; Video CD tracks: dataSize * 2048 / 2336
    uint64_t dataSize = 0;     // bytes placed; Video CD tracks: the 2336-byte payload of every sector, pads included
    // 0 ordinary data; 1 RIFF/CDXA without pads; 2 RIFF/CDXA with pads;
    // 3 raw 2336-byte sectors without pads; 4 raw 2336-byte sectors with pads
    uint32_t kind = 0;
    uint32_t trackNumber = 0;    // Video CD track number taken from the file name
    uint8_t bcdTrackNumber = 0;  // the same number in binary-coded decimal
    uint8_t noPadding = 0;       // the volume asked for no automatic Video CD margins
};

} // namespace StreamFS
