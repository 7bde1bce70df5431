// Spare areas of BD media: their size from the disc definition structure, the blocks of them in
// use from the defect list (or the spare area information), and the user-data range of each layer
// with the spare areas taken out.
#include "engine/optical/Optical.h"

#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kStructureBd = 1;
constexpr uint64_t kBdR = 0x4000;
constexpr uint64_t kBdRom = 0x80000;
constexpr uint32_t kUnitBytes = 112;
constexpr uint32_t kDefectListBytes = 32772;

uint32_t Be32At(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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
        if (e.prefix ? product.rfind(e.product, 0) == 0 : product == e.product)
            return true;
    }
    return false;
}

} // namespace

void Optical::LoadSpareInfo()
{
    if (spareInformationLoaded != 0)
        return;
    if (IsBd())
        LoadBdSpareInfo();
    spareInformationLoaded = 1;
}

void Optical::LoadBdSpareInfo()
{
    spareSize = 0;
    spareUsed = 0;
    bool skipList = ((mediaType & kBdR) != 0 && !IsFeatureCurrent(0x24)) || (mediaType & kBdRom) != 0;

    uint8_t definition[4 + 100] = {};
    bool haveDefinition = IsSuccess(
        Cmd::ReadDiscStructure(device, 0, 0, 0x08, sizeof definition, 0, kStructureBd, definition, 1));
    uint32_t layerCount = bdDiscInformationValid != 0 ? discStructure[4 + 12] >> 4 : 0;
    uint32_t countForSize = layerCount == 0 ? 1 : layerCount;
    uint64_t isa0 = 0;
    uint64_t osa = 0;
    uint64_t isa1 = 0;
    if (haveDefinition) {
        isa0 = Be32At(definition + 4 + 40);
        osa = Be32At(definition + 4 + 44);
        isa1 = Be32At(definition + 4 + 48);
        uint64_t clusters = countForSize == 1   ? isa0 + osa
                            : countForSize == 2 ? isa0 + 2 * osa + isa1
                                                : countForSize * isa0 + (countForSize - 1) * osa + isa1;
        spareSize = uint32_t(std::min<uint64_t>(32 * clusters, 0xFFFFFFFFu));
    }

    auto fromSpareInformation = [this] {
        uint8_t info[4 + 16] = {};
        if (!IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x0A, sizeof info, 0, kStructureBd, info, 1)))
            return;
        uint32_t freeBlocks = Be32At(info + 4 + 4);
        uint32_t allocated = Be32At(info + 4 + 8);
        if (spareSize == 0)
            spareSize = allocated;
        spareUsed = spareSize >= freeBlocks ? spareSize - freeBlocks : 0;
    };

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
            if (at + 32 > sizeof(discStructure))
                break;
            const uint8_t* unit = discStructure + at;
            Range r;
            if (unit[2] < 4) {
                r.start = uint64_t(Be32At(unit + 24)) * 8;
                r.end = uint64_t(Be32At(unit + 28)) * 8 + 15;
            } else {
                r.start = uint64_t(Be32At(unit + 19)) * 8;
                r.end = uint64_t(Be32At(unit + 23)) * 8 + 15;
            }
            ranges.push_back(r);
        }
    }
    if (haveDefinition && layerCount > 0 && !ranges.empty()) {
        uint32_t n = uint32_t(ranges.size());
        ResizeLayerTable(n);
        for (uint32_t k = 0; k < n; ++k) {
            Range& r = ranges[k];
            bool last = k + 1 == n;
            uint64_t head = 0;
            uint64_t tail = 0;
            if (k % 2 == 0) {
                head = isa0;
                tail = last ? isa1 : osa;
            } else {
                head = last && n > 2 ? isa1 : osa;
                tail = n == 2 ? isa1 : isa0;
            }
            if (r.start != 0)
                r.start += 32 * head;
            if (r.end != 0)
                r.end = r.end >= 32 * tail ? r.end - 32 * tail : 0;
            // A range left ending before its start is an empty layer, never a wrapped size.
            uint64_t size = r.end >= r.start ? r.end - r.start + 1 : 0;
            layers[k].start = k == 0 ? 0 : layers[k - 1].start + layers[k - 1].size;
            layers[k].size = uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu));
        }
    }

    bool layerKnown = !ranges.empty() && ranges[0].start != 0 && ranges[0].end != 0;
    if (spareSize == 0 || !layerKnown) {
        if (!skipList)
            fromSpareInformation();
        return;
    }
    if (skipList)
        return;

    uint32_t allocation = std::min<uint32_t>(device->maxTransferLength != 0 ? device->maxTransferLength
                                                                            : kDefectListBytes,
                                             kDefectListBytes);
    allocation = std::min<uint32_t>(allocation, 0xFFFF);
    std::vector<uint8_t> list(kDefectListBytes, 0);
    if (!IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x12, uint16_t(allocation), 0, kStructureBd, list.data(), 1))) {
        fromSpareInformation();
        return;
    }
    uint32_t dataLength = uint32_t(list[0]) << 8 | list[1];
    uint32_t listBlocks = list[3];
    if (dataLength < 66 || listBlocks == 0 || list[4] != 'D' || list[5] != 'L') {
        fromSpareInformation();
        return;
    }
    uint64_t remaining = Be32At(&list[4 + 12]);
    bool ended = false;
    for (uint32_t block = 0; block < listBlocks; ++block) {
        uint32_t first = block == 0 ? 68 : 4;
        uint32_t capacity = block == 0 ? 4088 : 4096;
        uint32_t inBlock = block == 0 ? (dataLength - 66) / 8 : (dataLength - 2) / 8;
        bool lastBlock = inBlock < capacity;
        // Entries are taken only from bytes the allocation received.
        uint32_t fits = allocation > first ? (allocation - first) / 8 : 0;
        uint32_t entries = uint32_t(std::min<uint64_t>({inBlock, remaining, fits}));
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = &list[first + 8 * size_t(i)];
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
            if (!inside)
                spareUsed += 32;
        }
        if (ended || entries >= remaining || lastBlock)
            break;
        remaining -= entries;
        std::fill(list.begin(), list.end(), 0);
        if (!IsSuccess(Cmd::ReadDiscStructure(device, block + 1, 0, 0x12, uint16_t(allocation), 0, kStructureBd,
                                              list.data(), 1)))
            break;
        dataLength = uint32_t(list[0]) << 8 | list[1];
        if (dataLength < 2)
            break;
    }
}
