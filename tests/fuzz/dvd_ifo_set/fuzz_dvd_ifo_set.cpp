// Takes arbitrary bytes as a set of information files, VIDEO_TS.IFO followed by the title sets'
// VTS_nn_0.IFO, each behind its length (4 bytes, little-endian), and runs the DVD-Video planner's
// rules over them as a disc of that set: the placement list from the video manager and the title
// sets' fields (with and without ECC alignment, with a break requested in the first title
// objects), the layer-break choice over the list on a two-layer target whose data need a break,
// and the cell start list of every title set. The files' sizes come from the records, so the
// placement sees a disc that agrees with them as far as they can be read. Refusals are the
// library's own exceptions and the rules' statuses; a crash, a read outside the records, a hang
// or a standard exception is a finding.
#include "FuzzDvdIfoSet.h"

#include "Planners/dvdvideo/LayerBreak.h"
#include "Planners/dvdvideo/PlacementFields.h"
#include "Planners/dvdvideo/TitleSetReaders.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "core/TovinException.h"
#include "formats/DVD/Vmgi.h"
#include "support/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

using DvdBitPacker::SD_VMGI;
using DvdBitPacker::SD_VTSI;

constexpr uint32_t kMaxTitleSets = 4;
// Sizes read from damaged records are bounded so that one input stays quick.
constexpr uint32_t kMaxFileSectors = 0x100000;

std::vector<std::vector<uint8_t>> SplitFiles(const std::vector<uint8_t>& bytes)
{
    std::vector<std::vector<uint8_t>> files;
    size_t at = 0;
    while (files.size() <= kMaxTitleSets && at + 4 <= bytes.size()) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at, 4);
        at += 4;
        const size_t n = std::min<size_t>(length, bytes.size() - at);
        files.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + n));
        at += n;
    }
    return files;
}

uint32_t Bounded(int64_t sectors)
{
    return uint32_t(std::clamp<int64_t>(sectors, 1, kMaxFileSectors));
}

// The disc the records describe: every file of each readable title set with a size its fields
// allow, the cached copies of every information file.
class SetFiles : public VideoTsFiles
{
public:
    std::optional<uint32_t> SizeInSectors(const std::string& path) override
    {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    bool ReadTitleSet(const std::string& ifoPath, TitleSetFields& out) override
    {
        const auto found = titleSets.find(ifoPath);
        if (found == titleSets.end())
            return false;
        out = ReadTitleSetFields(found->second->mVTSI_MAT);
        return true;
    }
    bool HasCachedCopy(const std::string& path) override { return sizes.count(path) != 0; }

    std::map<std::string, uint32_t> sizes;
    std::map<std::string, std::unique_ptr<SD_VTSI>> titleSets;
};

dvdsetfuzz::Reached RunSet(const std::vector<uint8_t>& bytes)
{
    dvdsetfuzz::Reached reached;
    const std::vector<std::vector<uint8_t>> files = SplitFiles(bytes);
    if (files.empty())
        return reached;
    SD_VMGI vmgi;
    try {
        MemoryStream stream(files[0]);
        uint64_t position = 0;
        vmgi.Read(stream, position);
    } catch (const TovinException&) {
        return reached;
    }
    const VideoManagerFields manager = ReadVideoManagerFields(vmgi.mVMGI_MAT, vmgi.mTT_SRPT);

    SetFiles disc;
    const uint32_t managerSectors = Bounded(int64_t((files[0].size() + 2047) / 2048));
    disc.sizes["/VIDEO_TS/VIDEO_TS.IFO"] = managerSectors;
    disc.sizes["/VIDEO_TS/VIDEO_TS.BUP"] = managerSectors;
    if (manager.menuVobs != 0)
        disc.sizes["/VIDEO_TS/VIDEO_TS.VOB"] = Bounded(int64_t(manager.end) + 1 - manager.menuVobs - managerSectors);
    for (uint32_t n = 1; n < files.size(); ++n) {
        auto vtsi = std::make_unique<SD_VTSI>();
        try {
            MemoryStream stream(files[n]);
            vtsi->Read(stream);
        } catch (const TovinException&) {
            continue;
        }
        std::vector<uint32_t> starts;
        ListVtsCellStartSectors(vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT, starts);
        ++reached.titleSets;
        reached.cellStarts += starts.size();
        // Both cell searches over the whole title objects, from each listed start on.
        uint32_t found = 0;
        std::vector<uint32_t> positions;
        for (size_t k = 0; k < std::min<size_t>(starts.size(), 8); ++k) {
            FindCellStartInRange(vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT, starts[k], 0xFFFFFFFF, found);
            FindAlternateBreakInRange(vtsi->mVTSI_MAT.mVTS_PGCIT_SA.GetValue(), vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT,
                                      starts[k], 0xFFFFFFFF, found, positions);
        }

        const TitleSetFields fields = ReadTitleSetFields(vtsi->mVTSI_MAT);
        const uint32_t ifoSectors = Bounded(int64_t((files[n].size() + 2047) / 2048));
        const std::string ifo = TitleSetPath(n, 0, "IFO");
        disc.sizes[ifo] = ifoSectors;
        disc.sizes[TitleSetPath(n, 0, "BUP")] = ifoSectors;
        if (fields.menuVobs != 0)
            disc.sizes[TitleSetPath(n, 0, "VOB")] = Bounded(int64_t(fields.titleVobs) - fields.menuVobs);
        // The title objects as two files, so that the choice meets a file start inside them.
        const int64_t titles = std::max<int64_t>(int64_t(fields.end) + 1 - fields.titleVobs - ifoSectors, 2);
        disc.sizes[TitleSetPath(n, 1, "VOB")] = Bounded(titles / 2);
        disc.sizes[TitleSetPath(n, 2, "VOB")] = Bounded(titles - titles / 2);
        disc.titleSets[ifo] = std::move(vtsi);
    }

    reached.placed = true;
    for (const bool ecc : {false, true}) {
        PlacementSettings settings;
        settings.needsEccAlignment = ecc;
        settings.requests = {{TitleSetPath(1, 1, "VOB"), ecc ? 3u : 0u}};
        try {
            const VideoTsPlacement placed = ListVideoFiles(manager, disc, settings);
            if (placed.status != 0 || placed.list.empty()) {
                reached.placed = false;
                continue;
            }
            // A two-layer disc whose data need a break: past the least first layer, both layers
            // large enough for what follows.
            uint64_t end = 0;
            for (const PlacementEntry& entry : placed.list)
                end = std::max<uint64_t>(end, uint64_t(entry.offset) + disc.SizeInSectors(entry.path).value_or(0));
            // The disc as placed (its data may need no break), and as the start of data large
            // enough to need one.
            for (const uint64_t dataEnd : {1504 + end, std::max<uint64_t>(1504 + end, 0x50000)}) {
                LayoutGeometry geometry;
                geometry.needsEccAlignment = ecc;
                geometry.endOfData = uint32_t(std::min<uint64_t>(dataEnd, 0x7FFF0000));
                const uint32_t secondLayer = std::max<uint32_t>(geometry.endOfData / 2 + 0x1000, 0x42000);
                const uint32_t capacity = secondLayer * 2 + 0x1000;
                ChooseLayerBreak(
                    placed.list, geometry, secondLayer, capacity,
                    [&](const std::string& path) { return disc.SizeInSectors(path).value_or(0); },
                    [&](const std::string& ifo) -> const SD_VTSI* {
                        const auto found = disc.titleSets.find(ifo);
                        return found == disc.titleSets.end() ? nullptr : found->second.get();
                    },
                    [&](const std::string& path) { return disc.sizes.count(path) != 0; });
                LayerBreakRange range;
                ComputeLayerBreakRange(
                    placed.list, [&](const std::string& path) { return disc.SizeInSectors(path).value_or(0); },
                    1504, 2, secondLayer, capacity, range);
            }
        } catch (const TovinException&) {
            reached.placed = false;
        }
    }
    return reached;
}

} // namespace

dvdsetfuzz::Reached dvdsetfuzz::Run(const std::uint8_t* data, std::size_t size)
{
    return RunSet(std::vector<uint8_t>(data, data + size));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dvdsetfuzz::Run(data, size);
    return 0;
}
