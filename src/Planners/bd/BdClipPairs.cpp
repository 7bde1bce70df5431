// Offsets are those of the public playlist and clip information layouts; every read is bounded by
// the bytes given, so a short or damaged file ends the reading instead of reaching past its end.
#include "Planners/bd/BdClipPairs.h"

#include <algorithm>
#include <cstring>

namespace bd {
namespace {

constexpr uint64_t kSector = 2048;
// Clip start points count packets of this size. A packet does not divide a sector evenly; 32 of
// them make 3 sectors, so usable extent lengths are multiples of 32 packets.
constexpr uint64_t kSourcePacket = 192;

// A cursor over the file's bytes; a read that does not fit fails and leaves the cursor failed.
class Reader
{
public:
    // The reader keeps a view and no copy, so the bytes must outlive it.
    explicit Reader(std::span<const uint8_t> bytes) : bytes(bytes) {}

    bool Seek(uint64_t at)
    {
        // Seeking to the very end is allowed; the next non-empty read then fails. A seek does not
        // clear an earlier failure: once failed, the reader stays failed.
        if (at > bytes.size())
            return ok = false;
        position = at;
        return ok;
    }
    // The next `count` bytes, or an empty span when they are not all there.
    std::span<const uint8_t> Take(uint64_t count)
    {
        // `position` never passes the size, so the subtraction cannot wrap, and no sum with a huge
        // count is formed that could.
        if (!ok || count > bytes.size() - position) {
            ok = false;
            return {};
        }
        const std::span<const uint8_t> out = bytes.subspan(position, count);
        position += count;
        return out;
    }
    // Take returns an empty span both for failure and for a count of 0, so a skip of 0 bytes on a
    // working cursor has to be told apart.
    bool Skip(uint64_t count) { return !Take(count).empty() || (ok && count == 0); }
    uint64_t Position() const { return position; }
    bool Ok() const { return ok; }

private:
    std::span<const uint8_t> bytes;
    uint64_t position = 0;
    bool ok = true;
};

// Neither this nor Be32 checks bounds; callers pass spans that Take has already returned at full
// length.
uint32_t Be16(std::span<const uint8_t> b, size_t at)
{
    return (uint32_t{b[at]} << 8) | b[at + 1];
}

uint32_t Be32(std::span<const uint8_t> b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::string Name(std::span<const uint8_t> b, size_t at)
{
    // The five characters are taken as they are; IsClipName judges them before they are used in a
    // path.
    return std::string(reinterpret_cast<const char*>(b.data() + at), 5);
}

// The start of the extension entry (id1, id2) with a non-zero address, counted from the file's
// start; 0 without one. `dataLength` receives the entry's data length.
uint64_t FindExtension(Reader& in, uint64_t extensionStart, uint32_t id1, uint32_t id2, uint32_t& dataLength)
{
    if (!in.Seek(extensionStart))
        return 0;
    const std::span<const uint8_t> header = in.Take(12);
    if (header.empty())
        return 0;
    // The count is a single byte, so at most 255 entries are walked, whatever the file holds.
    const uint32_t entries = header[11];
    for (uint32_t i = 0; i < entries; ++i) {
        const std::span<const uint8_t> entry = in.Take(12);
        if (entry.empty())
            return 0;
        const uint32_t address = Be32(entry, 4);
        if (Be16(entry, 0) == id1 && Be16(entry, 2) == id2 && address != 0) {
            dataLength = Be32(entry, 8);
            // The address counts from the start of the extension block: a block at 1000 and an
            // address of 64 give 1064. The result may lie past the file's end; the caller's Seek
            // catches that.
            return extensionStart + address;
        }
    }
    return 0;
}

// The dependent-view clips of the type-8 sub-path whose headers start at `at`.
std::vector<ClipPair> ReadStereoSubPath(Reader& in, uint64_t at, uint32_t subPaths)
{
    // Base names stay empty here and are filled in by NameBaseClips. Each pair records its item
    // number and its entry within the item, 0 being the item's own clip. A short file returns the
    // pairs read so far.
    std::vector<ClipPair> pairs;
    for (uint32_t path = 0; path < subPaths; ++path) {
        if (!in.Seek(at))
            return pairs;
        const std::span<const uint8_t> header = in.Take(10);
        if (header.empty())
            return pairs;
        const uint64_t length = Be32(header, 0);
        if (header[5] != 8) {
            // The length does not count its own 4 bytes: with a length of 100, the next header is
            // 104 bytes further on.
            at += 4 + length;
            continue;
        }
        const uint32_t items = header[9];
        uint64_t item = at + 10;
        for (uint32_t k = 0; k < items; ++k) {
            if (!in.Seek(item))
                return pairs;
            const std::span<const uint8_t> fixed = in.Take(15);
            if (fixed.empty())
                return pairs;
            const uint64_t itemLength = Be16(fixed, 0);
            pairs.push_back({"", Name(fixed, 2), static_cast<uint16_t>(k), 0});
            if ((fixed[14] & 1) != 0) {
                // The count (which includes the item's own clip) sits after the item's times.
                if (!in.Skip(15))
                    return pairs;
                const std::span<const uint8_t> count = in.Take(2);
                if (count.empty())
                    return pairs;
                // The loop starts at 1 because entry 0 is already stored: a count of 3 adds
                // entries 1 and 2, and a count of 0 or 1 adds none.
                for (uint32_t j = 1; j < count[0]; ++j) {
                    const std::span<const uint8_t> entry = in.Take(10);
                    if (entry.empty())
                        return pairs;
                    pairs.push_back({"", Name(entry, 0), static_cast<uint16_t>(k), static_cast<uint8_t>(j)});
                }
            }
            // The step uses the item's stated length rather than the cursor, so bytes not read
            // here are passed over.
            item += 2 + itemLength;
        }
        return pairs;
    }
    return pairs;
}

// Gives the pairs their base names from the play items of the play list at `at`.
void NameBaseClips(Reader& in, uint64_t at, std::vector<ClipPair>& pairs)
{
    // Play items and pairs are walked side by side, both ordered by item and then by entry. At the
    // first mismatch the walk stops, and the pairs after it keep an empty base name.
    if (!in.Seek(at))
        return;
    const std::span<const uint8_t> header = in.Take(10);
    if (header.empty())
        return;
    const uint64_t end = at + 4 + Be32(header, 0);
    size_t next = 0;
    uint64_t item = at + 10;
    for (uint32_t k = 0; item < end && next < pairs.size(); ++k) {
        if (!in.Seek(item))
            return;
        const std::span<const uint8_t> lengthBytes = in.Take(2);
        if (lengthBytes.empty())
            return;
        const uint64_t length = Be16(lengthBytes, 0);
        // A shorter item could not hold the 12 bytes read next, which would then run into the
        // following item.
        if (length < 12)
            return;
        const std::span<const uint8_t> fixed = in.Take(12);
        if (fixed.empty())
            return;
        // The next pair must be the own clip of this very item. A pair left over because the
        // previous item had fewer angles than dependent clips ends the naming here.
        if (pairs[next].subPlayItem != k || pairs[next].entry != 0)
            return;
        pairs[next++].baseName = Name(fixed, 0);
        if ((fixed[10] & 0x10) != 0) {
            // The angle count (which includes the item's own clip) sits after the item's times.
            if (!in.Skip(20))
                return;
            const std::span<const uint8_t> count = in.Take(2);
            if (count.empty())
                return;
            for (uint32_t j = 1; j < count[0] && next < pairs.size(); ++j) {
                const std::span<const uint8_t> angle = in.Take(10);
                if (angle.empty())
                    return;
                if (pairs[next].subPlayItem != k || pairs[next].entry != j)
                    return;
                pairs[next++].baseName = Name(angle, 0);
            }
        }
        const uint64_t following = item + 2 + length;
        if (following > end)
            return;
        item = following;
    }
}

// The usable start points at `at`, bounded by the block's own length and the entry's length.
std::optional<std::vector<uint32_t>> ReadStartPoints(Reader& in, uint64_t at, uint32_t entryLength)
{
    if (!in.Seek(at))
        return std::nullopt;
    const std::span<const uint8_t> header = in.Take(12);
    if (header.empty())
        return std::nullopt;
    const uint32_t length = Be32(header, 0);
    const uint32_t declared = Be16(header, 6);
    // The lower limits on both lengths also keep the unsigned subtractions below from wrapping.
    if (Be32(header, 8) != 0 || declared == 0 || length < 4 || entryLength < 8)
        return std::nullopt;
    // The smallest of three limits wins. With 10 points declared, a block length of 36 and an
    // entry length of 36, they are 10, 8 and 7, so 7 points are read.
    const uint32_t count = std::min({declared, (length - 4) / 4, (entryLength - 8) / 4});
    if (count == 0)
        return std::nullopt;
    // The first point was part of the 12-byte header and has been checked to be 0, so reading goes
    // on with the second.
    std::vector<uint32_t> points{0};
    for (uint32_t i = 1; i < count; ++i) {
        const std::span<const uint8_t> point = in.Take(4);
        if (point.empty())
            return std::nullopt;
        points.push_back(Be32(point, 0));
    }
    return points;
}

} // namespace

bool IsClipName(const std::string& name)
{
    return name.size() == 5 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<ClipPair> ReadPlaylistClipPairs(std::span<const uint8_t> playlist)
{
    Reader in(playlist);
    const std::span<const uint8_t> header = in.Take(20);
    if (header.empty() || std::memcmp(header.data(), "MPLS", 4) != 0)
        return {};
    const uint64_t playList = Be32(header, 8);
    const uint64_t extensions = Be32(header, 16);
    if (playList == 0 || extensions == 0)
        return {};
    uint32_t dataLength = 0;
    const uint64_t data = FindExtension(in, extensions, 2, 2, dataLength);
    if (data == 0 || !in.Seek(data))
        return {};
    const std::span<const uint8_t> subPathHeader = in.Take(6);
    if (subPathHeader.empty())
        return {};
    std::vector<ClipPair> pairs = ReadStereoSubPath(in, data + 6, Be16(subPathHeader, 4));
    if (pairs.empty())
        return pairs;
    // A fresh reader is needed: the sub-path may have ended on a failed read with some pairs
    // found, and `in` would refuse every seek from then on.
    Reader items(playlist);
    NameBaseClips(items, playList, pairs);
    return pairs;
}

// No value comes back when the clip has no usable extent list; BuildInterleavedPairs then leaves
// both stream files unchanged.
std::optional<std::vector<uint32_t>> ReadClipExtentStarts(std::span<const uint8_t> clipInfo)
{
    Reader in(clipInfo);
    const std::span<const uint8_t> header = in.Take(28);
    if (header.empty() || std::memcmp(header.data(), "HDMV", 4) != 0)
        return std::nullopt;
    const uint64_t extensions = Be32(header, 24);
    if (extensions == 0)
        return std::nullopt;
    uint32_t dataLength = 0;
    const uint64_t data = FindExtension(in, extensions, 2, 4, dataLength);
    if (data == 0)
        return std::nullopt;
    return ReadStartPoints(in, data, dataLength);
}

std::optional<InterleavedExtents> ComputeInterleavedExtents(const std::vector<uint32_t>& baseStarts,
                                                            const std::vector<uint32_t>& dependentStarts,
                                                            uint64_t interleavedSize, uint64_t baseSize,
                                                            uint64_t dependentSize)
{
    // Both lists must have the same number of points and start at 0, since point i of one view is
    // paired with point i of the other.
    if (baseStarts.empty() || baseStarts.size() != dependentStarts.size() || baseStarts[0] != 0 ||
        dependentStarts[0] != 0)
        return std::nullopt;
    InterleavedExtents out;
    uint64_t offset = 0;
    uint64_t previousBase = 0, previousDependent = 0;
    // Lays one dependent piece and the base piece behind it at `offset`. For 32 dependent and 64
    // base packets at offset 0, the dependent range is sector 0 with 6144 bytes, the base range is
    // sector 3 with 12288, and the next piece starts at sector 9. Pieces that are empty, not whole
    // sectors or beyond the interleaved file are refused.
    const auto append = [&](uint64_t dependentLength, uint64_t baseLength) {
        const uint64_t baseAt = offset + dependentLength;
        if (dependentLength == 0 || baseLength == 0 || offset % kSector != 0 || baseAt % kSector != 0 ||
            dependentLength % kSector != 0 || baseLength % kSector != 0 || baseAt > interleavedSize ||
            baseLength > interleavedSize - baseAt || baseAt / kSector > 0xFFFFFFFFull)
            return false;
        out.dependent.push_back({static_cast<uint32_t>(offset / kSector), dependentLength});
        out.base.push_back({static_cast<uint32_t>(baseAt / kSector), baseLength});
        offset = baseAt + baseLength;
        return true;
    };
    for (size_t i = 1; i < baseStarts.size(); ++i) {
        const uint64_t base = baseStarts[i], dependent = dependentStarts[i];
        // Starts may not go backwards, or the differences would wrap. Equal starts pass here but
        // give a length of 0, which append refuses.
        if (base < previousBase || dependent < previousDependent)
            return std::nullopt;
        if (!append((dependent - previousDependent) * kSourcePacket, (base - previousBase) * kSourcePacket))
            return std::nullopt;
        previousBase = base;
        previousDependent = dependent;
    }
    const uint64_t baseUsed = previousBase * kSourcePacket, dependentUsed = previousDependent * kSourcePacket;
    // Checked before the subtractions below, which would wrap if the last start lay past the end
    // of a file.
    if (baseUsed > baseSize || dependentUsed > dependentSize)
        return std::nullopt;
    // The last piece of each view has no following start point, so it runs to the end of that
    // view's file.
    if (!append(dependentSize - dependentUsed, baseSize - baseUsed))
        return std::nullopt;
    return out;
}

} // namespace bd
