#pragma once

// A pass-through that keeps a bitmap of the sectors it has touched. Bit i covers sectors
// i * sectorsPerBit up to (i + 1) * sectorsPerBit - 1 and is bit (7 - i % 8) of byte i / 8.

#include "streams/file_rt_stream.h"

class bitmap_rt_stream : public file_rt_stream
{
public:
    // The bitmap buffer stays the caller's.
    bitmap_rt_stream(rt_stream* inner, std::uint64_t sectorSize, std::uint32_t sectorsPerBit,
                     std::uint32_t rangeSectors, std::uint8_t* bitmap, std::uint32_t bitmapSize);

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                        std::uint64_t* count = nullptr) override;
    std::int32_t WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                         std::uint64_t* count = nullptr) override;
    std::int32_t GetSize(std::uint64_t* size) override;
    std::int32_t SetEndOfFile() override;

    virtual std::uint32_t GetSectorsPerBit();
    virtual void SetRange(std::uint32_t firstSector, std::uint32_t sectorCount);
    virtual void ClearRange(std::uint32_t firstSector, std::uint32_t sectorCount);
    // The next run of set bits at or after the bit holding fromSector, in sectors and cut at the
    // range; returns the run's sector count (0 and both outputs 0 when there is none).
    virtual std::uint32_t GetNextRange(std::uint32_t fromSector, std::uint32_t* firstSector,
                                       std::uint32_t* sectorCount);

    void Reset(std::uint32_t sectorsPerBit, std::uint32_t rangeSectors);

private:
    bool TestBit(std::uint64_t bit) const;

    rt_stream* inner;
    std::uint8_t* bitmap;
    std::uint32_t bitmapSize;
    std::uint32_t sectorsPerBit = 1;
    std::uint64_t sectorSize;
    std::uint32_t rangeSectors = 0;
};
