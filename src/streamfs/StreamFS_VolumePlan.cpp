// Planning a volume: every translator lays out its metadata, file data takes its final place, the
// volume is filled up to its medium's minimum size, dual-layer media get their layer break, and
// the volume works out which extents the next write copies and how far its data reaches.
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StalePlan.h"
#include "streamfs/StreamFS_TaskGuard.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/FileSystemTranslator.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";

// The fill a plan adds is fixed where it is made; all of it but the zero fill of a recordable
// dual-layer medium's first layer is released again when the layout is rebuilt.
ZeroesExtent* NewZeroes(uint32_t start, uint32_t size, bool planned)
{
    auto* zeroes = new ZeroesExtent(start, size, 2048);
    zeroes->fixed = true;
    zeroes->planned = planned;
    return zeroes;
}

PadExtent* NewPlannedPad(uint32_t start, uint32_t size)
{
    auto* pad = new PadExtent(start, size, 2048);
    pad->fixed = true;
    pad->planned = true;
    pad->skipWrite = true;
    return pad;
}

// The list owns the extent once it is placed; one that finds no place is deleted.
void Place(ExtentList& list, Extent* extent)
{
    try {
        list.allocate(extent, 0);
    } catch (...) {
        delete extent;
        throw;
    }
}

// Sector arithmetic of the layer break wraps like the medium's 32-bit addresses.
uint32_t RoundUp(uint32_t value, uint32_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

bool IsUnset(const DateTime& time)
{
    return time.Equals(DateTime());
}

bool IsRewritableDisc(uint32_t mediaType)
{
    return mediaType == kMediaDvdMinusRw || mediaType == kMediaDvdPlusRw || mediaType == kMediaDvdRam ||
           mediaType == kMediaCdRw || mediaType == kMediaBdRe || mediaType == kMediaHdDvdRw;
}

bool IsUdf25Or26(uint32_t flags)
{
    return (flags & (kVolumeUdf250 | kVolumeUdf260)) != 0;
}

} // namespace

void StreamVolume_Impl::Plan(Tickler* progress)
{
    if (parms.readOnly != 0)
        ThrowStreamFsException("StreamVolume_Impl::Plan", kSource, __LINE__,
                               TovinException(Messages::VolInvalidFileSystem), "Plan attempted in read-only mode");
    TaskGuard task(currentTask, kTaskPlan);

    GetCurrentTime(timeStamp);
    if (IsUnset(root->CreationTime))
        root->CreationTime = timeStamp;
    if (IsUnset(root->ModificationTime))
        root->ModificationTime = timeStamp;
    parms.createTime = IsUnset(createTime) ? timeStamp : createTime;
    parms.modifyTime = IsUnset(modifyTime) ? timeStamp : modifyTime;

    // Sectors kept for files deleted since the last flush, behind all the rest, are not in the
    // image this plan makes: it ends where the rest does.
    std::vector<KeptRange> releasedKept = ReleaseTrailingKeptPads(*this, *extents);
    // The structures the last plan laid on recorded sectors are the image the medium holds until
    // this plan is written (a prepare writes nothing): this plan lays its own anew, and what it
    // leaves free of the old ones no writer may take before then.
    const std::vector<KeptRange> lastStructures = NoteImageStructures(*this, *extents, releasedKept);
    if (keepExistingLayout) {
        // The zone goes behind the data; what an earlier plan of this volume placed (its
        // descriptors near the medium's end) is not data and would push the zone off the medium.
        RebuildLayout();
        if (Extent* zone = WriteZoneExtent()) {
            extents->deallocate(zone);
            ForgetWriteZone();
        }
        const uint32_t start = parms.keepExistingLayout != 0 ? RoundUp(GetEndOfData(), 16) : 0;
        auto* zone = new ExtentListExtent(parms.zoneSize, start);
        Place(*extents, zone);
        writeZone = &zone->getInnerList();
    }

    // Extents laid out past the medium's end come back into the space the medium can still take.
    const TrackList& tracks = parms.trackList;
    const TrackRecord& last = tracks.back();
    uint32_t windowStart = last.FirstFragmentStart();
    uint32_t windowEnd = last.End();
    if (tracks.front().kind == kTrackKind10) {
        windowStart = GetNextWritableAddress();
        windowEnd = last.FirstFragmentStart();
    }
    if (capacity < extents->getCapacity())
        extents->moveExtents(capacity, extents->getCapacity(), windowStart, windowEnd);

    // A translator that cannot prepare still gets its turn to lay out; the others are not held up.
    for (const auto& translator : translators) {
        try {
            translator->PrePlan();
        } catch (...) {
        }
    }

    PlanTranslatorMetadata();
    for (const auto& translator : translators) {
        extents->freezeSizes(true);
        extents->rewind();
        translator->PlanFileMetadata();
    }

    if (parms.identity.noAppend == 0) {
        const uint32_t end = GetEndOfData();
        const uint32_t minimum = GetMinimumVolumeSize();
        if (end < minimum)
            Place(*extents, NewZeroes(end, minimum - end, true));
    }

    // The last plan's structures this image covers and leaves free are cleared as a mounted
    // image's are: a reader that walks the medium takes a stale descriptor for the volume's.
    releasedKept.insert(releasedKept.end(), lastStructures.begin(), lastStructures.end());
    ClearReleasedKeptSectors(*this, *extents, releasedKept);
    MarkExtentsToWrite();

    // A kind-10 medium is closed behind the zone, so the zone's last free run is written as zeros.
    if (tracks.front().kind == kTrackKind10 && writeZone != nullptr) {
        const auto& nodes = writeZone->getNodes();
        if (!nodes.empty())
            for (auto it = nodes.rbegin(); it != std::prev(nodes.rend()); ++it) {
                const Extent* extent = *it;
                if (extent != nullptr && extent->isFreeSpace()) {
                    Place(*writeZone, NewZeroes(extent->getStart(), extent->getSize(), true));
                    break;
                }
            }
    }

    extents->rewind();
    if (GetEndOfDataWithEOMData() > capacity)
        ThrowStreamFsException("StreamVolume_Impl::Plan", kSource, __LINE__, TovinException(Messages::VolNoCapacity),
                               "Write: Data exceeds space on media.");
    if (progress != nullptr)
        progress->ReportFraction(1.0);
}

void StreamVolume_Impl::MarkExtentsToWrite()
{
    plannedSectors = 0;
    plannedEnd = 0;
    const TrackList& tracks = parms.trackList;
    size_t track = tracks.size() - 1;
    bool trailing = false;
    const uint32_t type = parms.mediaType;
    const bool trackRules = CanAppendToLastTrack() || type == 12 || type == 13 || type == 16 || type == 17 || type == 20;

    // A volume made anew on an image file that held another replaces all of it: its first write
    // puts zeros into the free space between its data that the file had recorded, or a reader of
    // the file would find the old image's bytes there. Later writes skip that space like any
    // other. A rewritable disc keeps old bytes in its free space, as every disc file system does:
    // clearing it would mean writing the whole disc.
    const bool clearFree = !trackRules && staleEnd != 0 && !IsRewritableDisc(type);
    bool dataAfter = false;
    // On an image file the volume's end area (planned and fixed, the last extent) lies just behind
    // the data, rounded up: a reader that looks for it from the file's end takes stale bytes in
    // that gap (a writer's run the flush let go of) for a damaged volume, so the gap holds zeros.
    const bool imageFile = !trackRules && !IsRewritableDisc(type);
    bool endAreaBehind = false;
    // The end area starts on a 32-sector boundary: a longer free run in front is none of its gap.
    constexpr uint32_t kEndAreaGap = 32;

    // Backwards, so that free space can tell whether any data follows it in its track. The start
    // anchor of the main list is never examined.
    const ExtentList::iterator first = extents->begin();
    ExtentList::iterator it = extents->end();
    for (;;) {
        it.previous();
        if (it == first)
            break;
        Extent* extent = *it;
        const uint32_t start = extent->getStart();
        const uint32_t size = extent->getSize();
        const uint64_t end = uint64_t{start} + size;
        if (start < tracks[track].FirstFragmentStart()) {
            if (track == 0)
                throw TovinException(Messages::VolMediaError).SetDetail("Invalid tracklist reported by device");
            --track;
        }
        if (extent->isFreeSpace()) {
            const TrackRecord& current = tracks[track];
            const uint64_t trackEnd = uint64_t{current.LastFragmentStart()} + current.LastFragmentLength();
            trailing = trailing || end >= trackEnd;
            if (!trackRules) {
                const bool gapBeforeEndArea = imageFile && endAreaBehind && size < kEndAreaGap;
                extent->setSkipWrite(!(gapBeforeEndArea || (clearFree && dataAfter && start < staleEnd)));
            } else {
                uint64_t limit = trackEnd;
                if ((current.flags & kTrackFlagNwaValid) != 0)
                    limit = current.nextWritableAddress;
                else if (type == 20)
                    limit = 0;
                extent->setSkipWrite(trailing || end <= limit);
            }
        } else if (size != 0) {
            trailing = false;
            endAreaBehind = !dataAfter && extent->planned && extent->isFixed();
            dataAfter = true;
        }
        if (!extent->isSkipWrite() && size != 0) {
            plannedSectors += size;
            plannedEnd = std::max(plannedEnd, static_cast<uint32_t>(end));
        }
    }
}

uint32_t StreamVolume_Impl::EndOfData(bool withEomData) const
{
    const auto& nodes = extents->getNodes();
    if (nodes.empty())
        return capacity;
    const TrackList& tracks = parms.trackList;
    const bool kind10 = tracks.front().kind == kTrackKind10;
    for (auto it = nodes.rbegin(); it != std::prev(nodes.rend()); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr)
            continue;
        const uint32_t start = extent->getStart();
        if (!extent->isFreeSpace()) {
            if (!withEomData || extent->getSize() == 0)
                continue;
            return start + extent->getSize();
        }
        if (start == capacity || (!withEomData && start > capacity) || !IsSectorWritable(start))
            continue;
        if (kind10 && start >= tracks.back().start)
            continue;
        return start;
    }
    return capacity;
}

uint32_t StreamVolume_Impl::GetEndOfData()
{
    return EndOfData(false);
}

uint32_t StreamVolume_Impl::GetEndOfDataWithEOMData()
{
    return EndOfData(true);
}

uint32_t StreamVolume_Impl::ComputeLayerBreak(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const
{
    uint32_t layerBreak = (2 * b - c + a + d + 1) >> 1;
    if (const Extent* zone = WriteZoneExtent())
        layerBreak = std::max(layerBreak, zone->getStart() + writeZone->getCapacity());
    layerBreak = std::max(layerBreak, 2 * b - a - c);
    return RoundUp(layerBreak, 64);
}

int32_t StreamVolume_Impl::PlanDualLayer(Tickler* progress, uint32_t layer0)
{
    layer0Size = layer0;
    switch (parms.mediaType) {
    case kMediaDvdPlusRDl: {
        Plan(progress);
        return static_cast<int32_t>(ComputeLayerBreak(0, layer0, capacity, plannedEnd) - 1);
    }
    case kMediaHdDvdR:
    case kMediaHdDvdRw: {
        Plan(progress);
        const uint32_t layerBreak = ComputeLayerBreak(0, layer0, capacity, plannedEnd);
        return static_cast<int32_t>(std::max<uint32_t>(layerBreak, 0x1FE00) - 1);
    }
    case kMediaDvdMinusRDl:
        return static_cast<int32_t>(PlanForR9(progress));
    default:
        Plan(progress);
        return static_cast<int32_t>(layer0 - 1);
    }
}

uint32_t StreamVolume_Impl::PlanForR9(Tickler* progress)
{
    const TrackRecord last = parms.trackList.back();
    if (last.fragmentStarts.size() < 2 || last.fragmentLengths.size() < 2)
        return 0;
    flags |= kVolumeKind9;
    const uint32_t s0 = last.fragmentStarts[0];
    const uint32_t s1 = last.fragmentStarts[1];
    const uint32_t e0 = s0 + last.fragmentLengths[0];
    const uint32_t e1 = s1 + last.fragmentLengths[1] - 288;

    Plan(progress);
    const uint32_t end = GetEndOfData();
    if (end > capacity)
        ThrowStreamFsException("StreamVolume_Impl::PlanForR9", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "PlanForR9: Insufficient space");
    const uint32_t room = e1 - end;
    uint32_t layerBreak = ComputeLayerBreak(s0, e0, e1, end - s0);

    // The metadata partition of the later UDF revisions goes to the very end of the free space, so
    // that its mirror lands in the second layer.
    if (IsUdf25Or26(flags)) {
        const ExtentList::Node free = extents->findFreeSpace(1, end);
        if (!(*free)->isFreeSpace() || (*free)->getStart() != end)
            ThrowStreamFsException("StreamVolume_Impl::PlanForR9", kSource, __LINE__,
                                   TovinException(Messages::VolNoCapacity), "PlanForR9: Insufficient space");
        const uint32_t freeEnd = (*free)->getStart() + (*free)->getSize();
        const auto& nodes = extents->getNodes();
        for (auto it = nodes.rbegin(); it != std::prev(nodes.rend()); ++it) {
            Extent* extent = *it;
            if (extent == nullptr)
                continue;
            if (extent->getStart() < layerBreak)
                break;
            if (dynamic_cast<ExtentListExtent*>(extent) != nullptr) {
                extents->moveOneExtent(extent, freeEnd - extent->getSize());
                break;
            }
        }
    }

    // The break may not cut a file that cannot be split; it then goes after the file, on a
    // 64-sector boundary.
    if (Extent* inside = FindExtentAt(layerBreak)) {
        if (!inside->isFreeSpace() && !SplitFileExtentAt(inside, layerBreak)) {
            layerBreak = inside->getStart() + inside->getSize();
            if (layerBreak % 64 != 0) {
                const uint32_t fill = 64 - layerBreak % 64;
                Place(*extents, NewZeroes(layerBreak, fill, true));
                layerBreak += fill;
            }
        }
    }

    const uint32_t rest = e0 - layerBreak;
    if (2 * rest > room) {
        if (rest != 0)
            Place(*extents, NewZeroes(layerBreak, rest, false));
        layerBreak = e0;
    } else if (rest != 0) {
        // The rest of layer 0 and as much of the start of layer 1 stay unwritten.
        Place(*extents, NewPlannedPad(layerBreak, 2 * rest));
    }

    MarkExtentsToWrite();
    return layerBreak - 1;
}

void StreamVolume_Impl::EstimateMetadataSectors(uint32_t* isoOut, uint32_t* udfOut, uint32_t* extraOut) const
{
    uint32_t iso = 0;
    uint32_t udf = 0;
    uint32_t extra = 0;
    const uint32_t files = fileCount;
    const uint32_t folders = folderCount;
    const bool hasUdf = (flags & kVolumeUdfAny) != 0;
    const bool hasIso = (flags & kVolumeIso9660) != 0;
    const bool early = (flags & (kVolumeUdf102 | kVolumeUdf150)) != 0;

    if (hasUdf && parms.identity.noAppend != 0) {
        const uint64_t tableBytes = uint64_t{files + folders + 2} * 4 + (early ? 36 : 152);
        udf = (files + 2 * folders + 3) * 12 / 10 + static_cast<uint32_t>(BytesToSectors(tableBytes)) + 303;
    } else if (writeZone != nullptr) {
        if (hasIso) {
            iso = 34 + (folders + 49) / 50 + folders + (folders + files) / 6;
            if ((flags & kVolumeIsoSecondTree) != 0)
                iso += (folders + 24) / 25 + folders + (folders + files) / 6 + 2;
        }
        if (hasUdf) {
            udf = (files + 2 * folders) * 12 / 10 + (hasIso ? 0 : 32);
            extra = IsUdf25Or26(flags) ? 351 : 319;
            if (IsUdf25Or26(flags) && parms.identity.udfDuplicateMetadata != 0)
                extra += udf;
        }
        if (!hasIso && !hasUdf)
            iso = 32;
        if (iso + udf > parms.zoneSize)
            extra += iso + udf - parms.zoneSize;
    } else if (parms.keepExistingLayout != 0) {
        udf = (parms.trackList.back().flags & kTrackFlagNwaValid) != 0 ? 776 : 0;
    }
    if (isoOut != nullptr)
        *isoOut = iso;
    if (udfOut != nullptr)
        *udfOut = udf;
    if (extraOut != nullptr)
        *extraOut = extra;
}

void StreamVolume_Impl::GetFSTotals(uint32_t& toWrite, uint32_t& inUse)
{
    if (parms.readOnly != 0) {
        toWrite = 0;
        inUse = capacity;
        return;
    }
    uint32_t iso = 0;
    uint32_t udf = 0;
    uint32_t extra = 0;
    EstimateMetadataSectors(&iso, &udf, &extra);
    toWrite = 0;
    inUse = 0;
    const TrackRecord& last = parms.trackList.back();
    if ((flags & kVolumeUdfAny) != 0 && parms.identity.noAppend != 0) {
        toWrite = udf + addedSectors;
        inUse = toWrite + recordedSectors;
    } else if (const Extent* zone = WriteZoneExtent()) {
        const uint32_t zoneCapacity = writeZone->getCapacity();
        const uint32_t zoneEnd = zone->getStart() + zoneCapacity;
        toWrite = zoneCapacity + addedSectors + extra;
        if (CanAppendToLastTrack()) {
            uint32_t tail = 0;
            if (last.fragmentStarts.size() >= 2 && last.fragmentLengths.size() >= 2)
                tail = capacity - (last.fragmentStarts[1] + last.fragmentLengths[1]);
            inUse = std::max(zoneEnd, zoneCapacity + addedSectors + recordedSectors) + tail + extra;
        } else {
            inUse = recordedSectors + zoneCapacity + addedSectors + extra;
        }
    } else if (parms.keepExistingLayout != 0 && (last.flags & kTrackFlagNwaValid) != 0) {
        toWrite = udf + addedSectors;
        inUse = toWrite + last.nextWritableAddress;
    }
}

} // namespace StreamFS
