// Program chain and cell address tables built in memory, for the cell searches.
#pragma once

#include "formats/DVD/TitleSet.h"

#include <cstdint>
#include <vector>

namespace dvdvideotest {

// One cell of a chain. MakeCellTables splits it over two tables: the flags go to the playback
// entry, the two numbers to the position entry of the same index.
struct Cell
{
    uint32_t vob;
    uint32_t cell;
    bool seamless = false;
    bool interleaved = false;
};

// One address entry; pieces are written in the order given, without sorting or merging, so a test
// controls duplicates and order itself.
struct Piece
{
    uint32_t vob;
    uint32_t cell;
    uint32_t start;
};

struct Chain
{
    std::vector<Cell> cells;
    bool hasPositions = true; // false: the cell position table's start is 0
};

struct CellTables
{
    DvdBitPacker::SD_VTSI::VTS_PGCIT pgcit;
    DvdBitPacker::SD_VTSI::VTS_C_ADT cadt;
};

// The chains at made-up, non-zero start addresses; the address entries with an end address that
// covers exactly them (or `endAddress` when given).
inline CellTables MakeCellTables(const std::vector<Chain>& chains, const std::vector<Piece>& pieces,
                                 int64_t endAddress = -1)
{
    CellTables t;
    // The record arrays are sized by count but addressed from 1, hence the `+ 1` at each access
    // below.
    t.pgcit.mVTS_PGCI_SRP.resize(chains.size());
    t.pgcit.mVTS_PGCI.resize(chains.size());
    t.pgcit.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.SetValue(static_cast<unsigned>(chains.size()));
    for (std::size_t k = 0; k < chains.size(); ++k) {
        // Starts lie past an 8-byte header and 8 bytes per chain, then 0x200 apart: two chains get
        // 24 and 536.
        t.pgcit.mVTS_PGCI_SRP[k + 1].mVTS_PGCI_SA.SetValue(static_cast<unsigned>(8 + 8 * chains.size() + 0x200 * k));
        DvdBitPacker::SD_PGCI& chain = t.pgcit.mVTS_PGCI[k + 1];
        const auto& cells = chains[k].cells;
        chain.mPGC_GI.mPGC_CNT.mnumber_of_cells.SetValue(static_cast<unsigned>(cells.size()));
        // A chain without cells gets 0 for both table starts. With two cells the position table
        // starts at 0xEC + 48 = 284.
        chain.mPGC_GI.mC_PBIT_SA.SetValue(cells.empty() ? 0 : 0xEC);
        chain.mPGC_GI.mC_POSIT_SA.SetValue(cells.empty() || !chains[k].hasPositions ? 0 : 0xEC + 24 * cells.size());
        chain.mC_PBIT.mC_PBI.resize(cells.size());
        chain.mC_POSIT.mC_POSI.resize(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c) {
            chain.mC_PBIT.mC_PBI[c + 1].mC_CAT.mseamless_play_flag.SetValue(cells[c].seamless ? 1 : 0);
            chain.mC_PBIT.mC_PBI[c + 1].mC_CAT.minterleaved_allocation_flag.SetValue(cells[c].interleaved ? 1 : 0);
            chain.mC_POSIT.mC_POSI[c + 1].mC_VOB_IDN.SetValue(cells[c].vob);
            chain.mC_POSIT.mC_POSI[c + 1].mC_IDN.SetValue(cells[c].cell);
        }
    }
    t.cadt.mVTS_CPI.resize(pieces.size());
    // The end address is that of the last byte, so three entries give 7 + 36 = 43. An `endAddress`
    // of 0 is used as given; only a negative one selects the computed value.
    t.cadt.mVTS_C_ADTI.mVTS_C_ADT_EA.SetValue(
        static_cast<unsigned>(endAddress >= 0 ? endAddress : 7 + 12 * static_cast<int64_t>(pieces.size())));
    for (std::size_t j = 0; j < pieces.size(); ++j) {
        t.cadt.mVTS_CPI[j + 1].mVTS_VOB_IDN.SetValue(pieces[j].vob);
        t.cadt.mVTS_CPI[j + 1].mVTS_C_IDN.SetValue(pieces[j].cell);
        t.cadt.mVTS_CPI[j + 1].mVTS_CP_SA.SetValue(pieces[j].start);
    }
    return t;
}

} // namespace dvdvideotest
