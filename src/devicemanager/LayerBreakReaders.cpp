/*
 * Two readers fetch the first layer's size in sectors, one from a record inside an image, the
 * other from the loaded medium through the engine. Both turn failures and exceptions into 0, so
 * callers must treat 0 as unknown.
 */
#include "devicemanager/LayerBreakReaders.h"

#include <cstring>
#include <vector>

#include "devicemanager/media_rt_stream.h"

namespace {

constexpr uint32_t kMediaPropertyFirstLayerCapacity = 8;

} // namespace

uint32_t ReadLayerBreakRecord(rt_stream& image)
{
    std::vector<uint8_t> sector(2048, 0);
    uint64_t count = 0;
    try {
        if (image.ReadAt(0x8000, sector.data(), sector.size(), &count) != 0 || count < sector.size())
            return 0;
    } catch (...) {
        return 0;
    }
    if (std::memcmp(sector.data() + 2036, "TvLB", 4) != 0)
        return 0;
    // The count is little-endian whatever the host's byte order: bytes 00 00 20 00 give 0x200000,
    // or 2097152 sectors.
    return static_cast<uint32_t>(sector[2040]) | (static_cast<uint32_t>(sector[2041]) << 8) |
           (static_cast<uint32_t>(sector[2042]) << 16) | (static_cast<uint32_t>(sector[2043]) << 24);
}

uint32_t GetMediaStreamValue8(rt_stream& stream)
{
    auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(&stream);
    if (media == nullptr)
        return 0;
    uint32_t value = 0;
    uint32_t returned = 0;
    try {
        if (media->GetMediaProperty(kMediaPropertyFirstLayerCapacity, sizeof value, &value, &returned) != 0)
            return 0;
    } catch (...) {
        return 0;
    }
    return value;
}
