#include "streams/bitmap_rt_stream.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Fail(const char* method, std::uint32_t line, const TovinText& prototype, const char* text)
{
    ThrowExceptionFrom(method, "bitmap_rt_stream", std::int32_t(line), TovinException(prototype), text);
}

} // namespace

bitmap_rt_stream::bitmap_rt_stream(rt_stream* inner, std::uint64_t sectorSize, std::uint32_t sectorsPerBit,
                                   std::uint32_t rangeSectors, std::uint8_t* bitmap, std::uint32_t bitmapSize)
    : inner(inner), bitmap(bitmap), bitmapSize(bitmapSize), sectorsPerBit(sectorsPerBit),
      sectorSize(sectorSize), rangeSectors(rangeSectors)
{
    Reset(sectorsPerBit, rangeSectors);
}

void bitmap_rt_stream::Reset(std::uint32_t newSectorsPerBit, std::uint32_t newRangeSectors)
{
    // Zero sectors per bit would divide by zero in every later lookup.
    if (newSectorsPerBit == 0) {
        Fail("bitmap_rt_stream::Reset", __LINE__, Messages::VolBadParameter, "Sectors per bit must not be 0");
    }
    sectorsPerBit = newSectorsPerBit;
    rangeSectors = newRangeSectors;
    const std::uint64_t bits = (std::uint64_t(newRangeSectors) + newSectorsPerBit - 1) / newSectorsPerBit;
    const std::uint64_t bytes = (bits + 7) / 8;
    if (bitmapSize < bytes || (bytes > 0 && bitmap == nullptr)) {
        Fail("bitmap_rt_stream::Reset", __LINE__, Messages::VolBufferOverflow, "Buffer too small for bitmap");
    }
    if (bitmap != nullptr) {
        std::memset(bitmap, 0, bitmapSize);
    }
}

std::uint32_t bitmap_rt_stream::GetSectorsPerBit()
{
    return sectorsPerBit;
}

void bitmap_rt_stream::SetRange(std::uint32_t firstSector, std::uint32_t sectorCount)
{
    if (sectorCount == 0) {
        return;
    }
    const std::uint64_t firstBit = firstSector / sectorsPerBit;
    const std::uint64_t lastBit = (std::uint64_t(firstSector) + sectorCount - 1) / sectorsPerBit;
    if (lastBit / 8 >= bitmapSize) {
        Fail("bitmap_rt_stream::SetRange", __LINE__, Messages::VolBufferOverflow, "Range beyond the bitmap");
    }
    for (std::uint64_t bit = firstBit; bit <= lastBit; ++bit) {
        bitmap[bit / 8] |= std::uint8_t(0x80u >> (bit % 8));
    }
}

void bitmap_rt_stream::ClearRange(std::uint32_t, std::uint32_t)
{
    Fail("bitmap_rt_stream::ClearRange", __LINE__, Messages::VolNotImplemented, "not implemented");
}

bool bitmap_rt_stream::TestBit(std::uint64_t bit) const
{
    return bit / 8 < bitmapSize && (bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

std::uint32_t bitmap_rt_stream::GetNextRange(std::uint32_t fromSector, std::uint32_t* firstSector,
                                             std::uint32_t* sectorCount)
{
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    const std::uint64_t range = rangeSectors;
    std::uint64_t bit = fromSector / sectorsPerBit;
    if (fromSector < range && bit * sectorsPerBit < range) {
        const std::uint64_t endBit = (range + sectorsPerBit - 1) / sectorsPerBit;
        while (bit < endBit && !TestBit(bit)) {
            ++bit;
        }
        if (bit < endBit) {
            std::uint64_t end = bit;
            while (end < endBit && TestBit(end)) {
                ++end;
            }
            const std::uint64_t start = bit * sectorsPerBit;
            std::uint64_t stop = end * sectorsPerBit;
            if (stop > range) {
                stop = range;
            }
            first = std::uint32_t(start);
            count = std::uint32_t(stop - start);
        }
    }
    if (firstSector != nullptr) {
        *firstSector = first;
    }
    if (sectorCount != nullptr) {
        *sectorCount = count;
    }
    return count;
}

std::int32_t bitmap_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                      std::uint64_t* count)
{
    if (sectorSize != 0 && length != 0) {
        const std::uint64_t first = position / sectorSize;
        const std::uint64_t sectors = length / sectorSize + (length % sectorSize != 0 ? 1 : 0);
        // Sector numbers are 32-bit; a read beyond them lies beyond any bitmap.
        if (first > UINT32_MAX || sectors > UINT32_MAX) {
            Fail("bitmap_rt_stream::ReadAt", __LINE__, Messages::VolBufferOverflow,
                 "Range beyond the bitmap");
        }
        SetRange(std::uint32_t(first), std::uint32_t(sectors));
    }
    if (inner == nullptr) {
        return NotSupported();
    }
    return inner->ReadAt(position, buffer, length, count);
}

std::int32_t bitmap_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                       std::uint64_t* count)
{
    if (inner == nullptr) {
        return NotSupported();
    }
    return inner->WriteAt(position, buffer, length, count);
}

std::int32_t bitmap_rt_stream::GetSize(std::uint64_t*)
{
    return NotSupported();
}

std::int32_t bitmap_rt_stream::SetEndOfFile()
{
    return NotSupported();
}
