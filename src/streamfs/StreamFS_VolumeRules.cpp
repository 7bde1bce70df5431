// What the track list allows a volume to write, the mount-path filter, the name-length rules of the
// volume's file systems and entry lookup by path.
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StalePlan.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/FilePath.h"
#include "formats/UDF/UdfStrings.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streams/bitmap_rt_stream.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Translators/UdfAreaExtents.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace StreamFS {

bool StreamVolume_Impl::CanAppendToLastTrack() const
{
    // A volume made before its medium is known has no tracks, and so nothing to append to.
    if (parms.trackList.empty())
        return false;
    const TrackRecord& last = parms.trackList.back();
    if (parms.mediaType == kMediaDvdMinusRw || parms.mediaType == kMediaHdDvdRw)
        return last.kind == kTrackKind8 || last.kind == kTrackKind2;
    if (last.kind == kTrackKind10)
        return true;
    return (last.flags & kTrackFlagWritable) != 0 && (last.flags & kTrackFlagNwaValid) != 0 &&
           (last.flags & kTrackFlagClosed) == 0;
}

uint32_t StreamVolume_Impl::GetTrackNextWritableAddress(uint32_t index) const
{
    if (!CanAppendToLastTrack() || index >= parms.trackList.size())
        return 0;
    const TrackRecord& track = parms.trackList[index];
    return (track.flags & kTrackFlagNwaValid) != 0 ? track.nextWritableAddress : 0;
}

uint32_t StreamVolume_Impl::GetNextWritableAddress() const
{
    const TrackList& tracks = parms.trackList;
    if (tracks.front().kind == kTrackKind10)
        for (const TrackRecord& track : tracks)
            if ((track.flags & kTrackFlagNwaValid) != 0)
                return track.trackNumber == 0 ? 0 : GetTrackNextWritableAddress(track.trackNumber - 1);
    return GetTrackNextWritableAddress(static_cast<uint32_t>(tracks.size() - 1));
}

bool StreamVolume_Impl::IsSectorWritable(uint32_t sector) const
{
    if (!CanAppendToLastTrack() || sector >= capacity)
        return true;
    const TrackList& tracks = parms.trackList;
    for (uint32_t index = 0; index < tracks.size(); ++index) {
        const TrackRecord& track = tracks[index];
        bool inside = false;
        const size_t fragments = std::min(track.fragmentStarts.size(), track.fragmentLengths.size());
        for (size_t f = 0; f < fragments && !inside; ++f)
            inside = sector >= track.fragmentStarts[f] &&
                     uint64_t{sector} < uint64_t{track.fragmentStarts[f]} + track.fragmentLengths[f];
        if (fragments == 0)
            inside = sector >= track.start && uint64_t{sector} < uint64_t{track.start} + track.size;
        if (!inside)
            continue;
        if (sector < GetTrackNextWritableAddress(index))
            return false;
        if (track.kind == kTrackKind10)
            return (track.flags & kTrackFlag10) != 0;
        return (track.flags & (kTrackFlagWritable | kTrackFlagNwaValid)) != 0;
    }
    return false;
}

bool StreamVolume_Impl::FirstTrackIsKind10() const
{
    const TrackRecord& first = parms.trackList.front();
    return first.kind == kTrackKind10 && (first.flags & kTrackFlag1000) == 0;
}

bool StreamVolume_Impl::IsKind9Volume() const
{
    return parms.trackList.front().kind == kTrackKind9 || (flags & kVolumeKind9) != 0;
}

bool StreamVolume_Impl::MatchesMountPath(const std::string& path) const
{
    if (parms.mountPath.empty())
        return true;
    const std::string mount = WideToUtf8(parms.mountPath);
    const size_t n = std::min(mount.size(), path.size());
    if (!FilePath::IsSamePath(mount.substr(0, n), path.substr(0, n), false))
        return false;
    // The shorter of the two must end where a component of the longer one ends: "/VIDEO_TSX/A" is
    // not under "/VIDEO_TS", and "/VIDEO" does not lead to it.
    const std::string& shorter = path.size() < mount.size() ? path : mount;
    const std::string& longer = path.size() < mount.size() ? mount : path;
    if (shorter.size() == longer.size() || shorter.empty())
        return true;
    // Each path splits by its own rule: "/VIDEO_TS\\A" is the root file of that name, not under "/VIDEO_TS".
    return FilePath::Separators(longer)(longer[shorter.size()]) || FilePath::Separators(shorter)(shorter.back());
}

bool StreamVolume_Impl::IsNameLengthLegal(const std::string& name, bool isFolder) const
{
    const std::u16string wide = ConvertUtf8ToWide(name);
    const size_t length = wide.size();
    const bool mode2 = (flags & kVolumeMode2) != 0;
    if ((flags & kVolumeIsoSecondTree) != 0) {
        if (mode2)
            return length <= (isFolder ? 103u : 101u);
        return length <= (isFolder ? 110u : 108u);
    }
    if ((flags & kVolumeIso100) != 0)
        return length <= (mode2 ? 207u : 221u);
    if ((flags & kVolumeUdfAny) == 0)
        return true;
    UdfBitPacker::OstaString identifier;
    SetOstaStringFromName(identifier, wide);
    const uint64_t bits = (identifier.BitSize() + 7) / 8 * 8;
    return bits < 2041;
}

void StreamVolume_Impl::FindEntryByPath(DirEntry*& entry, const std::string& path, bool exact)
{
    // Repeated separators collapse as POSIX has them: "//c" names "/c", "/a//" names "/a".
    entry = root->Lookup(CollapseSeparators(ConvertUtf8ToWide(path)), exact);
}

void StreamVolume_Impl::GetFileExtentStartAndSize(const DirEntry* entry, uint32_t index, uint32_t* start,
                                                  uint32_t* size) const
{
    if (entry == nullptr || index >= entry->GetNumFileExtents())
        return;
    const Extent* extent = entry->FileExtents[index];
    if (start != nullptr)
        *start = extent->getStart();
    if (size != nullptr)
        *size = extent->getSize();
}

bool StreamVolume_Impl::IsMediaType12_13_16_17() const
{
    const uint32_t type = parms.mediaType;
    return type == 12 || type == 13 || type == 16 || type == 17;
}

uint32_t StreamVolume_Impl::GetTrailingFreeStart(bool stopAtUsed) const
{
    const TrackList& tracks = parms.trackList;
    const bool kind10 = tracks.front().kind == kTrackKind10;
    const auto& nodes = extents->getNodes();
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr)
            continue;
        const uint32_t start = extent->getStart();
        if (extent->isFreeSpace()) {
            if (start < capacity && IsSectorWritable(start) &&
                (!kind10 || start < tracks.back().start))
                return start;
        } else if (stopAtUsed && extent->getSize() != 0) {
            return start + extent->getSize();
        }
    }
    return capacity;
}

void StreamVolume_Impl::MarkSectorsWritten(uint32_t first, uint32_t count, bool extend)
{
    if (auto* bitmap = dynamic_cast<bitmap_rt_stream*>(stream.Get()))
        bitmap->SetRange(first, count);
    const uint64_t end = uint64_t{first} + count;
    if (extend && end > info.volumeSpaceSize)
        info.volumeSpaceSize = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
}

namespace {

// The sectors at the start of the write zone that the ISO 9660 plan gives its system area and
// volume descriptors, and the UDF plan its system area and volume recognition sequence.
constexpr uint32_t kZoneDescriptorSectors = 32;
// The first anchor volume descriptor pointer (ECMA-167 3/8.4.2.1), behind the zone's start.
constexpr uint32_t kFirstAnchorOffset = 256;
// The UDF partition begins with the file set descriptor and its terminator, which the plan puts
// at the first 32-sector boundary behind the anchor: no file data lies before them.
constexpr uint32_t kFileSetAlignment = 32;
constexpr uint32_t kFileSetSectors = 2;
// The partition's block 0, which no plan gives to file data.
constexpr uint32_t kPartitionFirstBlockSectors = 1;
// Where the end area follows the data, the plan starts it on a multiple of 32 sectors.
constexpr uint64_t kEndAreaAlignment = 32;

} // namespace

void StreamVolume_Impl::RefuseFixedPlacement(uint32_t start, uint64_t sectors) const
{
    const uint64_t end = uint64_t{start} + std::max<uint64_t>(sectors, 1);
    const auto refuse = [](const char* text) {
        ThrowStreamFsException("StreamVolume_Impl::RefuseFixedPlacement", "StreamFS_StreamVolume_Impl", __LINE__,
                               TovinException(Messages::VolNoCapacity), text);
    };
    if (capacity != 0 && end > capacity)
        refuse("File extent lies past the end of the medium");
    const bool udf = (flags & kVolumeUdfAny) != 0;
    const bool iso = (flags & (kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeIso200 | kVolumeIso400)) != 0;
    if ((!udf && !iso) || writeZone == nullptr)
        return;
    const auto overlaps = [&](uint64_t from, uint64_t count) { return start < from + count && from < end; };
    // A first track of write type 10 takes the areas at the medium's start, else the zone does.
    // Sectors before the zone (an earlier session) are the client's to lay files over.
    const uint64_t base = FirstTrackIsKind10() ? 0 : writeZone->getZoneStart();
    bool kept = overlaps(base, kZoneDescriptorSectors);
    if (udf) {
        const uint64_t fileSet =
            (base + kFirstAnchorOffset + kFileSetAlignment) / kFileSetAlignment * kFileSetAlignment;
        uint64_t lowEnd = fileSet + kFileSetSectors;
        // Another writer's image may begin its partition right behind the anchor, with its files
        // close behind: those blocks are file data, which the plan lays its own structures around,
        // and a file may be laid again where a deleted one lay. Only the partition's first blocks
        // stay out of reach, as ours do.
        if (IsMounted() && info.partitionStart > base + kFirstAnchorOffset) {
            uint64_t partitionFirst = uint64_t{info.partitionStart} + kFileSetSectors;
            // Where the last image began its partition at file data (our plan does, at a file
            // laid behind the anchor), those blocks are a deleted file's kept sectors, not the
            // file set: the file laid again there is accepted. The block behind the anchor would
            // be the partition's first, which never holds file data.
            if (IsKeptSector(*extents, start))
                partitionFirst = base + kFirstAnchorOffset + kPartitionFirstBlockSectors + 1;
            lowEnd = std::min(lowEnd, partitionFirst);
        }
        kept = kept || overlaps(base, lowEnd - base);
        uint64_t last = capacity;
        if ((IsKind9Volume() || FirstTrackIsKind10()) && !parms.trackList.empty())
            last = parms.trackList.back().End();
        // Behind the data the plan puts the reserve descriptor sequence, then the end area with
        // its anchors on a 32-sector boundary: a file that leaves them no room there makes the
        // plan exceed the medium.
        const uint64_t areaStart =
            last > EndAvdpExtent::kSectors ? (last - EndAvdpExtent::kSectors) / kEndAreaAlignment * kEndAreaAlignment : 0;
        const uint64_t from = areaStart > VdsExtent::kSectors ? areaStart - VdsExtent::kSectors : 0;
        kept = kept || (last != 0 && overlaps(from, last - from));
    }
    if (kept)
        refuse("File extent overlaps the volume's own structures");
}

namespace {

using StructureRuns = std::vector<std::pair<uint32_t, uint32_t>>;

// The first of the noted structures of the image the medium holds that meets [from, to), or the end.
StructureRuns::const_iterator FirstImageStructureIn(const ExtentList& list, uint64_t from, uint64_t to)
{
    const StructureRuns& runs = list.imageStructures;
    auto after = std::upper_bound(runs.begin(), runs.end(), from,
                                  [](uint64_t sector, const auto& run) { return sector < run.first; });
    if (after != runs.begin() && uint64_t{std::prev(after)->first} + std::prev(after)->second > from)
        return std::prev(after);
    return after != runs.end() && after->first < to ? after : runs.end();
}

} // namespace

bool MeetsImageStructures(const ExtentList& list, uint64_t from, uint64_t to)
{
    return FirstImageStructureIn(list, from, to) != list.imageStructures.end();
}

uint32_t InFrontOfImageStructures(const ExtentList& list, uint32_t start, uint32_t length, uint32_t& resume)
{
    const uint64_t end = uint64_t{start} + length;
    const auto met = FirstImageStructureIn(list, start, end);
    if (met == list.imageStructures.end()) {
        resume = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
        return length;
    }
    resume = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{met->first} + met->second, 0xFFFFFFFFu));
    // A run that starts inside the structure has nothing in front of it.
    return met->first > start ? met->first - start : 0;
}

bool ReleaseStalePlanUnder(StreamVolume_Impl& volume, uint32_t start, uint64_t sectors)
{
    if (start == 0)
        return false;
    uint64_t recordedEnd = 0;
    for (const TrackRecord& track : volume.GetVolumeParmsPtr()->trackList)
        recordedEnd = std::max<uint64_t>(recordedEnd, uint64_t{track.start} + track.recordedLength);
    const uint64_t end = uint64_t{start} + std::max<uint64_t>(sectors, 1);
    struct Run
    {
        uint32_t start;
        uint32_t size;
    };
    std::vector<Run> recorded;
    bool meetsPlan = false;
    // A fixed extent of the plan behind the placement, which the movable files it pushes may meet.
    bool planBehind = false;
    ExtentList& main = volume.GetMainExtentList();
    for (auto it = main.begin(); it != main.end(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr || extent->getSize() == 0 || extent->isFreeSpace())
            continue;
        const uint64_t from = extent->getStart();
        const uint64_t to = from + extent->getSize();
        const bool meets = from < end && start < to;
        // What the medium records of the plan is what the last image holds: it stays, except where
        // the plan lay over sectors a deleted file keeps, which give way to a file as they do
        // without a plan. A plan never written lies over the image's own structures only where
        // they were noted when it began; elsewhere it lies over the image's free space.
        const bool recordedRun = to <= recordedEnd;
        const uint64_t metFrom = std::max<uint64_t>(from, start);
        const uint64_t metTo = std::min(to, end);
        const bool onMedium = recordedRun && (!main.planUnwritten || it.getList() != &main ||
                                              (meets && MeetsImageStructures(main, metFrom, metTo)));
        const bool keptBeneath = meets && IsKeptUnderPlan(main, uint32_t(metFrom), uint32_t(metTo - metFrom));
        if (meets && ((!extent->planned && !extent->isFixed()) || IsKeptForLastImage(extent))) {
            // A movable file's extent is pushed along behind the placement, and sectors kept for
            // the last image give way to it, as they do without a plan.
        } else if (meets && (!extent->planned || extent->isSkipWrite() || (onMedium && !keptBeneath))) {
            return false;
        }
        meetsPlan = meetsPlan || (meets && extent->planned);
        planBehind = planBehind || (from >= end && extent->planned && extent->isFixed() && !extent->isSkipWrite() &&
                                    !recordedRun);
        // Of a plan not written yet the rebuild keeps what it laid on recorded sectors itself.
        if (extent->planned && recordedRun && !main.planUnwritten)
            recorded.push_back({extent->getStart(), extent->getSize()});
    }
    if (!meetsPlan && planBehind) {
        // The files the placement pushes along may run into the plan's structures behind them.
        Extent* wall = nullptr;
        const uint32_t count = uint32_t(std::min<uint64_t>(std::max<uint64_t>(sectors, 1), 0xFFFFFFFFu - start));
        meetsPlan = !main.fixedPlacementFits(start, count, &wall) && wall != nullptr && wall->planned &&
                    !wall->isSkipWrite() && uint64_t{wall->getStart()} + wall->getSize() > recordedEnd;
    }
    if (!meetsPlan)
        return false;
    volume.RebuildLayout();
    for (const Run& run : recorded) {
        auto pad = std::make_unique<PadExtent>(run.start, run.size, 2048);
        pad->fixed = pad->skipWrite = pad->planned = true;
        try {
            if (main.tryAllocate(pad.get(), 0))
                pad.release();
        } catch (...) {
        }
    }
    main.rewind();
    return true;
}

std::vector<KeptRange> TakeKeptUnderPlan(ExtentList& list)
{
    std::vector<KeptRange> released;
    for (const auto& [start, sectors] : list.keptUnderPlan)
        released.push_back({&list, start, sectors, false});
    list.keptUnderPlan.clear();
    return released;
}

void KeepRunsOfADroppedPlan(ExtentList& list, const std::vector<KeptRange>& onMedium, bool planDropped)
{
    // The file's sectors first: the structures are laid only on what stays free.
    if (planDropped)
        HoldAgainOverUnwrittenData(TakeKeptUnderPlan(list));
    KeepImageStructures(onMedium);
}

bool MeetsPlannedStructure(StreamVolume_Impl& volume, uint32_t start, uint64_t sectors)
{
    const uint64_t end = uint64_t{start} + std::max<uint64_t>(sectors, 1);
    ExtentList& list = volume.GetMainExtentList();
    for (auto it = list.begin(); it != list.end(); ++it) {
        const Extent* extent = *it;
        if (extent == nullptr || extent->getSize() == 0 || extent->isFreeSpace() || !extent->planned)
            continue;
        if (extent->getStart() < end && start < uint64_t{extent->getStart()} + extent->getSize())
            return true;
    }
    return false;
}

std::vector<KeptRange> NoteImageStructures(StreamVolume_Impl& volume, ExtentList& list,
                                           const std::vector<KeptRange>& released)
{
    // Held as before: what the last plan laid on recorded sectors, an unwritten one's too.
    std::vector<KeptRange> structures = PlannedRunsOnMedium(volume, list);
    for (KeptRange& range : structures)
        range.structures = true;
    if (list.planUnwritten)
        return structures;
    std::vector<std::pair<uint32_t, uint32_t>> noted;
    for (const KeptRange& range : structures)
        noted.emplace_back(range.start, range.sectors);
    for (const KeptRange& range : released)
        if (range.structures && range.list == &list)
            noted.emplace_back(range.start, range.sectors);
    std::sort(noted.begin(), noted.end());
    // Merged, so that a range met is found by its start alone.
    std::vector<std::pair<uint32_t, uint32_t>> merged;
    for (const auto& [start, sectors] : noted) {
        if (sectors == 0)
            continue;
        if (!merged.empty() && uint64_t{merged.back().first} + merged.back().second >= start) {
            const uint64_t end = std::max<uint64_t>(uint64_t{merged.back().first} + merged.back().second,
                                                    uint64_t{start} + sectors);
            merged.back().second = uint32_t(end - merged.back().first);
        } else {
            merged.emplace_back(start, sectors);
        }
    }
    list.imageStructures = std::move(merged);
    list.planUnwritten = true;
    return structures;
}

bool StreamVolume_Impl::IsBridgeVolume() const
{
    return (flags & kVolumeUdfAny) != 0 &&
           (flags & (kVolumeIso9660 | kVolumeIsoSecondTree | kVolumeIso200 | kVolumeIso400)) != 0;
}

} // namespace StreamFS
