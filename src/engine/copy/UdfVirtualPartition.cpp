#include "engine/copy/UdfVirtualPartition.h"

#include "engine/QorMedia.h"

#include <cstring>
#include <vector>

namespace DiscCopy {

namespace {

constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagLogicalVolume = 6;
constexpr uint16_t kTagTerminating = 8;
constexpr uint32_t kMapTableOffset = 440;
constexpr uint32_t kMapTableLimit = 1609; // map tables this long or longer are not looked at
constexpr char kVirtualId[] = "*UDF Virtual Partition";
constexpr uint32_t kVirtualIdLength = sizeof kVirtualId - 1;
constexpr uint32_t kSectorBytes = 2048;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

// A descriptor whose tag names the block it was read from.
bool TagIs(const uint8_t* block, uint32_t location, uint16_t identifier)
{
    return Le16(block) == identifier && Le32(block + 12) == location;
}

bool ReadBlock(const BlockReader& read, uint32_t block, std::vector<uint8_t>& buffer)
{
    std::fill(buffer.begin(), buffer.end(), 0);
    return read(block, buffer.data());
}

bool MapsHoldVirtualPartition(const uint8_t* descriptor)
{
    const uint32_t tableLength = Le32(descriptor + 264);
    if (tableLength >= kMapTableLimit)
        return false;
    const uint32_t end = kMapTableOffset + tableLength;
    for (uint32_t at = kMapTableOffset; at + 2 <= end;) {
        const uint32_t type = descriptor[at];
        const uint32_t length = descriptor[at + 1];
        // A map of length 0 or one running past the table would walk on garbage.
        if (length == 0 || at + length > end)
            return false;
        if (type == 2 && length >= 5 + kVirtualIdLength &&
            std::memcmp(descriptor + at + 5, kVirtualId, kVirtualIdLength) == 0)
            return true;
        at += length;
    }
    return false;
}

// Walks one descriptor sequence of `lengthBytes` from `location`.
bool SequenceHoldsVirtualPartition(const BlockReader& read, uint32_t location, uint32_t lengthBytes,
                                   std::vector<uint8_t>& buffer)
{
    const uint32_t blocks = lengthBytes / kSectorBytes;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t block = location + i;
        if (block < location || !ReadBlock(read, block, buffer))
            return false;
        const uint16_t tag = Le16(buffer.data());
        if (tag == 0 || tag == kTagTerminating || Le32(buffer.data() + 12) != block)
            return false;
        if (tag == kTagLogicalVolume && MapsHoldVirtualPartition(buffer.data()))
            return true;
    }
    return false;
}

} // namespace

bool HasUdfVirtualPartition(const BlockReader& read, uint32_t trackStart)
{
    std::vector<uint8_t> buffer(kVirtualPartitionBlockBytes);
    uint32_t anchorBlock = 0;
    bool found = false;
    for (uint32_t offset : {256u, 512u}) {
        anchorBlock = trackStart + offset;
        if (anchorBlock >= trackStart && ReadBlock(read, anchorBlock, buffer) &&
            TagIs(buffer.data(), anchorBlock, kTagAnchor)) {
            found = true;
            break;
        }
    }
    if (!found)
        return false;
    const uint32_t mainLength = Le32(buffer.data() + 16);
    const uint32_t mainLocation = Le32(buffer.data() + 20);
    const uint32_t reserveLength = Le32(buffer.data() + 24);
    const uint32_t reserveLocation = Le32(buffer.data() + 28);
    return SequenceHoldsVirtualPartition(read, mainLocation, mainLength, buffer) ||
           SequenceHoldsVirtualPartition(read, reserveLocation, reserveLength, buffer);
}

bool MediaHasUdfVirtualPartition(QorMedia& media)
{
    const uint32_t count = media.TrackCount();
    if (count == 0)
        return false;
    uint32_t last = count - 1;
    if (last > 0 && (media.tracks[last].flags & TrackFlag::Incomplete) != 0)
        --last;
    BlockReader read = [&media](uint32_t block, uint8_t* buffer) {
        uint32_t result = 0;
        return IsSuccess(media.Read(0, block, 1, buffer, 0, &result, 0));
    };
    return HasUdfVirtualPartition(read, media.tracks[last].Start());
}

} // namespace DiscCopy
