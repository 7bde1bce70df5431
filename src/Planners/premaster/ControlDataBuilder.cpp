/*
 * Fills a caller's buffer with fixed-layout control blocks, computing the few sector addresses in
 * them from lengths set beforehand. Each writer checks its arguments, zeroes its block and then
 * sets only particular bytes, so a refused call changes nothing and an unset byte reads 0. The
 * writers change no member, so one builder can serve several calls.
 */
#include "Planners/premaster/ControlDataBuilder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint32_t kFirstDataSector = 0x030000;
// The most sectors a BD layer of this kind describes.
constexpr std::uint32_t kBdLayerCapacity = 12219392;

void Put24(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 16);
    at[1] = static_cast<std::uint8_t>(value >> 8);
    at[2] = static_cast<std::uint8_t>(value);
}

void Put32(std::uint8_t* at, std::uint32_t value)
{
    at[0] = static_cast<std::uint8_t>(value >> 24);
    Put24(at + 1, value);
}

bool IsHdDvd(std::int32_t type)
{
    return type == 11 || type == 12;
}

bool IsKnownType(std::int32_t type)
{
    return type == 3 || type == 4 || (type >= 11 && type <= 14);
}

} // namespace

// The lengths and the layer kind keep their values, so a builder reused for another disc needs
// them set again.
void ControlDataBuilder::Reset()
{
    // Nothing is owned: the blocks go into the callers' buffers.
}

std::int32_t ControlDataBuilder::WriteControlDataAreaToMemory(std::int32_t type, std::uint8_t* buffer,
                                                              std::uint32_t size) const
{
    if (!IsKnownType(type))
        return kBadBuffer;
    // The type decides the size needed: 32768 bytes are enough for type 3, but type 11 needs
    // 65536. Bytes beyond the area in a longer buffer stay as they were.
    const std::uint32_t areaBytes = IsHdDvd(type) ? kHdDvdAreaBytes : kDvdAreaBytes;
    if (buffer == nullptr || size < areaBytes)
        return kBadBuffer;
    std::memset(buffer, 0, areaBytes);

    // The type alone decides whether a layer-0 end is written, while byte 2 follows layerKind, so
    // the caller has to choose the two together.
    const bool twoLayer = type % 2 == 0;
    const std::uint32_t last = kFirstDataSector + dataLength - 1;
    // With dataLength 1800 and layer0Length 1000, last is 0x030707 and layer0Last 0x0303E7. Layer
    // 1 then starts at the complement, 0xFCFC18, and its 800 sectors end at 0xFCFF37, the end
    // sector stored from byte 9.
    const std::uint32_t layer0Last =
        layer0Length >= 2 ? kFirstDataSector + layer0Length - 1 : kFirstDataSector + dataLength;

    std::uint8_t* pfi = buffer;
    pfi[0] = IsHdDvd(type) ? 0x43 : 0x01;
    pfi[1] = IsHdDvd(type) ? 0x04 : (type >= 13 ? 0x03 : 0x02);
    pfi[2] = static_cast<std::uint8_t>(0x01 | (layerKind != kSingleLayer ? 0x20 : 0) |
                                       (layerKind == kOppositeTrackPath ? 0x10 : 0));
    pfi[3] = IsHdDvd(type) ? 0x53 : (twoLayer ? 0x10 : 0x00);
    Put32(pfi + 4, kFirstDataSector);
    // On an opposite-track-path disc the end sector is the last sector of layer 1, whose
    // physical numbers are those of layer 0 inverted.
    Put24(pfi + 9, twoLayer && last != layer0Last ? ~(2 * layer0Last - last + 1) & 0xFFFFFF : last);
    if (twoLayer)
        Put24(pfi + 13, layer0Last);
    if (IsHdDvd(type)) {
        pfi[16] = 0x80;
        pfi[27] = 0x12;
        pfi[32] = 0x0A;
    }

    // Two lines of 128 characters, each a carriage return followed by spaces; the rest of this
    // sector and the sectors after it stay zero.
    std::uint8_t* dmi = buffer + kSectorBytes;
    std::memset(dmi, ' ', 256);
    dmi[0] = '\r';
    dmi[128] = '\r';
    return kOk;
}

std::int32_t ControlDataBuilder::WritePicToMemory(std::uint32_t layers, const DiscRecord* disc,
                                                  std::uint8_t* buffer, std::uint32_t size) const
{
    if (buffer == nullptr || size < kBdBlockBytes)
        return kBadBuffer;
    std::memset(buffer, 0, kBdBlockBytes);

    const bool twoLayers = layers == 2;
    const std::uint8_t bca = disc == nullptr ? 1 : (disc->bcaPresent != 0 ? 1 : 0);
    const std::uint32_t total = disc == nullptr ? dataLength : disc->totalSectors;
    const std::uint32_t layer0 = disc == nullptr ? layer0Length : disc->layer0Sectors;
    std::uint32_t layerLength = std::min(total, kBdLayerCapacity);
    if (twoLayers)
        layerLength = std::min(layerLength, layer0);
    // The sums rely on unsigned wrap-around. Layer 1 starts at 0x01F00000 minus the layer length:
    // with 3000 sectors in total and 2000 on layer 0 it runs from 0x01EFF830 to 0x01EFFC17. A
    // single layer of 3000 ends at 0x00100BB7.
    const std::uint32_t lastSector =
        twoLayers ? ~((2 * layerLength - total) + 0xFE100000u) : total + 0xFFFFFu;

    std::uint8_t* unit = buffer;
    unit[0] = 'D';
    unit[1] = 'I';
    unit[2] = 0x01;
    unit[3] = twoLayers ? 0x10 : 0x08;
    unit[6] = 0x20;
    std::memcpy(unit + 8, "BDO", 3);
    unit[11] = 0x01;
    unit[12] = twoLayers ? 0x21 : 0x11;
    unit[13] = 0x01;
    unit[14] = twoLayers ? 0x03 : 0x01;
    unit[16] = bca;
    Put32(unit + 20, lastSector);
    Put32(unit + 24, 0x00100000);
    Put32(unit + 28, layerLength + 0xFFFFE);

    if (twoLayers) {
        std::uint8_t* second = buffer + 64;
        second[0] = 'D';
        second[1] = 'I';
        second[2] = 0x01;
        second[3] = 0x11;
        second[5] = 0x01;
        second[6] = 0x20;
        std::memcpy(second + 8, "BDO", 3);
        second[11] = 0x01;
        second[12] = 0x21;
        second[13] = 0x01;
        second[14] = 0x03;
        second[16] = bca;
        Put32(second + 20, lastSector);
        Put32(second + 24, ~(layerLength + 0xFE0FFFFFu));
        Put32(second + 28, 0x01EFFFFE);
    }

    buffer[0xF000] = 'E';
    buffer[0xF001] = 'B';
    buffer[0xF002] = 0x01;
    buffer[0xF004] = 0x00;
    std::memset(buffer + 0xF008, 0xFF, 8);
    buffer[0xF800] = 0x80;
    return kOk;
}

std::int32_t ControlDataBuilder::WritePacToMemory(std::uint32_t layers, std::uint8_t* buffer,
                                                  std::uint32_t size) const
{
    if (buffer == nullptr || size < kBdBlockBytes)
        return kBadBuffer;
    std::memset(buffer, 0, kBdBlockBytes);
    std::memcpy(buffer, "PRM", 3);
    buffer[9] = 0xAA;
    buffer[10] = 0xAA;
    buffer[11] = 0xEA;
    buffer[12] = 0x01;
    buffer[0x180] = 0x01;
    buffer[0x184] = 0x80;
    buffer[0x188] = 0x80;
    // The bytes at 0x184 and 0x188 are set for whatever layer count comes in; only a count of
    // exactly 2 adds the next two, again four bytes apart.
    if (layers == 2) {
        buffer[0x18C] = 0x80;
        buffer[0x190] = 0x80;
    }
    return kOk;
}
