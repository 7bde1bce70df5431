// Geometry of the medium and the allocation services of the volume: the retry outside the write
// zone, anchors, reserved areas, free runs and counts, the write zone, new track lists and cancel.

#include "ExtentTestSupport.h"
#include "streamfs/Extent.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ParmsWith;
using Testing::ThrownNumber;
using Testing::Track;

// Makes an extent that may only be placed at its given start. It is allocated on the heap for an
// extent list to take over; when tryAllocate refuses it, the test still has to delete it.
ZeroesExtent* FixedAt(uint32_t start, uint32_t size)
{
    auto* extent = new ZeroesExtent(start, size);
    extent->fixed = true;
    return extent;
}

TEST(VolumeGeometry, EccBlocksAndMinimumSizes)
{
    // Media types 6, 7, 8 and 12 have blocks of a single sector, types 14 to 20 have 32, and the
    // remaining ones up to 23 have 16.
    const std::pair<uint32_t, uint32_t> ecc[] = {
        {1, 16},  {2, 16},  {3, 16},  {4, 16},  {5, 16},  {6, 1},   {7, 1},   {8, 1},
        {9, 16},  {10, 16}, {11, 16}, {12, 1},  {13, 16}, {14, 32}, {15, 32}, {16, 32},
        {17, 32}, {18, 32}, {19, 32}, {20, 32}, {21, 16}, {22, 16}, {23, 16},
    };
    for (const auto& [type, blocks] : ecc) {
        StreamVolume_Impl volume(100, 0, ParmsWith({Track(1, 1, 0, 100, 100)}, type));
        EXPECT_EQ(volume.GetNumEccBlocks(), blocks) << type;
    }
    StreamVolume_Impl udf(100, 0x4, ParmsWith({Track(1, 1, 0, 100, 100)}, 20));
    // Type 20 gives 32 in the table above, where the volume has no file system flags. With the UDF
    // flag 0x4 the same medium gives 16.
    EXPECT_EQ(udf.GetNumEccBlocks(), 16u);
    // These are the values just outside the known range of 1 to 23.
    for (uint32_t bad : {0u, 24u}) {
        StreamVolume_Impl volume(100, 0, ParmsWith({Track(1, 1, 0, 100, 100)}, bad));
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { volume.GetNumEccBlocks(); }, &detail), -69000);
        EXPECT_EQ(detail, "Unknown media type!");
    }

    // Types that are not listed with a minimum give 0, meaning that no lower bound applies.
    const std::pair<uint32_t, uint32_t> minimum[] = {{1, 65264}, {10, 270336}, {17, 130560}, {18, 130560},
                                                     {19, 130560}, {2, 0},       {11, 0},      {6, 0}};
    for (const auto& [type, sectors] : minimum) {
        EXPECT_EQ(GetMinimumVolumeSectors(type), sectors) << type;
        VolumeParms parms = ParmsWith({Track(1, 1, 0, 100, 100)}, type);
        parms.noMinimumForType10 = 1;
        StreamVolume_Impl volume(100, 0, parms);
        // The parameter set above lifts the minimum of type 10 only; the other types still report
        // the same value as the free function.
        EXPECT_EQ(volume.GetMinimumVolumeSize(), type == 10 ? 0u : sectors) << type;
    }
}

// The size reported for the zone works as a threshold. A request below it is tried in the zone,
// and one that fails there goes to the main list and lowers the threshold to one less than its own
// size. Later requests of that size then skip the zone.
TEST(VolumeAllocation, RetryAnywhereLowersTheZoneThreshold)
{
    StreamVolume_Impl volume(30000, 0, VolumeParms());
    ExtentList* zone = volume.GetWriteZone();
    ASSERT_NE(zone, nullptr);
    ASSERT_EQ(volume.GetWriteZoneSize(), 10016u);
    auto* filler = new ZeroesExtent(0, 9950);
    // This leaves 10016 - 9950 = 66 sectors in the zone, too few for the request of 100 that
    // follows.
    volume.AllocateWithRetryAnywhere(zone, filler, 0);
    EXPECT_EQ(filler->owner, zone);

    auto* hundred = new ZeroesExtent(0, 100);
    volume.AllocateWithRetryAnywhere(zone, hundred, 0);
    EXPECT_EQ(hundred->owner, &volume.GetMainExtentList());
    EXPECT_GE(hundred->getStart(), 10016u); // behind the zone
    // The zone itself has not shrunk. The value is now 100 - 1, the largest size not yet known to
    // fail.
    EXPECT_EQ(volume.GetWriteZoneSize(), 99u);

    zone->deallocate(filler); // the zone has room again
    // 98 is below the threshold of 99, so the zone is tried and has room.
    auto* ninetyEight = new ZeroesExtent(0, 98);
    volume.AllocateWithRetryAnywhere(zone, ninetyEight, 0);
    EXPECT_EQ(ninetyEight->owner, zone);
    // 99 is not below the threshold of 99, so it goes to the main list although the zone has
    // plenty of free space again. The threshold drops once more, to 98.
    auto* ninetyNine = new ZeroesExtent(0, 99);
    volume.AllocateWithRetryAnywhere(zone, ninetyNine, 0);
    EXPECT_EQ(ninetyNine->owner, &volume.GetMainExtentList());
    EXPECT_EQ(volume.GetWriteZoneSize(), 98u);
    // The full zone size never tries the zone.
    StreamVolume_Impl fresh(30000, 0, VolumeParms());
    auto* whole = new ZeroesExtent(0, 10016);
    fresh.AllocateWithRetryAnywhere(fresh.GetWriteZone(), whole, 0);
    EXPECT_EQ(whole->owner, &fresh.GetMainExtentList());
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

TEST(VolumeAllocation, RetryAnywhereStartsAtTheOpenTrackAddress)
{
    // The two flag words differ only in 0x20, so the different start addresses below come from
    // that bit alone.
    for (const uint32_t flags : {0xAu, 0x2Au}) {
        StreamVolume_Impl volume(60000, 0, ParmsWith({Track(1, 1, 0, 60000, 100, 2, flags, 20000)}, 3));
        ASSERT_TRUE(volume.CreateWriteZone(1000));
        ExtentList* zone = volume.GetWriteZone();
        // 990 of the zone's 1000 sectors are taken, so the 50 asked for next cannot fit and the
        // retry in the main list has to happen.
        volume.AllocateWithRetryAnywhere(zone, new ZeroesExtent(0, 990), 0);
        auto* late = new ZeroesExtent(0, 50);
        volume.AllocateWithRetryAnywhere(zone, late, 0);
        // A closed track (0x20) leaves the minimum at the zone's end.
        EXPECT_EQ(late->getStart(), flags == 0xA ? 20000u : 1000u) << flags;
    }
}

TEST(VolumeAllocation, TheMainListItselfFailsAtOnce)
{
    StreamVolume_Impl volume(100, 0, ParmsWith({Track(1, 1, 0, 100, 100)}));
    ExtentList& main = volume.GetMainExtentList();
    // One fixed extent covers the whole address range of the list, leaving no sector for the next
    // request.
    ASSERT_TRUE(main.tryAllocate(FixedAt(0, 0x7FFFFFC0), 0));
    auto* extent = new ZeroesExtent(0, 1);
    std::string detail;
    // The list passed in is already the main one, so there is no other list to fall back to and
    // the call throws.
    EXPECT_EQ(ThrownNumber([&] { volume.AllocateWithRetryAnywhere(&main, extent, 0); }, &detail), -69006);
    EXPECT_EQ(detail, "AllocateWithRetryAnywhere: insufficient space");
    // The failed call has not taken the extent over, so the test frees it.
    delete extent;
}

TEST(VolumeAllocation, AnchorsAtTrackBoundaries)
{
    // Appendable second track: anchors at both ends of each track and at the open address.
    const TrackList tracks{Track(1, 1, 0, 500, 500, 2, 0x2), Track(2, 2, 600, 400, 50, 2, 0xA, 650)};
    StreamVolume_Impl volume(2000, 0, ParmsWith(tracks, kMediaDvdMinusR));
    // In this text A is an anchor at a sector and F a free run from its first sector up to, but
    // not including, its end. The gap between the tracks, 500 to 600, is free space too, and the
    // last run reaches to the end of the list's address range.
    EXPECT_EQ(Testing::Layout(volume.GetMainExtentList()),
              "A0 F0-500 A500 F500-600 A600 F600-650 A650 F650-2147483584 A2147483584");
    volume.AddAnchorAt(volume.GetVolumeCapacity()); // the end of the medium gets none
    volume.AddAnchorAt(700);
    // Only the anchor at 700 appears. It cuts the free run that began at 650 into two.
    EXPECT_EQ(Testing::Layout(volume.GetMainExtentList()),
              "A0 F0-500 A500 F500-600 A600 F600-650 A650 F650-700 A700 F700-2147483584 A2147483584");
}

TEST(VolumeAllocation, ReserveAndReleaseAreas)
{
    StreamVolume_Impl volume(30000, 0, VolumeParms());
    ExtentList& main = volume.GetMainExtentList();
    volume.ReserveArea(12000, 100);
    volume.ReserveArea(20000, 50);
    ASSERT_TRUE(ListIsSound(main));
    // Sectors 12050 to 12059 lie inside the first reserved area of 12000 to 12099, so the
    // placement has to fail until the area is released.
    auto* inTheWay = FixedAt(12050, 10);
    EXPECT_FALSE(main.tryAllocate(inTheWay, 0));
    delete inTheWay;
    // Collects start and size of the reserved pads in list order, so that the same check can be
    // made before and after the release.
    auto reserved = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const Extent* e : main.getNodes())
            if (e->reservedArea)
                out.emplace_back(e->getStart(), e->getSize());
        return out;
    };
    EXPECT_EQ(reserved(), (std::vector<std::pair<uint32_t, uint32_t>>{{12000, 100}, {20000, 50}}));
    // Released is every reserved pad that starts before the end of the range, also a lower one.
    volume.ReleaseArea(15000, 5001);
    // The range released ends at 15000 + 5001 = 20001, just past the start of the pad at 20000. A
    // length of 5000 would have ended at 20000 and left that pad in place.
    EXPECT_TRUE(reserved().empty());
    EXPECT_TRUE(ListIsSound(main));
    // The placement refused above now succeeds at the same address.
    EXPECT_TRUE(main.tryAllocate(FixedAt(12050, 10), 0));
}

TEST(VolumeAllocation, FreeRuns)
{
    // Not appendable: runs are aligned.
    StreamVolume_Impl closed(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 1000, 2, 0x2A)}, 3));
    ExtentList& main = closed.GetMainExtentList();
    ASSERT_TRUE(main.tryAllocate(FixedAt(0, 100), 0));
    // Sectors 0 to 99 and 200 to 499 are now taken, which leaves the run from 100 to 200 and the
    // one from 500 onwards.
    ASSERT_TRUE(main.tryAllocate(FixedAt(200, 300), 0));
    // With alignment 16 the first run shrinks at both ends, from 100 up to 112 and from 200 down
    // to 192, leaving 80. A minimum of 90 therefore passes over it and finds 512, which is 500
    // rounded up. Alignments 0 and 1 both leave the run as it is.
    const struct
    {
        uint32_t minimum, alignment, start, length;
    } cases[] = {{1, 16, 112, 80}, {1, 0, 100, 100}, {1, 1, 100, 100}, {90, 16, 512, 0x7FFFFFC0 - 512}};
    for (const auto& c : cases) {
        // The cursor is passed by reference, so it is set back to 0 for each case to start the
        // search from the beginning.
        uint32_t cursor = 0, start = 0, length = 0;
        ASSERT_TRUE(closed.FindFreeRun(c.minimum, c.alignment, cursor, start, length));
        EXPECT_EQ(start, c.start) << c.minimum << "/" << c.alignment;
        EXPECT_EQ(length, c.length) << c.minimum << "/" << c.alignment;
    }
    EXPECT_EQ(closed.GetNumFreeBlocks(1, 1, 0), 1000u - 400u);
    EXPECT_EQ(closed.GetNumFreeBlocks(1, 16, 0), 80u + (1000u - 512u)); // the last run up to the limit
    // The run from 100 to 200 has only 100 sectors and misses the minimum of 101, so only 500 to
    // 1000 is counted.
    EXPECT_EQ(closed.GetNumFreeBlocks(101, 1, 0), 500u);

    // Appendable: a run starts at the next writable address.
    StreamVolume_Impl open(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 300, 2, 0xA, 300)}, 3));
    uint32_t cursor = 0, start = 0, length = 0;
    ASSERT_TRUE(open.FindFreeRun(1, 16, cursor, start, length));
    // 300 is not a multiple of 16. On an appendable track the next writable address takes
    // precedence over the requested alignment.
    EXPECT_EQ(start, 300u);
    EXPECT_EQ(open.GetNumFreeBlocks(1, 1, 0), 700u);
    // Asking to plan first needs planning, which this volume cannot do yet: nothing is reported.
    EXPECT_EQ(open.GetNumFreeBlocks(1, 1, 1), 0u);
}

// CancelWrite only records the request. The next IfCancelingThrow drops the planned extents,
// clears the request and throws, while entries and their recorded extents stay.
TEST(VolumeAllocation, CancelDropsThePlanAndKeepsTheEntries)
{
    StreamVolume_Impl volume(30000, 0, VolumeParms());
    StreamFileInfo file;
    file.path = "/keep/me";
    file.size = 4096;
    file.recordedExtents = {{20000, 4096}};
    volume.CreateEntry(file);
    auto* planned = FixedAt(25000, 4);
    // The planned mark is what sets this extent apart from the recorded one of the entry, and it
    // decides which of them is dropped.
    planned->planned = true;
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(planned, 0));

    volume.IfCancelingThrow(); // nothing asked: nothing happens
    volume.CancelWrite();
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.IfCancelingThrow(); }, &detail), -69001);
    EXPECT_EQ(detail, "User Cancel");
    // The main list's own cancel mark is down again after the throw, so the volume can be used for
    // another plan.
    EXPECT_FALSE(volume.GetMainExtentList().canceled);
    DirEntry* kept = nullptr;
    volume.FindEntryByPath(kept, "/keep/me");
    ASSERT_NE(kept, nullptr);
    // The entry still has its recorded extent at the old address; only planned placements were
    // given up.
    ASSERT_EQ(kept->GetNumFileExtents(), 1u);
    EXPECT_EQ(kept->FileExtents[0]->getStart(), 20000u);
    bool plannedLeft = false;
    for (const Extent* e : volume.GetMainExtentList().getNodes())
        plannedLeft = plannedLeft || e->planned;
    EXPECT_FALSE(plannedLeft);
    EXPECT_NE(volume.GetWriteZone(), nullptr);
    // The request was used up by the first throw, so asking again finds nothing to cancel.
    EXPECT_EQ(ThrownNumber([&] { volume.IfCancelingThrow(); }), 0);
}

TEST(VolumeWriteZone, WhereTheZoneGoes)
{
    // A second session after recorded data: the zone follows the last track's address.
    const TrackList appended{Track(1, 1, 0, 1000, 1000, 2, 0x2), Track(2, 2, 1100, 50000, 0, 2, 0xA, 1100)};
    StreamVolume_Impl second(60000, 0, ParmsWith(appended, 3));
    ASSERT_TRUE(second.CreateWriteZone(2000));
    // The zone is represented in the main list by its owner extent, whose start is therefore the
    // address of the zone on the medium.
    EXPECT_EQ(second.GetWriteZone()->getOwnerExtent()->getStart(), 1100u);
    EXPECT_TRUE(ListIsSound(second.GetMainExtentList()));
    // An existing zone at a writable start is resized in place.
    ASSERT_TRUE(second.CreateWriteZone(3000));
    EXPECT_EQ(second.GetWriteZone()->getCapacity(), 3000u);
    // The new size is also stored in the parameters, so both places have to change together.
    EXPECT_EQ(second.GetVolumeParmsPtr()->zoneSize, 3000u);

    // Kind 10 without an open track big enough: read-only, no exception.
    const TrackList kind10{Track(1, 1, 0, 100, 100, 10, 0x2), Track(2, 1, 100, 500, 0, 10, 0xA, 200)};
    StreamVolume_Impl small(600, 0, ParmsWith(kind10, 4));
    EXPECT_FALSE(small.CreateWriteZone(1000));
    EXPECT_EQ(small.GetVolumeParmsPtr()->readOnly, 1);
    EXPECT_EQ(small.GetWriteZoneSize(), 0u);
    EXPECT_EQ(small.GetVolumeParmsPtr()->zoneSize, 0u);
    // Ten sectors would fit into the open track, but the failed attempt has made the volume
    // read-only, and that refuses further zones of whatever size.
    EXPECT_FALSE(small.CreateWriteZone(10));

    // A zone that collides with a fixed extent: read-only as well.
    StreamVolume_Impl blocked(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 1000)}, 3));
    // The fixed extent at 10 to 14 cannot be moved, so it stands in the way of a zone of 100
    // sectors at the start of the track.
    ASSERT_TRUE(blocked.GetMainExtentList().tryAllocate(FixedAt(10, 5), 0));
    EXPECT_FALSE(blocked.CreateWriteZone(100));
    EXPECT_EQ(blocked.GetVolumeParmsPtr()->readOnly, 1);
}

TEST(VolumeTrackList, NewTrackLists)
{
    StreamVolume_Impl volume(5000, 0, VolumeParms());
    // Made up from the size: one track of exactly that many sectors.
    ASSERT_EQ(volume.GetVolumeParmsPtr()->trackList.size(), 1u);
    EXPECT_EQ(volume.GetVolumeParmsPtr()->trackList[0].size, 5000u);
    // The entry count starts at 7 so that the 0 checked below must have been written by the call.
    uint32_t block = 0, total = 0, free = 7, entries = 7;
    volume.GetCapacity(block, total, free, entries);
    EXPECT_EQ(block, 2048u);
    EXPECT_EQ(total, 5000u);
    EXPECT_EQ(entries, 0u);

    const TrackList before = volume.GetVolumeParmsPtr()->trackList;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.SV_SetTrackList(TrackList{}); }, &detail), -69000);
    EXPECT_EQ(detail, "Empty tracklist!");
    // The empty list is refused before anything is replaced, so the volume keeps its former
    // tracks.
    EXPECT_EQ(volume.GetVolumeParmsPtr()->trackList, before);

    // The same list again changes nothing: a planned extent survives.
    auto* planned = FixedAt(12000, 3);
    planned->planned = true;
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(planned, 0));
    volume.SV_SetTrackList(before);
    // The extent still belongs to the main list, which shows that an equal track list does not
    // make the volume rebuild its layout.
    EXPECT_EQ(planned->owner, &volume.GetMainExtentList());

    // A medium of kind 9 adds the flag 0x8000 to the file system word, and capacity and partition
    // length follow the size of the new track.
    const TrackList dualLayer{Track(1, 1, 0, 8000, 0, 9, 0xA)};
    volume.SV_SetTrackList(dualLayer);
    EXPECT_EQ(volume.GetFileSystem() & 0x8000, 0x8000u);
    EXPECT_EQ(volume.GetVolumeCapacity(), 8000u);
    EXPECT_EQ(volume.GetPartitionLength(), 8000u);
    EXPECT_TRUE(volume.IsKind9Volume());

    volume.SV_SetTrackList(TrackList{Track(1, 1, 0, 8000, 8000, 2, 0x28)}); // no 0x2
    EXPECT_EQ(volume.GetVolumeParmsPtr()->readOnly, 1);
    // Without a writable track there is no place for a write zone, so the pointer is null and
    // callers have to check it.
    EXPECT_EQ(volume.GetWriteZone(), nullptr);
}

TEST(VolumeTrackList, UnwritableFreeSpaceIsBlocked)
{
    VolumeParms parms;
    StreamVolume_Impl volume(1, 0, parms);
    // The first track has no flags, and the second is open at 1100. The recorded track as well as
    // the gap from 1000 to 1100 must therefore be closed to allocation.
    const TrackList appended{Track(1, 1, 0, 1000, 1000, 2, 0x0), Track(2, 2, 1100, 2000, 0, 2, 0xA, 1100)};
    volume.SV_SetTrackList(appended);
    // What lies before the open address is covered by pads and counted as recorded.
    EXPECT_GE(volume.GetRecordedSectors(), 1100u);
    // Each free run that starts below the open address is reported on its own, so one failing run
    // shows them all.
    for (const Extent* e : volume.GetMainExtentList().getNodes())
        if (e->isFreeSpace() && e->getStart() < 1100)
            ADD_FAILURE() << "free space left at " << e->getStart();
    EXPECT_TRUE(ListIsSound(volume.GetMainExtentList()));
}

// Splits itself as the content extents of files do.
class SplittingExtent : public ZeroesExtent
{
public:
    using ZeroesExtent::ZeroesExtent;
    // Keeps the front part in this extent and returns the rest as a new heap extent that the
    // caller owns. Splitting 50 sectors from 100 at 20 leaves 100 to 119 here and gives 120 to 149
    // back.
    Extent* splitAt(uint32_t sectors) override
    {
        // A split at 0 or at the full size would leave one part empty, so nothing is changed and
        // null is returned.
        if (sectors == 0 || sectors >= size)
            return nullptr;
        // The rest is built before the size is cut, because its length is computed from the old
        // size.
        auto* rest = new ZeroesExtent(start + sectors, size - sectors);
        rest->fixed = true;
        size = sectors;
        return rest;
    }
};

TEST(VolumeAllocation, ExtentsAtASectorAndSplits)
{
    StreamVolume_Impl volume(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 1000, 2, 0x2A)}, 3));
    auto* piece = new SplittingExtent(100, 50);
    piece->fixed = true;
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(piece, 0));
    EXPECT_EQ(volume.FindExtentAt(120), piece);
    EXPECT_EQ(volume.FindExtentAt(100), nullptr); // starting there does not count
    // The piece covers 100 to 149, so 150 is the first sector behind it.
    EXPECT_EQ(volume.FindExtentAt(150), nullptr);

    EXPECT_FALSE(volume.SplitFileExtentAt(piece, 120)); // no entry owns it
    DirEntry* file = volume.GetRootEntry()->CreateChild(u"f").second;
    // This extent lives on the stack and is never placed in a list; it only shows where the split
    // part is inserted.
    ZeroesExtent later(400, 1);
    file->FileExtents = {piece, &later};
    // The argument is an absolute sector. 120 lies 20 sectors into the piece, so that is the count
    // at which it is split.
    ASSERT_TRUE(volume.SplitFileExtentAt(piece, 120));
    ASSERT_EQ(file->GetNumFileExtents(), 3u);
    EXPECT_EQ(file->FileExtents[0], piece);
    // The new part stands directly behind the piece and before the later extent, which keeps the
    // file's data in order.
    EXPECT_EQ(file->FileExtents[1]->getStart(), 120u);
    EXPECT_EQ(file->FileExtents[2], &later);
    EXPECT_EQ(piece->getSize(), 20u);
    delete file->FileExtents[1]; // the test's own split part, never placed
    // The entry lives as long as the volume, longer than the stack extent, so its pointers are
    // removed before they dangle.
    file->FileExtents.clear();

    // Releasing an extent's added sectors: the volume here is not appendable, so every sector is
    // writable and the sectors are taken off.
    volume.AddToAddedSectors(piece);
    // The count is 20 because the split above has already shortened the piece from 50 sectors.
    EXPECT_EQ(volume.GetAddedSectors(), 20u);
    EXPECT_TRUE(volume.ReleaseAddedSectors(piece));
    EXPECT_EQ(volume.GetAddedSectors(), 0u);
    StreamVolume_Impl open(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 100, 2, 0xA, 500)}, 3));
    ZeroesExtent recorded(10, 5);
    open.AddToAddedSectors(&recorded);
    // Sectors 10 to 14 lie below the writable address of 500 and cannot be written again, so they
    // stay counted as added.
    EXPECT_FALSE(open.ReleaseAddedSectors(&recorded)); // below the open address
    EXPECT_EQ(open.GetAddedSectors(), 5u);
}

TEST(VolumeObject, TrailingFreeSpaceAndWrittenRanges)
{
    StreamVolume_Impl volume(1000, 0, ParmsWith({Track(1, 1, 0, 1000, 1000, 2, 0x2A)}, 3));
    EXPECT_EQ(volume.GetTrailingFreeStart(false), 0u);
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(FixedAt(0, 300), 0));
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(FixedAt(400, 100), 0));
    // The free gap from 300 to 400 is not trailing, because the extent at 400 follows it. The last
    // free run begins at 500.
    EXPECT_EQ(volume.GetTrailingFreeStart(false), 500u);
    ASSERT_TRUE(volume.GetMainExtentList().tryAllocate(FixedAt(500, 600), 0)); // past the capacity
    // The last free run now begins at 1100, past the capacity of 1000. With false it is ignored
    // and the gap at 300 is the last one left; with true it counts.
    EXPECT_EQ(volume.GetTrailingFreeStart(false), 300u);
    EXPECT_EQ(volume.GetTrailingFreeStart(true), 1100u);

    volume.MarkSectorsWritten(10, 20, false);
    // With false as the last argument the call leaves the recorded size of the volume as it was.
    EXPECT_EQ(volume.CopyVolumeInfo().volumeSpaceSize, 0u);
    volume.MarkSectorsWritten(10, 20, true);
    volume.MarkSectorsWritten(0, 5, true);
    // The size is the highest end seen, 10 + 20 = 30. The later range ending at 5 does not lower
    // it.
    EXPECT_EQ(volume.CopyVolumeInfo().volumeSpaceSize, 30u);
}

TEST(VolumeObject, SmallOperations)
{
    VolumeParms parms = ParmsWith({Track(1, 1, 0, 100, 100), Track(2, 2, 200, 100, 100)});
    parms.createTime = DateTime(TimeOfDay(1, 2, 3, 0), Date(4, 5, 2006), TimeZoneOffset());
    StreamVolume_Impl volume(300, 0, parms);
    DateTime time;
    EXPECT_EQ(volume.GetVolumeCreateTime(time), parms.createTime);
    const DateTime own(TimeOfDay(7, 8, 9, 0), Date(1, 2, 2020), TimeZoneOffset());
    volume.SetVolumeCreateTime(own);
    EXPECT_EQ(volume.GetVolumeCreateTime(time), own);
    // The parameters gave a creation time only, so the modification time is still the default
    // value.
    EXPECT_EQ(volume.GetVolumeModifyTime(time), DateTime());
    EXPECT_TRUE(volume.GetCurrentTime(time).IsValid());
    EXPECT_GT(time.GetDate().GetYear(), 2000);
    volume.SetVolumeFlushTime(own);
    // Once a flush time is set it takes the place of the clock, so all stamps taken during one
    // flush can be equal.
    EXPECT_EQ(volume.GetCurrentTime(time), own);

    // The second of the two sessions is chosen by default, and setting 0 selects session 1.
    EXPECT_EQ(volume.GetSessionToLoad(), 2u);
    volume.SetSessionToLoad(0);
    EXPECT_EQ(volume.GetSessionToLoad(), 1u);
    // The fields start at 9 so that the zeros below must come from the call, as with the two fives
    // passed to GetEmptyRange.
    CurrentTask task{9, 9, 9};
    volume.GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);
    EXPECT_EQ(task.done, 0u);
    EXPECT_EQ(task.total, 0u);
    uint32_t a = 5, b = 5;
    EXPECT_EQ(volume.GetEmptyRange(&a, &b), 0u);
    EXPECT_EQ(a + b, 0u);
    EXPECT_EQ(volume.Volume_GetCapacity(), 0u);
    EXPECT_FALSE(volume.Volume_IsMounted()); // no output stream yet
    EXPECT_TRUE(volume.Volume_IsRemovable());
    EXPECT_EQ(ThrownNumber([&] { volume.Volume_GetMaxFileSize(); }), -2);
    EXPECT_EQ(ThrownNumber([&] { volume.Volume_GetMaxNameSize(); }), -2);
    volume.AddRealtimeCopyExtent(50, 10);
    volume.AddRealtimeCopyExtent(5, 1);
    RealtimeCopyExtentList copy;
    // The ranges come back in the order they were added, not sorted by address.
    EXPECT_EQ(volume.GetRealtimeCopyExtents(copy), (RealtimeCopyExtentList{{50, 10, 1, 0}, {5, 1, 1, 0}}));
    StreamVolumeInfo info;
    info.volumeName = u"N\u00e4me";
    volume.SetVolumeInfo(info);
    std::string name;
    // The name is stored as UTF-16 and returned as UTF-8, where the one character U+00E4 becomes
    // the two bytes C3 A4.
    EXPECT_EQ(volume.Volume_GetName(name), "N\xC3\xA4me");
    EXPECT_EQ(ThrownNumber([&] { volume.Plan(nullptr); }), -69012);
}

} // namespace
} // namespace StreamFS
