// The lead-in control areas that a replication set carries beside the user data: the DVD and
// HD DVD control data block (physical format information, disc manufacturing information, then
// zero sectors), and the BD disc information (PIC) and physical access control (PAC) blocks.
// Built in a caller's buffer from the data length, the layer kind and the layer-0 length.
#pragma once

#include <cstdint>

class ControlDataBuilder
{
public:
    static constexpr std::uint32_t kSectorBytes = 2048;
    static constexpr std::uint32_t kDvdAreaBytes = 16 * kSectorBytes;
    static constexpr std::uint32_t kHdDvdAreaBytes = 32 * kSectorBytes;
    static constexpr std::uint32_t kBdBlockBytes = 65536;

    // Results of the writers.
    static constexpr std::int32_t kOk = 0;
    static constexpr std::int32_t kOutOfMemory = 2;
    static constexpr std::int32_t kBadBuffer = 3;

    enum LayerKind : std::uint8_t { kSingleLayer = 0, kParallelTrackPath = 1, kOppositeTrackPath = 2 };

    // What the BD writers take from the set: the burst cutting area flag, a word the sets leave 0,
    // the total sectors and the sectors of layer 0.
    struct DiscRecord
    {
        std::uint8_t bcaPresent = 0;
        std::uint32_t reserved = 0;
        std::uint32_t totalSectors = 0;
        std::uint32_t layer0Sectors = 0;
    };

    ControlDataBuilder() = default;
    void Reset();

    void SetDataLength(std::uint32_t sectors) { dataLength = sectors; }
    // Sectors of layer 0 of a two-layer opposite-track-path disc.
    void SetLayer0Length(std::uint32_t sectors) { layer0Length = sectors; }
    void SetLayerKind(std::uint8_t kind) { layerKind = kind; }
    std::uint32_t GetDataLength() const { return dataLength; }

    // The area of type 3, 4, 13, 14 (DVD, 16 sectors) or 11, 12 (HD DVD, 32 sectors); the even
    // types describe a two-layer opposite-track-path disc. A missing or short buffer, or a type
    // not listed, gives kBadBuffer and leaves the buffer alone.
    std::int32_t WriteControlDataAreaToMemory(std::int32_t type, std::uint8_t* buffer,
                                              std::uint32_t size) const;
    // The 64 KiB BD blocks for one or two layers; without a record the burst cutting area is
    // present and the builder's lengths are used.
    std::int32_t WritePicToMemory(std::uint32_t layers, const DiscRecord* disc, std::uint8_t* buffer,
                                  std::uint32_t size) const;
    std::int32_t WritePacToMemory(std::uint32_t layers, std::uint8_t* buffer, std::uint32_t size) const;

private:
    std::uint32_t dataLength = 0;
    std::uint32_t layer0Length = 0;
    std::uint8_t layerKind = kSingleLayer;
};
