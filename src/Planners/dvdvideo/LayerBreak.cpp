// The layer-break rules of the DVD-Video planner.
#include "Planners/dvdvideo/LayerBreak.h"

#include "Planners/dvdvideo/TitleSetReaders.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"

#include <algorithm>
#include <limits>
#include <map>

using DvdBitPacker::SD_PGCI;
using DvdBitPacker::SD_VTSI;

namespace {

// ChooseLayerBreak and ComputeLayerBreakRange hand these codes back to their caller, whereas
// ComputeLayoutBase and its helpers report a refused break by throwing.
constexpr int32_t kStatusInternal = -97011;
constexpr int32_t kStatusNotAvailable = -97037;
constexpr int32_t kStatusInvalidLayerBreak = -97046;
constexpr int32_t kStatusTooLarge = -97064;
// Counted in sectors: 0x42000 is 270336 sectors of 2048 bytes, or 528 MiB.
constexpr uint64_t kLeastFirstLayer = 0x42000;
constexpr uint32_t kNoSector = 0xFFFFFFFF;
// The same value as kNoSector but 64 bits wide, as the bound for sums that are formed in 64 bits
// before they are narrowed.
constexpr uint64_t kLastSector = 0xFFFFFFFF;
constexpr uint64_t kPlaybackEntryBytes = 24;
constexpr uint64_t kSector = 2048;

[[noreturn]] void Throw(const BuiltInText& message, const char* detail)
{
    throw TovinException(message).SetDetail(detail);
}

[[noreturn]] void ThrowInvalidBreak(const char* detail)
{
    Throw(Messages::VolInvalidLayerBreak, detail);
}

uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    return (value + unit - 1) / unit * unit;
}

// The block size is a divisor in the rounding below, so a zero is refused here before it can be
// divided by.
uint32_t CheckedEccBlock(const LayoutGeometry& geometry)
{
    if (geometry.eccBlock == 0)
        Throw(Messages::VolInternalError, "Invalid ECC block size");
    return geometry.eccBlock;
}

// A sector sum that must stay a sector of the volume.
uint32_t Sector(uint64_t value, const char* detail)
{
    if (value > kLastSector)
        ThrowInvalidBreak(detail);
    return static_cast<uint32_t>(value);
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The video object number k of a title video object file VTS_nn_k.VOB (k 1 to 9), or 0.
int TitleVobNumber(const std::string& path)
{
    // The name VTS_nn_k.VOB is 12 characters long, and the comparison is case-sensitive.
    // VTS_01_3.VOB gives 3. The menu object VTS_01_0.VOB gives 0, so ChooseLayerBreak treats it
    // like an ordinary file, whose start may take the break.
    if (path.size() < 12)
        return 0;
    const std::string tail = path.substr(path.size() - 12);
    if (tail.compare(0, 4, "VTS_") != 0 || tail.compare(8, 4, ".VOB") != 0 || !IsDigit(tail[4]) || !IsDigit(tail[5]) ||
        tail[6] != '_' || tail[7] < '1' || tail[7] > '9')
        return 0;
    return tail[7] - '0';
}

struct Candidate
{
    std::string path;
    // Cell addresses count from the title set's first title object, not from the file that holds
    // the cell, so this origin is kept beside the file's own offset.
    uint32_t firstTitleVobOffset;
    uint32_t offset;
    uint32_t sectors;
};

} // namespace

uint32_t CheckedSecondLayerStart(LayerBreakTarget& target)
{
    const uint32_t start = target.GetLayerStart(2);
    if (start == kNoSector || start >= target.GetCapacity())
        ThrowInvalidBreak("Second layer start outside the medium");
    return start;
}

// Keeps the first layer at least as long as the second by moving the whole block up. With ECC
// blocks of 16, a total of 1000 and a break at 400, at least 512 is needed; the 600 sectors after
// the break round up to 608, so the base rises by 208 and the break becomes 608. A break that is
// already long enough leaves both values alone.
void BalanceLayers(const LayoutGeometry& geometry, uint32_t& layerBreak, uint32_t& base)
{
    const uint64_t e = CheckedEccBlock(geometry);
    const uint64_t total = geometry.Total();
    const uint64_t needed = e * ((e + total / 2 - 1) / e);
    if (layerBreak >= needed)
        return;
    const uint64_t raised = e * ((e + (total - layerBreak) - 1) / e);
    base = Sector(static_cast<uint64_t>(base) + (raised - layerBreak), "Invalid layer break specified.");
    layerBreak = Sector(raised, "Invalid layer break specified.");
}

// Turns the requested break, a file and a sector offset into it, into the first sector of the file
// block. The break is first aligned to an ECC block; then the kind of target decides whether the
// block moves further and whether the break is also set on the target. Without a request the block
// stays at geometry.firstSector.
uint32_t ComputeLayoutBase(const PlacementList& list, const PlacementList& requests, const LayoutGeometry& geometry,
                           LayerBreakTarget& target)
{
    uint32_t base = geometry.firstSector;
    if (requests.empty())
        return base;
    if (requests.size() >= 2)
        Throw(Messages::VolInvalidOperation, "More than 2 layers not supported.");
    const PlacementEntry& request = requests.front();
    const auto entry = std::find_if(list.begin(), list.end(), [&](const PlacementEntry& placed) {
        return FilePath::IsSamePath(placed.path, request.path, false);
    });
    if (entry == list.end())
        Throw(Messages::VolFileNotFound, "Layer break file not found");

    const uint64_t e = CheckedEccBlock(geometry);
    uint64_t lb = static_cast<uint64_t>(request.offset) + entry->offset + base;
    // Sectors missing up to the next ECC block boundary, and 0 when the break already lies on one:
    // with blocks of 16, a break at 1000005 gives 11. The outer modulo turns a full block into 0.
    const uint64_t pad = (e - lb % e) % e;
    // A break inside the block's first file is met by moving the block: the placement list
    // counted its ECC blocks with that shift, as nothing may be padded in front of VIDEO_TS.IFO.
    if (pad != 0 && geometry.needsEccAlignment && entry->offset != 0)
        ThrowInvalidBreak("Invalid LB specified for ECC alignment of VOB's");
    // Base and break move by the same amount, so the break stays at the same place in its file.
    base = Sector(base + pad, "Invalid Layer Break specified");
    uint32_t layerBreak = Sector(lb + pad, "Invalid Layer Break specified");

    const uint32_t kind = target.GetKind();
    const uint32_t media = target.GetMediaKind();
    // A folder has no layer boundary to meet or to set, so balancing the two parts is enough.
    if (kind == LayerBreakTarget::kFolder) {
        BalanceLayers(geometry, layerBreak, base);
        return base;
    }
    if (media == LayerBreakTarget::kDvdMinusRDualLayer ||
        (kind == LayerBreakTarget::kImageFile && target.GetLayerCount() == 2)) {
        // The boundary is fixed: the block moves up until the break lies on it.
        const uint32_t secondLayer = CheckedSecondLayerStart(target);
        // The block can only move up. A break already past the boundary cannot be brought back to
        // it, and the subtraction below would wrap.
        if (layerBreak > secondLayer)
            ThrowInvalidBreak("Invalid Layer Break specified");
        return Sector(static_cast<uint64_t>(base) + (secondLayer - layerBreak), "Invalid Layer Break specified");
    }
    if (media == LayerBreakTarget::kDvdPlusRDualLayer ||
        (media == LayerBreakTarget::kHdDvdR && target.GetLayerCount() == 2)) {
        // Balancing may raise the break, so it comes before the comparison with the second layer's
        // start.
        BalanceLayers(geometry, layerBreak, base);
        if (layerBreak > CheckedSecondLayerStart(target))
            ThrowInvalidBreak("Invalid layer break specified.");
        // The target is given the last sector of the first layer, while layerBreak is the first
        // sector after it. The block's base is returned only once the target has accepted the
        // break.
        if (target.SetLayerBreak(layerBreak - 1) != 0)
            ThrowInvalidBreak("Error setting layer break");
        return base;
    }
    return base;
}

// Looks for a cell starting in lower to upper that a program chain plays, and gathers the byte
// position of its playback entry in the information file. A cell without the interleaved flag ends
// the search with one position. A flagged one goes on through the video objects interleaved with
// it, so that each can add its own. foundStart is written before a chain is known to play the
// cell, so it counts only when the result is true.
bool FindAlternateBreakInRange(uint32_t pgcitStartSector, const SD_VTSI::VTS_PGCIT& pgcit,
                               const SD_VTSI::VTS_C_ADT& cadt, uint32_t lower, uint32_t upper, uint32_t& foundStart,
                               std::vector<uint32_t>& bytePositions)
{
    bytePositions.clear();
    const uint32_t entries = CellAddressEntryCount(cadt);
    if (entries == 0)
        return false;
    // The count field is capped by the entries actually held, so a table whose count claims more
    // is not read past its end.
    const uint32_t chains = std::min<uint32_t>({pgcit.mVTS_PGCITI.mVTS_PGCI_SRP_Ns.GetValue(),
                                                static_cast<uint32_t>(pgcit.mVTS_PGCI_SRP.size()),
                                                static_cast<uint32_t>(pgcit.mVTS_PGCI.size())});
    // run is the video object being walked and skipped one whose cells are passed over. recorded
    // counts the interleaved positions kept so far and is also the index of the next one.
    uint32_t run = 0, cell = 0, previousCell = 0, skipped = 0, recorded = 0;
    bool found = false;
    for (uint32_t e = 1; e <= entries; ++e) {
        const SD_VTSI::VTS_C_ADT::VTS_CPI& entry = cadt.mVTS_CPI[e];
        const uint32_t start = entry.mVTS_CP_SA.GetValue();
        const uint32_t before = e > 1 ? cadt.mVTS_CPI[e - 1].mVTS_CP_SA.GetValue() : 0;
        bool newCell = false;
        if (entry.mVTS_VOB_IDN.GetValue() != run) {
            run = entry.mVTS_VOB_IDN.GetValue();
            cell = entry.mVTS_C_IDN.GetValue();
            newCell = true;
            // Interleaved objects show as start sectors that step back. With object 2 at 100, 300,
            // 500, object 3 at 200, 400, 600 and object 4 at 700, the step from 500 to 200 keeps
            // object 3 in the run, and the step from 600 to 700 ends it.
            if (recorded > 0) {
                // The run of interleaved pieces ends where a video object begins in order again.
                if (before <= start)
                    break;
            } else if (e > 1 && before > start) {
                // Entered in the middle of an interleaved run whose earlier object gave no
                // position, so this object is passed over as a whole.
                skipped = run;
                continue;
            } else {
                skipped = 0;
            }
        } else if (entry.mVTS_C_IDN.GetValue() != previousCell) {
            newCell = true;
            cell = entry.mVTS_C_IDN.GetValue();
        }
        // Only the first piece of a cell counts: an interleaved cell has one address entry for
        // each piece, and the later ones are not places where the cell begins.
        if (run != skipped && newCell && lower <= start && start <= upper) {
            foundStart = start;
            for (uint32_t j = 1; j <= chains; ++j) {
                const uint64_t chainStart = pgcit.mVTS_PGCI_SRP[j].mVTS_PGCI_SA.GetValue();
                const SD_PGCI& chain = pgcit.mVTS_PGCI[j];
                const uint64_t playbackTable = chain.mPGC_GI.mC_PBIT_SA.GetValue();
                const uint32_t cells = std::min<uint32_t>({chain.mPGC_GI.mPGC_CNT.mnumber_of_cells.GetValue(),
                                                           static_cast<uint32_t>(chain.mC_PBIT.mC_PBI.size()),
                                                           static_cast<uint32_t>(chain.mC_POSIT.mC_POSI.size())});
                // A zero start address means that the chain or its table is absent, so there is no
                // playback entry to point to.
                if (chainStart == 0 || playbackTable == 0 || chain.mPGC_GI.mC_POSIT_SA.GetValue() == 0 || cells == 0)
                    continue;
                uint32_t k = 1;
                while (k <= cells && (chain.mC_POSIT.mC_POSI[k].mC_VOB_IDN.GetValue() != run ||
                                      chain.mC_POSIT.mC_POSI[k].mC_IDN.GetValue() != cell))
                    ++k;
                if (k > cells)
                    continue;
                // Sector of the chain table in bytes, then the chain, its playback table and the
                // entry, with k counted from 1. For sector 1, chain start 16, table at 236 and the
                // third cell: 2048 + 16 + 236 + 48 = 2348.
                const uint64_t position =
                    pgcitStartSector * kSector + chainStart + playbackTable + kPlaybackEntryBytes * (k - 1);
                // A position past 32 bits lies in no information file.
                if (position > kLastSector)
                    continue;
                if (bytePositions.size() < recorded + 1)
                    bytePositions.resize(recorded + 1);
                // While no flagged entry has been met, a later chain playing the same cell
                // overwrites this slot instead of adding another.
                bytePositions[recorded] = static_cast<uint32_t>(position);
                found = true;
                if (chain.mC_PBIT.mC_PBI[k].mC_CAT.minterleaved_allocation_flag.GetValue() != 0) {
                    ++recorded;
                    // The interleaved partners may start past the range asked for, so the upper
                    // limit is lifted. Marking this object as skipped keeps its later cells from
                    // adding a second position.
                    lower = foundStart;
                    upper = kNoSector;
                    skipped = run;
                    break;
                }
            }
        }
        if (found && recorded == 0)
            break;
        previousCell = cell;
    }
    return found;
}

// Picks the break in order of preference: a file start below two thirds of the total, then a cell
// start from FindCellStartInRange, then an alternate cell whose playback entries are returned as
// byte positions. Within each kind the lowest aligned sector wins. Sectors here are absolute,
// while the list's offsets count from geometry.firstSector.
ChosenLayerBreak ChooseLayerBreak(const PlacementList& list, const LayoutGeometry& geometry, uint32_t secondLayerStart,
                                  uint32_t capacity, const FileSizeOf& sizeOf, const TitleSetOf& titleSetOf,
                                  const FileExists& exists)
{
    ChosenLayerBreak result;
    const uint64_t e = CheckedEccBlock(geometry);
    const uint64_t first = geometry.firstSector;
    const uint64_t total = geometry.Total();
    const uint64_t c = capacity;
    const uint64_t l1 = secondLayerStart;
    if (l1 == kNoSector || l1 >= c) {
        result.status = kStatusInvalidLayerBreak;
        return result;
    }
    const uint64_t twoThirds = 2 * total / 3;
    if (total > c) {
        result.status = kStatusTooLarge;
        return result;
    }
    // Half the total rounded up to an ECC block, so that the first layer is not the shorter one: a
    // total of 1000 with blocks of 16 gives 512.
    uint64_t minLB = std::max(e * (((total + 2 * e - 1) / 2) / e), kLeastFirstLayer);
    uint64_t maxLB = std::min(l1, total - 1);
    // What follows the break must fit the second layer. With 1000000 sectors there and a total of
    // 2500000, the break cannot lie below 1500000, although half would be 1250000. The unsigned
    // subtraction may wrap for a moment, but adding total brings it back.
    if (total > c - l1)
        minLB = std::max(e * ((e - (c - l1) + total - 1) / e), minLB);
    if (minLB > kLeastFirstLayer && minLB > maxLB) {
        result.status = kStatusInternal;
        return result;
    }
    // The volume or the first layer ends before the least first layer, so no break is chosen and
    // no error status is set.
    if (minLB == kLeastFirstLayer && maxLB < minLB)
        return result;

    constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
    uint64_t best = kNone;
    PlacementEntry bestRequest;
    // Keyed by offset, so the title objects are later tried from the lowest sector up.
    std::map<uint32_t, Candidate> candidates;
    // Carried over to the objects that follow, so the list must hold VTS_nn_1.VOB before the other
    // title objects of its set.
    uint32_t firstTitleVob = 0;
    for (const PlacementEntry& entry : list) {
        const uint64_t at = first + entry.offset;
        const uint32_t sectors = sizeOf(entry.path);
        if (const int k = TitleVobNumber(entry.path); k != 0) {
            // Inside the title video objects only a cell start can take the break.
            if (k == 1)
                firstTitleVob = entry.offset;
            if (at <= maxLB && at + sectors >= minLB)
                candidates.emplace(entry.offset, Candidate{entry.path, firstTitleVob, entry.offset, sectors});
            continue;
        }
        const uint64_t aligned = RoundUp(at, e);
        // Aligning the break shifts the whole block, so the total grows by the same number of
        // sectors and must still fit the medium.
        if (minLB <= aligned && aligned <= maxLB && total + (aligned - at) <= c && aligned < best) {
            best = aligned;
            bestRequest = {entry.path, 0};
        }
    }
    // A file start this low is taken at once, without reading the title sets.
    if (best != kNone && best < twoThirds) {
        result.chosen = true;
        result.request = bestRequest;
        result.layerBreak = static_cast<uint32_t>(best);
        return result;
    }
    // From here on a cell is of use only if it gives an earlier break than the file start already
    // found.
    if (best != kNone)
        maxLB = best - 1;

    uint64_t alternate = kNone;
    ChosenLayerBreak alternateResult;
    for (const auto& keyed : candidates) {
        const auto& candidate = keyed.second; // a named reference, so the lambda below may capture it
        const std::string name = FilePath::GetName(candidate.path);
        // The first seven characters are VTS_nn_, so VTS_01_2.VOB leads to /VIDEO_TS/VTS_01_0.IFO.
        const std::string stem = "/VIDEO_TS/" + name.substr(0, 7);
        const SD_VTSI* titleSet = titleSetOf(stem + "0.IFO");
        if (titleSet == nullptr)
            continue;
        const uint64_t tv = candidate.firstTitleVobOffset;
        // The limits are absolute sectors, so the block's first sector is taken off before they
        // are cut to the file's own span. Taking off tv below then gives the scale of the cell
        // addresses.
        const uint64_t lowAbs = std::max<uint64_t>(minLB > first ? minLB - first : 0, candidate.offset);
        const uint64_t highAbs = std::min<uint64_t>(static_cast<uint64_t>(candidate.offset) + candidate.sectors,
                                                    maxLB >= first ? maxLB - first : 0);
        if (highAbs < lowAbs || highAbs < tv)
            continue;
        const uint32_t lower = static_cast<uint32_t>(std::min<uint64_t>(lowAbs - std::min(lowAbs, tv), kLastSector));
        const uint32_t upper = static_cast<uint32_t>(std::min<uint64_t>(highAbs - tv, kLastSector));
        const auto requestFor = [&](uint32_t cellStart) {
            // Back from a cell address to an offset in this file: with tv 900000, a cell at 600000
            // and the file at 1400000, the break lies 100000 sectors into the file.
            return PlacementEntry{candidate.path, static_cast<uint32_t>(tv + cellStart - candidate.offset)};
        };

        // The counter has 64 bits so that stepping past a cell at 0xFFFFFFFF ends the loop instead
        // of wrapping to 0. A cell refused after alignment makes way for the next one.
        for (uint64_t from = lower; from <= upper;) {
            uint32_t cellStart = 0;
            if (!FindCellStartInRange(titleSet->mVTS_PGCIT, titleSet->mVTS_C_ADT, static_cast<uint32_t>(from), upper,
                                      cellStart))
                break;
            const uint64_t at = first + tv + cellStart;
            const uint64_t aligned = RoundUp(at, e);
            if (aligned <= maxLB && total + (aligned - at) <= c && aligned < best) {
                best = aligned;
                bestRequest = requestFor(cellStart);
                break;
            }
            from = static_cast<uint64_t>(cellStart) + 1;
        }
        if (best != kNone && best < twoThirds)
            break;
        // A preferred break of this title set at or above two thirds still leaves room for a
        // seamless cell below them; only an alternate already found there ends the search.
        if (alternate != kNone && alternate < twoThirds)
            continue;

        const std::string bup = stem + "0.BUP";
        std::vector<uint32_t> positions;
        for (uint64_t from = lower; from <= upper;) {
            uint32_t cellStart = 0;
            if (!FindAlternateBreakInRange(titleSet->mVTSI_MAT.mVTS_PGCIT_SA.GetValue(), titleSet->mVTS_PGCIT,
                                           titleSet->mVTS_C_ADT, static_cast<uint32_t>(from), upper, cellStart,
                                           positions))
                break;
            const uint64_t at = first + tv + cellStart;
            const uint64_t aligned = RoundUp(at, e);
            // The result names the information file and its backup together, so an alternate is
            // not taken where the backup does not exist.
            if (aligned <= maxLB && total + (aligned - at) <= c && exists(bup) && aligned < alternate) {
                alternate = aligned;
                alternateResult.request = requestFor(cellStart);
                alternateResult.layerBreak = static_cast<uint32_t>(aligned);
                alternateResult.ifoPath = stem + "0.IFO";
                alternateResult.bupPath = bup;
                alternateResult.seamlessBytePositions = positions;
                break;
            }
            from = static_cast<uint64_t>(cellStart) + 1;
        }
    }

    if (best == kNone && alternate == kNone) {
        result.status = kStatusInvalidLayerBreak;
        return result;
    }
    // A preferred break exactly at two thirds is kept: only one above them gives way.
    if (alternate != kNone && alternate < twoThirds && (best == kNone || best > twoThirds)) {
        alternateResult.chosen = true;
        return alternateResult;
    }
    // With no preferred break, the alternate is taken even at or above two thirds.
    if (best == kNone) {
        alternateResult.chosen = true;
        return alternateResult;
    }
    result.chosen = true;
    result.request = bestRequest;
    result.layerBreak = static_cast<uint32_t>(best);
    return result;
}

// Gives the earliest and latest places for the break as a file and an offset into it. The list
// must be in rising order of offsets, as its last entry marks the end of the data.
int32_t ComputeLayerBreakRange(const PlacementList& list, const FileSizeOf& sizeOf, uint32_t firstSector,
                               uint32_t layerCount, uint32_t secondLayerStart, uint32_t capacity,
                               LayerBreakRange& range)
{
    if (layerCount != 2 || list.empty())
        return kStatusNotAvailable;
    // Besides a start outside the medium, this refuses one at or before the block's first sector,
    // which would make the subtraction for the upper limit wrap.
    if (secondLayerStart == kNoSector || secondLayerStart >= capacity || secondLayerStart <= firstSector)
        return kStatusInvalidLayerBreak;
    const uint64_t secondLayer = capacity - secondLayerStart;
    const uint64_t end = static_cast<uint64_t>(list.back().offset) + sizeOf(list.back().path);
    // Everything after the break, and 512 sectors more, must fit the second layer. With the end at
    // 3000000 and 2000000 sectors in that layer, the break cannot come before 1000512. If all of
    // it fits, the limit is 0.
    const uint64_t lower = end + 512 > secondLayer ? end + 512 - secondLayer : 0;
    // The first layer's end as an offset into the block, or the end of the data if that comes
    // first. No file's span contains the end itself, so range.latest then keeps its default, the
    // end of the last file.
    const uint64_t upper = end + firstSector > secondLayerStart ? secondLayerStart - firstSector : end;
    range.earliest = {list.front().path, 0};
    range.latest = {list.back().path, sizeOf(list.back().path)};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const uint64_t o = list[i].offset;
        // A file's span reaches to the next file's offset, so a limit in the gap between two files
        // counts as an offset into the earlier one, possibly past its size.
        const uint64_t p = i + 1 < list.size() ? list[i + 1].offset : o + sizeOf(list[i].path);
        if (o <= lower && lower < p)
            range.earliest = {list[i].path, static_cast<uint32_t>(lower - o)};
        if (o <= upper && upper < p)
            range.latest = {list[i].path, static_cast<uint32_t>(upper - o)};
    }
    return 0;
}
