#include "streamfs/StreamFS_XaScan.h"

#include "filesystem/FileSpec.h"
#include "streams/universal_file_rt_stream.h"

#include <cstring>

namespace StreamFS {

namespace {

constexpr uint64_t kRiffHeader = 44;
constexpr uint64_t kRawRecord = 2352;
constexpr uint64_t kMode2Sector = 2336;
// After the RIFF header, the first record's sync and header.
constexpr uint64_t kRiffFirstSubheader = kRiffHeader + 16;
constexpr uint8_t kForm2 = 0x20;
constexpr uint8_t kRealtime = 0x40;
constexpr uint8_t kVideo = 0x02;
constexpr uint8_t kAudio = 0x04;

// The submode byte of the sub-header at the position; false when the file has no such bytes.
bool SubmodeAt(rt_stream& source, uint64_t size, uint64_t position, uint8_t& submode)
{
    if (position > size || size - position < 8)
        return false;
    uint8_t header[8] = {};
    uint64_t got = 0;
    if (source.ReadAt(position, header, sizeof header, &got) != 0 || got < sizeof header)
        return false;
    submode = header[2];
    return true;
}

bool IsEmpty(uint8_t submode)
{
    return (submode & (kVideo | kAudio)) == 0;
}

} // namespace

bool ScanXaSectors(rt_stream& source, uint64_t size, bool noPadding, XaScanResult& result)
{
    result = {};
    uint8_t head[68] = {};
    uint64_t got = 0;
    if (source.ReadAt(0, head, sizeof head, &got) != 0)
        return false;
    // A file too short for a first sub-header is not a track of this format.
    if (got < sizeof head)
        return false;
    result.riff = std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "CDXA", 4) == 0;
    const uint64_t first = result.riff ? kRiffFirstSubheader : 0;
    const uint64_t step = result.riff ? kRawRecord : kMode2Sector;
    const uint8_t submode = head[first + 2];
    if (submode != head[first + 6] || (submode & kForm2) == 0 || (submode & kRealtime) == 0) {
        result.riff = false;
        return false;
    }
    if (noPadding)
        return true;

    uint32_t leading = 0;
    if (IsEmpty(submode)) {
        uint8_t next = submode;
        for (uint64_t position = first; leading < kVcdLeadingMargin && SubmodeAt(source, size, position, next) &&
                                        IsEmpty(next);
             position += step)
            ++leading;
    }
    uint32_t trailing = 0;
    if (size >= kMode2Sector) {
        uint8_t last = 0;
        for (uint64_t position = size - kMode2Sector;
             trailing < kVcdTrailingMargin && position >= first && SubmodeAt(source, size, position, last) &&
             IsEmpty(last);
             position -= step) {
            ++trailing;
            if (position < first + step)
                break;
        }
    }
    result.leadingPad = kVcdLeadingMargin - leading;
    result.trailingPad = kVcdTrailingMargin - trailing;
    return true;
}

bool ScanXaSectors(const FileSpec& source, bool noPadding, XaScanResult& result)
{
    universal_file_rt_stream file(source, universal_file_rt_stream::kRead);
    uint64_t size = 0;
    file.GetSize(&size);
    const bool accepted = ScanXaSectors(file, size, noPadding, result);
    file.Close();
    return accepted;
}

void SetVcdTrackLayout(SourceSectorInfo& info, uint64_t size, const XaScanResult& scan)
{
    info.leadingPad = scan.leadingPad;
    info.trailingPad = scan.trailingPad;
    const bool padded = scan.leadingPad != 0 || scan.trailingPad > scan.leadingPad;
    const uint64_t pads = (uint64_t(scan.leadingPad) + scan.trailingPad) * kMode2Sector;
    if (scan.riff) {
        const uint64_t sectors = size > kRiffHeader ? (size - kRiffHeader) / kRawRecord : 0;
        info.dataSize = sectors * kMode2Sector + (padded ? pads : 0);
        info.kind = padded ? 2 : 1;
    } else {
        info.dataSize = size + (padded ? pads : 0);
        info.kind = padded ? 4 : 3;
    }
    const uint64_t sectors = info.dataSize / kMode2Sector;
    if (sectors < kVcdMinimumSectors) {
        info.trailingPad += uint32_t(kVcdMinimumSectors - sectors);
        info.dataSize += (kVcdMinimumSectors - sectors) * kMode2Sector;
    }
    info.recordedSize = info.dataSize * 2048 / kMode2Sector;
}

} // namespace StreamFS
