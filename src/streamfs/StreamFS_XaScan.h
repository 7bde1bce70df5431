// Recognising a Video CD track file's sector format: a RIFF/CDXA file of 2352-byte records or a
// raw file of 2336-byte Mode 2 sectors whose first sector is form 2, real-time. The empty sectors
// the file already has at either end count towards the margins every track gets (30 sectors
// before its MPEG data, 45 after, 300 sectors in all).
#pragma once

#include "streamfs/SourceSectorInfo.h"

#include <cstdint>

class FileSpec;
class rt_stream;

namespace StreamFS {

struct XaScanResult
{
    uint32_t leadingPad = 0;
    uint32_t trailingPad = 0;
    bool riff = false;
};

inline constexpr uint32_t kVcdLeadingMargin = 30;
inline constexpr uint32_t kVcdTrailingMargin = 45;
inline constexpr uint32_t kVcdMinimumSectors = 300;

// False when the source is not a form-2 real-time stream. Reads the first 68 bytes and the 8-byte
// sub-headers of the empty sectors at either end, no more than the margins need.
bool ScanXaSectors(rt_stream& source, uint64_t size, bool noPadding, XaScanResult& result);
bool ScanXaSectors(const FileSpec& source, bool noPadding, XaScanResult& result);

// The layout of a track file of `size` bytes that the scan accepted: kind, data size with the
// pads, trailing pad grown to the minimum length, recorded size in 2048-byte units.
void SetVcdTrackLayout(SourceSectorInfo& info, uint64_t size, const XaScanResult& scan);

} // namespace StreamFS
