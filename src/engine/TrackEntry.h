// The track record every media object describes its medium with: the tracks on the disc, the
// tracks a client plans before writing them, and the track the write path is advancing.
#pragma once

#include <cstdint>
#include <vector>

// How a track is or will be written; 0 means not yet decided.
namespace WriteType {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t TrackAtOnce = 1;
inline constexpr uint32_t SessionAtOnce = 2;
inline constexpr uint32_t FixedPackets = 3;
inline constexpr uint32_t VariablePackets = 4;
inline constexpr uint32_t IncrementalSequential = 5;
inline constexpr uint32_t RestrictedOverwrite = 6;
inline constexpr uint32_t RandomOverwrite = 7;
inline constexpr uint32_t DiscAtOnce = 8;
inline constexpr uint32_t LayerJump = 9;
inline constexpr uint32_t SequentialWithSpares = 10;
inline constexpr uint32_t DualLayerSequential = 11;
} // namespace WriteType

namespace DataMode {
inline constexpr uint32_t Audio = 0;
inline constexpr uint32_t Mode1 = 1;
inline constexpr uint32_t Mode2 = 2;
inline constexpr uint32_t Undetermined = 69; // blank or invisible track
} // namespace DataMode

namespace TrackFlag {
inline constexpr uint32_t Appendable = 0x2;
inline constexpr uint32_t Incomplete = 0x4;
inline constexpr uint32_t NextWritableValid = 0x8;
inline constexpr uint32_t Reserved = 0x10;
inline constexpr uint32_t Packet = 0x20;
inline constexpr uint32_t Blankable = 0x80;
inline constexpr uint32_t Blank = 0x1000;
// Tracks that reading and copying pass over, and tracks that still need closing.
inline constexpr uint32_t Unreadable = Blank | Incomplete;
inline constexpr uint32_t Open = 0x3C;
} // namespace TrackFlag

inline constexpr uint32_t kMaxExtents = 8;
inline constexpr uint32_t kMaxFormatKinds = 3;

struct TrackEntry
{
    uint32_t sectorSize = 2048;
    uint32_t packetSize = 1;
    uint32_t blockingFactor = 0;
    uint32_t transferLimit = 0; // most blocks per transfer; 0 = no limit
    uint32_t dataMode = DataMode::Undetermined;
    uint32_t writeType = WriteType::None;
    uint32_t session = 0;
    uint32_t extentCount = 1;
    uint32_t currentExtent = 0;
    uint32_t extentStart[kMaxExtents] = {};
    uint32_t extentLength[kMaxExtents] = {};
    uint32_t recordedLength = 0;
    uint32_t lastRecorded = 0;
    uint32_t nextWritable = 0; // valid while TrackFlag::NextWritableValid is set
    uint32_t layerJump = 0;
    uint32_t flags = 0;
    uint32_t extra = 0;
    uint32_t perFormat[kMaxFormatKinds] = {};
    uint32_t pregap = 0;
    uint32_t postgap = 0;
    uint32_t copyProhibited = 0;
    // Offsets of index 2, 3, ... from the track start.
    std::vector<uint32_t> indexes;
    uint32_t preEmphasis = 0;
    uint32_t pregapGiven = 0;
    uint32_t postgapGiven = 0;
    uint32_t flagsGiven = 0;
    char isrc[12] = {}; // first byte 0: no ISRC

    uint32_t Start() const { return extentStart[0]; }
    // The extent count as an index bound, whatever a loader stored.
    uint32_t Extents() const { return extentCount < kMaxExtents ? extentCount : kMaxExtents; }
};

struct LayerEntry
{
    uint32_t start = 0;
    uint32_t size = 0;
};
