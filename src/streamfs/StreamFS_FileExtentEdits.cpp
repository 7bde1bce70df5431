#include "streamfs/StreamFS_FileExtentEdits.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_ExtentsHeldInPlace.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StalePlan.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/multi_rt_stream.h"

#include <algorithm>
#include <map>
#include <vector>

namespace StreamFS {

namespace {

constexpr const char* kSource = "StreamFS_FileExtentEdits";
constexpr uint32_t kVcdPregapZeroSectors = 2;
constexpr uint32_t kVcdPregapSectors = 150;

uint64_t BlockSize(StreamVolume_Impl& volume)
{
    const uint64_t size = volume.GetVolumeInfoPtr()->logicalBlockSize;
    return size == 0 ? 2048 : size;
}

PadExtent* FixedPad(uint32_t start, uint32_t sectors)
{
    auto* pad = new PadExtent(start, sectors, 2048);
    pad->fixed = true;
    pad->skipWrite = true;
    return pad;
}

ExtentList& ListOf(StreamVolume_Impl& volume, const Extent* extent)
{
    return extent->owner != nullptr ? *extent->owner : volume.GetMainExtentList();
}

// Allocates a new extent of the entry's in the main list; a failure deletes it.
void Place(StreamVolume_Impl& volume, Extent* extent)
{
    try {
        volume.GetMainExtentList().allocate(extent, 0);
    } catch (...) {
        delete extent;
        throw;
    }
    extent->addUser();
}

// This entry stops using the extent; the last user returns it to free space.
void ReleaseUse(StreamVolume_Impl& volume, Extent* extent)
{
    if (extent->releaseUser() == 0)
        ListOf(volume, extent).deallocate(extent);
}

// Content that has not gone to the medium yet: its bytes are still to be produced, so a cut
// keeps them in a content extent instead of a pad over sectors that hold nothing.
FileExtent* UnwrittenContent(Extent* extent)
{
    auto* content = dynamic_cast<FileExtent*>(extent);
    return content != nullptr && !content->written ? content : nullptr;
}

struct EccRule
{
    uint32_t unit = 1;
    bool head = false; // pads of the removed head
    bool tail = false; // pads of the kept tail
};

EccRule EccPads(StreamVolume_Impl& volume, const DirEntry& entry)
{
    EccRule rule;
    if ((entry.Flags & kEntryRealtime) == 0)
        return rule;
    const bool appendable = volume.CanAppendToLastTrack();
    rule.unit = volume.GetNumEccBlocks();
    rule.head = !appendable;
    rule.tail = !appendable || volume.GetVolumeParmsPtr()->mediaType == kMediaBdR;
    return rule;
}

Extent* PadIfAny(uint32_t start, uint32_t sectors)
{
    return sectors == 0 ? nullptr : FixedPad(start, sectors);
}

// A file's extents are in the order of its data, which a channel that writes into free runs
// below the file's earlier ones does not keep in address order.
void AddRecorded(DirEntry& entry, Extent* extent)
{
    entry.InsertFileExtentPtr(extent, uint32_t(entry.FileExtents.size()));
}

// Places a fixed pad of the file's at its own start, when the sectors there are free; a refused
// pad is deleted.
bool TryPlaceAt(StreamVolume_Impl& volume, Extent* extent)
{
    bool placed = false;
    try {
        placed = volume.GetMainExtentList().tryAllocate(extent, 0);
    } catch (...) {
        placed = false;
    }
    if (!placed) {
        delete extent;
        return false;
    }
    extent->addUser();
    return true;
}

// An extent that notes the write which passed over it.
template <class Base> class NotesWrite : public Base
{
public:
    using Base::Base;
    void write(rt_stream& out, uint32_t writeFlags) override
    {
        Base::write(out, writeFlags);
        written = true;
    }

    bool written = false;
};

// The sectors of a deleted file that the last flushed image still lists; the write of the next
// flush passes over them and marks them, and the layout rebuild after it frees them.
class FlushPendingPad : public NotesWrite<PadExtent>
{
public:
    using NotesWrite::NotesWrite;
    // Held again by a plan that laid the image without these sectors; the write of that plan
    // lets them go.
    bool heldForPlan = false;
    // The last written image's own structures (descriptors, directories, tables) rather than a
    // deleted file's data: the next plan lays them anew wherever they lie.
    bool structures = false;
};

bool IsStructurePad(const Extent* extent)
{
    const auto* pad = dynamic_cast<const FlushPendingPad*>(extent);
    return pad != nullptr && pad->structures;
}

// Zeros a plan lays over kept sectors that its image covers. Until they are written the medium
// still holds the last flushed image there: they outlive a rebuild of the layout, and a plan
// after one that was never written (a second prepare) keeps those sectors as it keeps the pads.
// Once written they go as the flushed pads go.
using KeptZeroes = NotesWrite<ZeroesExtent>;

} // namespace

bool IsKeptForLastImage(const Extent* extent)
{
    if (dynamic_cast<const FlushPendingPad*>(extent) != nullptr)
        return true;
    const auto* zeros = dynamic_cast<const KeptZeroes*>(extent);
    return zeros != nullptr && !zeros->written;
}

namespace {

// Frees the kept sectors `gone` picks, in the list and its zones.
template <class Gone> void FreeKeptPads(ExtentList& list, const Gone& gone)
{
    for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
        Extent* extent = *node;
        if (extent == nullptr)
            continue;
        if (auto* zone = dynamic_cast<ExtentListExtent*>(extent)) {
            FreeKeptPads(zone->getInnerList(), gone);
            continue;
        }
        if (!gone(*extent))
            continue;
        node = list.freeNode(node);
        if (node == list.endNode())
            break;
    }
}

// The free runs of the list in [start, end), in address order.
std::vector<std::pair<uint32_t, uint32_t>> FreeRunsIn(const ExtentList& list, uint64_t start, uint64_t end)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (const Extent* extent : list.getNodes()) {
        if (extent == nullptr || !extent->isFreeSpace())
            continue;
        const uint64_t from = std::max<uint64_t>(extent->getStart(), start);
        const uint64_t to = std::min<uint64_t>(uint64_t(extent->getStart()) + extent->getSize(), end);
        if (from < to)
            runs.emplace_back(uint32_t(from), uint32_t(to - from));
    }
    return runs;
}

// A mounted volume's files lie on the medium as fixed pads.
bool IsMountedFilePad(const StreamVolume_Impl& volume, const Extent* extent)
{
    return volume.IsMounted() && dynamic_cast<const PadExtent*>(extent) != nullptr && !extent->isFreeSpace() &&
           extent->isFixed() && !extent->reservedArea;
}

// What becomes of sectors a file lets go of while its data lies there: on a medium whose space is
// used again they stay kept until a flush writes an image that no longer lists them (the last
// flushed image does); on a medium written once, written sectors stay taken for good.
enum class Hold { Free, UntilFlushed, ForGood };

Hold HoldOfReleased(StreamVolume_Impl& volume, const DirEntry& entry, const Extent* extent)
{
    const VolumeParms& parms = *volume.GetVolumeParmsPtr();
    const bool written = (entry.Flags & kEntryWritten) != 0;
    if (parms.releaseWrittenSpace == 0 && parms.keepExistingLayout == 0)
        return written ? Hold::ForGood : Hold::Free;
    return written || IsMountedFilePad(volume, extent) || extent->overKept ? Hold::UntilFlushed : Hold::Free;
}

// Sectors a cut took out of a file, with what becomes of them.
struct CutRange
{
    ExtentList* list;
    uint32_t start;
    uint32_t sectors;
    Hold hold;
};

// Holds the free sectors of each range as its rule says; what the cut itself placed there (the
// ECC pads of a real-time file) stays as it is.
void HoldCutSectors(const std::vector<CutRange>& cuts)
{
    for (const CutRange& cut : cuts) {
        if (cut.hold == Hold::Free || cut.sectors == 0)
            continue;
        for (const auto& [start, sectors] : FreeRunsIn(*cut.list, cut.start, uint64_t(cut.start) + cut.sectors)) {
            PadExtent* pad = cut.hold == Hold::UntilFlushed ? new FlushPendingPad(start, sectors, 2048)
                                                            : FixedPad(start, sectors);
            pad->fixed = true;
            pad->skipWrite = true;
            if (!cut.list->tryAllocate(pad, 0)) {
                delete pad;
                ThrowExceptionFrom("DeletePart", kSource, __LINE__, TovinException(Messages::VolInternalError),
                                   "Cut sectors cannot be kept");
            }
        }
    }
}

// Joins abutting pads of the file that no other entry lists: one extent per run of sectors.
void JoinAbuttingPads(StreamVolume_Impl& volume, DirEntry& entry)
{
    const auto joinable = [](const Extent* x) {
        return dynamic_cast<const PadExtent*>(x) != nullptr && x->isFixed() && !x->isShared() && !x->reservedArea;
    };
    std::vector<Extent*> joined;
    for (Extent* x : entry.FileExtents) {
        Extent* last = joined.empty() ? nullptr : joined.back();
        if (last == nullptr || !joinable(last) || !joinable(x) || last->owner != x->owner ||
            uint64_t(last->getStart()) + last->getSize() != x->getStart() ||
            uint64_t(last->getSize()) + x->getSize() > 0xFFFFFFFFu) {
            joined.push_back(x);
            continue;
        }
        const uint32_t start = last->getStart();
        const uint32_t size = last->getSize() + x->getSize();
        ExtentList& list = ListOf(volume, last);
        last->releaseUser();
        x->releaseUser();
        list.deallocate(last);
        list.deallocate(x);
        Extent* pad = FixedPad(start, size);
        if (!list.tryAllocate(pad, 0)) {
            delete pad;
            ThrowExceptionFrom("FinishChannelWrite", kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "Written sectors cannot be joined");
        }
        pad->addUser();
        joined.back() = pad;
    }
    entry.FileExtents.clear();
    for (Extent* x : joined)
        AddRecorded(entry, x);
}

void CutFilePart(StreamVolume_Impl& volume, DirEntry& entry, uint32_t first, uint32_t last, bool holdRecorded);

} // namespace

uint64_t SectorsForBytes(const StreamVolume_Impl& volume, uint64_t bytes)
{
    uint64_t block = volume.CopyVolumeInfo().logicalBlockSize;
    if (block == 0)
        block = 2048;
    return bytes / block + (bytes % block != 0 ? 1 : 0);
}

void SetFileSize(StreamVolume_Impl& volume, DirEntry& entry, uint64_t size)
{
    const uint64_t block = BlockSize(volume);
    const uint64_t newSectors = SectorsForBytes(volume, size);
    const uint64_t oldSectors = SectorsForBytes(volume, entry.Size);
    // What goes past the new end is given back at once, as before: a channel's reservation it did
    // not write, above all.
    if (oldSectors > newSectors)
        CutFilePart(volume, entry, uint32_t(newSectors), uint32_t(oldSectors - 1), false);
    if (newSectors > oldSectors && entry.FileExtents.size() == 1)
        entry.FileExtents.front()->resize(uint32_t(newSectors));
    // Content still to be written stops at the new end, so the rest of its last sector is zeros.
    if (!entry.FileExtents.empty()) {
        uint64_t before = 0;
        for (size_t i = 0; i + 1 < entry.FileExtents.size(); ++i)
            before += uint64_t(entry.FileExtents[i]->getSize()) * block;
        FileExtent* last = UnwrittenContent(entry.FileExtents.back());
        if (last != nullptr && last->info.kind == 0 && size > before && size - before <= last->info.dataSize)
            last->info.dataSize = size - before;
    }
    entry.Size = size;
    entry.RecordedSize = size;
}

void DeleteFilePart(StreamVolume_Impl& volume, DirEntry& entry, uint32_t first, uint32_t last)
{
    const ExtentsHeldInPlace held(volume, entry);
    CutFilePart(volume, entry, first, last, true);
}

namespace {

// With `holdRecorded`, the recorded sectors the cut takes stay as a delete leaves a file's.
void CutFilePart(StreamVolume_Impl& volume, DirEntry& entry, uint32_t first, uint32_t last, bool holdRecorded)
{
    const uint64_t block = BlockSize(volume);
    const uint64_t end = uint64_t(last) + 1;
    uint64_t slack = (block - entry.Size % block) % block;
    const std::vector<Extent*> work = entry.FileExtents;

    // An extent another entry also lists cannot be cut for one of them: refuse before changing
    // anything. Whole shared extents are simply dropped by this entry.
    {
        uint64_t p = 0;
        for (const Extent* x : work) {
            const uint64_t n = x->getSize();
            const bool outside = p >= end || first >= p + n;
            const bool covered = first <= p && end >= p + n;
            if (!outside && !covered && x->isShared())
                ThrowExceptionFrom("DeletePart", kSource, __LINE__, TovinException(Messages::VolBadParameter),
                                   "Extent shared with another file");
            p += n;
        }
    }

    const EccRule ecc = EccPads(volume, entry);
    const uint32_t unit = ecc.unit;
    std::vector<Extent*> kept;
    // Recorded sectors the cut takes: the last flushed image may still list them.
    std::vector<CutRange> cuts;
    const auto cutOut = [&](Extent* x, uint32_t start, uint32_t sectors) {
        if (holdRecorded)
            cuts.push_back({&ListOf(volume, x), start, sectors, HoldOfReleased(volume, entry, x)});
    };
    Extent* headPad = nullptr;
    Extent* tailPad = nullptr;
    uint64_t p = 0;
    for (size_t i = 0; i < work.size(); ++i) {
        Extent* x = work[i];
        const uint32_t s = x->getStart();
        const uint32_t n = x->getSize();
        const bool isLast = i + 1 == work.size();
        FileExtent* content = UnwrittenContent(x);
        if (p >= end || first >= p + n) {
            kept.push_back(x);
        } else if (first <= p && end >= p + n) {
            if (content == nullptr && x->getUserCount() <= 1)
                cutOut(x, s, n);
            ReleaseUse(volume, x);
            if (isLast)
                slack = 0;
            RemoveNonRecordedExtentAt(volume, entry, s + n);
        } else if (first <= p) {
            const uint32_t k = uint32_t(end - p);
            if (ecc.head)
                headPad = PadIfAny(s + k - k % unit, k % unit);
            if (content != nullptr) {
                const bool wasFixed = content->isFixed();
                Extent* rest = content->splitAt(k);
                if (rest == nullptr)
                    ThrowExceptionFrom("DeletePart", kSource, __LINE__, TovinException(Messages::VolInternalError),
                                       "Content extent cannot be cut");
                // Held in place while the head goes, so that the list does not slide it down.
                rest->setFixed(true);
                ListOf(volume, content).deallocate(content);
                rest->setFixed(wasFixed);
                kept.push_back(rest);
            } else {
                cutOut(x, s, k);
                ListOf(volume, x).deallocate(x);
                Extent* pad = FixedPad(s + k, n - k);
                Place(volume, pad);
                kept.push_back(pad);
            }
        } else if (end >= p + n) {
            const uint32_t k = uint32_t(first - p);
            if (ecc.tail)
                tailPad = PadIfAny(s + k, (unit - k % unit) % unit);
            if (content != nullptr) {
                content->resize(k);
                kept.push_back(content);
            } else {
                cutOut(x, s + k, n - k);
                ListOf(volume, x).deallocate(x);
                Extent* pad = FixedPad(s, k);
                Place(volume, pad);
                kept.push_back(pad);
            }
            if (isLast)
                slack = 0;
            RemoveNonRecordedExtentAt(volume, entry, s + n);
        } else {
            const uint32_t k1 = uint32_t(first - p);
            const uint32_t k2 = uint32_t(end - p);
            if (ecc.head)
                headPad = PadIfAny(s + k1, (unit - k1 % unit) % unit);
            if (ecc.tail)
                tailPad = PadIfAny(s + k2 - k2 % unit, k2 % unit);
            if (content != nullptr) {
                // The tail keeps its data: split it off before the head is cut short.
                Extent* rest = content->splitAt(k2);
                if (rest == nullptr)
                    ThrowExceptionFrom("DeletePart", kSource, __LINE__, TovinException(Messages::VolInternalError),
                                       "Content extent cannot be cut");
                const bool wasFixed = rest->isFixed();
                rest->setFixed(true);
                content->resize(k1);
                rest->setFixed(wasFixed);
                kept.push_back(content);
                kept.push_back(rest);
            } else {
                cutOut(x, s + k1, k2 - k1);
                x->resize(k1);
                Extent* pad = FixedPad(s + k2, n - k2);
                Place(volume, pad);
                kept.push_back(x);
                kept.push_back(pad);
            }
        }
        p += n;
    }

    entry.FileExtents.clear();
    uint64_t total = 0;
    for (Extent* x : kept) {
        AddRecorded(entry, x);
        total += uint64_t(x->getSize()) * block;
    }
    entry.Size = total >= slack ? total - slack : 0;
    if (headPad != nullptr)
        AddNonRecordedExtent(volume, entry, headPad);
    if (tailPad != nullptr)
        AddNonRecordedExtent(volume, entry, tailPad);
    HoldCutSectors(cuts);
}

} // namespace

uint32_t SplitFile(StreamVolume_Impl& volume, DirEntry& entry, uint64_t byteOffset, uint32_t gap)
{
    uint64_t before = 0;
    size_t index = entry.FileExtents.size();
    for (size_t i = 0; i < entry.FileExtents.size(); ++i) {
        const Extent* x = entry.FileExtents[i];
        const uint64_t bytes = uint64_t(x->getSize()) * x->bytesPerSector;
        if (before + bytes > byteOffset) {
            index = i;
            break;
        }
        before += bytes;
    }
    if (index == entry.FileExtents.size())
        return 0;
    Extent* x = entry.FileExtents[index];
    const uint64_t sectors = x->bytesPerSector == 0 ? 0 : (byteOffset - before) / x->bytesPerSector;
    // At the extent's own first sector there is nothing to split.
    if (sectors == 0)
        return 0;
    Extent* second = x->splitAt(uint32_t(sectors));
    if (second == nullptr)
        return 0;
    entry.InsertFileExtentPtr(second, uint32_t(index + 1));
    const bool realtime = (entry.Flags & kEntryRealtime) != 0;
    if (realtime)
        RemoveNonRecordedExtentAt(volume, entry, second->getStart() + second->getSize());
    if (gap > 0) {
        auto* zeros = new ZeroesExtent(second->getStart(), gap, 2048);
        zeros->fixed = true;
        zeros->setRealtime(true);
        AddNonRecordedExtent(volume, entry, zeros);
        zeros->setFixed(false);
        if (index + 1 >= entry.FileExtents.size())
            return 0;
        second = entry.FileExtents[index + 1];
    }
    if (realtime)
        PadToEccBlock(volume, entry, *second);
    return second->getStart();
}

void MoveFileTo(StreamVolume_Impl& volume, DirEntry& entry, uint32_t sector, uint32_t vcdTrackNumber)
{
    if (entry.FileExtents.size() != 1)
        return;
    ExtentList& main = volume.GetMainExtentList();
    if (vcdTrackNumber == 1) {
        // The first track's pre-gap: two empty sectors and the 150-sector pause in front of it.
        auto* zeros = new ZeroesExtent(sector, kVcdPregapZeroSectors, 2048, false);
        zeros->fixed = true;
        try {
            main.allocate(zeros, 0);
        } catch (...) {
            delete zeros;
            throw;
        }
        sector += kVcdPregapZeroSectors;
        Extent* pause = FixedPad(sector, kVcdPregapSectors);
        try {
            main.allocate(pause, 0);
        } catch (...) {
            delete pause;
            throw;
        }
        sector += kVcdPregapSectors;
    }
    const uint32_t from = std::max(sector, volume.GetNextWritableAddress());
    Extent* x = entry.FileExtents.front();
    if (volume.GetVolumeParmsPtr()->contiguousFiles != 0) {
        ListOf(volume, x).moveOneExtentToZone(x, from);
        const uint32_t after = x->getStart() + x->getSize();
        for (Extent* extra : entry.NonRecordedFileExtents)
            ListOf(volume, extra).moveOneExtentToZone(extra, after);
        return;
    }
    // In pieces: fill the free runs from the sector on, splitting the data where a run ends.
    const uint32_t unit = (entry.Flags & kEntryRealtime) != 0 ? volume.GetNumEccBlocks() : 1;
    // Out of the way first, so that its own sectors count as free: to the end of the last free
    // run that holds it.
    if (x->bytesPerSector != 0) {
        const uint64_t need = uint64_t(x->getSize()) * x->bytesPerSector;
        const std::vector<FreeRange> all = main.collectFreeRanges(x->getSize(), 1, 0, false);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->length >= need && it->start >= x->getStart() + x->getSize()) {
                ListOf(volume, x).moveOneExtentToZone(x, uint32_t(it->start + (it->length - need) / x->bytesPerSector));
                break;
            }
    }
    const std::vector<FreeRange> ranges = main.collectFreeRanges(unit, 1, from, false);
    size_t index = 0;
    for (const FreeRange& range : ranges) {
        if (x->bytesPerSector == 0)
            break;
        const uint64_t room = range.length / x->bytesPerSector;
        if (room == 0)
            continue;
        if (x->getSize() <= room) {
            ListOf(volume, x).moveOneExtentToZone(x, range.start);
            return;
        }
        Extent* rest = x->splitAt(uint32_t(room));
        if (rest == nullptr)
            return;
        ListOf(volume, x).moveOneExtentToZone(x, range.start);
        entry.InsertFileExtentPtr(rest, uint32_t(++index));
        x = rest;
    }
}

void FixFileLocation(DirEntry& entry, bool fixed)
{
    for (Extent* x : entry.FileExtents)
        x->setFixed(fixed);
}

void SetFileRealtime(StreamVolume_Impl& volume, DirEntry& entry, bool realtime)
{
    if (realtime)
        entry.Flags |= kEntryRealtime;
    else
        entry.Flags &= ~kEntryRealtime;
    if (entry.FileExtents.empty() || (entry.Flags & kEntryWritten) != 0)
        return;
    auto* content = dynamic_cast<ContentExtent*>(entry.FileExtents.front());
    if (content != nullptr && !content->isFixed())
        content->setAlignment(realtime ? volume.GetNumEccBlocks() : 1);
}

void SetFilePrePad(DirEntry& entry, uint32_t sectors)
{
    entry.PrePad = sectors;
    if (entry.FileExtents.empty() || (entry.Flags & kEntryWritten) != 0)
        return;
    auto* content = dynamic_cast<ContentExtent*>(entry.FileExtents.front());
    if (content != nullptr && !content->isFixed() && content->owner != nullptr)
        content->owner->repack(content);
}

void PadToEccBlock(StreamVolume_Impl& volume, DirEntry& entry, Extent& extent)
{
    const uint32_t unit = volume.GetNumEccBlocks();
    const uint64_t end = uint64_t(extent.getStart()) + extent.getSize();
    const uint32_t gap = uint32_t((unit - end % unit) % unit);
    if (gap == 0)
        return;
    auto* zeros = new ZeroesExtent(uint32_t(end), gap, 2048);
    zeros->fixed = true;
    zeros->setRealtime(true);
    if (!volume.GetMainExtentList().tryAllocate(zeros, 0)) {
        delete zeros;
        return;
    }
    zeros->addUser();
    entry.AddNonRecordedFileExtentPtrSorted(zeros);
    zeros->setFixed(false);
}

void AddNonRecordedExtent(StreamVolume_Impl& volume, DirEntry& entry, Extent* extent)
{
    Place(volume, extent);
    entry.AddNonRecordedFileExtentPtrSorted(extent);
}

void RemoveNonRecordedExtentAt(StreamVolume_Impl& volume, DirEntry& entry, uint32_t sector)
{
    for (size_t i = 0; i < entry.NonRecordedFileExtents.size(); ++i) {
        Extent* x = entry.NonRecordedFileExtents[i];
        if (x->getStart() != sector)
            continue;
        entry.EraseNonRecordedFileExtentPtr(uint32_t(i));
        ReleaseUse(volume, x);
        return;
    }
}

void ReleaseEntryExtents(StreamVolume_Impl& volume, DirEntry* entry)
{
    if (entry == nullptr || (entry->Flags & kEntryOverlaid) != 0)
        return;
    const VolumeParms& parms = *volume.GetVolumeParmsPtr();
    const bool plain = parms.releaseWrittenSpace != 0 || parms.keepExistingLayout != 0;
    const bool written = (entry->Flags & kEntryWritten) != 0;
    for (Extent* x : entry->FileExtents) {
        // Another entry still lists it (a linked file, an identical extent): it stays for them.
        if (x->releaseUser() != 0)
            continue;
        ExtentList& list = ListOf(volume, x);
        if (plain) {
            volume.ReleaseAddedSectors(x);
            ReleaseRecordedExtent(volume, x, written);
        } else if (written) {
            // Sectors already on the medium stay occupied.
            const uint32_t start = x->getStart();
            const uint32_t size = x->getSize();
            list.deallocate(x);
            PadExtent* pad = FixedPad(start, size);
            if (!list.tryAllocate(pad, 0))
                delete pad;
        } else if (volume.ReleaseAddedSectors(x)) {
            list.deallocate(x);
        }
    }
    for (Extent* x : entry->NonRecordedFileExtents) {
        if (x->releaseUser() != 0)
            continue;
        if (plain) {
            volume.ReleaseAddedSectors(x);
            ListOf(volume, x).deallocate(x);
        } else if (volume.ReleaseAddedSectors(x)) {
            ListOf(volume, x).deallocate(x);
        }
    }
    entry->FileExtents.clear();
    entry->NonRecordedFileExtents.clear();
}

void KeepUntilFlushed(StreamVolume_Impl& volume, Extent* extent)
{
    ExtentList& list = ListOf(volume, extent);
    const uint32_t start = extent->getStart();
    const uint32_t size = extent->getSize();
    if (size == 0) {
        list.deallocate(extent);
        return;
    }
    // In the extent's place: freed first, the movable extents behind it would slide into it.
    auto* pad = new FlushPendingPad(start, size, 2048);
    pad->fixed = true;
    pad->skipWrite = true;
    list.swapInPlace(extent, pad);
}

void ReleaseRecordedExtent(StreamVolume_Impl& volume, Extent* extent, bool entryWritten)
{
    if (entryWritten || IsMountedFilePad(volume, extent) || extent->overKept)
        KeepUntilFlushed(volume, extent);
    else
        ListOf(volume, extent).deallocate(extent);
}

void ReleaseFlushedPads(ExtentList& list)
{
    // A writer claims space at every write: the walk over a volume of many files is skipped while
    // no write pass ran since the last one.
    if (!list.writtenPadsPending)
        return;
    FreeKeptPads(list, [](const Extent& extent) {
        const auto* pad = dynamic_cast<const FlushPendingPad*>(&extent);
        const auto* zeros = dynamic_cast<const KeptZeroes*>(&extent);
        return (pad != nullptr && pad->written) || (zeros != nullptr && zeros->written);
    });
    list.writtenPadsPending = false;
}

void ForgetFailedWriteMarks(ExtentList& list)
{
    for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
        Extent* extent = *node;
        if (auto* zone = dynamic_cast<ExtentListExtent*>(extent)) {
            ForgetFailedWriteMarks(zone->getInnerList());
        } else if (auto* pad = dynamic_cast<FlushPendingPad*>(extent)) {
            pad->written = false;
        } else if (auto* zeros = dynamic_cast<KeptZeroes*>(extent)) {
            zeros->written = false;
        }
    }
}

void ReleasePlanHeldPads(ExtentList& list)
{
    // The plan is written: the image it made no longer lists the files it lay over, and its
    // structures are what the last plan laid.
    list.keptUnderPlan.clear();
    list.planUnwritten = false;
    list.imageStructures.clear();
    FreeKeptPads(list, [](const Extent& extent) {
        const auto* pad = dynamic_cast<const FlushPendingPad*>(&extent);
        return pad != nullptr && pad->heldForPlan;
    });
}

namespace {

// Hands `take` each part of the extent's sectors that the ranges hold: the ranges are in address
// order, and the extents of a sweep come in address order too, so `next` moves past the ranges
// that end before the extent and no range is looked at twice.
template <class Take>
void SweepOverlaps(const std::vector<KeptRange>& ranges, size_t& next, const Extent* extent, const Take& take)
{
    const uint64_t start = extent->getStart();
    const uint64_t end = start + extent->getSize();
    while (next < ranges.size() && uint64_t(ranges[next].start) + ranges[next].sectors <= start)
        ++next;
    for (size_t i = next; i < ranges.size() && ranges[i].start < end; ++i) {
        const uint64_t from = std::max<uint64_t>(ranges[i].start, start);
        const uint64_t to = std::min<uint64_t>(uint64_t(ranges[i].start) + ranges[i].sectors, end);
        if (from < to)
            take(ranges[i], from, to);
    }
}

bool IsUnwrittenData(const Extent& extent)
{
    const auto* file = dynamic_cast<const FileExtent*>(&extent);
    return file != nullptr && !file->written && !file->isFixed() && !file->planned;
}

// Lays a kept pad on each free run of the ranges; `overUnwritten` takes also what unwritten data
// lies there, pushing it behind the pad (a placement moves only data not yet written).
void PadFreeRunsOf(const std::vector<KeptRange>& ranges, bool heldForPlan, bool overUnwritten = false)
{
    // One pass over each list's free runs: the structures of a volume of many folders are many
    // small ranges.
    std::map<ExtentList*, std::vector<KeptRange>> byList;
    for (const KeptRange& range : ranges)
        if (range.sectors != 0)
            byList[range.list].push_back(range);
    for (auto& listRanges : byList) {
        ExtentList* const list = listRanges.first;
        std::vector<KeptRange>& held = listRanges.second;
        std::sort(held.begin(), held.end(), [](const KeptRange& a, const KeptRange& b) { return a.start < b.start; });
        std::vector<KeptRange> pads;
        size_t next = 0;
        for (const Extent* extent : list->getNodes())
            if (extent != nullptr && (extent->isFreeSpace() || (overUnwritten && IsUnwrittenData(*extent))))
                SweepOverlaps(held, next, extent, [&](const KeptRange& range, uint64_t from, uint64_t to) {
                    pads.push_back({list, uint32_t(from), uint32_t(to - from), range.structures});
                });
        for (const KeptRange& run : pads) {
            auto* pad = new FlushPendingPad(run.start, run.sectors, 2048);
            pad->fixed = true;
            pad->skipWrite = true;
            pad->heldForPlan = heldForPlan;
            pad->structures = run.structures;
            bool placed = false;
            try {
                placed = list->tryAllocate(pad, 0);
            } catch (...) {
                placed = false;
            }
            if (!placed)
                delete pad;
        }
    }
}

} // namespace

std::vector<KeptRange> PlannedRunsOnMedium(StreamVolume_Impl& volume, ExtentList& main)
{
    uint64_t recordedEnd = 0;
    for (const TrackRecord& track : volume.GetVolumeParmsPtr()->trackList)
        recordedEnd = std::max<uint64_t>(recordedEnd, uint64_t{track.start} + track.recordedLength);
    std::vector<KeptRange> runs;
    for (const Extent* extent : main.getNodes()) {
        if (extent == nullptr || !extent->planned || extent->isFreeSpace() || extent->getSize() == 0)
            continue;
        const uint64_t end = uint64_t{extent->getStart()} + extent->getSize();
        if (end <= recordedEnd && volume.IsSectorWritable(extent->getStart()) &&
            volume.IsSectorWritable(static_cast<uint32_t>(end - 1)))
            runs.push_back({&main, extent->getStart(), extent->getSize(), true});
    }
    return runs;
}

void KeepImageStructures(const std::vector<KeptRange>& runs)
{
    std::vector<KeptRange> structures = runs;
    for (KeptRange& run : structures)
        run.structures = true;
    PadFreeRunsOf(structures, false);
}

namespace {

// The mount in progress on this thread, if any.
thread_local MountedStructures* currentMount = nullptr;

} // namespace

MountedStructures::MountedStructures(StreamVolume_Impl& volume) : volume(volume), outer(currentMount)
{
    currentMount = this;
}

MountedStructures::~MountedStructures()
{
    currentMount = outer;
}

MountedStructures::Pause::Pause() : paused(currentMount)
{
    currentMount = nullptr;
}

MountedStructures::Pause::~Pause()
{
    currentMount = paused;
}

void MountedStructures::Keep()
{
    if (volume.GetVolumeParmsPtr()->readOnly != 0)
        return;
    ExtentList& main = volume.GetMainExtentList();
    std::vector<KeptRange> kept;
    for (const auto& [start, sectors] : runs) {
        if (sectors == 0 || !volume.IsSectorWritable(start) || !volume.IsSectorWritable(start + sectors - 1))
            continue;
        kept.push_back({&main, start, sectors, true});
    }
    KeepImageStructures(kept);
}

void NoteMountedStructure(const StreamVolume_Impl& volume, uint32_t start, uint32_t sectors)
{
    for (MountedStructures* mount = currentMount; mount != nullptr; mount = mount->outer)
        if (&mount->volume == &volume) {
            if (sectors != 0)
                mount->runs.emplace_back(start, sectors);
            return;
        }
}

bool IsKeptSector(ExtentList& list, uint32_t sector)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (IsKeptForLastImage(*it) && (*it)->getStart() <= sector &&
            sector - (*it)->getStart() < (*it)->getSize())
            return true;
    return false;
}

bool IsKeptUnderPlan(const ExtentList& list, uint32_t start, uint32_t sectors)
{
    // The runs are in address order and do not overlap: the one that begins last at or before the
    // start must hold the whole range.
    const auto& runs = list.keptUnderPlan;
    auto after = std::upper_bound(runs.begin(), runs.end(), start,
                                  [](uint32_t sector, const auto& run) { return sector < run.first; });
    if (after == runs.begin())
        return false;
    const auto& run = *std::prev(after);
    return uint64_t{start} + sectors <= uint64_t{run.first} + run.second;
}

namespace {

void CollectKeptPads(ExtentList& list, uint64_t start, uint64_t end, std::vector<std::pair<Extent*, ExtentList*>>& met)
{
    for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
        Extent* extent = *node;
        if (extent == nullptr)
            continue;
        if (auto* zone = dynamic_cast<ExtentListExtent*>(extent)) {
            CollectKeptPads(zone->getInnerList(), start, end, met);
            continue;
        }
        const bool kept = dynamic_cast<FlushPendingPad*>(extent) != nullptr || dynamic_cast<KeptZeroes*>(extent) != nullptr;
        if (kept && extent->getStart() < end && uint64_t(extent->getStart()) + extent->getSize() > start)
            met.emplace_back(extent, &list);
    }
}

// The run of a kept pad or of kept zeros, with its marks.
KeptSectorRun RunOf(const Extent* kept, ExtentList* list)
{
    const auto* pad = dynamic_cast<const FlushPendingPad*>(kept);
    const auto* zeros = dynamic_cast<const KeptZeroes*>(kept);
    KeptSectorRun run{list, kept, kept->getStart(), kept->getSize(), zeros != nullptr};
    run.written = pad != nullptr ? pad->written : zeros != nullptr && zeros->written;
    run.heldForPlan = pad != nullptr && pad->heldForPlan;
    run.structures = pad != nullptr && pad->structures;
    return run;
}

// The sectors [from, to) of the run kept again, with its marks: a fixed pad or zeros not in a list yet.
Extent* MakeKeptPad(const KeptSectorRun& run, uint32_t from, uint32_t to)
{
    Extent* part = nullptr;
    if (run.zeros) {
        auto* rest = new KeptZeroes(from, to - from, 2048);
        rest->written = run.written;
        part = rest;
    } else {
        auto* rest = new FlushPendingPad(from, to - from, 2048);
        rest->skipWrite = true;
        rest->written = run.written;
        rest->heldForPlan = run.heldForPlan;
        rest->structures = run.structures;
        part = rest;
    }
    part->fixed = true;
    return part;
}

} // namespace

bool PlaceOverKeptSectors(ExtentList& list, Extent* extent, Extent** collider)
{
    Extent* wall = nullptr;
    if (collider != nullptr)
        *collider = nullptr;
    if (list.tryAllocate(extent, 0, &wall))
        return true;
    if (collider != nullptr)
        *collider = wall;
    if (wall == nullptr)
        return false;
    const uint32_t start = extent->getStart();
    const uint32_t end = start + extent->getSize();
    std::vector<std::pair<Extent*, ExtentList*>> met;
    CollectKeptPads(list, start, end, met);
    if (met.empty())
        return false;
    // Where each lay, and the marks a part of it keeps; the pads themselves go.
    std::vector<KeptSectorRun> taken;
    for (const auto& [kept, holder] : met) {
        taken.push_back(RunOf(kept, holder));
        taken.back().extent = nullptr;
    }
    for (const auto& [kept, holder] : met)
        holder->deallocate(kept);

    // Freeing the pads lets the movable extents behind them slide into their sectors, so every
    // piece is laid again in address order, each pushing them back behind it: the kept parts in
    // front of the file, the file (a stand-in first, swapped for it once all are laid), the parts
    // behind it.
    struct Piece
    {
        uint32_t from;
        uint32_t to;
        const KeptSectorRun* pad; // none: the file's own sectors
    };
    std::vector<Piece> pieces{{start, end, nullptr}};
    for (const KeptSectorRun& pad : taken) {
        const uint32_t padEnd = pad.start + pad.sectors;
        if (pad.start < start)
            pieces.push_back({pad.start, std::min(padEnd, start), &pad});
        if (padEnd > end)
            pieces.push_back({std::max(pad.start, end), padEnd, &pad});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
    std::vector<Extent*> laid;
    Extent* standIn = nullptr;
    bool placed = true;
    for (const Piece& piece : pieces) {
        Extent* part = nullptr;
        if (piece.pad != nullptr) {
            part = MakeKeptPad(*piece.pad, piece.from, piece.to);
        } else {
            auto* pad = new PadExtent(piece.from, piece.to - piece.from, 2048);
            pad->fixed = true;
            pad->skipWrite = true;
            part = standIn = pad;
        }
        Extent* blocker = nullptr;
        if (!list.tryAllocate(part, 0, &blocker)) {
            delete part;
            if (collider != nullptr && blocker != nullptr)
                *collider = blocker;
            placed = false;
            break;
        }
        laid.push_back(part);
    }
    if (placed) {
        standIn->owner->swapInPlace(standIn, extent);
        extent->overKept = true;
        return true;
    }
    // Refused: the pads lie again whole, as they were.
    for (auto it = laid.rbegin(); it != laid.rend(); ++it)
        (*it)->owner->deallocate(*it);
    for (const KeptSectorRun& pad : taken) {
        Extent* whole = MakeKeptPad(pad, pad.start, pad.start + pad.sectors);
        if (!pad.list->tryAllocate(whole, 0)) {
            delete whole;
            ThrowExceptionFrom("PlaceOverKeptSectors", kSource, __LINE__, TovinException(Messages::VolInternalError),
                               "Kept sectors cannot stay kept");
        }
    }
    return false;
}

namespace {

// The parts of the released ranges of deleted files that the plan laid its own extents over: the
// medium's image lists those files there until the plan is written. One pass over the list.
void NoteKeptUnderPlan(ExtentList& list, const std::vector<KeptRange>& released)
{
    std::vector<KeptRange> files;
    for (const KeptRange& range : released)
        if (!range.structures && range.sectors != 0)
            files.push_back(range);
    std::sort(files.begin(), files.end(), [](const KeptRange& a, const KeptRange& b) { return a.start < b.start; });
    auto& noted = list.keptUnderPlan;
    noted.clear();
    size_t next = 0;
    for (auto it = list.begin(); it != list.end() && next < files.size(); ++it) {
        const Extent* extent = *it;
        // The plan's structures, and the data it laid there to write with them.
        if (extent == nullptr || !(extent->planned || IsUnwrittenData(*extent)) || extent->isFreeSpace() ||
            extent->getSize() == 0)
            continue;
        SweepOverlaps(files, next, extent, [&](const KeptRange&, uint64_t from, uint64_t to) {
            if (!noted.empty() && uint64_t(noted.back().first) + noted.back().second == from)
                noted.back().second += uint32_t(to - from);
            else
                noted.emplace_back(uint32_t(from), uint32_t(to - from));
        });
    }
}

} // namespace

std::vector<KeptRange> ReleaseTrailingKeptPads(StreamVolume_Impl& volume, ExtentList& list)
{
    ReleaseFlushedPads(list);
    // This plan lays its extents anew; what it lays over kept sectors is noted when it ends.
    std::vector<KeptRange> released = TakeKeptUnderPlan(list);
    // The end of what the volume holds besides kept sectors: data, its own structures, a client's
    // file at a block. Extents of an earlier plan are laid anew and do not count.
    uint64_t end = 0;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr || extent->isFreeSpace() || extent->planned || extent->getSize() == 0 ||
            IsKeptForLastImage(extent))
            continue;
        end = std::max<uint64_t>(end, uint64_t(extent->getStart()) + extent->getSize());
    }
    std::vector<std::pair<Extent*, ExtentList*>> trailing;
    // Only where the medium takes sectors again: an earlier session of a write-once medium stays.
    const auto writable = [&](const Extent* x) {
        return volume.IsSectorWritable(x->getStart()) && volume.IsSectorWritable(x->getStart() + x->getSize() - 1);
    };
    // The last image's structures go wherever they lie: this plan lays its own anew.
    for (auto it = list.begin(); it != list.end(); ++it)
        if (IsKeptForLastImage(*it) && ((*it)->getStart() >= end || IsStructurePad(*it)) && writable(*it))
            trailing.emplace_back(*it, it.getList());
    for (const auto& [pad, holder] : trailing) {
        released.push_back({holder, pad->getStart(), pad->getSize(), IsStructurePad(pad)});
        holder->deallocate(pad);
    }
    // Zeros an earlier plan laid that stay inside this image are kept sectors again, not a plan's
    // to let go of when it lays its layout anew.
    std::vector<std::pair<Extent*, ExtentList*>> inside;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (dynamic_cast<const KeptZeroes*>(*it) != nullptr && IsKeptForLastImage(*it))
            inside.emplace_back(*it, it.getList());
    for (const auto& [zeros, holder] : inside) {
        const uint32_t start = zeros->getStart();
        const uint32_t sectors = zeros->getSize();
        holder->deallocate(zeros);
        auto* pad = new FlushPendingPad(start, sectors, 2048);
        pad->fixed = true;
        pad->skipWrite = true;
        if (!holder->tryAllocate(pad, 0))
            delete pad;
    }
    return released;
}

namespace {

// A deleted file's sectors that stay kept inside the image this plan makes (a file lies behind
// them) are written as zeros, so that the image holds no byte of it; until that write they are
// kept for the last image as before (a failed write leaves them kept, the next plan pads them).
void ZeroKeptSectorsInsideImage(StreamVolume_Impl& volume, ExtentList& list)
{
    std::vector<std::pair<Extent*, ExtentList*>> inside;
    for (auto it = list.begin(); it != list.end(); ++it) {
        const auto* pad = dynamic_cast<const FlushPendingPad*>(*it);
        if (pad != nullptr && !pad->written && pad->getSize() != 0 && volume.IsSectorWritable(pad->getStart()) &&
            volume.IsSectorWritable(pad->getStart() + pad->getSize() - 1))
            inside.emplace_back(*it, it.getList());
    }
    for (const auto& [pad, holder] : inside) {
        auto* zeros = new KeptZeroes(pad->getStart(), pad->getSize(), 2048);
        zeros->fixed = true;
        holder->swapInPlace(pad, zeros);
    }
}

} // namespace

void ClearReleasedKeptSectors(StreamVolume_Impl& volume, ExtentList& list, const std::vector<KeptRange>& released)
{
    ZeroKeptSectorsInsideImage(volume, list);
    if (released.empty())
        return;
    NoteKeptUnderPlan(list, released);
    uint64_t end = 0;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it != nullptr && !(*it)->isFreeSpace() && (*it)->getSize() != 0)
            end = std::max<uint64_t>(end, uint64_t((*it)->getStart()) + (*it)->getSize());
    for (const KeptRange& range : released) {
        const uint64_t to = std::min<uint64_t>(uint64_t(range.start) + range.sectors, end);
        // The free runs of the range that the image covers; what the plan laid there overwrites
        // the file anyway.
        for (const auto& [start, sectors] : FreeRunsIn(*range.list, range.start, to)) {
            if (!volume.IsSectorWritable(start) || !volume.IsSectorWritable(start + sectors - 1))
                continue;
            auto* zeros = new KeptZeroes(start, sectors, 2048);
            zeros->fixed = true;
            if (!range.list->tryAllocate(zeros, 0))
                delete zeros;
        }
    }
    // Until this plan's write, the last flushed image is what the medium holds: a prepare that is
    // never flushed leaves the rest of those sectors as out of reach as before.
    HoldUntilPlanWritten(released);
}

void HoldUntilPlanWritten(const std::vector<KeptRange>& ranges)
{
    PadFreeRunsOf(ranges, true);
}

void HoldAgainOverUnwrittenData(const std::vector<KeptRange>& ranges)
{
    PadFreeRunsOf(ranges, true, true);
}

void ReserveChannelSpace(StreamVolume_Impl& volume, DirEntry& entry, uint32_t minimumSectors, uint32_t alignment,
                         uint32_t startSector)
{
    ExtentList& main = volume.GetMainExtentList();
    // No flush runs while a channel claims: what the last one wrote past is free for it.
    ReleaseFlushedPads(main);
    const uint64_t capacity = volume.GetVolumeCapacity();
    if (startSector != 0) {
        const ExtentList::Node node = main.findFreeSpace(minimumSectors, startSector);
        const uint64_t freeStart = (*node)->getStart();
        uint64_t length = (*node)->getSize();
        if (freeStart + length > capacity)
            length = capacity > freeStart ? capacity - freeStart : 0;
        if (startSector > freeStart)
            length -= std::min<uint64_t>(length, startSector - freeStart);
        if (length == 0)
            return;
        Extent* pad = FixedPad(startSector, uint32_t(length));
        Place(volume, pad);
        AddRecorded(entry, pad);
        return;
    }
    main.rewind();
    uint32_t cursor = volume.GetNextWritableAddress();
    uint32_t start = 0;
    uint32_t length = 0;
    while (volume.FindFreeRun(minimumSectors, alignment, cursor, start, length)) {
        if (start >= capacity)
            break;
        if (uint64_t(start) + length > capacity)
            length = uint32_t(capacity - start);
        if (length == 0)
            break;
        Extent* pad = FixedPad(start, length);
        Place(volume, pad);
        AddRecorded(entry, pad);
    }
}

std::vector<ClaimedRun> ClaimChannelSpace(StreamVolume_Impl& volume, DirEntry& entry, uint64_t sectors,
                                          uint32_t minimumSectors, uint32_t alignment)
{
    std::vector<ClaimedRun> runs;
    ReleaseFlushedPads(volume.GetMainExtentList());
    const uint64_t unit = std::max<uint32_t>(alignment, 1);
    const uint64_t capacity = volume.GetVolumeCapacity();
    uint64_t wanted = (sectors + unit - 1) / unit * unit;
    // Behind the file's last extent the file stays in one piece: a pad of its own grows, so that
    // a file written in many small writes stays one extent.
    if (!entry.FileExtents.empty() && wanted > 0) {
        Extent* last = entry.FileExtents.back();
        const uint64_t end = uint64_t(last->getStart()) + last->getSize();
        if (end % unit == 0 && end < capacity && end >= volume.GetNextWritableAddress()) {
            const uint64_t n = std::min({wanted, capacity - end, uint64_t(0xFFFFFFFFu) - last->getSize()});
            bool grown = false;
            // A plan not written yet (only such a plan lays movable extents) may lie there over the
            // last flushed image's structures, with its own structures or with a new file's data:
            // pushed aside it would hand this writer sectors that image still uses.
            const ExtentList& list = volume.GetMainExtentList();
            const bool planThere = list.planUnwritten && (MeetsPlannedStructure(volume, uint32_t(end), n) ||
                                                          MeetsImageStructures(list, end, end + n));
            if (!planThere && dynamic_cast<PadExtent*>(last) != nullptr && last->isFixed() && !last->isShared() &&
                !last->reservedArea && n > 0) {
                try {
                    last->resize(uint32_t(last->getSize() + n));
                    grown = true;
                } catch (const TovinException&) {
                    grown = false;
                }
            }
            if (!grown && !planThere && n > 0) {
                Extent* pad = FixedPad(uint32_t(end), uint32_t(n));
                if (TryPlaceAt(volume, pad)) {
                    AddRecorded(entry, pad);
                    grown = true;
                }
            }
            if (grown) {
                runs.push_back({uint32_t(end), uint32_t(n)});
                wanted -= n;
            }
        }
    }
    ExtentList& main = volume.GetMainExtentList();
    main.rewind();
    uint32_t cursor = volume.GetNextWritableAddress();
    uint32_t start = 0;
    uint32_t length = 0;
    while (wanted > 0 && volume.FindFreeRun(std::max<uint32_t>(minimumSectors, 1), alignment, cursor, start, length)) {
        if (start >= capacity)
            break;
        if (main.planUnwritten) {
            // A plan not written yet holds only what it leaves free of the image on the medium;
            // what it laid anew there and let go of again is still that image's.
            uint32_t resume = cursor;
            length = InFrontOfImageStructures(main, start, length, resume);
            if (length < std::max<uint32_t>(minimumSectors, 1)) {
                // On behind the structure, in this run or the next (`resume` lies past `start`).
                cursor = resume;
                main.rewind();
                continue;
            }
        }
        const uint64_t room = std::min<uint64_t>(length, capacity - start);
        const uint64_t n = std::min(room, std::max<uint64_t>(wanted, minimumSectors));
        if (n == 0)
            break;
        Extent* pad = FixedPad(start, uint32_t(n));
        Place(volume, pad);
        AddRecorded(entry, pad);
        runs.push_back({start, uint32_t(n)});
        wanted -= std::min(wanted, n);
        // The run's rest is free again for the next search.
        cursor = uint32_t(std::min<uint64_t>(uint64_t(start) + n, 0xFFFFFFFFu));
        main.rewind();
    }
    return runs;
}

void FinishChannelWrite(StreamVolume_Impl& volume, DirEntry& entry, uint64_t bytesWritten)
{
    volume.GetCurrentTime(entry.ModificationTime);
    const uint64_t size = entry.Size + bytesWritten;
    uint64_t reserved = 0;
    for (const Extent* x : entry.FileExtents)
        reserved += x->getSize();
    entry.Size = BlockSize(volume) * reserved;
    entry.Flags |= kEntryWritten;
    SetFileSize(volume, entry, size);
    JoinAbuttingPads(volume, entry);
    for (const Extent* x : entry.FileExtents)
        volume.AddToAddedSectors(x);
    for (const Extent* x : entry.NonRecordedFileExtents)
        volume.AddToAddedSectors(x);
}

uint64_t AddClaimedRanges(DirEntry& entry, multi_rt_stream& ranges, rt_stream& source, uint64_t bytesPerSector,
                          uint64_t firstIndex)
{
    uint64_t total = 0;
    const uint64_t offset = (entry.Flags & kEntryDataOffset) != 0 ? entry.DataOffset : 0;
    for (uint64_t i = firstIndex; i < entry.FileExtents.size(); ++i) {
        const Extent* x = entry.FileExtents[i];
        const uint64_t from = uint64_t(x->getStart()) * bytesPerSector + offset;
        const uint64_t bytes = uint64_t(x->getSize()) * bytesPerSector;
        ranges.AppendStream(&source, from, from + bytes);
        total += bytes;
    }
    return total;
}

void AddClaimedRanges(const DirEntry& entry, const std::vector<ClaimedRun>& runs, multi_rt_stream& ranges,
                      rt_stream& source, uint64_t bytesPerSector)
{
    const uint64_t offset = (entry.Flags & kEntryDataOffset) != 0 ? entry.DataOffset : 0;
    for (const ClaimedRun& run : runs) {
        const uint64_t from = uint64_t(run.start) * bytesPerSector + offset;
        ranges.AppendStream(&source, from, from + uint64_t(run.sectors) * bytesPerSector);
    }
}

namespace {

// A mirror reads its source's sectors at the ranges it names, each exactly its length: before a
// flush the mirror lists no extents of its own, and the extents a plan gives it cover whole
// sectors.
uint64_t AddMirrorRanges(const DirEntry& mirror, const DirEntry& origin, multi_rt_stream& ranges, rt_stream& source,
                         uint64_t bytesPerSector)
{
    uint64_t total = 0;
    const uint64_t offset = (origin.Flags & kEntryDataOffset) != 0 ? origin.DataOffset : 0;
    const std::vector<Extent*>& pieces = origin.FileExtents;
    for (const MirrorFileExtent& range : *mirror.GetMirrorFileExtents()) {
        uint64_t skip = range.start;
        uint64_t left = range.length;
        size_t k = 0;
        while (k < pieces.size() && skip >= pieces[k]->getSize()) {
            skip -= pieces[k]->getSize();
            ++k;
        }
        for (; left > 0 && k < pieces.size(); ++k, skip = 0) {
            const uint64_t room = (uint64_t(pieces[k]->getSize()) - skip) * bytesPerSector;
            const uint64_t take = std::min(room, left);
            const uint64_t from = (uint64_t(pieces[k]->getStart()) + skip) * bytesPerSector + offset;
            ranges.AppendStream(&source, from, from + take);
            total += take;
            left -= take;
        }
    }
    return total;
}

} // namespace

uint64_t AddExtentRanges(StreamVolume_Impl& volume, DirEntry& entry, multi_rt_stream& ranges, rt_stream& source,
                         uint64_t bytesPerSector, uint64_t firstIndex)
{
    if (const DirEntry* origin = MirrorSourceOf(entry); origin != nullptr && entry.HasMirrorFileExtents())
        return firstIndex == 0 ? AddMirrorRanges(entry, *origin, ranges, source, bytesPerSector) : 0;
    uint64_t total = 0;
    const uint64_t block = BlockSize(volume);
    const uint64_t used = entry.Size % block;
    if (firstIndex > 0 && firstIndex <= entry.FileExtents.size() && used != 0) {
        // The unused rest of the file's last sector comes first.
        const Extent* before = entry.FileExtents[firstIndex - 1];
        const uint64_t lastSector = uint64_t(before->getStart()) + before->getSize() - 1;
        ranges.AppendStream(&source, lastSector * bytesPerSector + used, lastSector * bytesPerSector + bytesPerSector);
        total = bytesPerSector - used;
    }
    return total + AddClaimedRanges(entry, ranges, source, bytesPerSector, firstIndex);
}


std::vector<KeptSectorRun> KeptSectorsOf(ExtentList& list)
{
    std::vector<KeptSectorRun> runs;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (dynamic_cast<const FlushPendingPad*>(*it) != nullptr || dynamic_cast<const KeptZeroes*>(*it) != nullptr) {
            runs.push_back(RunOf(*it, it.getList()));
            // A put-back lays a pad again as a deleted file's.
            runs.back().structures = false;
        }
    for (const auto& [start, sectors] : list.keptUnderPlan)
        runs.push_back({&list, nullptr, start, sectors, false, false, false, false, true});
    return runs;
}

void KeepSectorsAgain(ExtentList& list, const std::vector<KeptSectorRun>& before)
{
    std::map<const Extent*, std::pair<Extent*, ExtentList*>> present;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it != nullptr)
            present[*it] = {*it, it.getList()};
    list.keptUnderPlan.clear();
    for (const KeptSectorRun& run : before) {
        if (run.underPlan) {
            run.list->keptUnderPlan.emplace_back(run.start, run.sectors);
            continue;
        }
        const auto found = present.find(run.extent);
        Extent* extent = found != present.end() && found->second.second == run.list ? found->second.first : nullptr;
        auto* pad = dynamic_cast<FlushPendingPad*>(extent);
        auto* zeros = dynamic_cast<KeptZeroes*>(extent);
        if (extent != nullptr && extent->getStart() == run.start && extent->getSize() == run.sectors &&
            (run.zeros ? zeros != nullptr : pad != nullptr)) {
            if (zeros != nullptr)
                zeros->written = run.written;
            else {
                pad->written = run.written;
                pad->heldForPlan = run.heldForPlan;
            }
            continue;
        }
        // Let go of since (the write freed what its plan held back): kept again where still free.
        Extent* again = MakeKeptPad(run, run.start, run.start + run.sectors);
        if (!run.list->tryAllocate(again, 0))
            delete again;
    }
    // Runs kept again may carry the mark of a write that passed over them before.
    list.writtenPadsPending = true;
}

} // namespace StreamFS
