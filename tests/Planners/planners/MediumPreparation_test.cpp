// Preparing, planning, writing and closing a medium through a recorder stream that logs what the
// planner asks of the recorder: padding, closing the open session, reservations, the BD-R pseudo
// overwrite set-up, track plans and layer breaks, the close flag per close mode and media type,
// and the progress split of a flush.

#include "PlannerTestSupport.h"
#include "Planners/DataPlanner.h"
#include "api/VolumeTickle.h"
#include "streamfs/StreamFS_Probes.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace PlannerTesting;

// Holds the state shared by the tests: a target whose track list, media type and blank flag a test
// may change between two calls. The planner is given a pointer to this target, so one planner sees
// each later change without being built again.
struct RecorderFixture : ::testing::Test
{
    RecorderFixture()
    {
        // The raw pointer lets tests script results and read the log; the counted reference made
        // from it in the same statement owns the recorder. The target holds a second reference, so
        // the raw pointer stays valid for the life of the fixture.
        recorderRef = CountedPtr<rt_stream>(recorder = new RecorderDouble);
        target.kind = kTargetRecorder;
        target.stream = recorderRef;
        // The default is a medium with something on it; a test that needs the blank paths sets
        // this to true itself.
        target.blank = false;
    }

    // A reservation splits the track of that number at the size, as a recorder does.
    void SplitTracksOnReserve()
    {
        // Works on the live track list, so a second reservation meets the result of the first.
        // With one track 0+100000, reserving 99712 in track 1 leaves 0+99712 and 99712+288;
        // reserving 1504 in track 1 then gives 0+1504, 1504+98208 and 99712+288.
        recorder->onReserve = [this](uint32_t size, uint32_t number) {
            auto& tracks = target.tracks;
            auto found = std::find_if(tracks.begin(), tracks.end(),
                                      [number](const StreamFS::TrackRecord& t) { return t.trackNumber == number; });
            // A fatal assertion returns from this lambda and not from the test: an unknown track
            // number marks the test failed, leaves the list as it was, and the planner carries on.
            ASSERT_NE(found, tracks.end());
            // The copy has to be taken before the found track is shortened, because the remainder
            // is worked out from the full size and keeps the other properties, such as session and
            // write type.
            StreamFS::TrackRecord rest = *found;
            const uint32_t used = size;
            found->size = used;
            found->fragmentLengths = {used};
            rest.start = found->start + used;
            // No check guards this subtraction: the reserved size must not exceed the size of the
            // track.
            rest.size = rest.size - used;
            rest.nextWritableAddress = rest.start;
            rest.fragmentStarts = {rest.start};
            rest.fragmentLengths = {rest.size};
            rest.recordedLength = 0;
            // Inserting can invalidate the iterator, so both halves are complete by now and it is
            // not used afterwards.
            tracks.insert(found + 1, rest);
            // Numbers follow position, so each track behind the split moves up by one, and a
            // number read before the reservation may name another track after it.
            for (uint32_t i = 0; i < tracks.size(); ++i)
                tracks[i].trackNumber = i + 1;
        };
    }

    FakeTarget target;
    RecorderDouble* recorder = nullptr;
    CountedPtr<rt_stream> recorderRef;
};

using PadAndPrepare = RecorderFixture;

// The minimum here is 65264 sectors. The track is written up to sector 1000, so 64263 zero sectors
// fill 1000 to 65262 and the copied sector lands at 65263, the last one needed.
TEST_F(PadAndPrepare, PadsToTheMinimumSizeWithACopyOfTheSessionsLastSector)
{
    target.mediaType = StreamFS::kMediaDvdMinusRw;
    target.tracks = {Track(1, 1, 0, 200000, 1000, 2, 0x2A, 1000)};
    std::vector<uint8_t> last(2048);
    // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats. A
    // zeroed sector, or one shifted by a few bytes, would not compare equal.
    for (size_t i = 0; i < last.size(); ++i)
        last[i] = static_cast<uint8_t>(i * 7 + 3);
    // Sector 999 lies directly before the next writable address 1000, which makes it the last
    // recorded one.
    recorder->sectors[999] = last;

    DataPlanner planner(&target, 0x402);
    ASSERT_EQ(planner.PadToMinimumSize(), 0);
    EXPECT_EQ(recorder->Calls({"ReadAt", "Zeros", "Write"}),
              (std::vector<std::string>{"ReadAt 999 1", "Zeros 1000 64263", "Write 65263 1"}));
    // Compares the content as well as the call, since the log holds just the address and the
    // count.
    EXPECT_EQ(recorder->sectors[65263], last);

    // At or past the minimum, and on media without one, nothing is written.
    for (auto [type, next] : {std::pair{1u, 65264u}, std::pair{1u, 70000u}, std::pair{3u, 1000u}}) {
        // The log is emptied for each pair, so an empty log afterwards speaks for this call alone.
        // 65264 is the exact boundary: a medium that already has the minimum gets no further
        // sector.
        recorder->log.clear();
        target.mediaType = type;
        target.tracks.back().nextWritableAddress = next;
        EXPECT_EQ(planner.PadToMinimumSize(), 0);
        EXPECT_TRUE(recorder->log.empty()) << type << " " << next;
    }
}

TEST_F(PadAndPrepare, CreationModesTwoAndEightCloseTheOpenSession)
{
    struct Case
    {
        uint32_t creation;
        // What the target's close is scripted to return; the planner is expected to hand a failure
        // on unchanged as its own status.
        int32_t closeResult;
        int32_t status;
        std::vector<std::string> recorderCalls;
    };
    // The padding is expected in the rows with a failed close too, so it does not hinge on the
    // result of the close. The reservation does: it shows up just in the row where mode 8 meets a
    // successful close.
    const Case cases[] = {
        {2, 0, 0, {"ReadAt 999 1", "Zeros 1000 64263", "Write 65263 1"}},
        {2, -97060, -97060, {"ReadAt 999 1", "Zeros 1000 64263", "Write 65263 1"}},
        {8, 0, 0, {"ReadAt 999 1", "Zeros 1000 64263", "Write 65263 1", "ReserveTrack 1504 2"}},
        // A failed close is returned; no track is reserved behind the open session.
        {8, -97060, -97060, {"ReadAt 999 1", "Zeros 1000 64263", "Write 65263 1"}},
        {4, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "creation " << c.creation << " close " << c.closeResult);
        recorder->log.clear();
        target.mediaType = StreamFS::kMediaDvdMinusRw;
        target.tracks = {Track(1, 1, 0, 200000, 1000, 2, 0x2A, 1000)};
        target.closeCalls.clear();
        target.closeResult = c.closeResult;
        // Imitates the medium after a close: track 1 ends at the padded size and an empty track 2
        // begins 6750 sectors later, at 72014. The reservation for mode 8 must name track 2, which
        // it can do only by reading the track list after the close.
        target.onClose = [](FakeTarget& t) {
            t.tracks.front().size = 65264;
            t.tracks.front().fragmentLengths = {65264};
            t.tracks.push_back(Track(2, 2, 65264 + 6750, 100000, 0, 2, 0x2A, 65264 + 6750));
        };
        DataPlanner planner(&target, 0x402);
        EXPECT_EQ(planner.PrepareTarget(c.creation), c.status);
        EXPECT_EQ(recorder->Calls({"ReadAt", "Zeros", "Write", "ReserveTrack"}), c.recorderCalls);
        // Modes 2 and 8 close the session exactly once, with argument 0; mode 4 leaves it open.
        EXPECT_EQ(target.closeCalls, c.creation == 4 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0});
    }

    // Read-only creation, and a medium without a recorded session, are left alone by mode 2;
    // mode 8 still reserves the file-system area on the empty medium.
    recorder->log.clear();
    target.closeCalls.clear();
    // A recorded length of 0 and a next writable address of 0 stand for a medium without a
    // recorded session, so there is nothing to pad or close.
    target.tracks = {Track(1, 1, 0, 200000, 0, 2, 0x2A, 0)};
    DataPlanner planner(&target, 0x800);
    // Both bits are set on purpose: read-only creation wins over the reservation that mode 8 alone
    // makes below.
    EXPECT_EQ(planner.PrepareTarget(1 | 8), 0);
    EXPECT_EQ(planner.PrepareTarget(2), 0);
    EXPECT_TRUE(recorder->log.empty());
    EXPECT_EQ(planner.PrepareTarget(8), 0);
    EXPECT_EQ(recorder->Calls({"ReserveTrack"}), std::vector<std::string>{"ReserveTrack 1504 1"});
    EXPECT_TRUE(target.closeCalls.empty());
    // A refused reservation is a device error.
    recorder->reserveResult = false;
    EXPECT_EQ(planner.PrepareTarget(8), -97060);
}

TEST_F(PadAndPrepare, DvdMinusRDualLayerReservationIsTouchedWithZeros)
{
    target.mediaType = StreamFS::kMediaDvdMinusRDl;
    target.tracks = {Track(1, 1, 0, 200000, 0, 2, 0x2A, 0)};
    // Replaces the whole list, as the reservation leaves track 1 with 0+1504 and a second empty
    // track starting at 1504.
    recorder->onReserve = [this](uint32_t size, uint32_t) {
        target.tracks = {Track(1, 1, 0, size, 0, 2, 0x2A, 0), Track(2, 1, size, 100000, 0, 2, 0x2A, size)};
    };
    DataPlanner planner(&target, 0x800);
    EXPECT_EQ(planner.PrepareTarget(8), 0);
    // The 32 zero sectors go to 1504, the first sector behind the reserved area, and so into the
    // new track 2 and not into the reservation.
    EXPECT_EQ(recorder->Calls({"ReserveTrack", "Zeros"}),
              (std::vector<std::string>{"ReserveTrack 1504 1", "Zeros 1504 32"}));
    // Writing the zeros moves the position to the second track; it has to be back at 0 for what is
    // written next to land in the reserved area.
    EXPECT_EQ(recorder->GetWritePosition(), 0u);
}

TEST_F(PadAndPrepare, BlankBdRGetsPseudoOverwriteAndItsReservations)
{
    target.mediaType = StreamFS::kMediaBdR;
    target.blank = true;
    target.capacity = 100000;
    target.tracks = {Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
    // Two reservations follow each other on the blank disc, and the second must see the track as
    // the first one cut it.
    SplitTracksOnReserve();
    DataPlanner planner(&target, 0x4000);
    ASSERT_EQ(planner.PrepareTarget(4), 0);
    // From 100000 sectors the first reservation takes 99712 and leaves 288 as a track at the end.
    // The second takes 1504 at the front of track 1. No zeros are written, as no open track lies
    // before the chosen one.
    EXPECT_EQ(recorder->Calls({"SetWriteMode", "ReserveTrack", "Zeros"}),
              (std::vector<std::string>{"SetWriteMode 10 1", "ReserveTrack 99712 1", "ReserveTrack 1504 1"}));

    // A medium already in write type 10 is set up the same way, and open tracks too small for the
    // area are filled up to their end, all but the last.
    recorder->log.clear();
    target.blank = false;
    // Track 1 has 600 free sectors, from 400 to 999, too few for 1504, so it is filled. Track 2
    // has room and gets the reservation. Track 3 has just 700 but is the last track and stays as
    // it is.
    target.tracks = {Track(1, 1, 0, 1000, 0, 10, 0x2A, 400), Track(2, 1, 1000, 60000, 0, 10, 0x2A, 1000),
                     Track(3, 1, 61000, 700, 0, 10, 0x2A, 61000)};
    ASSERT_EQ(planner.PrepareTarget(2), 0);
    EXPECT_EQ(recorder->Calls({"SetWriteMode", "ReserveTrack", "Zeros"}),
              (std::vector<std::string>{"SetWriteMode 10 1", "ReserveTrack 1504 2", "Zeros 400 600"}));

    // No open track with room: not enough free storage; another medium: the wrong media type.
    target.tracks = {Track(1, 1, 0, 1000, 0, 10, 0x2A, 400)};
    EXPECT_EQ(planner.PrepareBdrTarget(), -97064);
    target.mediaType = StreamFS::kMediaBdRe;
    EXPECT_EQ(planner.PrepareBdrTarget(), -97034);
    target.mediaType = StreamFS::kMediaBdR;
    recorder->setWriteModeResult = -1;
    // The one track still has no room, yet the status is the device error and not -97064: a
    // refused write mode is reported ahead of missing space.
    EXPECT_EQ(planner.PrepareBdrTarget(), -97060);

    // A blank BD-RE begins its write session at creation.
    recorder->log.clear();
    target.mediaType = StreamFS::kMediaBdRe;
    target.blank = true;
    target.tracks = {Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
    EXPECT_EQ(planner.PrepareTarget(2), 0);
    // Compares the whole log, not a selection, so the BD-R steps are ruled out as well. The write
    // mode refusal set above is still in force and does not matter here.
    EXPECT_EQ(recorder->log, std::vector<std::string>{"BeginWrite 0"});
}

// A volume built for the planner over the recorder double.
struct PlanAndWrite : RecorderFixture
{
    // Builds a volume holding one file of 5000 bytes, which takes three sectors of 2048. The
    // assertions return from this helper alone, so a test goes on after a failure in here.
    void Build(DataPlanner& planner, uint32_t creation = 2)
    {
        ASSERT_EQ(BuildVolume(context, planner, target, creation), 0);
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, "/hello.txt", *context.volume);
        BytesSource source(std::vector<uint8_t>(5000, 'x'));
        ASSERT_EQ(planner.AddFileFromDataSource(source, file, *context.volume, 0), 0);
        // Drops whatever building and adding logged, so a test that compares calls sees those of
        // its own plan or write.
        recorder->log.clear();
    }

    // Kept in the fixture because the volume must outlive Build: tests plan it, write it and read
    // its end of data afterwards.
    Api::VolumeContext context;
};

TEST_F(PlanAndWrite, SingleLayerPlanHandsTheRecorderOneTrack)
{
    struct Case
    {
        uint32_t mediaType;
        // The write mode the recorder is in, which is an input; the write type further down is the
        // one expected in the plan, and the two can differ.
        uint32_t streamMode;
        uint32_t closeMode;
        uint32_t mediaStatus;
        uint32_t writeType;
        uint32_t flags;
    };
    // The planned write type depends on more than the recorder's mode. In mode 2 a CD-ROM gets
    // type 2 for close mode 2 but type 8 for close mode 3, while a DVD-R in mode 2 gets type 8.
    // The last row differs from the one before it in the media status alone, which brings in the
    // flags 42.
    const Case cases[] = {
        {StreamFS::kMediaDvdMinusR, 8, 2, 0, 8, 0},   {StreamFS::kMediaDvdMinusR, 2, 1, 0, 8, 0},
        {StreamFS::kMediaCdRom, 2, 2, 0, 2, 0},       {StreamFS::kMediaCdRom, 2, 3, 0, 8, 0},
        {StreamFS::kMediaCdRw, 8, 1, 0, 8, 0},        {StreamFS::kMediaDvdMinusRw, 8, 2, 0, 8, 0}, {StreamFS::kMediaDvdMinusRw, 8, 2, 0x20, 8, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "media " << c.mediaType << " mode " << c.streamMode << " close "
                                        << c.closeMode);
        target.mediaType = c.mediaType;
        target.tracks = {Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
        recorder->writeMode = c.streamMode;
        recorder->mediaStatus = c.mediaStatus;
        // Keys are a property and a track number. Property 4 with the value 69 marks a track not
        // yet recorded, property 7 gives its start and property 8 its size. The planner finds the
        // track to plan through these.
        recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}, {{8, 1}, 100000}};
        DataPlanner planner(&target, 0x802);
        Build(planner);
        ASSERT_EQ(planner.PlanVolume(context, nullptr, c.closeMode, 0), 0);
        const uint32_t end = context.volume->GetEndOfData();
        EXPECT_GT(end, 0u);
        // The text reads as track number, write type, data mode, start plus length, and flags. The
        // track starts at 0, so its length equals the volume's end of data.
        EXPECT_EQ(recorder->Calls({"SetTrackList", "SetLayerBreak"}),
                  std::vector<std::string>{"SetTrackList [1 wt" + std::to_string(c.writeType) + " dm1 0+" +
                                           std::to_string(end) + " f" + std::to_string(c.flags) + "]"});
        ASSERT_EQ(recorder->plannedTracks.size(), 1u);
        EXPECT_EQ(recorder->plannedTracks[0].mediaValueE, 0xFFFFFFFFu) << "no pregap";
        EXPECT_EQ(planner.GetPlannedCloseMode(), c.closeMode);
        if (c.mediaStatus != 0) {
            // The volume was handed the one track of the overwrite state.
            const StreamFS::TrackList& tracks = context.volume->GetVolumeParmsPtr()->trackList;
            ASSERT_EQ(tracks.size(), 1u);
            EXPECT_EQ(tracks.front().size, 100000u);
            // The target's own track has session 1, so a 0 here shows that the list was replaced
            // and not merely adjusted. The size 100000 matches property 8.
            EXPECT_EQ(tracks.front().session, 0u);
            EXPECT_EQ(tracks.front().flags, 42u);
        }
    }

    // The first unrecorded track is planned; none, or a refused plan, is a device error.
    DataPlanner planner(&target, 0x802);
    target.mediaType = StreamFS::kMediaDvdMinusR;
    recorder->mediaStatus = 0;
    recorder->writeMode = 8;
    // Track 1 reports another value than 69 and counts as recorded, so the search has to go on to
    // track 2, which starts at 5000.
    recorder->trackProperties = {{{4, 1}, 1}, {{4, 2}, 69}, {{7, 2}, 5000}};
    target.tracks = {Track(1, 1, 0, 4000, 4000), Track(2, 2, 5000, 95000, 0, 2, 0x2A, 5000)};
    Build(planner);
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    ASSERT_EQ(recorder->plannedTracks.size(), 1u);
    EXPECT_EQ(recorder->plannedTracks[0].trackNumber, 2u);
    EXPECT_EQ(recorder->plannedTracks[0].start, 5000u);
    recorder->trackProperties = {{{4, 1}, 1}};
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 2, 0), -97060);
    // The plan before this one succeeded with close mode 2, so the 0 shows that a failed plan
    // clears the earlier result.
    EXPECT_EQ(planner.GetPlannedCloseMode(), 0u);
    recorder->trackProperties = {{{4, 1}, 1}, {{4, 2}, 69}, {{7, 2}, 5000}};
    recorder->setTrackListResult = -1;
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 2, 0), -97060);

    // A recorder in another write mode gets no track plan.
    recorder->setTrackListResult = 0;
    recorder->writeMode = 1;
    recorder->log.clear();
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    EXPECT_TRUE(recorder->Calls({"SetTrackList"}).empty());
}

TEST_F(PlanAndWrite, DualLayerMediaGetALayerBreak)
{
    // DVD+R DL, blank, close mode 3: planned over two layers with layer 2's start as the hint.
    target.mediaType = StreamFS::kMediaDvdPlusRDl;
    target.blank = true;
    target.layers = 2;
    target.capacity = 400000;
    target.layerStarts = {0, 200000};
    target.tracks = {Track(1, 1, 0, 400000, 0, 2, 0x2A, 0)};
    DataPlanner planner(&target, 0x800);
    Build(planner);
    // No track properties are set up at this point, so the two-layer plan has to manage without
    // finding an unrecorded track. The one-layer plan below needs them.
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 3, 0), 0);
    std::vector<std::string> breaks = recorder->Calls({"SetLayerBreak"});
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_TRUE(recorder->Calls({"SetTrackList"}).empty());

    // Another close mode plans one layer.
    recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}};
    recorder->log.clear();
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    EXPECT_TRUE(recorder->Calls({"SetLayerBreak"}).empty());
    EXPECT_EQ(recorder->Calls({"SetTrackList"}).size(), 1u);

    // A refused layer break is a device error and leaves nothing planned.
    recorder->layerBreakResult = -1;
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 3, 0), -97060);
    EXPECT_EQ(planner.GetPlannedCloseMode(), 0u);

    // DVD-R DL in a recorder that offers the dual-layer write mode: a plan without a hint.
    recorder->layerBreakResult = 0;
    recorder->log.clear();
    target.mediaType = StreamFS::kMediaDvdMinusRDl;
    recorder->writeMode = 1;
    recorder->supportedModes = {1, 9};
    // The argument is the close mode. The answer also rests on the recorder's current write mode,
    // the modes it supports and the state of the medium, which the checks below change one at a
    // time.
    EXPECT_TRUE(planner.UsesDualLayerWriteMode(2));
    EXPECT_TRUE(planner.UsesDualLayerWriteMode(3)) << "a blank medium takes the layer jump for any close";
    target.blank = false;
    EXPECT_FALSE(planner.UsesDualLayerWriteMode(3)) << "closing a recorded one needs a medium of write type 9";
    target.blank = true;
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    // Close mode 2 gets a layer break here, whereas the same close mode planned a single layer on
    // the DVD+R DL above.
    EXPECT_EQ(recorder->Calls({"SetLayerBreak"}).size(), 1u);
    recorder->supportedModes = {1};
    EXPECT_FALSE(planner.UsesDualLayerWriteMode(2));
    recorder->supportedModes = {1, 9};
    recorder->writeMode = 8;
    // Mode 9 is offered again, so the current write mode 8 is what rules the dual-layer mode out.
    EXPECT_FALSE(planner.UsesDualLayerWriteMode(2));
}

TEST_F(PlanAndWrite, TheCloseFlagFollowsCloseModeMediaAndCreationMode)
{
    struct Case
    {
        uint32_t mediaType;
        bool overwrite;
        uint32_t creation;
        uint32_t closeMode;
        // The digit is the flag given to the recorder's close.
        const char* close; // nullptr: no close reaches the recorder
    };
    // On single-layer DVD-R the flag is 1 for close mode 3 and 0 for the lower modes. Close mode 1
    // with creation mode 4 skips the close altogether, but creation modes 2 and 8 or an overwrite
    // medium bring it back. Dual-layer DVD-R gets flag 1 in both of its rows, even for close modes
    // 1 and 2.
    const Case cases[] = {
        {StreamFS::kMediaDvdMinusR, false, 4, 1, nullptr},
        {StreamFS::kMediaDvdMinusR, false, 2, 1, "CloseDisc 0"},
        {StreamFS::kMediaDvdMinusR, false, 8, 1, "CloseDisc 0"},
        {StreamFS::kMediaDvdMinusR, false, 4, 2, "CloseDisc 0"},
        {StreamFS::kMediaDvdMinusR, false, 4, 3, "CloseDisc 1"},
        {StreamFS::kMediaDvdPlusRw, true, 4, 1, "CloseDisc 0"},
        {StreamFS::kMediaDvdMinusRDl, false, 4, 2, "CloseDisc 1"},
        {StreamFS::kMediaDvdMinusRDl, false, 2, 1, "CloseDisc 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "media " << c.mediaType << " creation " << c.creation << " close "
                                        << c.closeMode);
        target.mediaType = c.mediaType;
        target.overwrite = c.overwrite;
        target.tracks = {Track(1, 1, 0, 100000, 0, 2, 0x2A, 0)};
        recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}};
        DataPlanner planner(&target, 0x800);
        // The volume is built with creation mode 2 in each row; the row's own mode reaches
        // WriteVolume alone, so a difference in the close comes from there.
        Build(planner, 2);
        ASSERT_EQ(planner.PlanVolume(context, nullptr, c.closeMode, 0), 0);
        recorder->log.clear();
        ASSERT_EQ(planner.WriteVolume(*context.volume, nullptr, c.closeMode, 0, c.creation), 0);
        EXPECT_EQ(recorder->Calls({"CloseDisc"}),
                  c.close == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.close});
        // Without this the row that expects no close would also pass if nothing had been written
        // at all.
        EXPECT_FALSE(recorder->Calls({"Write"}).empty());
    }

    // A refused close throws the device's write error.
    recorder->closeResult = -1;
    DataPlanner planner(&target, 0x800);
    Build(planner);
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    std::string detail;
    // Unlike the planning failures, which come back as a status, this one is thrown, so the call
    // has to be wrapped to get at its number and detail.
    EXPECT_EQ(ThrownNumber([&] { planner.WriteVolume(*context.volume, nullptr, 2, 0, 2); }, &detail), -92030);
    EXPECT_EQ(detail, "Failed to close media");
}

TEST_F(PlanAndWrite, ProgressSplitsBetweenWritingClosingAndVerifying)
{
    target.mediaType = StreamFS::kMediaDvdMinusR;
    recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}};
    // Flag 1 asks for verification, which changes the shares: writing ends at 0.6 instead of 0.9
    // and the close at 0.65 instead of 1.0, leaving the rest to reading back.
    for (uint32_t flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        DataPlanner planner(&target, 0x800);
        Build(planner);
        ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, flags), 0);
        FractionRecorder reporter;
        Tickler whole(&reporter);
        ASSERT_EQ(planner.WriteVolume(*context.volume, &whole, 2, flags, 2), 0);
        const double writeEnd = flags != 0 ? 0.6 : 0.9;
        const double closeEnd = flags != 0 ? 0.65 : 1.0;
        ASSERT_FALSE(reporter.fractions.empty());
        // Writing reports inside its share; the close then completes its share; the end is 1.
        const auto closed = std::find_if(reporter.fractions.begin(), reporter.fractions.end(),
                                         [&](double f) { return f > writeEnd + 1e-9; });
        // Must be fatal, because the iterator is dereferenced next. The recorder is given no close
        // percentages in this test, so the first fraction past the writing share is the completed
        // close.
        ASSERT_NE(closed, reporter.fractions.end());
        EXPECT_DOUBLE_EQ(*closed, closeEnd);
        for (auto f = reporter.fractions.begin(); f != closed; ++f)
            EXPECT_LE(*f, writeEnd + 1e-9);
        // Keeps the loop above from passing on an empty range or on zeros alone: writing has to
        // report some real progress before the close.
        EXPECT_GT(std::count_if(reporter.fractions.begin(), closed, [](double f) { return f > 0.0; }), 0);
        EXPECT_DOUBLE_EQ(reporter.fractions.back(), 1.0);
        if (flags != 0) {
            // Verifying reads back what was written.
            EXPECT_FALSE(recorder->Calls({"ReadAt"}).empty());
            EXPECT_TRUE(std::any_of(closed, reporter.fractions.end(), [](double f) { return f > 0.65 && f < 1.0; }));
        }
    }
}

TEST_F(PlanAndWrite, AFailedWriteIsStillClosedAndNotVerified)
{
    target.mediaType = StreamFS::kMediaDvdMinusR;
    recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}};
    DataPlanner planner(&target, 0x800);
    Build(planner);
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 1, 1), 0);
    // Set after planning, so the plan succeeds and the failure falls in WriteVolume.
    recorder->failWrites = true;
    FractionRecorder reporter;
    Tickler whole(&reporter);
    int32_t status = 0;
    const int32_t thrown = ThrownNumber([&] { status = planner.WriteVolume(*context.volume, &whole, 1, 1, 2); });
    // Accepts either way of failing: when the call throws, the status keeps its initial 0 and the
    // thrown number carries the error.
    EXPECT_TRUE(thrown != 0 || status != 0);
    EXPECT_EQ(recorder->Calls({"CloseDisc"}), std::vector<std::string>{"CloseDisc 0"});
    EXPECT_TRUE(recorder->Calls({"ReadAt"}).empty()) << "no verification";
    // A client must not be shown a finished operation after a failed write, though having no
    // reports at all is acceptable.
    EXPECT_TRUE(reporter.fractions.empty() || reporter.fractions.back() < 1.0);
}

TEST_F(PlanAndWrite, ReservingTracksForModeTwoVolumes)
{
    target.mediaType = StreamFS::kMediaCdRom;
    DataPlanner planner(&target, 0x20);
    Build(planner);
    // An overwrite medium, or no recorder, needs no reservation whatever the close mode.
    target.overwrite = true;
    // Mode 7 is not a valid close mode, yet it gives 0, so the overwrite medium is recognised
    // before the mode is judged.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 7u})
        EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, mode), 0);
    target.overwrite = false;
    EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, 4), -97038);

    // A Mode 2 track after an unset one, packet written: the recorder continues in that mode.
    recorder->trackProperties = {{{4, 1}, 69}, {{4, 2}, 2}, {{5, 2}, 4}};
    EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, 1), 0);
    EXPECT_EQ(recorder->Calls({"SetWriteMode", "SetTrackList"}), std::vector<std::string>{"SetWriteMode 1 2"});

    // Otherwise the first unset track is planned as a Mode 2 track of the close mode's write type.
    for (auto [mode, type] : {std::pair{1u, 1u}, std::pair{2u, 2u}, std::pair{3u, 8u}}) {
        recorder->log.clear();
        recorder->trackProperties = {{{4, 1}, 1}, {{4, 2}, 69}, {{7, 2}, 300}};
        EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, mode), 0);
        const uint32_t end = context.volume->GetEndOfData();
        // The end of data is an absolute address, so the track starting at 300 has to cover the
        // end minus 300 sectors and not the full end value.
        EXPECT_EQ(recorder->Calls({"SetTrackList"}),
                  std::vector<std::string>{"SetTrackList [2 wt" + std::to_string(type) + " dm2 300+" +
                                           std::to_string(end - 300) + " f0]"});
    }
    recorder->trackProperties = {{{4, 1}, 1}};
    EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, 2), -97060);
    // An unset track is available again in this step, so the error stems from the failed media
    // status query.
    recorder->mediaStatusResult = -1;
    recorder->trackProperties = {{{4, 1}, 69}};
    EXPECT_EQ(planner.ReserveTargetTracks(*context.volume, 2), -97060);
}

struct ClientProgress
{
    std::vector<std::pair<uint32_t, uint32_t>> calls; // percent, phase
    // Static, so that it can serve as a plain callback; the context pointer leads back to the
    // collecting object. A call without a progress record is stored with phase 99.
    static int32_t Record(uint32_t*, uint32_t percent, void* record, void* context)
    {
        const auto* progress = static_cast<const QS_VolumeProgress*>(record);
        static_cast<ClientProgress*>(context)->calls.emplace_back(percent, progress != nullptr ? progress->phase : 99);
        return 0;
    }
};

TEST_F(PlanAndWrite, TheRecordersCloseReportsToTheClientAsClosingMedia)
{
    target.mediaType = StreamFS::kMediaDvdMinusR;
    recorder->trackProperties = {{{4, 1}, 69}, {{7, 1}, 0}};
    // Makes the recorder report 50 percent during its close. Writing holds the first 90 percent of
    // the flush and closing the last 10, so the client should see 90 + 50 * 0.1 = 95.
    recorder->closePercents = {50};
    DataPlanner planner(&target, 0x800);
    Build(planner);
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    ClientProgress client;
    Api::VolumeTickleImpl reporter(*context.volume, nullptr, &ClientProgress::Record, &client);
    Tickler whole(&reporter);
    ASSERT_EQ(planner.WriteVolume(*context.volume, &whole, 2, 0, 2), 0);
    // Half of the close is 95 % of the flush, reported in the closing phase.
    const auto closing = std::find(client.calls.begin(), client.calls.end(),
                                   std::pair<uint32_t, uint32_t>{95, Api::kPhaseClosingMedia});
    EXPECT_NE(closing, client.calls.end()) << ::testing::PrintToString(client.calls);
    // If the closing report is missing, this loop runs over all calls and the final 100 fails it
    // as well.
    for (auto call = client.calls.begin(); call != closing; ++call)
        EXPECT_LE(call->first, 90u);
    ASSERT_FALSE(client.calls.empty());
    EXPECT_EQ(client.calls.back().first, 100u);
}

} // namespace
