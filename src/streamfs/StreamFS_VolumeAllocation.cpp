// How the volume lays its sectors out: the main list, the geometry of the medium, allocation with a
// retry outside the write zone, anchors at track boundaries, reserved areas, pads over space that
// can no longer be written, free-space counting, the write zone and the rebuild of the layout.
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_SessionArea.h"
#include "streamfs/StreamFS_StalePlan.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <algorithm>

namespace StreamFS {
namespace {

// Keeps one address-ordered list of extents for the medium and decides what may lie where in it.
// CreateMainExtentList has to run first, as the methods that use the list do not check that it
// exists. Anchors and pads divide or occupy free extents; new data goes to the write zone, an
// inner list nested in the main one, and falls back to the main list when the zone has no room.
// FindFreeRun walks the space left over, and RebuildLayout drops what was planned and sets the
// zone up again. A zone that cannot be placed turns the volume read-only, which later calls
// respect.
const char kSource[] = "StreamFS_StreamVolume_Impl";
// Room for any disc; a larger medium (an image file of up to 2^32 sectors, what ISO 9660 and UDF
// address) makes the list as large as itself.
constexpr uint32_t kMainListSectors = 0x7FFFFFC0;

// A stretch of sectors noted while walking the list. Callers gather the runs first and place pads
// afterwards, because placing an extent changes the nodes being walked.
struct Run
{
    uint32_t start;
    uint32_t size;
};

// The caller owns the pad until a list accepts it. Being fixed, it has to go to exactly this
// start.
PadExtent* NewPad(uint32_t start, uint32_t size)
{
    auto* pad = new PadExtent(start, size, 2048);
    pad->fixed = true;
    pad->skipWrite = true;
    return pad;
}

// Places a fixed extent; one that finds no place is dropped.
void PlaceOrDrop(ExtentList& list, Extent* extent)
{
    // Takes ownership either way: the list holds the extent on success, otherwise it is deleted
    // here, so the caller must not touch the pointer afterwards. A throwing allocation counts as a
    // refusal.
    bool placed = false;
    try {
        placed = list.tryAllocate(extent, 0);
    } catch (...) {
        placed = false;
    }
    if (!placed)
        delete extent;
}

// Goes into the inner list of each zone that is not itself planned before clearing this list, so
// planned extents inside a surviving zone are freed too. A planned zone needs no visit, as it goes
// as a whole.
void FreePlanned(ExtentList& list)
{
    for (ExtentList::Node node = list.firstNode(); node != list.endNode(); ++node) {
        Extent* extent = *node;
        if (extent == nullptr || extent->planned)
            continue;
        if (auto* zone = dynamic_cast<ExtentListExtent*>(extent))
            FreePlanned(zone->getInnerList());
    }
    list.freePlanned();
}

} // namespace

// A result of 0 means the medium type sets no minimum.
uint32_t GetMinimumVolumeSectors(uint32_t mediaType)
{
    switch (mediaType) {
    case kMediaDvdMinusRw:
        return 65264;
    case kMediaDvdPlusRDl:
        return 270336;
    case kMediaHdDvdRom:
    case kMediaHdDvdR:
    case kMediaHdDvdRw:
        return 130560;
    default:
        return 0;
    }
}

// The first call chooses the kind of list, and a read-only volume's simple list is never resized
// here. Later calls can only grow a writable list, yet the volume's capacity takes the new value
// in every case. List and medium can therefore differ in size, and code that walks free space has
// to clip to capacity itself.
void StreamVolume_Impl::CreateMainExtentList(uint32_t newCapacity, uint32_t volumeFlags)
{
    if (!extents) {
        if (parms.readOnly != 0)
            extents = std::make_unique<SimpleExtentList>(0, 2048);
        else
            extents = std::make_unique<ExtentList>(std::max(kMainListSectors, newCapacity),
                                                   (volumeFlags & kVolumeAudioCd) != 0 ? 2352 : 2048);
    } else if (newCapacity > extents->getCapacity() && dynamic_cast<SimpleExtentList*>(extents.get()) == nullptr) {
        // A track list of a larger medium: the list grows when it ends in free space, so that
        // nothing placed moves; the end anchor alone follows the new end.
        const auto& nodes = extents->getNodes();
        if (nodes.size() >= 2 && (*std::prev(nodes.end(), 2))->isFreeSpace())
            extents->resizeList(newCapacity);
    }
    capacity = newCapacity;
    info.partitionLength = newCapacity;
}

// Type 20 is the one case that also depends on the volume flags: 16 with kVolumeUdf102 set, 32
// without. A type outside the table throws instead of falling back to a default.
uint32_t StreamVolume_Impl::GetNumEccBlocks() const
{
    switch (parms.mediaType) {
    case 1: case 2: case 3: case 4: case 5: case 9: case 10: case 11: case 13: case 21: case 22: case 23:
        return 16;
    case 6: case 7: case 8: case 12:
        return 1;
    case 14: case 15: case 16: case 17: case 18: case 19:
        return 32;
    case 20:
        return (flags & kVolumeUdf102) != 0 ? 16 : 32;
    default:
        ThrowStreamFsException("StreamVolume_Impl::GetNumEccBlocks", kSource, 120,
                               TovinException(Messages::VolInvalidFileSystem), "Unknown media type!");
    }
}

uint32_t StreamVolume_Impl::GetMinimumVolumeSize() const
{
    if (parms.mediaType == kMediaDvdPlusRDl && parms.noMinimumForType10 != 0)
        return 0;
    return GetMinimumVolumeSectors(parms.mediaType);
}

// Tries the given list first, then the main list behind the zone. When the main list was the one
// tried, there is nowhere left to go and it throws.
void StreamVolume_Impl::AllocateWithRetryAnywhere(ExtentList* list, Extent* extent, uint32_t minimumStart)
{
    ExtentList* main = extents.get();
    if (list == nullptr) // no write zone: the main list is all there is
        list = main;
    const uint32_t size = extent->getSize();
    // The size test spares a search of the zone that is already known to fail. It does not apply
    // to the main list, which is tried whatever the size.
    if (list == main || size < writeZoneSize)
        if (list->tryAllocate(extent, minimumStart))
            return;
    if (list == main)
        ThrowStreamFsException("StreamVolume_Impl::AllocateWithRetryAnywhere", kSource, 141,
                               TovinException(Messages::VolNoCapacity), "AllocateWithRetryAnywhere: insufficient space");
    // Extents this large will not fit the zone either; later ones go straight to the main list.
    if (size > 0 && writeZoneSize > size - 1)
        writeZoneSize = size - 1;
    // The retry starts behind the zone, so the extent does not land in front of it. The sum is
    // made in 64 bits and capped, because a zone near the top of the address range would otherwise
    // wrap to a low sector.
    uint32_t start = minimumStart;
    if (const ExtentListExtent* zone = list->getOwnerExtent()) {
        const uint64_t zoneEnd = uint64_t{zone->getStart()} + list->getCapacity();
        start = static_cast<uint32_t>(std::max<uint64_t>(start, std::min<uint64_t>(zoneEnd, 0xFFFFFFFFu)));
    }
    const TrackList& tracks = parms.trackList;
    // Searches backwards for the last writable track and looks at that one alone. If it is still
    // open, the start moves up to its next writable address, since sectors before that are already
    // used.
    for (size_t i = tracks.size(); i-- > 0;) {
        const TrackRecord& track = tracks[i];
        if ((track.flags & kTrackFlagWritable) == 0)
            continue;
        if (track.kind == kTrackKind10 && i + 1 == tracks.size())
            continue;
        if ((track.flags & kTrackFlagClosed) == 0)
            start = std::max(start, track.nextWritableAddress);
        break;
    }
    main->allocate(extent, start);
}

void StreamVolume_Impl::AddAnchorAt(uint32_t sector)
{
    if (sector == capacity)
        return;
    PlaceOrDrop(*extents, new AnchorExtent(sector));
}

// Marks the places where writability can change: each track's start, its end and, when it lies
// elsewhere, its next writable address. The end of one track may be the start of the next, so a
// sector can be asked for twice; an anchor the list refuses is dropped. The track list must not be
// empty.
void StreamVolume_Impl::AddTrackAnchors()
{
    const TrackList& tracks = parms.trackList;
    const bool appendable =
        CanAppendToLastTrack() && GetNextWritableAddress() != 0 && (flags & kVolumeAudioCd) == 0;
    if (!appendable && tracks.front().kind != kTrackKind10)
        return;
    for (uint32_t i = 0; i < tracks.size(); ++i) {
        const uint32_t first = tracks[i].FirstFragmentStart();
        const uint32_t end = tracks[i].End();
        AddAnchorAt(first);
        AddAnchorAt(end);
        const uint32_t next = GetTrackNextWritableAddress(i);
        if (next != first && next != end)
            AddAnchorAt(next);
    }
}

// Pads only the free parts of the area; extents already there stay. For an area of 50 sectors at
// 100 with free extents 80 to 119 and 140 to 199, the runs are 20 sectors at 100 and 10 at 140.
// The reservedArea mark is what ReleaseArea looks for later.
void StreamVolume_Impl::ReserveArea(uint32_t start, uint32_t length)
{
    const uint64_t end = uint64_t{start} + length;
    std::vector<Run> runs;
    for (Extent* extent : extents->getNodes()) {
        if (extent == nullptr)
            continue;
        if (extent->getStart() >= end)
            break;
        const uint64_t extentEnd = uint64_t{extent->getStart()} + extent->getSize();
        if (!extent->isFreeSpace() || extentEnd <= start)
            continue;
        const uint32_t from = std::max(start, extent->getStart());
        runs.push_back({from, static_cast<uint32_t>(std::min(end, extentEnd) - from)});
    }
    for (const Run& run : runs) {
        PadExtent* pad = NewPad(run.start, run.size);
        pad->reservedArea = true;
        PlaceOrDrop(*extents, pad);
    }
    PlaceOrDrop(*extents, new AnchorExtent(start));
    PlaceOrDrop(*extents, new AnchorExtent(static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu))));
    extents->rewind();
}

void StreamVolume_Impl::ReleaseArea(uint32_t start, uint32_t length)
{
    const uint64_t end = uint64_t{start} + length;
    for (ExtentList::Node node = extents->firstNode(); node != extents->endNode(); ++node) {
        if (*node == nullptr)
            continue;
        if ((*node)->getStart() >= end)
            break;
        if ((*node)->reservedArea) {
            // Freeing changes the nodes, so the walk goes on from the one handed back. That can be
            // the end, which the loop must not step past.
            node = extents->freeNode(node);
            if (node == extents->endNode())
                break;
        }
    }
    extents->rewind();
}

void StreamVolume_Impl::BlockUnwritableSpace()
{
    if (!CanAppendToLastTrack() || parms.readOnly != 0)
        return;
    const bool kind10 = parms.trackList.front().kind == kTrackKind10;
    std::vector<Run> runs;
    for (Extent* extent : extents->getNodes()) {
        if (extent == nullptr || !extent->isFreeSpace() || extent->getSize() == 0)
            continue;
        const uint32_t start = extent->getStart();
        // Only the first sector is tested. That speaks for the whole extent as long as the anchors
        // of AddTrackAnchors divide free space where writability changes.
        if (IsSectorWritable(start))
            continue;
        // On kind 10 media the free extents at both edges stay unpadded: those starting below
        // sector 257 or within the last 288 sectors. With a capacity of 10000, that means starts
        // from 9712 on.
        if (kind10 && (start < 257 || uint64_t{start} + 288 >= capacity))
            continue;
        const uint64_t end = std::min<uint64_t>(uint64_t{start} + extent->getSize(), capacity);
        if (end > start)
            runs.push_back({start, static_cast<uint32_t>(end - start)});
    }
    for (const Run& run : runs) {
        PadExtent* pad = NewPad(run.start, run.size);
        bool placed = false;
        try {
            placed = extents->tryAllocate(pad, 0);
        } catch (...) {
            placed = false;
        }
        // Blocked sectors count as recorded, so the total covers space that is lost as well as
        // space that holds data. A refused pad is not counted.
        if (placed)
            recordedSectors += run.size;
        else
            delete pad;
    }
}

// Returns false and leaves the count alone when the extent starts on a sector that can no longer
// be written, as its space does not come back. The subtraction stops at zero instead of wrapping.
bool StreamVolume_Impl::ReleaseAddedSectors(const Extent* extent)
{
    if (!IsSectorWritable(extent->getStart()))
        return false;
    addedSectors -= std::min(addedSectors, extent->getSize());
    return true;
}

void StreamVolume_Impl::AddToAddedSectors(const Extent* extent)
{
    addedSectors += extent->getSize();
}

void StreamVolume_Impl::AddToRecordedSectors(const Extent* extent)
{
    recordedSectors += extent->getSize();
}

// Finds the extent that a cut at this sector would divide, so a sector on a boundary gives null.
// For an extent of sectors 100 to 109, sector 105 finds it while 100 and 110 do not.
Extent* StreamVolume_Impl::FindExtentAt(uint32_t sector) const
{
    for (Extent* extent : extents->getNodes()) {
        if (extent == nullptr)
            continue;
        const uint32_t start = extent->getStart();
        if (start >= sector)
            break;
        if (sector < uint64_t{start} + extent->getSize())
            return extent;
    }
    return nullptr;
}

// The owner is looked up before the split, so a failed lookup leaves no second half that no entry
// knows. The new half joins the same list of the entry, recorded or not, as the first.
bool StreamVolume_Impl::SplitFileExtentAt(Extent* extent, uint32_t sector)
{
    uint32_t index = 0;
    uint32_t recorded = 0;
    OwnerOf finder(extent, index, recorded);
    DirEntry* owner = root->Find(finder);
    if (owner == nullptr || sector <= extent->getStart())
        return false;
    Extent* second = extent->splitAt(sector - extent->getStart());
    if (second == nullptr)
        return false;
    if (recorded == 1)
        owner->AddFileExtentPtrSorted(second);
    else
        owner->AddNonRecordedFileExtentPtrSorted(second);
    return true;
}

// Finds the next usable free run at or after the cursor and moves the cursor to the end of the
// extent it came from, so repeated calls walk the free space once. A false result means no run is
// left.
bool StreamVolume_Impl::FindFreeRun(uint32_t minimumLength, uint32_t alignment, uint32_t& cursor, uint32_t& start,
                                    uint32_t& length, ExtentList::Node* node)
{
    const uint32_t need = std::max(minimumLength, 1u);
    // A later cursor only shrinks the runs in front of the hint further.
    const FreeRunHint& hint = freeRunHint;
    ExtentList::Node from = extents->firstNode();
    // The hint holds only while the layout is unchanged and the same length is sought from the
    // same or a later cursor. An earlier cursor could find a run that the hint skips.
    if (hint.generation == extents->getLayoutGeneration() && hint.need == need && hint.cursor <= cursor)
        from = hint.node;
    bool hinted = false;
    for (;;) {
        // The first free extent, in address order, that holds `need` sectors at or after the cursor.
        ExtentList::Node at = from;
        for (; at != extents->endNode(); ++at) {
            const Extent* extent = *at;
            if (extent == nullptr || !extent->isFreeSpace())
                continue;
            const uint64_t end = uint64_t{extent->getStart()} + extent->getSize();
            const uint32_t first = std::max(cursor, extent->getStart());
            // The first comparison keeps the unsigned difference from wrapping when the extent
            // ends before the cursor.
            if (end > first && end - first >= need)
                break;
        }
        if (at == extents->endNode())
            return false;
        // Only the first match is stored, because it belongs to the cursor the call came in with.
        // Later rounds search from a cursor that has already moved.
        if (!hinted) {
            freeRunHint = FreeRunHint{extents->getLayoutGeneration(), cursor, need, at};
            hinted = true;
        }
        // The cursor moves to the end of this run, so the next search goes on behind it.
        from = std::next(at);
        const Extent* found = *at;
        const uint64_t end = uint64_t{found->getStart()} + found->getSize();
        uint64_t runStart = std::max(cursor, found->getStart());
        uint64_t runLength = end - runStart;
        cursor = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
        if (CanAppendToLastTrack()) {
            const uint32_t next = GetNextWritableAddress();
            // On an appendable medium the run is cut at the next writable address and the
            // alignment is not applied. A run lying wholly before that address shrinks to nothing
            // and is passed over below.
            if (next > runStart) {
                const uint64_t shift = std::min<uint64_t>(next - runStart, runLength);
                runStart += shift;
                runLength -= shift;
            }
        } else {
            const uint64_t a = alignment == 0 ? 1 : alignment;
            // Rounds the start up and the length down to the alignment. With 16, a run of 100
            // sectors at 100 starts at 112, keeps 88 sectors and is cut to 80.
            const uint64_t aligned = (runStart + a - 1) / a * a;
            const uint64_t shift = aligned - runStart;
            runLength = shift >= runLength ? 0 : runLength - shift;
            runStart = aligned;
            runLength = runLength / a * a;
        }
        // Trimming may have left less than was asked for, in which case the search goes on. The
        // test for at least one sector matters when the minimum is 0, which would otherwise accept
        // an empty run.
        if (runLength >= 1 && runLength >= minimumLength) {
            start = static_cast<uint32_t>(runStart);
            length = static_cast<uint32_t>(runLength);
            if (node != nullptr)
                *node = at;
            return true;
        }
    }
}

// Adds up the runs FindFreeRun yields inside a window that depends on the kind of medium. With
// option bit 0, a plan is made before counting and the translators' metadata is planned
// afterwards, even if counting failed. Exceptions become a count of 0, so that result does not
// always mean a full medium.
uint32_t StreamVolume_Impl::GetNumFreeBlocks(uint32_t minimumRun, uint32_t alignment, uint32_t options)
{
    if (parms.readOnly != 0)
        return 0;
    uint64_t count = 0;
    try {
        const TrackRecord& first = parms.trackList.front();
        const TrackRecord& last = parms.trackList.back();
        uint32_t cursor = last.FirstFragmentStart();
        uint32_t limit = capacity;
        if (IsKind9Volume()) {
            limit = last.End();
        } else if (first.kind == kTrackKind10) {
            cursor = 0;
            limit = last.FirstFragmentStart();
        }
        if ((options & 1) != 0)
            Plan(nullptr);
        uint32_t start = 0;
        uint32_t length = 0;
        while (FindFreeRun(minimumRun, alignment, cursor, start, length)) {
            if (start >= limit)
                break;
            // The run reaches past the window, so only its part before the limit counts: with a
            // limit of 1000, a run of 200 sectors at 900 adds 100.
            if (cursor > limit) {
                count += limit - start;
                break;
            }
            count += length;
        }
    } catch (...) {
        count = 0;
    }
    if ((options & 1) != 0) {
        try {
            PlanTranslatorMetadata();
            extents->rewind();
        } catch (...) {
            count = 0;
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));
}

void StreamVolume_Impl::IfCancelingThrow()
{
    if (!extents->canceled)
        return;
    // Cleared before the throw, so that the next operation does not abort on the same request.
    extents->canceled = false;
    // A cancel drops what was planned, never the client's entries.
    if (!mounted)
        RebuildLayout();
    ThrowStreamFsException("StreamVolume_Impl::IfCancelingThrow", kSource, 380,
                           TovinException(Messages::VolOperationAborted), "User Cancel");
}

void StreamVolume_Impl::PlanTranslatorMetadata()
{
    if (parms.readOnly != 0)
        return;
    // Freezing keeps each content extent's size as its content gives it now; resizing would make a
    // file's data a whole number of sectors and read past the end of its source.
    extents->freezeSizes(true);
    for (const auto& translator : translators)
        translator->PlanVolumeMetadata();
    extents->rewind();
}

Extent* StreamVolume_Impl::WriteZoneExtent() const
{
    return writeZone != nullptr ? writeZone->getOwnerExtent() : nullptr;
}

// Drops the pointer only. The zone's extent, if there is one, still belongs to the main list.
void StreamVolume_Impl::ForgetWriteZone()
{
    writeZone = nullptr;
}

void StreamVolume_Impl::DropWriteZone()
{
    Extent* zone = WriteZoneExtent();
    if (zone == nullptr)
        return;
    // The order matters. Held extents leave the zone before it is deallocated, the pointer goes
    // before its target does, and the zone's sectors must be free before the held extents can take
    // their fixed places in the main list.
    const std::vector<Extent*> held = writeZone->takeHeldExtents();
    ForgetWriteZone();
    extents->deallocate(zone);
    for (Extent* extent : held)
        extents->allocateFixed(extent);
}

// Returns whether a zone exists afterwards. A zone on writable sectors is resized in place; one on
// sectors that can no longer be written is dropped and placed anew. Failure to find a place sets
// the volume read-only, so later calls end at the first test.
bool StreamVolume_Impl::CreateWriteZone(uint32_t zoneCapacity)
{
    if (parms.readOnly != 0) {
        DropWriteZone();
        writeZoneSize = 0;
        return false;
    }
    if (keepExistingLayout)
        return writeZone != nullptr;
    if (Extent* zone = WriteZoneExtent()) {
        if (IsSectorWritable(zone->getStart())) {
            if (zone->getSize() != zoneCapacity) {
                zone->resize(zoneCapacity);
                parms.zoneSize = zoneCapacity;
                writeZoneSize = zoneCapacity;
            }
            return true;
        }
        DropWriteZone();
    }
    ForgetWriteZone();
    writeZoneSize = 0;

    const TrackList& tracks = parms.trackList;
    uint32_t start = 0;
    if (tracks.size() > 1 && parms.identity.noAppend == 0) {
        if (tracks.front().kind == kTrackKind10) {
            bool found = false;
            for (const TrackRecord& track : tracks) {
                // Signed 64-bit arithmetic lets a next writable address beyond the fragment give a
                // negative room instead of a huge one. A fragment of 5000 sectors at 1000 with
                // next address 4000 has room for 2000.
                const int64_t room = int64_t{track.start} + track.FirstFragmentLength() - track.nextWritableAddress;
                if ((track.flags & kTrackFlagNwaValid) != 0 && room >= zoneCapacity) {
                    start = track.nextWritableAddress;
                    found = true;
                    break;
                }
            }
            if (!found) {
                parms.zoneSize = 0;
                writeZoneSize = 0;
                parms.readOnly = 1;
                return false;
            }
        } else {
            start = SessionWriteZoneStart(tracks);
        }
    }
    auto* zone = new ExtentListExtent(zoneCapacity, start);
    bool placed = false;
    try {
        placed = extents->tryAllocate(zone, 0);
    } catch (...) {
        placed = false;
    }
    if (!placed) {
        delete zone;
        parms.zoneSize = 0;
        writeZoneSize = 0;
        parms.readOnly = 1;
        return false;
    }
    writeZone = &zone->getInnerList();
    // The size is kept in parms as well, because RebuildLayout asks for the zone again with that
    // value.
    parms.zoneSize = zoneCapacity;
    writeZoneSize = zoneCapacity;
    return true;
}

// Runs on the medium are noted first, since they can no longer be told once the planned extents
// are freed. The translators likewise let go of their listed extents before FreePlanned removes
// them. The result tells whether the volume has a write zone.
bool StreamVolume_Impl::RebuildLayout()
{
    // A deleted file's sectors that the last flush wrote an image without are free again.
    ReleaseFlushedPads(*extents);
    // Outside a plan, what the last plan laid on sectors the medium records stays out of reach
    // until the next plan: a written plan's structures are the image the medium holds, and an
    // unwritten one's lie over it.
    const std::vector<KeptRange> onMedium =
        currentTask == kTaskPlan ? std::vector<KeptRange>{} : PlannedRunsOnMedium(*this, *extents);
    for (const auto& translator : translators)
        translator->ForgetListedPlannedExtents();
    if (writeZone != nullptr) {
        // A client's file at a fixed block inside the zone outlives the zone's layout.
        const std::vector<Extent*> held = writeZone->takeHeldExtents();
        writeZone->reset();
        for (Extent* extent : held)
            writeZone->allocateFixed(extent);
        // AllocateWithRetryAnywhere lowers this limit as allocations fail; the emptied zone can
        // take large extents again.
        writeZoneSize = writeZone->getCapacity();
    }
    FreePlanned(*extents);
    const bool zoned = CreateWriteZone(parms.zoneSize);
    KeepRunsOfADroppedPlan(*extents, onMedium, currentTask != kTaskPlan);
    return zoned;
}

} // namespace StreamFS
