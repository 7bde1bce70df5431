// The audio CD planner over a described target and a logging recorder: tracks from CD-audio
// client streams and from files the field's tools made, the track limit, pregap and start-shift
// rules and the track records they give, normalisation, and the CD-TEXT properties.

#include "../AudioTestSupport.h"
#include "PlannerTestSupport.h"

#include "Planners/AudioCDPlanner.h"
#include "Planners/PlannerFactory.h"
#include "streamfs/StreamFS_Probes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using namespace PlannerTesting;
namespace fs = std::filesystem;

// Bytes in one CD-audio sector: 588 stereo frames of 4 bytes, a 75th of a second at 44100 Hz.
// Sizes given to the planner are in bytes while pregaps, shifts and record sizes are in sectors,
// so the tests convert with this.
constexpr uint32_t kSector = 2352;

// CD audio of a known pattern: byte i of the track is (i * 7 + seed) & 0xFF.
struct PatternStream
{
    // Set per stream, so that two tracks of equal length still hold different bytes.
    uint8_t seed = 0;
    // The bytes depend on the position and the seed alone and no read cursor is kept, so the
    // planner may read a range twice or out of order and get the same audio. It knows no end of
    // track: the length is the one passed to AddTrackFromStream, and each request is delivered in
    // full with status 0.
    static int32_t Read(uint64_t position, void* buffer, uint32_t count, int32_t* delivered, void* context)
    {
        auto* self = static_cast<PatternStream*>(context);
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i)
            out[i] = static_cast<uint8_t>(((position + i) * 7 + self->seed) & 0xFF);
        *delivered = static_cast<int32_t>(count);
        return 0;
    }
};

// A recorder that also keeps the CD-TEXT properties the planner hands it.
class CdTextRecorder : public RecorderDouble
{
public:
    std::map<uint32_t, std::string> mediaProperties;
    // Returned by both CD-TEXT calls below. A nonzero value makes them fail as a device would,
    // though they still log, store and copy as usual.
    int32_t propertyResult = 0;

    // The value is copied into a string of exactly `size` bytes, so no terminator is needed or
    // added. The log line holds the two extended values, which lets a test see which of the
    // caller's arguments reached the recorder.
    int32_t SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t extended32,
                             uint64_t extended64) override
    {
        log.push_back("SetMediaProperty " + std::to_string(id) + " " + std::to_string(extended32) + " " +
                      std::to_string(extended64));
        mediaProperties[id] = std::string(static_cast<const char*>(value), size);
        return propertyResult;
    }
    int32_t GetMediaProperty(uint32_t id, uint32_t size, void* value, uint32_t* returned, uint32_t extended32,
                             uint64_t extended64) override
    {
        // Ids from 0x20000 up are the ones kept in the map here; lower ids belong to the ordinary
        // medium properties that the base double answers.
        if (id < 0x20000)
            return RecorderDouble::GetMediaProperty(id, size, value, returned, extended32, extended64);
        log.push_back("GetMediaProperty " + std::to_string(id));
        // Looking up an id that was never set inserts an empty string, so such a read copies
        // nothing, reports length 0 and still gives `propertyResult`.
        const std::string& stored = mediaProperties[id];
        // The copy is cut to the caller's buffer, while `returned` gets the full stored length, so
        // a short buffer shows up as a length larger than `size`.
        std::memcpy(value, stored.data(), std::min<size_t>(size, stored.size()));
        *returned = static_cast<uint32_t>(stored.size());
        return propertyResult;
    }
};

class AudioCdPlannerTest : public ::testing::Test
{
protected:
    // Each test starts from a CD with a single track over its whole 360000 sectors, which is 80
    // minutes at 75 sectors a second. The volume is built on it last, since the target has to be
    // described by then.
    void SetUp() override
    {
        target.mediaType = StreamFS::kMediaCdRom;
        target.capacity = 360000;
        target.tracks = {Track(1, 1, 0, 360000, 0, 2, 0x2A, 0)};
        ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    }

    // A kind-1 client stream of `bytes`; its number, or the status of the add.
    int32_t AddStream(uint64_t bytes, uint32_t* number = nullptr)
    {
        // Stands in for the number when a test does not ask for it, so the planner is handed a
        // valid pointer either way.
        uint32_t ignored = 0;
        const AudioKind kind = AudioKinds::kCdAudio;
        // The planner gets the address of the stream as its callback context. Holding each one by
        // unique_ptr keeps that address fixed when the vector grows. A stream is added even if the
        // planner then refuses the track, so seeds count attempts: the first is 1.
        streams.push_back(std::make_unique<PatternStream>());
        streams.back()->seed = static_cast<uint8_t>(streams.size());
        return planner.AddTrackFromStream(bytes, &PatternStream::Read, streams.back().get(), *context.volume, &kind,
                                          number != nullptr ? number : &ignored);
    }

    // Looks a track up by the name the planner gives it in the volume. The zero is fixed text, so
    // this fits tracks 1 to 9 only. A missing track yields a spec whose Exists() is false.
    StreamFileSpec TrackFile(uint32_t n)
    {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, "/Track0" + std::to_string(n), *context.volume);
        return file;
    }

    FakeTarget target;
    // Declared after `target` because it is built with the target's address; members are destroyed
    // in reverse, so the planner goes first.
    AudioCDPlanner planner{&target};
    Api::VolumeContext context;
    std::vector<std::unique_ptr<PatternStream>> streams;
};

TEST_F(AudioCdPlannerTest, ReportsItsKindAndRefusesFoldersAndFurtherModes)
{
    EXPECT_EQ(planner.GetFormatType(), 2u);
    EXPECT_EQ(planner.GetFileSystemFlags(), 0x200000u);
    EXPECT_EQ(planner.GetVolumeFlags(), 0x4000u);
    EXPECT_EQ(planner.GetFileSystemAreaSize(), 0u);
    EXPECT_FALSE(planner.AllowsCreationMode4());
    EXPECT_FALSE(planner.AllowsCreationMode8());
    EXPECT_TRUE(planner.AllowsCreationMode2());
    // Changed after the planner was built and the volume made: the answer has to come from the
    // target's present state, not from a copy taken at construction.
    target.blank = false;
    EXPECT_FALSE(planner.AllowsCreationMode2()) << "an audio CD is made on a blank medium only";
    StreamFileSpec folder;
    StreamFS::GetVolumeFileSpec(folder, "/folder", *context.volume);
    EXPECT_EQ(planner.AddFolderFromHostFolder(FileSpec("/tmp"), folder, *context.volume, 0, 0), -97037);
    EXPECT_FALSE(folder.Exists());
}

TEST_F(AudioCdPlannerTest, TwoSecondsAreTheShortestTrackAndTheNumberIsWrittenEvenOnRefusal)
{
    uint32_t number = 0;
    // 350448 is 149 * 2352, exactly 149 sectors, and is refused. One byte more starts a 150th
    // sector, and 150 sectors at 75 a second are the two seconds, so 350449 is accepted below. The
    // refused track leaves the count at 0, which is why the accepted one is number 1 again.
    EXPECT_EQ(AddStream(350448, &number), -97030);
    EXPECT_EQ(number, 1u) << "the number is written before the source is judged";
    EXPECT_EQ(planner.GetTrackCount(), 0u);
    EXPECT_FALSE(TrackFile(1).Exists());
    ASSERT_EQ(AddStream(350449, &number), 0);
    EXPECT_EQ(number, 1u);
    ASSERT_TRUE(TrackFile(1).Exists());
    EXPECT_EQ(TrackFile(1).GetSize(), 350449u);
    StreamFileSpec existing = TrackFile(1);
    // A full 150 sectors, long enough to be a track, so the refusal comes from the name being
    // taken and not from the length.
    BytesSource other(std::vector<uint8_t>(kSector * 150, 1));
    EXPECT_EQ(planner.AddFileFromDataSource(other, existing, *context.volume, 0), -97080);
}

TEST_F(AudioCdPlannerTest, NinetyNineTracksAtMost)
{
    for (uint32_t n = 1; n <= 99; ++n)
        ASSERT_EQ(AddStream(kSector * 150), 0) << n;
    // A marker value that must survive the call. The limit is judged before a number is given out,
    // unlike a track that is too short, whose number is written first.
    uint32_t number = 12345;
    EXPECT_EQ(AddStream(kSector * 150, &number), -97037);
    EXPECT_EQ(number, 12345u) << "a full disc writes no number";
    EXPECT_EQ(planner.GetTrackCount(), 99u);
}

struct LayoutCase
{
    const char* name;
    int step; // 0 pregap, 1 start shift
    uint32_t track;
    // Wide enough for an unsigned pregap as well as a negative shift; the test casts it to the
    // type the chosen call takes.
    int64_t value;
    int32_t expected;
};

// One parameter is a whole list of rows, because the rows build on one another: a pregap set by
// one row decides whether a later shift fits.
class AudioCdLayoutRules : public AudioCdPlannerTest, public ::testing::WithParamInterface<std::vector<LayoutCase>>
{
};

// Each row runs on two tracks of 300 sectors, after the rows before it.
TEST_P(AudioCdLayoutRules, PregapAndShiftChecks)
{
    ASSERT_EQ(AddStream(kSector * 300), 0);
    ASSERT_EQ(AddStream(kSector * 300), 0);
    // Row order matters. A refused row must leave the earlier settings in force, as the rows after
    // it rely on them.
    for (const LayoutCase& row : GetParam()) {
        SCOPED_TRACE(row.name);
        const int32_t got = row.step == 0 ? planner.SetTrackPregap(row.track, static_cast<uint32_t>(row.value))
                                          : planner.SetTrackStartShift(row.track, static_cast<int32_t>(row.value));
        EXPECT_EQ(got, row.expected);
    }
}

// In the second list a shift must fit the pregap and leave more than 149 sectors. Track 2 has 300
// sectors: a shift of -150 leaves 150 and passes, -151 leaves 149 and fails. A pregap of 99 fails
// under a shift of -100. Track 1 may only use what exceeds the standard 150: a pregap of 400 gives
// 250, so -251 fails on room, while -152 has room but would leave 148 sectors of audio.
INSTANTIATE_TEST_SUITE_P(
    Rules, AudioCdLayoutRules,
    ::testing::Values(
        std::vector<LayoutCase>{{"no shift on track 1 before its pregap is set", 1, 1, 0, 0},
                                {"no track 0", 0, 0, 150, -97038},
                                {"no track 3", 0, 3, 150, -97038},
                                {"track 1 below 150", 0, 1, 149, -97038},
                                {"track 1 at 150", 0, 1, 150, 0},
                                {"track 2 may have none", 0, 2, 0, 0},
                                {"shift of track 1 into the standard pregap", 1, 1, -1, -97037},
                                {"positive shift", 1, 2, 1, -97038},
                                {"shift of track 0", 1, 0, -1, -97038},
                                {"shift beyond track 2's pregap", 1, 2, -1, -97038}},
        std::vector<LayoutCase>{{"track 2 pregap", 0, 2, 300, 0},
                                {"shift within it", 1, 2, -100, 0},
                                {"pregap smaller than the shift", 0, 2, 99, -97038},
                                {"pregap as large as the shift", 0, 2, 100, 0},
                                {"pregap back to 300", 0, 2, 300, 0},
                                {"shift leaving 149 sectors and a byte", 1, 2, -150, 0},
                                {"shift leaving less", 1, 2, -151, -97038},
                                {"track 1 with room", 0, 1, 400, 0},
                                {"track 1 shift up to its extra pregap", 1, 1, -150, 0},
                                {"track 1 shift past it", 1, 1, -251, -97038},
                                {"track 1 shift taking too much audio", 1, 1, -152, -97038}}),
    [](const ::testing::TestParamInfo<std::vector<LayoutCase>>& info) {
        // Names go by index and must be unique within the suite, so a third list needs a name of
        // its own here.
        return info.index == 0 ? std::string("FromTheDefaults") : std::string("AfterAPregapOf300");
    });

TEST_F(AudioCdPlannerTest, StartShiftNeedsALongEnoughTrack)
{
    ASSERT_EQ(AddStream(350449), 0);
    ASSERT_EQ(AddStream(350449), 0);
    // Room enough for a shift of one sector, so that only the length of the track can refuse it:
    // 350449 bytes less one sector is 148 sectors and a byte.
    ASSERT_EQ(planner.SetTrackPregap(2, 10), 0);
    EXPECT_EQ(planner.SetTrackStartShift(2, -1), -97038) << "no whole sector above 149 sectors and a byte";
    EXPECT_EQ(planner.SetTrackStartShift(2, 0), 0);
}

TEST_F(AudioCdPlannerTest, TrackRecordsCarryPregapsShiftsAndTheWriteTypeOfTheCloseMode)
{
    auto* recorder = new CdTextRecorder;
    // The target's counted pointer keeps the recorder alive; the raw pointer is used only to look
    // at what it was told.
    target.stream = CountedPtr<rt_stream>(recorder);
    target.kind = kTargetRecorder;
    // The third track is 100 bytes longer than 400 sectors, which makes its record 401 sectors.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddStream(kSector * 400 + (i == 2 ? 100 : 0)), 0);
    ASSERT_EQ(planner.SetTrackPregap(1, 200), 0);
    ASSERT_EQ(planner.SetTrackPregap(2, 300), 0);
    ASSERT_EQ(planner.SetTrackStartShift(2, -100), 0);

    EXPECT_EQ(planner.PlanVolume(context, nullptr, 1, 0), -97038) << "an audio CD is never left open";
    // The list is built twice on the same volume with the same expected positions, so pre-pads
    // must be set afresh by each build and not added up.
    for (uint32_t closeMode : {3u, 2u}) {
        SCOPED_TRACE(closeMode);
        std::vector<StreamFS::TrackRecord> records;
        ASSERT_EQ(planner.BuildTrackList(*context.volume, closeMode, nullptr, records), 0);
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(TrackFile(1).GetPrePad(), 50u) << "track 1 pads only what exceeds the standard pregap";
        EXPECT_EQ(TrackFile(2).GetPrePad(), 200u) << "pregap less the sectors the shift takes from the track";
        EXPECT_EQ(TrackFile(3).GetPrePad(), 0u);
        for (const StreamFS::TrackRecord& r : records) {
            EXPECT_EQ(r.kind, closeMode == 3 ? 8u : 2u);
            EXPECT_EQ(r.mediaValueC, 0u) << "audio";
            EXPECT_EQ(r.fragmentStarts, std::vector<uint32_t>{r.start});
            EXPECT_EQ(r.fragmentLengths, std::vector<uint32_t>{r.size});
        }
        EXPECT_EQ(records[0].start, TrackFile(1).GetLBA());
        EXPECT_EQ(records[0].size, 400u);
        EXPECT_EQ(records[0].mediaValueE, 200u);
        EXPECT_EQ(records[1].start, TrackFile(2).GetLBA() + 100) << "the track starts 100 sectors into its audio";
        // Track 1's 400 sectors, then 200 of padding, then the 100 sectors of track 2's own audio
        // that the shift turns into pregap. Padding and shifted audio together make the 300
        // reported as `mediaValueE`, and 400 - 100 leaves the 300 of its size.
        EXPECT_EQ(records[1].start, records[0].start + 400 + 200 + 100) << "behind track 1 and track 2's pre-pad";
        EXPECT_EQ(records[2].start, records[1].start + 300);
        EXPECT_EQ(records[1].size, 300u);
        EXPECT_EQ(records[1].mediaValueE, 300u);
        EXPECT_EQ(records[2].size, 401u) << "a part sector counts whole";
        EXPECT_EQ(records[2].mediaValueE, 0u);
    }
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 3, 0), 0);
    const std::vector<std::string> lists = recorder->Calls({"SetTrackList"});
    ASSERT_FALSE(lists.empty());
    // The first entry must follow the call's name directly: track 1 with write type 8, the kind
    // close mode 3 gave above.
    EXPECT_EQ(lists.front().find("[1 wt8 dm0"), std::string("SetTrackList ").size()) << lists.front();
    EXPECT_EQ(lists.size(), 1u) << "planning hands no data track after the audio tracks";
    ASSERT_EQ(recorder->plannedTracks.size(), 3u) << "the recorder keeps the audio tracks";
    EXPECT_EQ(planner.GetPlannedCloseMode(), 3u);
    EXPECT_EQ(recorder->plannedTracks[1].size, 300u);
}

TEST_F(AudioCdPlannerTest, PlanningWithoutTracksHandsAnEmptyList)
{
    auto* recorder = new CdTextRecorder;
    target.stream = CountedPtr<rt_stream>(recorder);
    // Starts with one stale record, so an empty result proves that the output is cleared and not
    // merely left alone.
    std::vector<StreamFS::TrackRecord> records{StreamFS::TrackRecord{}};
    ASSERT_EQ(planner.BuildTrackList(*context.volume, 3, nullptr, records), 0);
    EXPECT_TRUE(records.empty());
    planner.PlanVolume(context, nullptr, 3, 0);
    const std::vector<std::string> lists = recorder->Calls({"SetTrackList"});
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.front(), "SetTrackList");
}

TEST_F(AudioCdPlannerTest, RefusedTrackListIsADeviceError)
{
    auto* recorder = new CdTextRecorder;
    recorder->setTrackListResult = -1;
    target.stream = CountedPtr<rt_stream>(recorder);
    ASSERT_EQ(AddStream(kSector * 200), 0);
    EXPECT_EQ(planner.PlanVolume(context, nullptr, 3, 0), -97060);
    // The close mode is kept only once the recorder has taken the list; after the refusal it is
    // still 0, where the accepted plan above gives 3.
    EXPECT_EQ(planner.GetPlannedCloseMode(), 0u);
}

TEST_F(AudioCdPlannerTest, CdTextPropertiesGoToTheRecordersMedium)
{
    const std::string title = "Disc title";
    uint32_t length = 0;
    char buffer[64] = {};
    EXPECT_EQ(planner.SetProperty(context, 513, static_cast<uint32_t>(title.size()), title.data(), 0, 0, 0), -97037)
        << "no recorder, no CD-TEXT";
    EXPECT_EQ(planner.GetProperty(context, 513, sizeof buffer, buffer, &length, 0, 0, 0), -97037);

    auto* recorder = new CdTextRecorder;
    target.stream = CountedPtr<rt_stream>(recorder);
    // Ids 513 to 521 map to 0x20000 to 0x20008, by id - 513 + 0x20000. Of the last three arguments
    // 2, 9 and 77, the recorder sees 2 and 77; the 9 is not passed on.
    for (uint32_t id = 513; id <= 521; ++id) {
        const std::string value = title + std::to_string(id);
        ASSERT_EQ(planner.SetProperty(context, id, static_cast<uint32_t>(value.size()), value.data(), 2, 9, 77), 0);
        EXPECT_EQ(recorder->log.back(), "SetMediaProperty " + std::to_string(id - 513 + 0x20000) + " 2 77");
        std::memset(buffer, 0, sizeof buffer);
        ASSERT_EQ(planner.GetProperty(context, id, sizeof buffer, buffer, &length, 0, 0, 0), 0);
        EXPECT_EQ(std::string(buffer, length), value);
    }
    // These two can be read but not set. The read reaches the recorder as 0x20009 and 0x2000A and
    // succeeds with an empty value, as nothing was stored there.
    for (uint32_t id : {522u, 523u}) {
        EXPECT_EQ(planner.SetProperty(context, id, 4, "abcd", 0, 0, 0), -97038) << id;
        EXPECT_EQ(planner.GetProperty(context, id, sizeof buffer, buffer, &length, 0, 0, 0), 0) << id;
        EXPECT_EQ(recorder->log.back(), "GetMediaProperty " + std::to_string(id - 513 + 0x20000));
    }
    recorder->propertyResult = -1;
    EXPECT_EQ(planner.SetProperty(context, 514, 4, "abcd", 0, 0, 0), -97060);
    EXPECT_EQ(planner.GetProperty(context, 514, sizeof buffer, buffer, &length, 0, 0, 0), -97060);
    EXPECT_EQ(planner.GetProperty(context, 257, 4, buffer, &length, 0, 0, 0), -97013) << "other ids: the base";
}

TEST_F(AudioCdPlannerTest, EffectKindsAndSettings)
{
    ASSERT_EQ(AddStream(kSector * 200), 0);
    // The settings are two 32-bit values, 8 bytes in all: the first switches the effect on or off,
    // the second has to be 0 when switching on.
    const uint32_t on[2] = {1, 0};
    const uint32_t off[2] = {0, 5};
    const uint32_t badSecond[2] = {1, 1};
    struct Row
    {
        int32_t kind;
        uint32_t track;
        uint32_t size;
        const void* settings;
        int32_t expected;
    };
    // Most rows break one argument each. The last one, {0, 5}, gets past the check that stops {1,
    // 1}, so the second value is not judged when switching off; it ends at -97015, the answer of a
    // track that takes no effects.
    const Row rows[] = {
        {-1, 1, 8, on, -97038},       {0, 1, 8, on, -97013},       {1, 1, 8, on, -97013},
        {3, 1, 8, on, -97038},        {2, 0, 8, on, -97038},       {2, 2, 8, on, -97038},
        {2, 1, 8, nullptr, -97038},   {2, 1, 7, on, -97010},       {2, 1, 8, badSecond, -97038},
        {2, 1, 8, off, -97015},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.kind << " " << row.track << " " << row.size);
        EXPECT_EQ(planner.SetTrackEffect(row.track, &row.kind, row.size, row.settings), row.expected);
    }
    // None of the rows, the switch-off included, may have created a normaliser on the way to its
    // answer.
    EXPECT_FALSE(planner.HasNormalizer());
}

// Without the plug-in no normaliser can be had.
TEST_F(AudioCdPlannerTest, NormalisingWithoutTheLibraryFails)
{
    ASSERT_EQ(AddStream(kSector * 200), 0);
    const int32_t kind = 2;
    const uint32_t on[2] = {1, 0};
    // The same request on the same kind of track gives -97015 when the library is there, so the
    // normaliser is fetched before the track is asked whether it takes effects.
    EXPECT_EQ(planner.SetTrackEffect(1, &kind, 8, on), -97011);
}

class AudioCdPlannerWithLibrary : public audiotest::AudioPluginTest
{
protected:
    void SetUp() override
    {
        // The base fixture's set-up has to run first; the rest repeats the blank CD of the fixture
        // above.
        AudioPluginTest::SetUp();
        target.mediaType = StreamFS::kMediaCdRom;
        target.capacity = 360000;
        target.tracks = {Track(1, 1, 0, 360000, 0, 2, 0x2A, 0)};
        ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    }

    FakeTarget target;
    std::unique_ptr<AudioCDPlanner> plannerOwner = std::make_unique<AudioCDPlanner>(&target);
    // Bound to the object `plannerOwner` holds, so it must stay declared after it: members are
    // initialised in order of declaration.
    AudioCDPlanner& planner = *plannerOwner;
    Api::VolumeContext context;
};

TEST_F(AudioCdPlannerWithLibrary, OneNormaliserServesEveryTrackAndEachTrackKeepsItsLevel)
{
    const fs::path loud = Fixture("loud.wav");
    const fs::path quiet = Fixture("quiet.wav");
    // Both tones last 3 seconds, above the two-second minimum, and peak at a half and a tenth of
    // full scale, about 16400 and 3300 as 16-bit samples.
    ASSERT_TRUE(audiotest::RunTool("sox -n -r 44100 -c 2 -b 16 " + audiotest::Quote(loud) + " synth 3 sine 440 vol 0.5"));
    ASSERT_TRUE(audiotest::RunTool("sox -n -r 44100 -c 2 -b 16 " + audiotest::Quote(quiet) + " synth 3 sine 440 vol 0.1"));
    audiotest::Text loudPath(loud.string());
    audiotest::Text quietPath(quiet.string());
    const AudioKind wav = 2;
    uint32_t number = 0;
    ASSERT_EQ(planner.AddTrackFromFile(loudPath.Get(), &wav, *context.volume, &number), 0);
    ASSERT_EQ(planner.AddTrackFromFile(quietPath.Get(), &wav, *context.volume, &number), 0);
    EXPECT_EQ(number, 2u);

    const int32_t normalize = 2;
    const uint32_t on[2] = {1, 0};
    const uint32_t off[2] = {0, 0};
    EXPECT_EQ(planner.SetTrackEffect(2, &normalize, 8, off), 0) << "switching off what is not on";
    ASSERT_EQ(planner.SetTrackEffect(1, &normalize, 8, on), 0);
    ASSERT_TRUE(planner.HasNormalizer());
    ASSERT_EQ(planner.SetTrackEffect(2, &normalize, 8, on), 0);
    ASSERT_EQ(planner.SetTrackEffect(2, &normalize, 8, on), 0) << "a second request replaces the effect";
    EXPECT_EQ(planner.GetTrack(2).GetEffects().size(), 1u);
    // Taken after the repeated request, since that replaces the effect and a pointer fetched
    // earlier could name the old one. The track keeps ownership.
    auto* first = dynamic_cast<NormalizeEffect*>(planner.GetTrack(1).GetEffects().at(0).Get());
    auto* second = dynamic_cast<NormalizeEffect*>(planner.GetTrack(2).GetEffects().at(0).Get());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    std::vector<StreamFS::TrackRecord> records;
    // The levels are compared only after the track list is built, the step by which each track's
    // gain must have been worked out.
    ASSERT_EQ(planner.BuildTrackList(*context.volume, 3, nullptr, records), 0);
    EXPECT_NE(first->GetLevel(), 0u);
    EXPECT_GT(second->GetLevel(), first->GetLevel()) << "the quiet track gets more gain";

    // Both tracks now peak near full scale.
    for (uint32_t n : {1u, 2u}) {
        CountedPtr<rt_stream> stream = planner.GetTrack(n).GetStream();
        std::vector<uint8_t> block(kSector * 20);
        uint64_t got = 0;
        // Reads sectors 20 to 39 of about 225, well inside the tone. That is roughly 0.27 seconds,
        // over a hundred periods of 440 Hz, so the block is sure to hold the peaks.
        ASSERT_EQ(stream->ReadAt(kSector * 20, block.data(), block.size(), &got), 0);
        int peak = 0;
        for (size_t i = 0; i + 1 < block.size(); i += 2)
            peak = std::max(peak, std::abs(static_cast<int16_t>(block[i] | (block[i + 1] << 8))));
        // Out of 32767. Without gain neither track could come near it.
        EXPECT_GT(peak, 30000) << n;
    }
    EXPECT_EQ(planner.SetTrackEffect(1, &normalize, 8, off), 0);
    EXPECT_TRUE(planner.GetTrack(1).GetEffects().empty());
}

TEST_F(AudioCdPlannerWithLibrary, AnEffectOnACdAudioStreamIsRefused)
{
    PatternStream pattern;
    const AudioKind pcm = 1;
    uint32_t number = 0;
    ASSERT_EQ(planner.AddTrackFromStream(kSector * 200, &PatternStream::Read, &pattern, *context.volume, &pcm, &number),
              0);
    const int32_t normalize = 2;
    const uint32_t on[2] = {1, 0};
    EXPECT_EQ(planner.SetTrackEffect(1, &normalize, 8, on), -97015);
}

TEST_F(AudioCdPlannerWithLibrary, FileTracksOfEveryDecodedKind)
{
    struct Input
    {
        const char* name;
        // The command up to the point where the output name goes; the loop below completes it.
        std::string make;
        AudioKind kind;
    };
    const fs::path wav = Fixture("base.wav");
    ASSERT_TRUE(audiotest::RunTool("sox -n -r 44100 -c 2 -b 16 " + audiotest::Quote(wav) + " synth 2.5 sine 300"));
    const std::vector<Input> inputs = {
        {"mono22.wav", "sox " + audiotest::Quote(wav) + " -r 22050 -c 1 ", 2},
        {"rate48.aif", "sox " + audiotest::Quote(wav) + " -r 48000 ", 8},
        {"track.flac", "flac -s -o ", 9},
        {"track.mp3", "lame --quiet " + audiotest::Quote(wav) + " ", 3},
        {"track.ogg", "oggenc -Q -o ", 6},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        const fs::path out = Fixture(input.name);
        std::string command = input.make;
        // flac and oggenc take the output right after -o and the input last, while the sox and
        // lame commands already name their input and end with the output.
        if (command.rfind("flac", 0) == 0 || command.rfind("oggenc", 0) == 0)
            command += audiotest::Quote(out) + " " + audiotest::Quote(wav);
        else
            command += audiotest::Quote(out);
        ASSERT_TRUE(audiotest::RunTool(command)) << command;
        audiotest::Text path(out.string());
        uint32_t number = 0;
        ASSERT_EQ(planner.AddTrackFromFile(path.Get(), &input.kind, *context.volume, &number), 0);
        // 2.5 s of CD audio, give or take the codec's own padding.
        const uint64_t size = planner.GetTrack(number).GetSize();
        // 2.5 seconds are 441000 bytes and the tolerance is 17640, a tenth of a second. The size
        // is that of the converted audio: the mono 22050 Hz file holds only about 110250 bytes of
        // samples and must still come out near 441000.
        EXPECT_NEAR(static_cast<double>(size), 2.5 * 44100 * 4, 44100 * 4 * 0.1);
        // A stereo 16-bit frame is 4 bytes, so a track never ends in the middle of one.
        EXPECT_EQ(size % 4, 0u);
    }
    const AudioKind none = 10;
    audiotest::Text path(wav.string());
    uint32_t number = 0;
    // The path is a good WAV file here and in the next call, so the kind alone causes the refusal.
    // Kind 10 is turned down as a bad argument, kind 4 with a status of its own, and neither adds
    // to the track count.
    EXPECT_EQ(planner.AddTrackFromFile(path.Get(), &none, *context.volume, &number), -97038);
    const AudioKind wma = 4;
    EXPECT_EQ(planner.AddTrackFromFile(path.Get(), &wma, *context.volume, &number), -97015);
    EXPECT_EQ(planner.GetTrackCount(), inputs.size());
}

} // namespace
