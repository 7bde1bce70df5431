// Images that hold nothing but sectors: byte images, 2048-byte images, mode-2 images and raw
// 2352-byte images. The whole file is one data track; a two-layer 2048-byte image keeps its
// layer break in a small record at the end of sector 16 (or 17).
#pragma once

#include "imagefiles/FileIoDispatch.h"

#include <cstdint>

// The layer-break record: tag and first block of layer 1, the last bytes but four of a sector.
inline constexpr uint32_t kLayerBreakTagOffset = 2036;
inline constexpr char kLayerBreakTag[4] = {'T', 'v', 'L', 'B'};

class RawFile : public FileIoDispatch
{
public:
    using FileIoDispatch::FileIoDispatch;

    void Open() override;
    EngineStatus SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t value32,
                                  uint64_t value64) override;
    EngineStatus Format(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus Erase(const uint64_t* words) override;
    EngineStatus ReadBlocks(uint32_t flags, uint32_t start, uint32_t count, uint8_t* buffer) override;
    EngineStatus CloseSection(const uint64_t*) override { return QorStatus::Success; }
    EngineStatus OpenWrite(const uint64_t* words) override;
    EngineStatus ReserveTrack(const uint64_t*) override { return QorStatus::InvalidOperation; }
    EngineStatus WriteBlocks(uint32_t flags, uint32_t start, uint32_t count, const uint8_t* buffer) override;
    // Hands the written data to the host, so that other readers of the file see it.
    EngineStatus CloseWrite(const uint64_t*) override;

private:
    // User bytes of a block in the file and whether blocks lie back to back without sector areas.
    uint32_t UserBytes(uint32_t blockSize) const;
    bool PlainLayout(uint32_t blockSize) const;
    // Whether a read of `wanted` bytes that ends at block `endBlock` and got `got` bytes is whole,
    // or short only inside the partial last block of the image.
    bool EndsInLastBlock(uint64_t got, uint64_t wanted, uint32_t blockBytes, uint64_t endBlock) const;
    EngineStatus WriteLayerBreakRecord();
    EngineStatus WriteRaw(uint32_t start, uint32_t count, const uint8_t* buffer, uint32_t blockSize);
    // Makes the blocks from the next writable one up to `start` part of the image, as zeros: a
    // hole of the file in the plain layout, framed zero sectors in a raw one.
    EngineStatus LeaveGap(uint32_t start);
    // Writes zero sectors, framed, from the next writable block up to `start`.
    EngineStatus FillRawGap(uint32_t start, uint32_t blockSize);
};
