// Spare areas of BD media: their size from the disc definition structure, the blocks of them in
// use from the defect list (or the spare area information), and the user-data range of each layer
// with the spare areas taken out. Mount Rainier discs: their defect tables and address space.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Selects the Blu-ray structure family in each ReadDiscStructure call here, so format codes 0x08,
// 0x0A and 0x12 are read as BD structures.
constexpr uint8_t kStructureBd = 1;
constexpr uint64_t kBdR = 0x4000;
constexpr uint64_t kBdRom = 0x80000;
constexpr uint32_t kUnitBytes = 112;
// A 4-byte header plus 32768 bytes, the size of one defect list reply: 68 + 8 * 4088 and 4 + 8 *
// 4096 both come to 32772.
constexpr uint32_t kDefectListBytes = 32772;

// The casts come before the shifts because a byte of 0x80 or more shifted by 24 as a signed int
// would overflow. The caller must have four readable bytes at p.
uint32_t Be32At(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The size bounds the scan because a fixed-width field may fill its array with no terminator.
// Blanks inside the text stay, as the table entry "BD-R   PX-B900A" relies on; an all-blank field
// gives an empty string.
std::string Trimmed(const char* text, size_t size)
{
    std::string s(text, strnlen(text, size));
    size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Drives whose defect list is not read: the spare area information answers for them.
bool SkipsDefectList(const QorDevice& device)
{
    struct Entry
    {
        const char* vendor;
        const char* product;
        bool prefix;
    };
    static const Entry table[] = {
        {"MATSHITA", "BD-CMB UJ-110", false},  {"MATSHITA", "BD-CMB UJ-120", false},
        {"MATSHITA", "BD-MLT LF-MB121", false}, {"MATSHITA", "BD-MLT SW-5582", true},
        {"MATSHITA", "BD-MLT UJ-210", true},    {"MATSHITA", "BD-MLT UJ-215", true},
        {"MATSHITA", "BD-MLT UJ-220", true},    {"MATSHITA", "BD-MLT UJ-225", true},
        {"MATSHITA", "BD-RE UJ-210", false},    {"MATSHITA", "BD-RE UJ-220", false},
        {"MATSHITA", "BD-RE UJ-225S", false},   {"MATSHITA", "DVDRWBD UJ-110", false},
        {"SONY", "BDRW BWU-100A", false},       {"PLEXTOR", "BD-R   PX-B900A", false},
        {"Optiarc", "BDRW BD-M100A", false},
    };
    std::string vendor = Trimmed(device.vendor, sizeof device.vendor);
    std::string product = Trimmed(device.product, sizeof device.product);
    for (const Entry& e : table) {
        if (vendor != e.vendor)
            continue;
        // A prefix entry accepts longer names: "BD-MLT UJ-220S" matches "BD-MLT UJ-220", while
        // "BD-RE UJ-220S" does not match the exact entry "BD-RE UJ-220".
        if (e.prefix ? product.rfind(e.product, 0) == 0 : product == e.product)
            return true;
    }
    return false;
}

} // namespace

// Runs its work once. The flag is set even when the commands fail, so a failure is not retried
// while it stays set. DetectMountRainier sets the same flag, which keeps the figures it stored
// from being loaded over.
void Optical::LoadSpareInfo()
{
    if (spareInformationLoaded != 0)
        return;
    if (IsBd())
        LoadBdSpareInfo();
    spareInformationLoaded = 1;
}

// Works in stages: total size from the definition structure, then the address range of each layer,
// then the blocks in use from the defect list. When size or ranges are missing, or the list cannot
// be read, the spare area information supplies the use count instead.
void Optical::LoadBdSpareInfo()
{
    spareSize = 0;
    spareUsed = 0;
    // Suppresses the spare area information as well as the list, so spareUsed stays 0 for these
    // media. The total size and, for drives outside the table above, the layer ranges are still
    // worked out.
    bool skipList = ((mediaType & kBdR) != 0 && !IsFeatureCurrent(0x24)) || (mediaType & kBdRom) != 0;

    uint8_t definition[4 + 100] = {};
    bool haveDefinition = IsSuccess(
        Cmd::ReadDiscStructure(device, 0, 0, 0x08, sizeof definition, 0, kStructureBd, definition, 1));
    // The high nibble of byte 12 in the first information unit. Zero stands for an unknown count:
    // the size formula then assumes one layer, but the layer table is not rebuilt.
    uint32_t layerCount = bdDiscInformationValid != 0 ? discStructure[4 + 12] >> 4 : 0;
    uint32_t countForSize = layerCount == 0 ? 1 : layerCount;
    uint64_t isa0 = 0;
    uint64_t osa = 0;
    uint64_t isa1 = 0;
    if (haveDefinition) {
        isa0 = Be32At(definition + 4 + 40);
        osa = Be32At(definition + 4 + 44);
        isa1 = Be32At(definition + 4 + 48);
        // With isa0 = 100, osa = 20 and isa1 = 10 clusters, two layers give 100 + 40 + 10 = 150
        // and three give 300 + 40 + 10 = 350. At 32 blocks a cluster that is 4800 and 11200
        // blocks.
        uint64_t clusters = countForSize == 1   ? isa0 + osa
                            : countForSize == 2 ? isa0 + 2 * osa + isa1
                                                : countForSize * isa0 + (countForSize - 1) * osa + isa1;
        spareSize = uint32_t(std::min<uint64_t>(32 * clusters, 0xFFFFFFFFu));
    }

    // Leaves both counts untouched if the command fails. The allocated figure is used only when
    // the definition gave no size.
    auto fromSpareInformation = [this] {
        uint8_t info[4 + 16] = {};
        if (!IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x0A, sizeof info, 0, kStructureBd, info, 1)))
            return;
        uint32_t freeBlocks = Be32At(info + 4 + 4);
        uint32_t allocated = Be32At(info + 4 + 8);
        if (spareSize == 0)
            spareSize = allocated;
        // A size of 1000 with 900 free gives 100 in use. A free count above the size gives 0
        // instead of wrapping.
        spareUsed = spareSize >= freeBlocks ? spareSize - freeBlocks : 0;
    };

    // These drives return before the range code, so the layer table keeps whatever it held.
    if (SkipsDefectList(*device)) {
        if (!skipList)
            fromSpareInformation();
        return;
    }

    // Layer ranges: the first and last address of each disc information unit.
    struct Range
    {
        uint64_t start = 0;
        uint64_t end = 0;
    };
    std::vector<Range> ranges;
    if (bdDiscInformationValid != 0) {
        uint32_t count = std::min<uint32_t>(layerCount == 0 ? 1 : layerCount, 16);
        for (uint32_t k = 0; k < count; ++k) {
            size_t at = 4 + size_t(k) * kUnitBytes;
            // The furthest field read below ends at byte 31 of a unit, so a unit without 32 bytes
            // left in the buffer ends the loop.
            if (at + 32 > sizeof(discStructure))
                break;
            const uint8_t* unit = discStructure + at;
            Range r;
            // Byte 2 of the unit decides where the two addresses sit: offsets 24 and 28 below 4,
            // offsets 19 and 23 from 4 up.
            if (unit[2] < 4) {
                r.start = uint64_t(Be32At(unit + 24)) * 8;
                // The end is inclusive. A stored value of 6 gives 6 * 8 + 15 = 63, the last block
                // of the cluster that spans 32 to 63.
                r.end = uint64_t(Be32At(unit + 28)) * 8 + 15;
            } else {
                r.start = uint64_t(Be32At(unit + 19)) * 8;
                r.end = uint64_t(Be32At(unit + 23)) * 8 + 15;
            }
            ranges.push_back(r);
        }
    }
    // Trims the ranges in place, so the defect list pass further down compares addresses with user
    // data only.
    if (haveDefinition && layerCount > 0 && !ranges.empty()) {
        uint32_t n = uint32_t(ranges.size());
        ResizeLayerTable(n);
        for (uint32_t k = 0; k < n; ++k) {
            Range& r = ranges[k];
            bool last = k + 1 == n;
            uint64_t head = 0;
            uint64_t tail = 0;
            // Even and odd layers run in opposite directions, so their spare areas swap ends. With
            // three layers the head and tail pairs are isa0/osa, osa/isa0 and isa0/isa1, which add
            // up to the three-layer total used for spareSize.
            if (k % 2 == 0) {
                head = isa0;
                tail = last ? isa1 : osa;
            } else {
                head = last && n > 2 ? isa1 : osa;
                tail = n == 2 ? isa1 : isa0;
            }
            // An address of zero means the unit gave none. It stays zero so that the layerKnown
            // test can still recognise it.
            if (r.start != 0)
                r.start += 32 * head;
            if (r.end != 0)
                r.end = r.end >= 32 * tail ? r.end - 32 * tail : 0;
            // A range left ending before its start is an empty layer, never a wrapped size.
            uint64_t size = r.end >= r.start ? r.end - r.start + 1 : 0;
            // Layers are numbered as one continuous space: sizes of 1000 and 900 give starts of 0
            // and 1000.
            layers[k].start = k == 0 ? 0 : layers[k - 1].start + layers[k - 1].size;
            layers[k].size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
        }
    }

    // Looks at the first range after trimming, so it must stay below the loop that may reduce an
    // end to zero.
    bool layerKnown = !ranges.empty() && ranges[0].start != 0 && ranges[0].end != 0;
    if (spareSize == 0 || !layerKnown) {
        if (!skipList)
            fromSpareInformation();
        return;
    }
    if (skipList)
        return;

    // A transfer limit of 0 is taken as no limit. The buffer keeps its full size even when the
    // drive is asked for less.
    uint32_t allocation = std::min<uint32_t>(device->maxTransferLength != 0 ? device->maxTransferLength
                                                                            : kDefectListBytes,
                                             kDefectListBytes);
    allocation = std::min<uint32_t>(allocation, 0xFFFF);
    std::vector<uint8_t> list(kDefectListBytes, 0);
    if (!IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x12, uint16_t(allocation), 0, kStructureBd, list.data(), 1))) {
        fromSpareInformation();
        return;
    }
    // The length does not count its own two bytes. Entries of the first block start at byte 68,
    // hence the minimum of 66.
    uint32_t dataLength = uint32_t(list[0]) << 8 | list[1];
    uint32_t listBlocks = list[3];
    if (dataLength < 66 || listBlocks == 0 || list[4] != 'D' || list[5] != 'L') {
        fromSpareInformation();
        return;
    }
    // The entry total for the whole list, counted down from block to block.
    uint64_t remaining = Be32At(&list[4 + 12]);
    bool ended = false;
    for (uint32_t block = 0; block < listBlocks; ++block) {
        uint32_t first = block == 0 ? 68 : 4;
        uint32_t capacity = block == 0 ? 4088 : 4096;
        // A first block with a length of 866 holds (866 - 66) / 8 = 100 entries. That is below
        // 4088, so no further block is requested.
        uint32_t inBlock = block == 0 ? (dataLength - 66) / 8 : (dataLength - 2) / 8;
        bool lastBlock = inBlock < capacity;
        // Entries are taken only from bytes the allocation received.
        uint32_t fits = allocation > first ? (allocation - first) / 8 : 0;
        uint32_t entries = uint32_t(std::min<uint64_t>({inBlock, remaining, fits}));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = &list[first + 8 * size_t(i)];
            // The end marker stops further blocks from being read, but the remaining entries of
            // this block are still examined.
            if (Be32At(e) == 0xFFFFFFFF) {
                ended = true;
                continue;
            }
            uint32_t status = e[0] >> 4;
            if (status != 0 && status != 7 && status != 8)
                continue;
            uint64_t address = Be32At(e + 4) & 0x0FFFFFFF;
            bool inside = std::any_of(ranges.begin(), ranges.end(),
                                      [&](const Range& r) { return r.start <= address && address < r.end; });
            // A replacement address outside the user data of every layer lies in a spare area, and
            // each one takes a whole 32-block cluster: three of them add 96.
            if (!inside)
                spareUsed += 32;
        }
        if (ended || entries >= remaining || lastBlock)
            break;
        // Cannot wrap, because the loop has already ended if entries reached remaining.
        remaining -= entries;
        // Clears the old block so that a short reply cannot leave its entries to be counted twice.
        std::fill(list.begin(), list.end(), 0);
        // The address argument selects the block of the list. If a later block fails, the count
        // gathered so far is kept.
        if (!IsSuccess(Cmd::ReadDiscStructure(device, block + 1, 0, 0x12, uint16_t(allocation), 0, kStructureBd,
                                              list.data(), 1)))
            break;
        dataLength = uint32_t(list[0]) << 8 | list[1];
        // Protects the dataLength - 2 of the next round from wrapping.
        if (dataLength < 2)
            break;
    }
}

namespace {

constexpr uint32_t kMrwBlock = 2048;
constexpr uint32_t kMrwTableReads = 32;
constexpr uint32_t kMrwEntryLimit = 337;
constexpr uint32_t kMrwEntryBytes = 6;
constexpr uint32_t kMrwEntriesStart = 32;
// CD-RW keeps its defect tables at addresses this far above the block READ CD MSF reads them as.
constexpr uint32_t kMrwCdTableOffset = 598576;

// Defect tables of an MRW information block ("MIP" main or "SIP" secondary): each table not seen
// before adds its entry count to `size` and its live replacements to `used`.
template <typename ReadBlock>
void CountMrwTables(const uint8_t* info, bool main, ReadBlock read, uint32_t& size, uint32_t& used)
{
    const char* tag = main ? "MDT" : "SDT";
    uint32_t listAt = main ? 32 : 56;
    uint32_t count = info[31];
    // One bit for each table number from 0 to 7. At 0xFF all eight have been counted and both
    // loops stop.
    uint8_t seen = 0;
    std::vector<uint8_t> block(kMrwBlock, 0);
    for (uint32_t i = 0; i < count && seen != 0xFF; ++i) {
        uint32_t at = listAt + 3 * i;
        if (at + 3 > kMrwBlock)
            break;
        uint32_t address = uint32_t(info[at]) << 16 | uint32_t(info[at + 1]) << 8 | info[at + 2];
        if (address >= 0xFFFFF)
            continue;
        // Walks the blocks that follow the listed address, so an unreadable or foreign block is
        // passed over and a later copy can still be found. The seen mask keeps repeated copies
        // from being added again.
        for (uint32_t r = 0; r < kMrwTableReads && seen != 0xFF; ++r) {
            if (!read(address, r, block.data()) || std::memcmp(block.data(), tag, 3) != 0)
                continue;
            uint32_t number = block[3] & 0x0F;
            if (number > 7 || (seen & (1u << number)) != 0)
                continue;
            seen = uint8_t(seen | (1u << number));
            uint32_t entries = uint32_t(block[8]) << 8 | block[9];
            size += entries;
            // Entries past the block are not there to count, whatever the table says.
            uint32_t listed = std::min(entries, kMrwEntryLimit);
            for (uint32_t e = 0; e < listed; ++e) {
                uint32_t o = kMrwEntriesStart + e * kMrwEntryBytes;
                // Entry 335 ends at byte 2048 and entry 336 would start there, so at most 336
                // entries are examined.
                if (o + kMrwEntryBytes > kMrwBlock)
                    break;
                const uint8_t* entry = block.data() + o;
                uint32_t replacement = uint32_t(entry[3] & 0x0F) << 16 | uint32_t(entry[4]) << 8 | entry[5];
                // Counts as in use when the high nibble of byte 0 is zero and the 20-bit
                // replacement is set. Bytes 3 to 5 of 01 02 03 give the replacement 0x10203.
                if ((entry[0] >> 4) == 0 && replacement != 0)
                    ++used;
            }
        }
    }
}

} // namespace

// False has two meanings: with an error in status the command failed, with Success the drive
// returned some other page. The page itself starts at byte 8, after the mode parameter header.
bool Optical::ReadAddressSpacePage(uint8_t (&page)[16], EngineStatus* status)
{
    std::memset(page, 0, sizeof page);
    *status = Cmd::ModeSense10(device, 3, page, sizeof page, 1);
    if (!IsSuccess(*status))
        return false;
    *status = QorStatus::Success;
    return (page[8] & 0x3F) == 3;
}

// Expects the buffer filled by ReadAddressSpacePage and sends it back with only byte 3 of the page
// changed, so the drive's other settings survive. Only the low eight bits of value are used.
EngineStatus Optical::WriteAddressSpacePage(uint8_t (&page)[16], uint32_t value)
{
    // The mode data length is reserved in MODE SELECT and has to be zero, although MODE SENSE
    // filled it in.
    page[0] = 0;
    page[1] = 0;
    page[8 + 3] = uint8_t(value);
    return Cmd::ModeSelect10(device, sizeof page, page, 1);
}

// Needs the media type and the tracks to be loaded already. Drives that write MRW are judged by
// their feature descriptor, and other drives by the "SIP" block near the end of the first track
// unless the feature is current.
void Optical::DetectMountRainier()
{
    bool cdRw = (mediaType & 0x4) != 0 && tracks.size() == 1 && tracks[0].writeType == WriteType::FixedPackets;
    bool dvdPlusRw = (mediaType & 0x400) != 0;
    if (!cdRw && !dvdPlusRw) {
        // Leaves spareInformationLoaded alone, so LoadSpareInfo can still do its own work for
        // other media.
        mediaValue1 = 1;
        mediaValue2 = 0;
        return;
    }
    std::vector<uint8_t> feature(2048, 0);
    bool writable = false;
    bool current = false;
    if (IsSuccess(Cmd::GetConfiguration(device, 0x28, feature.data(), 1)) &&
        Cmd::detail::Be16(&feature[8]) == 0x28) {
        // The reply length leaves out its own four bytes. The sum must reach 13 before byte 12
        // counts and 11 before byte 10 does.
        uint64_t length = uint64_t(Be32At(feature.data())) + 4;
        writable = length >= 13 && (feature[12] & 1) != 0;
        current = length >= 11 && (feature[10] & 1) != 0;
    }
    uint32_t size = 0;
    uint32_t used = 0;
    std::vector<uint8_t> info(kMrwBlock, 0);
    if (writable) {
        if (!current) {
            // The drive writes MRW, but this disc is not one.
            spareInformationLoaded = 1;
            return;
        }
        if (cdRw) {
            if (!ReadBackgroundFormatState())
                backgroundFormat = 0;
            auto readMsf = [&](uint32_t block, uint8_t* out) {
                // There are 75 frames a second and 4500 a minute: block 4650 becomes 1:02:00. The
                // range ends at the next block, so one block is read.
                uint8_t m = uint8_t(block / 4500), s = uint8_t(block % 4500 / 75), f = uint8_t(block % 75);
                uint32_t next = block + 1;
                return IsSuccess(Cmd::ReadCdMsf(device, m, s, f, uint8_t(next / 4500), uint8_t(next % 4500 / 75),
                                                uint8_t(next % 75), kMrwBlock, 0, 0x10, out, 1));
            };
            // This block number converts to 99:59:41. If no "MIP" block is found there, both
            // counts stay 0 and the disc is still recorded as MRW below.
            if (readMsf((99 * 60 + 59) * 75 + 41, info.data()) && std::memcmp(info.data(), "MIP", 3) == 0)
                CountMrwTables(
                    info.data(), true,
                    [&](uint32_t address, uint32_t r, uint8_t* out) {
                        // Addresses below the offset are refused because the subtraction would
                        // wrap. Address 603076 becomes block 4500, read as 1:00:00.
                        return address >= kMrwCdTableOffset && readMsf(address - kMrwCdTableOffset + r, out);
                    },
                    size, used);
        } else {
            uint8_t answer[124] = {};
            if (IsSuccess(Cmd::ReadFormatCapacities(device, answer, sizeof answer, 1)) && !tracks.empty()) {
                uint32_t listed = answer[3] / 8;
                // The first descriptor is left out, and 14 is the most that fit: 12 + 14 * 8 =
                // 124, the size of the buffer.
                uint32_t count = std::min<uint32_t>(listed >= 1 ? listed - 1 : 0, 14);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint8_t* d = answer + 12 + i * 8;
                    // A descriptor of this kind whose capacity equals the track length overrules
                    // the feature's current bit, and the disc is then not treated as MRW.
                    if (d[4] == 0x98 && Be32At(d) == tracks[0].extentLength[0])
                        current = false;
                }
            }
        }
        if ((mediaFlags & 0x100) != 0) {
            formatCount = 2;
            formatKinds[0] = 1;
            formatKinds[1] = 3;
        }
        if (!current) {
            spareInformationLoaded = 1;
            return;
        }
    } else if (!current) {
        // A drive that cannot write MRW may still read the secondary copy of the tables.
        if (tracks.empty()) {
            spareInformationLoaded = 1;
            return;
        }
        const TrackEntry& t = tracks[0];
        uint32_t writeType = cdRw ? WriteType::FixedPackets : WriteType::RandomOverwrite;
        // The information block sits 32 blocks before the end of the first extent: start 0 and
        // length 10000 give 9968. Signed arithmetic lets a shorter track come out negative and be
        // refused.
        int64_t at = int64_t(t.Start()) + t.extentLength[0] - 32;
        if (at < 0 ||
            !IsSuccess(ReadBlocks(uint32_t(at), 1, DataMode::Mode1, writeType, 0, info.data(), nullptr)) ||
            std::memcmp(info.data(), "SIP", 3) != 0) {
            spareInformationLoaded = 1;
            return;
        }
        CountMrwTables(
            info.data(), false,
            [&](uint32_t address, uint32_t r, uint8_t* out) {
                return IsSuccess(ReadBlocks(address + r, 1, DataMode::Mode1, writeType, 0, out, nullptr));
            },
            size, used);
    }
    // Reached only for a disc accepted as MRW, so these fields are not touched on the early
    // returns above.
    spareSize = size;
    spareUsed = used;
    defectManagement = 2;
    formatState = 3;
    if (writable) {
        mediaFlags2 |= 0x1;
        mediaValue1 = 2;
        uint8_t page[16] = {};
        EngineStatus status = QorStatus::Success;
        // Writes only when the drive's setting differs from the wanted one. The tracks are then
        // reloaded, since their addresses belong to the space that was active before.
        if (ReadAddressSpacePage(page, &status) && page[8 + 3] != mediaValue2) {
            WriteAddressSpacePage(page, mediaValue2);
            ReloadTracks(0, 0xFFFFFFFF, false);
        }
    } else {
        // Without MRW write support the disc is presented as read-only, both for the medium and
        // for its first track.
        mediaFlags &= ~MediaFlag::Writable;
        if (!tracks.empty())
            tracks[0].flags &= ~0x2u;
    }
    spareInformationLoaded = 1;
}
