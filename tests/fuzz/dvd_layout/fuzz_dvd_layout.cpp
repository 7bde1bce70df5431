// Takes arbitrary bytes as a title set information file and runs the DVD-Video planner's rules
// over whatever the title set reader accepts: the cell start list and both cell searches, the
// placement list of a one-title-set disc built from its fields, and the layer-break choice over
// that list. Refusals are the library's own exceptions and the rules' statuses; a crash, a read
// outside the records, a hang or a standard exception is a finding.
#include "Planners/dvdvideo/LayerBreak.h"
#include "Planners/dvdvideo/PlacementFields.h"
#include "Planners/dvdvideo/TitleSetReaders.h"
#include "Planners/dvdvideo/VideoTsPlacement.h"
#include "core/TovinException.h"
#include "support/MemoryStream.h"

#include <map>
#include <memory>
#include <vector>

namespace {

using DvdBitPacker::SD_VTSI;

class Files : public VideoTsFiles
{
public:
    explicit Files(const TitleSetFields& fields, uint32_t titleSectors) : fields(fields)
    {
        sizes = {{"/VIDEO_TS/VIDEO_TS.IFO", 1}, {"/VIDEO_TS/VIDEO_TS.BUP", 1}, {TitleSetPath(1, 0, "IFO"), 1},
                 {TitleSetPath(1, 0, "VOB"), 1}, {TitleSetPath(1, 1, "VOB"), titleSectors},
                 {TitleSetPath(1, 0, "BUP"), 1}};
    }
    std::optional<uint32_t> SizeInSectors(const std::string& path) override
    {
        const auto found = sizes.find(path);
        return found == sizes.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    bool ReadTitleSet(const std::string&, TitleSetFields& out) override
    {
        out = fields;
        return true;
    }
    bool HasCachedCopy(const std::string&) override { return true; }

    TitleSetFields fields;
    std::map<std::string, uint32_t> sizes;
};

void Run(const std::vector<uint8_t>& bytes)
{
    auto vtsi = std::make_unique<SD_VTSI>();
    try {
        MemoryStream stream(bytes);
        vtsi->Read(stream);
    } catch (const TovinException&) {
        return;
    }
    std::vector<uint32_t> starts;
    ListVtsCellStartSectors(vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT, starts);
    uint32_t best = 0, found = 0;
    std::vector<uint32_t> positions;
    FindCellStartInRange(vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT, 0, 0xFFFFFFFF, best);
    FindAlternateBreakInRange(vtsi->mVTSI_MAT.mVTS_PGCIT_SA.GetValue(), vtsi->mVTS_PGCIT, vtsi->mVTS_C_ADT, 0,
                              0xFFFFFFFF, found, positions);

    const TitleSetFields fields = ReadTitleSetFields(vtsi->mVTSI_MAT);
    const uint32_t titleSectors = starts.empty() ? 1 : std::min<uint32_t>(starts.back() + 1, 0x400000);
    Files files(fields, titleSectors);
    VideoManagerFields vmg;
    vmg.end = 1;
    vmg.titles = {{1, 2}};
    for (const bool ecc : {false, true}) {
        PlacementSettings settings;
        settings.needsEccAlignment = ecc;
        settings.requests = {{TitleSetPath(1, 1, "VOB"), best == 0xFFFFFFFF ? 0 : best}};
        try {
            const VideoTsPlacement placed = ListVideoFiles(vmg, files, settings);
            if (placed.status != 0)
                continue;
            LayoutGeometry geometry;
            geometry.endOfData = 1504 + placed.list.back().offset + titleSectors;
            ChooseLayerBreak(
                placed.list, geometry, 0x230000, 0x460000,
                [&](const std::string& path) { return files.SizeInSectors(path).value_or(0); },
                [&](const std::string&) { return vtsi.get(); }, [](const std::string&) { return true; });
        } catch (const TovinException&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Run(std::vector<uint8_t>(data, data + size));
    return 0;
}
