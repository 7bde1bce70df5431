// Recorded sectors that several files of a mounted medium list over ranges that only overlap (a
// mirror over part of its source, a hard link of another tool that an append made longer): the
// extents there are cut where one file's range ends inside another's, so that each file lists
// whole extents, which count their users as any shared extent does.
#include "streamfs/StreamFS_FileExtentEdits.h"

#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <algorithm>
#include <vector>

namespace StreamFS {

namespace {

// A file's recorded sectors as a mount lays them: a fixed pad that at least one entry lists.
bool IsRecordedPad(const Extent* extent)
{
    return dynamic_cast<const PadExtent*>(extent) != nullptr && !extent->isFreeSpace() && extent->isFixed() &&
           !extent->reservedArea && extent->getUserCount() > 0 && extent->getSize() > 0;
}

// Every place in the tree where an entry lists the extent.
std::vector<std::pair<DirEntry*, size_t>> Holders(DirEntry* root, const Extent* extent)
{
    std::vector<std::pair<DirEntry*, size_t>> found;
    std::vector<DirEntry*> pending{root};
    while (!pending.empty()) {
        DirEntry* entry = pending.back();
        pending.pop_back();
        for (size_t i = 0; i < entry->FileExtents.size(); ++i)
            if (entry->FileExtents[i] == extent)
                found.emplace_back(entry, i);
        for (uint32_t i = 0; i < entry->GetNumChildren(); ++i)
            pending.push_back(entry->GetChild(i));
        if (DirEntry* streams = entry->GetStreamDirectory())
            pending.push_back(streams);
    }
    return found;
}

PadExtent* RecordedPad(uint32_t start, uint32_t sectors)
{
    auto* pad = new PadExtent(start, sectors, 2048);
    pad->fixed = true;
    pad->skipWrite = true;
    return pad;
}

// Places the pads of the pieces at their starts; false (nothing placed) when one does not fit.
bool PlaceAll(ExtentList& list, const std::vector<PadExtent*>& pads)
{
    for (size_t i = 0; i < pads.size(); ++i) {
        bool placed = false;
        try {
            placed = list.tryAllocate(pads[i], 0);
        } catch (...) {
            placed = false;
        }
        if (!placed) {
            for (size_t k = 0; k < i; ++k)
                list.deallocate(pads[k]); // deletes it
            for (size_t k = i; k < pads.size(); ++k)
                delete pads[k];
            return false;
        }
    }
    return true;
}

// Cuts the listed pad at the sectors given (inside it, ascending); every entry that listed it lists
// the pieces in its place, each piece with the pad's users.
bool CutPad(StreamVolume_Impl& volume, ExtentList& list, Extent* pad, const std::vector<uint32_t>& cuts)
{
    const uint32_t start = pad->getStart();
    const uint64_t end = uint64_t(start) + pad->getSize();
    const uint32_t users = pad->getUserCount();
    const auto holders = Holders(volume.GetRootEntry(), pad);
    if (holders.size() != users)
        return false; // a user the tree does not show: leave it whole
    std::vector<uint32_t> bounds{start};
    bounds.insert(bounds.end(), cuts.begin(), cuts.end());
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (size_t i = 0; i < bounds.size(); ++i) {
        const uint64_t to = i + 1 < bounds.size() ? bounds[i + 1] : end;
        spans.emplace_back(bounds[i], uint32_t(to - bounds[i]));
    }
    list.deallocate(pad); // deletes it; its sectors are free for the pieces
    std::vector<PadExtent*> pieces;
    for (const auto& [s, n] : spans)
        pieces.push_back(RecordedPad(s, n));
    if (!PlaceAll(list, pieces)) {
        // The sectors were the pad's a moment ago: they take it back whole.
        PadExtent* whole = RecordedPad(start, uint32_t(end - start));
        PlaceAll(list, {whole});
        pieces = {whole};
    }
    for (PadExtent* piece : pieces)
        for (uint32_t u = 0; u < users; ++u)
            piece->addUser();
    // From the last place on, so that the earlier places stay where they were found.
    for (auto it = holders.rbegin(); it != holders.rend(); ++it) {
        std::vector<Extent*>& extents = it->first->FileExtents;
        extents.erase(extents.begin() + std::ptrdiff_t(it->second));
        extents.insert(extents.begin() + std::ptrdiff_t(it->second), pieces.begin(), pieces.end());
    }
    return true;
}

} // namespace

std::vector<Extent*> ShareRecordedRange(StreamVolume_Impl& volume, ExtentList& list, uint32_t start, uint32_t sectors)
{
    const uint64_t end = uint64_t(start) + sectors;
    if (sectors == 0 || end > list.getCapacity())
        return {};
    // What lies in the range: recorded pads of other files and free space, nothing else.
    std::vector<Extent*> met;
    for (Extent* extent : list.getNodes()) {
        const uint64_t from = extent->getStart();
        const uint64_t to = from + extent->getSize();
        if (extent->getSize() == 0 || to <= start || from >= end)
            continue;
        if (extent->isFreeSpace())
            continue;
        if (!IsRecordedPad(extent))
            return {};
        met.push_back(extent);
    }
    if (met.empty())
        return {};
    // Cut the pads that reach past either end of the range.
    for (Extent* pad : met) {
        std::vector<uint32_t> cuts;
        if (pad->getStart() < start)
            cuts.push_back(start);
        if (uint64_t(pad->getStart()) + pad->getSize() > end)
            cuts.push_back(uint32_t(end));
        if (!cuts.empty() && !CutPad(volume, list, pad, cuts))
            return {};
    }
    // The range now holds whole pads and free runs: the pads are shared, the runs get pads of
    // their own.
    std::vector<Extent*> inside;
    std::vector<std::pair<uint32_t, uint32_t>> gaps;
    uint64_t at = start;
    for (Extent* extent : list.getNodes()) {
        const uint64_t from = extent->getStart();
        const uint64_t to = from + extent->getSize();
        if (extent->getSize() == 0 || to <= start || from >= end || extent->isFreeSpace())
            continue;
        if (from > at)
            gaps.emplace_back(uint32_t(at), uint32_t(from - at));
        inside.push_back(extent);
        at = to;
    }
    if (at < end)
        gaps.emplace_back(uint32_t(at), uint32_t(end - at));
    std::vector<PadExtent*> fresh;
    for (const auto& [s, n] : gaps)
        fresh.push_back(RecordedPad(s, n));
    if (!PlaceAll(list, fresh))
        return {};
    std::vector<Extent*> pieces(inside.begin(), inside.end());
    pieces.insert(pieces.end(), fresh.begin(), fresh.end());
    std::sort(pieces.begin(), pieces.end(),
              [](const Extent* a, const Extent* b) { return a->getStart() < b->getStart(); });
    for (Extent* piece : pieces)
        piece->addUser();
    return pieces;
}

} // namespace StreamFS
