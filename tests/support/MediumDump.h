// A medium read back through the C interface as a CD dump for the tools that judge CD images
// (cd-info, bchunk, vcd-info, vcdxrip): its blocks as the medium gives them (2352-byte audio
// sectors, 2336-byte Mode 2 sectors, 2048-byte Mode 1 sectors), and a cue sheet taken from what
// the medium reports, not from what the test planned.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qs_storage.h"
#include "support/CueTime.h"

namespace testsupport {

struct MediumTrack
{
    uint32_t start = 0;     // track property 7
    uint32_t blocks = 0;    // track property 8, without the pregap
    uint32_t dataMode = 0;  // track property 4: 0 audio, 1 mode 1, 2 mode 2
    uint32_t blockSize = 0; // track property 1: the bytes of each block a read gives
};

// The medium's track table, from track 1 up to the first track the device does not know.
inline std::vector<MediumTrack> MediumTracks(QS_StorageDevice* device)
{
    std::vector<MediumTrack> tracks;
    for (uint32_t t = 1;; ++t) {
        MediumTrack track;
        uint32_t length = 0;
        if (QS_StorageDevice_GetTrackProperty(device, t, 7, sizeof track.start, &track.start, &length, 0, 0,
                                              nullptr) != 0 ||
            QS_StorageDevice_GetTrackProperty(device, t, 8, sizeof track.blocks, &track.blocks, &length, 0, 0,
                                              nullptr) != 0 ||
            QS_StorageDevice_GetTrackProperty(device, t, 4, sizeof track.dataMode, &track.dataMode, &length,
                                              0, 0, nullptr) != 0 ||
            QS_StorageDevice_GetTrackProperty(device, t, 1, sizeof track.blockSize, &track.blockSize, &length,
                                              0, 0, nullptr) != 0)
            return tracks;
        tracks.push_back(track);
    }
}

// Where the medium's recorded tracks end.
inline uint32_t MediumEnd(const std::vector<MediumTrack>& tracks)
{
    uint32_t end = 0;
    for (const MediumTrack& track : tracks)
        end = std::max(end, track.start + track.blocks);
    return end;
}

// A cue sheet of the device's medium over `binName`: each track of its table with its mode, an
// INDEX 00 where a gap lies between the previous track's end and the track's start (track 1's
// pregap lies before block 0 and has none), the medium's MCN and each track's ISRC. Data tracks
// are given as 2352-byte raw sectors when `rawData` is set (a bin made by RawMode2Sectors), else
// in the block size the medium reports.
inline std::string MediumCueSheet(QS_StorageDevice* device, const std::string& binName, bool rawData = false)
{
    std::string cue;
    char mcn[14] = {};
    uint32_t length = 0;
    if (QS_StorageDevice_GetMediaProperty(device, 0x20000, 13, mcn, &length, 0, 0, nullptr) == 0 &&
        mcn[0] != 0)
        cue += "CATALOG " + std::string(mcn) + "\n";
    cue += "FILE \"" + binName + "\" BINARY\n";
    const std::vector<MediumTrack> tracks = MediumTracks(device);
    uint32_t previousEnd = 0;
    for (uint32_t t = 1; t <= tracks.size(); ++t) {
        const MediumTrack& track = tracks[t - 1];
        const char* mode = track.dataMode == 0 ? "AUDIO" : track.dataMode == 1 ? "MODE1/%u" : "MODE2/%u";
        char kind[24];
        std::snprintf(kind, sizeof kind, mode, rawData ? 2352u : track.blockSize);
        char line[48];
        std::snprintf(line, sizeof line, "  TRACK %02u %s\n", t, kind);
        cue += line;
        char isrc[12] = {};
        if (QS_StorageDevice_GetTrackProperty(device, t, 16, sizeof isrc, isrc, &length, 0, 0, nullptr) ==
                0 &&
            isrc[0] != 0)
            cue += "    ISRC " + std::string(isrc, strnlen(isrc, sizeof isrc)) + "\n";
        if (t > 1 && previousEnd < track.start)
            cue += "    INDEX 00 " + CueTime(previousEnd) + "\n";
        cue += "    INDEX 01 " + CueTime(track.start) + "\n";
        previousEnd = track.start + track.blocks;
    }
    return cue;
}

// Blocks 0 to `end` of the device's medium, read in runs of 64 into blocks of the size its first
// track reports (a read gives every block in its track's size: the medium's tracks must share one,
// and the stream's sector size is set to it through track property 1). The first failing read's
// status, else 0.
inline int32_t ReadMediumBlocks(QS_StorageDevice* device, const std::vector<MediumTrack>& tracks,
                                std::vector<uint8_t>& out)
{
    const uint32_t end = MediumEnd(tracks);
    if (tracks.empty() || tracks[0].blockSize == 0)
        return -1;
    uint32_t blockSize = tracks[0].blockSize;
    for (const MediumTrack& track : tracks)
        if (track.blockSize != blockSize)
            return -1;
    if (const int32_t status =
            QS_StorageDevice_SetTrackProperty(device, 1, 1, sizeof blockSize, &blockSize, 0))
        return status;
    out.assign(size_t(end) * blockSize, 0);
    for (uint32_t at = 0; at < end;) {
        const uint32_t count = std::min<uint32_t>(64, end - at);
        uint32_t read = 0;
        if (const int32_t status =
                QS_StorageDevice_Read(device, at, count, out.data() + size_t(at) * blockSize, &read))
            return status;
        if (read != count)
            return -1;
        at += count;
    }
    return 0;
}

// 2336-byte Mode 2 blocks from block 0 on as the 2352-byte raw sectors a drive's READ CD gives:
// each behind the sync pattern and a header of its address (minutes, seconds, frames in BCD, 150
// blocks after the start of the program area) and mode 2.
inline std::vector<uint8_t> RawMode2Sectors(const std::vector<uint8_t>& blocks)
{
    constexpr size_t kMode2 = 2336;
    constexpr size_t kRaw = 2352;
    const auto bcd = [](uint32_t value) { return uint8_t(value / 10 << 4 | value % 10); };
    std::vector<uint8_t> raw(blocks.size() / kMode2 * kRaw);
    for (size_t b = 0; b < blocks.size() / kMode2; ++b) {
        uint8_t* sector = raw.data() + b * kRaw;
        std::memset(sector + 1, 0xFF, 10);
        const uint32_t address = uint32_t(b) + 150;
        sector[12] = bcd(address / 4500);
        sector[13] = bcd(address / 75 % 60);
        sector[14] = bcd(address % 75);
        sector[15] = 2;
        std::memcpy(sector + 16, blocks.data() + b * kMode2, kMode2);
    }
    return raw;
}

} // namespace testsupport
