// The stereoscopic pairing of a BD tree, read from its playlist and clip information files: which
// base-view clip a dependent-view clip belongs to, and how the interleaved file of a pair divides
// into dependent and base extents. Pure functions over the files' bytes: nothing here touches a
// volume, so the readers can be fed any bytes at all.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bd {

struct ClipPair
{
    std::string baseName;      // five characters; empty until a play item names it
    std::string dependentName; // five characters
    uint16_t subPlayItem = 0;
    uint8_t entry = 0; // 0 for the sub-play-item's own clip
};

// Both clip names are five decimal digits.
bool IsClipName(const std::string& name);

// The pairs a playlist ("MPLS") declares through its stereoscopic sub-path (extension 2/2, a
// sub-path of type 8), with the base names its play items give them. Empty for anything that is
// not such a playlist; pairs whose play item was not found keep an empty base name.
std::vector<ClipPair> ReadPlaylistClipPairs(std::span<const uint8_t> playlist);

// The extent start points (source-packet numbers) of a clip information file ("HDMV", extension
// 2/4); nullopt without them, when the first point is not 0 or when the count is 0.
std::optional<std::vector<uint32_t>> ReadClipExtentStarts(std::span<const uint8_t> clipInfo);

struct MirrorRange
{
    uint32_t sector = 0; // from the start of the interleaved file
    uint64_t length = 0; // bytes
};

struct InterleavedExtents
{
    std::vector<MirrorRange> base;
    std::vector<MirrorRange> dependent;
};

// The extents of the base and dependent files inside their interleaved file, which alternates
// dependent, base, dependent, base. nullopt unless the two point lists have the same length, rise,
// give sector-aligned non-empty extents and stay inside the interleaved file, so that every list
// returned is one a mirror file can be made from.
std::optional<InterleavedExtents> ComputeInterleavedExtents(const std::vector<uint32_t>& baseStarts,
                                                            const std::vector<uint32_t>& dependentStarts,
                                                            uint64_t interleavedSize, uint64_t baseSize,
                                                            uint64_t dependentSize);

} // namespace bd
