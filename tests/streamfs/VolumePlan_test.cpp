// Planning a volume: read-only refusal, the fill up to the minimum size, translators that fail
// to prepare, layer breaks of dual-layer media, what the write copies, end of data, and the free
// count of a planned volume.

#include "VolumePlanSupport.h"
#include "core/Messages.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::PlacedDataExtent;
using Testing::ThrownNumber;

// The zone size matters to most figures below: an empty volume already counts its zone as used, so
// data ends at 10016 by default.
VolumeParms Parms(uint32_t mediaType, uint32_t zoneSize = 10016)
{
    VolumeParms parms;
    parms.mediaType = mediaType;
    parms.zoneSize = zoneSize;
    return parms;
}

// The planned zero fills of the main list, as {start, size}.
std::vector<std::pair<uint32_t, uint32_t>> PlannedZeroes(const StreamVolume_Impl& volume)
{
    // Looks at the main list only. Fills inside the write zone sit in the zone's own list and do
    // not show up here.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Extent* e : volume.GetMainExtentList().getNodes())
        if (dynamic_cast<const ZeroesExtent*>(e) != nullptr && e->planned)
            out.emplace_back(e->getStart(), e->getSize());
    return out;
}

class VolumePlanTest : public Testing::ScriptedTranslatorsTest
{
};

// The refusal comes before a translator is asked to prepare and before a task is set, so the
// volume still reports task 0.
TEST_F(VolumePlanTest, ReadOnlyVolumeRefusesBeforeItStarts)
{
    VolumeParms parms = Parms(kMediaDvdMinusRw);
    parms.readOnly = 1;
    StreamVolume_Impl volume(1000, kVolumeIso9660, parms);
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.Plan(nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Plan attempted in read-only mode");
    EXPECT_TRUE(Calls("PrePlan").empty());
    CurrentTask task;
    volume.GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);
}

TEST_F(VolumePlanTest, FillsUpToTheMinimumSizeOfTheMedium)
{
    struct Case
    {
        uint32_t mediaType;
        uint8_t noAppend;
        uint8_t noMinimumForType10;
        std::vector<std::pair<uint32_t, uint32_t>> zeroes;
    };
    // The pairs are start and size. Data ends at 1000, so the first medium needs 64264 sectors of
    // zeros to reach 65264 and the third needs 269336 to reach 270336. Each of the two switches
    // turns the fill off for the medium it is tried with, and a CD-ROM has none to begin with.
    const Case cases[] = {
        {kMediaDvdMinusRw, 0, 0, {{1000, 65264 - 1000}}},
        {kMediaDvdMinusRw, 1, 0, {}},
        {kMediaDvdPlusRDl, 0, 0, {{1000, 270336 - 1000}}},
        {kMediaDvdPlusRDl, 0, 1, {}},
        {kMediaCdRom, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        VolumeParms parms = Parms(c.mediaType, 1000); // the data ends with the zone, at 1000
        parms.identity.noAppend = c.noAppend;
        parms.noMinimumForType10 = c.noMinimumForType10;
        StreamVolume_Impl volume(400000, 0, parms);
        // The expected fills are counted from this sector, so the cases mean nothing if it
        // differs.
        ASSERT_EQ(volume.GetEndOfData(), 1000u);
        volume.Plan(nullptr);
        EXPECT_EQ(PlannedZeroes(volume), c.zeroes);
    }
}

// An exception from PrePlan is swallowed: the second translator still prepares, and both go on to
// lay out their file metadata, even the one that failed.
TEST_F(VolumePlanTest, TranslatorThatFailsToPrepareDoesNotStopTheOthers)
{
    script.prePlan[TranslatorKind::Iso9660] = [](StreamVolume_Impl&) {
        throw TovinException(Messages::VolInternalError);
    };
    StreamVolume_Impl volume(100000, kVolumeIso9660 | kVolumeUdf102, Parms(kMediaDvdMinusRw));
    Testing::ProgressRecorder recorder;
    Tickler progress(&recorder);
    volume.Plan(&progress);
    EXPECT_EQ(Calls("PrePlan"), (std::vector<std::string>{"Iso9660", "Udf"}));
    EXPECT_EQ(Calls("PlanFileMetadata"), (std::vector<std::string>{"Iso9660", "Udf"}));
    // One single report of 1.0 is expected, so neither the failure nor the second translator adds
    // a step of its own.
    EXPECT_EQ(recorder.fractions, std::vector<double>{1.0});
}

// Unlike a failure in PrePlan, one in PlanFileMetadata leaves Plan as an exception. The hook sees
// task 3 while it runs, and the caller must find task 0 again afterwards.
TEST_F(VolumePlanTest, PlanningFailuresRestoreTheTask)
{
    script.planFile[TranslatorKind::Iso9660] = [](StreamVolume_Impl& volume) {
        CurrentTask task;
        volume.GetCurrentTask(task);
        EXPECT_EQ(task.task, 3u);
        throw TovinException(Messages::VolNoCapacity);
    };
    StreamVolume_Impl volume(100000, kVolumeIso9660, Parms(kMediaDvdMinusRw));
    EXPECT_EQ(ThrownNumber([&] { volume.Plan(nullptr); }), -69006);
    CurrentTask task;
    volume.GetCurrentTask(task);
    EXPECT_EQ(task.task, 0u);
}

TEST_F(VolumePlanTest, DataBeyondTheMediumFailsThePlan)
{
    // A file laid out past the capacity that no free space of the medium can take back.
    script.planFile[TranslatorKind::Iso9660] = [](StreamVolume_Impl& volume) {
        volume.GetMainExtentList().allocate(new PlacedDataExtent(volume.GetVolumeCapacity() + 10, 5), 0);
    };
    // The zone takes the whole capacity, so no free space is left outside it. The hook's file then
    // lies at sectors 20010 to 20014, past the end of the medium.
    StreamVolume_Impl volume(20000, kVolumeIso9660, Parms(kMediaCdRom, 20000));
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.Plan(nullptr); }, &detail), -69006);
    EXPECT_EQ(detail, "Write: Data exceeds space on media.");
}

// The result is the last sector of layer 0, one less than the size of the layer. In the first case
// data ends at 1000001, half of it is about 500000, the next multiple of 64 is 500032, and the
// result is 500031.
TEST_F(VolumePlanTest, LayerBreakOfDualLayerMedia)
{
    struct Case
    {
        uint32_t mediaType;
        uint32_t capacity;
        uint32_t layer0;
        uint32_t fileAt; // a one-sector file, 0 for none
        int32_t result;
    };
    const Case cases[] = {
        // Half the data on each layer, rounded up to 64 sectors.
        {kMediaDvdPlusRDl, 4000000, 2000000, 1000000, 500031},
        // Never below the floor of the medium.
        {kMediaHdDvdR, 200000, 100000, 0, 0x1FDFF},
        {kMediaHdDvdRw, 200000, 100000, 0, 0x1FDFF},
        // Other media take the given size.
        {kMediaDvdMinusRw, 200000, 100000, 0, 99999},
        {kMediaBdR, 200000, 100000, 0, 99999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mediaType);
        VolumeParms parms = Parms(c.mediaType);
        parms.noMinimumForType10 = 1;
        StreamVolume_Impl volume(c.capacity, 0, parms);
        if (c.fileAt != 0)
            volume.GetMainExtentList().allocate(new PlacedDataExtent(c.fileAt, 1), 0);
        EXPECT_EQ(volume.PlanDualLayer(nullptr, c.layer0), c.result);
        // The size given by the caller is kept as it was, even where the computed break differs
        // from it.
        EXPECT_EQ(volume.GetLayer0Size(), c.layer0);
        if (c.fileAt != 0) {
            EXPECT_EQ(volume.GetPlannedEnd(), c.fileAt + 1);
        }
    }
}

// Without fragments in the track list there is no second layer to plan for. Both calls return 0
// and leave no trace: no translator runs, no flag is set and no fill is planned.
TEST_F(VolumePlanTest, RecordableDualLayerNeedsTwoFragments)
{
    VolumeParms parms = Parms(kMediaDvdMinusRDl);
    StreamVolume_Impl volume(100000, kVolumeIso9660, parms);
    EXPECT_EQ(volume.PlanForR9(nullptr), 0u);
    EXPECT_EQ(volume.PlanDualLayer(nullptr, 50000), 0);
    EXPECT_TRUE(Calls("PrePlan").empty());
    EXPECT_EQ(volume.GetFileSystem() & kVolumeKind9, 0u);
    EXPECT_TRUE(PlannedZeroes(volume).empty());
}

TEST_F(VolumePlanTest, RecordableDualLayerPadsTheRestOfLayerZero)
{
    TrackList tracks{Testing::Track(1, 1, 0, 200000, 0, 2, 0x2A)};
    // Two fragments of 100000 sectors each stand for the two layers, so layer 0 ends at sector
    // 100000.
    tracks[0].fragmentStarts = {0, 100000};
    tracks[0].fragmentLengths = {100000, 100000};
    VolumeParms parms = Parms(kMediaDvdMinusRDl);
    parms.trackList = tracks;
    StreamVolume_Impl volume(200000, kVolumeIso9660, parms);
    // Not fixed, so that the planner may move it; the last check depends on that.
    auto* file = new PlacedDataExtent(20000, 1000, false);
    volume.GetMainExtentList().allocate(file, 20000);
    // Data ends at 21000: the break goes to the middle of the data, what is left of layer 0 and as
    // much of layer 1 stay unwritten.
    const uint32_t last = volume.PlanForR9(nullptr);
    EXPECT_NE(volume.GetFileSystem() & kVolumeKind9, 0u);
    // The returned value is the last sector before the break, so the break itself is one further.
    const uint32_t layerBreak = last + 1;
    EXPECT_EQ(layerBreak % 64, 0u);
    // Probes one sector inside the pad; the start compared below then proves that it begins
    // exactly at the break.
    const Extent* pad = volume.FindExtentAt(layerBreak + 1);
    ASSERT_NE(pad, nullptr);
    EXPECT_NE(dynamic_cast<const PadExtent*>(pad), nullptr);
    EXPECT_TRUE(pad->planned);
    EXPECT_EQ(pad->getStart(), layerBreak);
    // The pad covers the unused end of layer 0 and an equal stretch of layer 1. A break at 10560,
    // for example, would leave 89440 sectors in layer 0, make the pad 178880 long and move the
    // file to 189440.
    EXPECT_EQ(pad->getSize(), 2 * (100000 - layerBreak));
    // The data after the break moved to the second layer, behind the pad.
    EXPECT_EQ(file->getStart(), pad->getStart() + pad->getSize());
}

TEST_F(VolumePlanTest, RecordableDualLayerBreakMovesPastAnExtentThatCannotSplit)
{
    TrackList tracks{Testing::Track(1, 1, 0, 200000, 0, 2, 0x2A)};
    tracks[0].fragmentStarts = {0, 100000};
    tracks[0].fragmentLengths = {100000, 100000};
    VolumeParms parms = Parms(kMediaDvdMinusRDl);
    parms.trackList = tracks;
    StreamVolume_Impl volume(200000, kVolumeIso9660, parms);
    // Data the break would cut, owned by no entry: it cannot be split.
    auto* data = new PadExtent(0, 21000, 2048);
    data->fixed = true;
    volume.GetMainExtentList().allocate(data, 0);
    // The break goes to the data's end, rounded up to 64 sectors by a planned zero fill.
    EXPECT_EQ(volume.PlanForR9(nullptr), 21055u);
    EXPECT_EQ(PlannedZeroes(volume), (std::vector<std::pair<uint32_t, uint32_t>>{{21000, 56}}));
    const Extent* pad = volume.FindExtentAt(21057);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->getStart(), 21056u);
    // 78944 sectors are left in layer 0, so the pad is 157888 long.
    EXPECT_EQ(pad->getSize(), 2 * (100000u - 21056u));
}

TEST_F(VolumePlanTest, OnAKind10MediumTheZoneEndsInZeros)
{
    VolumeParms parms = Parms(kMediaDvdPlusRDl);
    // Keeps the fill up to the minimum size out of the picture, so that the zeros found can only
    // come from the end of the zone.
    parms.noMinimumForType10 = 1;
    StreamVolume_Impl volume(100000, 0, parms);
    volume.SV_SetTrackList({Testing::Track(1, 1, 0, 100000, 0, kTrackKind10, 0x2A)});
    ExtentList* zone = volume.GetWriteZone();
    ASSERT_NE(zone, nullptr);
    zone->allocate(new PlacedDataExtent(100, 10), 0);
    volume.Plan(nullptr);
    std::vector<std::pair<uint32_t, uint32_t>> zeroes;
    // Walks the zone's own list, since PlannedZeroes would not see these extents. The file ends at
    // 110, so 9906 sectors are filled up to the zone's end at 10016.
    for (const Extent* e : zone->getNodes())
        if (dynamic_cast<const ZeroesExtent*>(e) != nullptr && e->planned)
            zeroes.emplace_back(e->getStart(), e->getSize());
    EXPECT_EQ(zeroes, (std::vector<std::pair<uint32_t, uint32_t>>{{110, 10016 - 110}}));
}

TEST_F(VolumePlanTest, WhatTheWriteCopiesOnAnAppendableMedium)
{
    // In the zone: free [0, 100), a file [100, 110), free up to the zone's end.
    StreamVolume_Impl volume(100000, 0, Parms(kMediaDvdMinusRw));
    ExtentList* zone = volume.GetWriteZone();
    ASSERT_NE(zone, nullptr);
    zone->allocate(new PlacedDataExtent(100, 10), 0);
    volume.MarkExtentsToWrite();
    // Free space before the file is written as zeros, free space after the last file is skipped.
    EXPECT_EQ(volume.GetPlannedSectors(), 110u);
    // Both figures are 110: 100 free sectors written as zeros plus the file's 10, with nothing
    // copied after it.
    EXPECT_EQ(volume.GetPlannedEnd(), 110u);
    for (const Extent* e : zone->getNodes())
        if (e->isFreeSpace()) {
            // The zone has two free extents, at 0 and at 110; only the one behind the file may be
            // skipped.
            EXPECT_EQ(e->isSkipWrite(), e->getStart() != 0) << e->getStart();
        }
}

// The layout is the same as on the appendable medium, but the 100 free sectors before the file are
// skipped too. So 10 sectors are copied, while the end stays at 110 because it is a position and
// not a count.
TEST_F(VolumePlanTest, ClosedMediumSkipsAllFreeSpace)
{
    StreamVolume_Impl volume(100000, 0, Parms(kMediaCdRom));
    volume.GetWriteZone()->allocate(new PlacedDataExtent(100, 10), 0);
    volume.MarkExtentsToWrite();
    EXPECT_EQ(volume.GetPlannedSectors(), 10u);
    EXPECT_EQ(volume.GetPlannedEnd(), 110u);
}

TEST_F(VolumePlanTest, ExtentBelowTheFirstTrackIsAMediaError)
{
    VolumeParms parms = Parms(kMediaDvdMinusRw);
    // The first track starts at sector 5000, and the file placed at 100 below belongs to no track.
    // That is reported as a fault of the track list, not of the file.
    parms.trackList = {Testing::Track(1, 1, 5000, 95000, 0, 2, 0x2A)};
    StreamVolume_Impl volume(100000, 0, parms);
    volume.GetMainExtentList().allocate(new PlacedDataExtent(100, 10), 0);
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { volume.MarkExtentsToWrite(); }, &detail), -69020);
    EXPECT_EQ(detail, "Invalid tracklist reported by device");
}

TEST_F(VolumePlanTest, EndOfData)
{
    // The zone fills the whole medium: no free space at its end.
    StreamVolume_Impl full(10016, 0, Parms(kMediaCdRom));
    EXPECT_EQ(full.GetEndOfData(), 10016u);
    EXPECT_EQ(full.GetEndOfDataWithEOMData(), 10016u);

    StreamVolume_Impl volume(100000, 0, Parms(kMediaCdRom));
    // The zone counts as data up to its end even though nothing has been placed in it.
    EXPECT_EQ(volume.GetEndOfData(), 10016u);
    volume.GetMainExtentList().allocate(new PlacedDataExtent(50000, 10), 0);
    // Data outside the zone moves the end to its own last sector plus one, 50000 + 10, whatever
    // free space lies between.
    EXPECT_EQ(volume.GetEndOfData(), 50010u);
    EXPECT_EQ(volume.GetEndOfDataWithEOMData(), 50010u);
}

// The last argument decides whether the volume is planned first. Without it the count is capacity
// minus zone, 89984, and no translator is called. With it the fill up to 65264 counts as used,
// which leaves 34736.
TEST_F(VolumePlanTest, FreeBlocksOfAPlannedVolume)
{
    StreamVolume_Impl volume(100000, kVolumeIso9660, Parms(kMediaDvdMinusRw));
    EXPECT_EQ(volume.GetNumFreeBlocks(1, 1, 0), 100000u - 10016u);
    EXPECT_TRUE(Calls("PrePlan").empty());
    // Cleared so that the exact call sequence below belongs to the planning run alone.
    script.calls.clear();
    // Planning fills up to the minimum size of the medium, and the metadata is laid out again.
    EXPECT_EQ(volume.GetNumFreeBlocks(1, 1, 1), 100000u - 65264u);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"Iso9660:PrePlan", "Iso9660:PlanVolumeMetadata",
                                                      "Iso9660:PlanFileMetadata", "Iso9660:PlanVolumeMetadata"}));
}

TEST_F(VolumePlanTest, Totals)
{
    StreamVolume_Impl volume(100000, kVolumeIso9660, Parms(kMediaDvdMinusRw));
    // Starts at 1, so that a value the call never wrote could not pass for the zeros expected
    // further down.
    uint32_t toWrite = 1;
    uint32_t inUse = 1;
    volume.GetFSTotals(toWrite, inUse);
    // ISO 9660 of an empty tree: 34 + 0 + 0 + 0; the zone is counted whole.
    EXPECT_EQ(toWrite, 10016u);
    EXPECT_EQ(inUse, 10016u);
    uint32_t iso = 0;
    uint32_t udf = 0;
    uint32_t extra = 0;
    volume.EstimateMetadataSectors(&iso, &udf, &extra);
    EXPECT_EQ(iso, 34u);
    EXPECT_EQ(udf, 0u);
    EXPECT_EQ(extra, 0u);

    // A read-only volume has nothing to write, and its whole capacity counts as in use, though no
    // file was ever added.
    VolumeParms readOnly = Parms(kMediaDvdMinusRw);
    readOnly.readOnly = 1;
    StreamVolume_Impl closed(5000, 0, readOnly);
    closed.GetFSTotals(toWrite, inUse);
    EXPECT_EQ(toWrite, 0u);
    EXPECT_EQ(inUse, 5000u);
}

// The ISO figure grows by tree: 32 sectors with no file system at all, 56 with one tree, 80 with a
// second of the same 24. Duplicated UDF metadata adds its own 128 sectors once more to the extra
// figure. When the zone is too small, the shortfall is added there: 56 + 96 sectors in a zone of
// 100 lack 52. With noAppend the extra figure is 0 and the UDF one is larger instead.
TEST_F(VolumePlanTest, MetadataEstimates)
{
    struct Case
    {
        uint32_t flags;
        uint8_t noAppend;
        uint8_t duplicateMetadata;
        uint32_t zoneSize;
        uint32_t iso, udf, extra;
    };
    // 60 files in 10 folders.
    const Case cases[] = {
        {kVolumeIso9660, 0, 0, 10016, 56, 0, 0},
        {kVolumeIso9660 | kVolumeIsoSecondTree, 0, 0, 10016, 80, 0, 0},
        {kVolumeUdf201, 0, 0, 10016, 0, 128, 319},
        {kVolumeUdf250, 0, 1, 10016, 0, 128, 351 + 128},
        {kVolumeIso9660 | kVolumeUdf102, 0, 0, 10016, 56, 96, 319},
        {kVolumeIso9660 | kVolumeUdf102, 0, 0, 100, 56, 96, 319 + 52},
        {0, 0, 0, 10016, 32, 0, 0},
        {kVolumeUdf102, 1, 0, 10016, 0, 99 + 1 + 303, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        VolumeParms parms = Parms(kMediaDvdMinusRw, c.zoneSize);
        parms.identity.noAppend = c.noAppend;
        parms.identity.udfDuplicateMetadata = c.duplicateMetadata;
        StreamVolume_Impl volume(400000, c.flags, parms);
        for (uint32_t i = 0; i < 60; ++i) {
            StreamFileInfo info;
            // The remainder spreads the files evenly, six to each folder from D0 to D9. The
            // folders come from the paths alone.
            info.path = "/D" + std::to_string(i % 10) + "/F" + std::to_string(i);
            volume.CreateEntry(info);
        }
        uint32_t files = 0;
        uint32_t folders = 0;
        volume.GetCounts(&files, &folders);
        // The expected figures hold only for this tree, so a wrong count stops the test before
        // they are compared.
        ASSERT_EQ(files, 60u);
        ASSERT_EQ(folders, 10u);
        uint32_t iso = 1;
        uint32_t udf = 1;
        uint32_t extra = 1;
        volume.EstimateMetadataSectors(&iso, &udf, &extra);
        EXPECT_EQ(iso, c.iso);
        EXPECT_EQ(udf, c.udf);
        EXPECT_EQ(extra, c.extra);
    }
}

} // namespace
} // namespace StreamFS
