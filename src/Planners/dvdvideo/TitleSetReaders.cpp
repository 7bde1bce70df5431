// Readers of the DVD-Video information files of a volume's VIDEO_TS folder.
#include "Planners/dvdvideo/TitleSetReaders.h"

#include "filesystem/FilePath.h"
#include "filesystem/FileSpec.h"
#include "formats/DVD/Vmgi.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "streams/universal_file_rt_stream.h"
#include "streamfs/StreamFS_Probes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

using DvdBitPacker::SD_PGCI;
using DvdBitPacker::SD_VTSI;

namespace {

constexpr uint32_t kNoCell = 0xFFFFFFFF;
constexpr uint32_t kHighestListedStart = 0x0FFFFFFF;
// A program chain holds at most 255 cells, a table at most 65535 program chains.
constexpr uint32_t kMaxCells = 255;
constexpr uint32_t kMaxChains = 65535;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The start of the cell that one program chain entry names, when the cell address table gives it
// before an out-of-order video object of that cell begins. The first matching entry decides.
bool FindCellStart(const SD_VTSI::VTS_C_ADT& cadt, uint32_t entries, uint32_t vob, uint32_t cell, uint32_t& start)
{
    uint32_t previous = 0;
    for (uint32_t j = 1; j <= entries; ++j) {
        const SD_VTSI::VTS_C_ADT::VTS_CPI& entry = cadt.mVTS_CPI[j];
        const uint32_t entryVob = entry.mVTS_VOB_IDN.GetValue();
        if (entryVob != previous) {
            previous = entryVob;
            // A video object whose first piece starts below the piece before it is out of order:
            // its cells cannot be trusted as break positions.
            if (j > 1 && cadt.mVTS_CPI[j - 1].mVTS_CP_SA.GetValue() > entry.mVTS_CP_SA.GetValue()) {
                if (previous == vob)
                    return false;
                continue;
            }
        }
        if (previous == vob && entry.mVTS_C_IDN.GetValue() == cell) {
            start = entry.mVTS_CP_SA.GetValue();
            return true;
        }
    }
    return false;
}

// Calls `visit` with the start of every non-seamless cell of every program chain that has its
// tables, in chain and cell order.
template <typename Visit>
void ForEachNonSeamlessCellStart(const SD_VTSI::VTS_PGCIT& pgcit, const SD_VTSI::VTS_C_ADT& cadt, Visit visit)
{
    const uint32_t chains = std::min<uint32_t>(
        {pgcit.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue(), kMaxChains, static_cast<uint32_t>(pgcit.mVTS_PGCI_SRP.size()),
         static_cast<uint32_t>(pgcit.mVTS_PGCI.size())});
    const uint32_t entries = CellAddressEntryCount(cadt);
    for (uint32_t k = 1; k <= chains; ++k) {
        const SD_PGCI& chain = pgcit.mVTS_PGCI[k];
        if (pgcit.mVTS_PGCI_SRP[k].mVTS_PGCI_SA.GetValue() == 0 || chain.mPGC_GI.mC_PBIT_SA.GetValue() == 0 ||
            chain.mPGC_GI.mC_POSIT_SA.GetValue() == 0)
            continue;
        const uint32_t cells = std::min<uint32_t>({chain.mPGC_GI.mPGC_CNT.mnumber_of_cells.GetValue(), kMaxCells,
                                                   static_cast<uint32_t>(chain.mC_PBIT.mC_PBI.size()),
                                                   static_cast<uint32_t>(chain.mC_POSIT.mC_POSI.size())});
        for (uint32_t c = 1; c <= cells; ++c) {
            if (chain.mC_PBIT.mC_PBI[c].mC_CAT.mseamless_play_flag.GetValue() != 0)
                continue;
            const SD_PGCI::C_POSI& position = chain.mC_POSIT.mC_POSI[c];
            uint32_t start = 0;
            if (FindCellStart(cadt, entries, position.mC_VOB_IDN.GetValue(), position.mC_IDN.GetValue(), start))
                visit(start);
        }
    }
}

} // namespace

uint32_t CellAddressEntryCount(const SD_VTSI::VTS_C_ADT& cadt)
{
    const uint32_t end = cadt.mVTS_C_ADTI.mVTS_C_ADT_EA.GetValue();
    const uint32_t declared = end < 7 ? 0 : (end - 7) / 12;
    return std::min<uint32_t>(declared, static_cast<uint32_t>(cadt.mVTS_CPI.size()));
}

bool FindCellStartInRange(const SD_VTSI::VTS_PGCIT& pgcit, const SD_VTSI::VTS_C_ADT& cadt, uint32_t lower,
                          uint32_t upper, uint32_t& best)
{
    best = kNoCell;
    bool found = false;
    ForEachNonSeamlessCellStart(pgcit, cadt, [&](uint32_t start) {
        if (lower <= start && start <= upper && start < best) {
            best = start;
            found = true;
        }
    });
    return found;
}

void ListVtsCellStartSectors(const SD_VTSI::VTS_PGCIT& pgcit, const SD_VTSI::VTS_C_ADT& cadt,
                             std::vector<uint32_t>& starts)
{
    // One walk gives every cell's start; repeating the range search per listed start gives the
    // same list at quadratic cost.
    std::vector<uint32_t> found;
    ForEachNonSeamlessCellStart(pgcit, cadt, [&](uint32_t start) {
        if (start <= kHighestListedStart)
            found.push_back(start);
    });
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    starts.insert(starts.end(), found.begin(), found.end());
}

bool IsTitleSetIfoName(const std::string& path)
{
    const std::string name = FilePath::GetName(path);
    if (name.size() < 12)
        return false;
    if (!FilePath::IsSamePath(name.substr(0, 4), "VTS_", false))
        return false;
    return IsDigit(name[4]) && IsDigit(name[5]) && name.compare(6, 6, "_0.IFO") == 0;
}

bool ListVtsCellStartSectors(const FileSpec& ifo, std::vector<uint32_t>& starts)
{
    if (!IsTitleSetIfoName(ifo.GetName()))
        return false;
    universal_file_rt_stream stream(ifo, universal_file_rt_stream::kRead);
    SD_VTSI vtsi;
    vtsi.Read(stream);
    ListVtsCellStartSectors(vtsi.mVTS_PGCIT, vtsi.mVTS_C_ADT, starts);
    return true;
}

int32_t GetVideoTitleSetCount(const Volume& volume)
{
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, "/VIDEO_TS/VIDEO_TS.IFO", volume);
    if (!spec.IsFile())
        return 0;
    universal_file_rt_stream stream(spec, universal_file_rt_stream::kRead);
    return static_cast<int32_t>(DvdBitPacker::GetVideoTitleSetCount(stream));
}

int32_t GetVtsIfoStartSector(uint32_t titleSet, const Volume& volume)
{
    if (titleSet > 99)
        return 0;
    char path[40];
    std::snprintf(path, sizeof path, "/VIDEO_TS/VTS_%02u_0.IFO", titleSet);
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, path, volume);
    if (!spec.IsFile())
        return 0;
    return static_cast<int32_t>(spec.GetLBA());
}
