// What the write path sends per media kind, from the simulated recorder's log: disc at once,
// layer break and layer jump on two-layer discs, spare formats, restricted overwrite, blanking,
// zero-write erases and their estimates.
#include "RecorderFixture.h"
#include "engine/Job.h"

#include <chrono>
#include <ctime>

namespace enginetest {
namespace {

using Lines = std::vector<std::string>;

class WriteSequenceTest : public RecorderTest
{
protected:
    void PlanData(uint32_t media, uint32_t track, uint32_t length)
    {
        uint32_t mode = 1;
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 4, 4, &mode, 0, 0), 0u);
        ASSERT_EQ(Engine::SetTrackPropertyEx(media, track, 8, 4, &length, 0, 0), 0u);
    }

    // Writes `count` blocks of zeros at `first` in runs of 16.
    static EngineStatus Zeros(uint32_t media, uint32_t first, uint32_t count)
    {
        std::vector<uint8_t> data(16 * 2048, 0);
        for (uint32_t at = 0; at < count; at += 16) {
            EngineStatus s = Put(media, first + at, std::min<uint32_t>(16, count - at), data.data());
            if (!IsSuccess(s))
                return s;
        }
        return QorStatus::Success;
    }

    // The first and the block count of each WRITE (10).
    std::vector<std::pair<uint32_t, uint32_t>> Writes() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const sim::CommandRecord& w : drive_->Commands(0x2A))
            out.emplace_back(uint32_t(w.cdb[2]) << 24 | uint32_t(w.cdb[3]) << 16 | uint32_t(w.cdb[4]) << 8 | w.cdb[5],
                             uint32_t(w.cdb[7]) << 8 | w.cdb[8]);
        return out;
    }
};

TEST_F(WriteSequenceTest, DvdMinusRDiscAtOnceReservesThePlannedTrack)
{
    uint32_t media = OpenBlank(0x11, 2298496);
    ASSERT_NE(media, 0u);
    PlanData(media, 1, 640);
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 8, 1, 0), 0u);
    EXPECT_EQ(Only({"MODESELECT 5", "SENDSTRUCT", "RESERVE"}),
              (Lines{"MODESELECT 5 wt=2 ms=0 mode=4 dbt=8", "SENDSTRUCT F", "RESERVE 640"}));
    // The time stamp is the current UTC time: "YYYYMMDDhhmmss" after the 8-byte header.
    const std::vector<uint8_t>& stamp = drive_->medium.recordable.timeStamp;
    ASSERT_EQ(stamp.size(), 14u);
    EXPECT_TRUE(std::all_of(stamp.begin(), stamp.end(), [](uint8_t c) { return c >= '0' && c <= '9'; }));
    EXPECT_EQ(std::string(stamp.begin(), stamp.begin() + 2), "20");
    ASSERT_EQ(Zeros(media, 0, 640), 0u);
    ASSERT_EQ(Close(media), 0u);
    ASSERT_EQ(drive_->medium.recordable.tracks.size(), 1u);
    EXPECT_TRUE(drive_->medium.recordable.tracks[0].reserved);
    EXPECT_EQ(drive_->medium.recordable.tracks[0].size, 640u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, DvdMinusRLayerJumpCloseSendsOnlyTheAnchorsWithDefaults)
{
    uint32_t media = OpenBlank(0x16, 4171712, 2085856);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    // Session 2 begins with a layer-jump track of 20 blocks whose last recorded block ends an ECC block.
    m->needsRefresh = 0;
    m->ResizeTrackTable(2);
    m->tracks[0].session = 1;
    m->tracks[0].writeType = WriteType::LayerJump;
    m->tracks[0].extentLength[0] = 1004;
    m->tracks[1].session = 2;
    m->tracks[1].writeType = WriteType::LayerJump;
    m->tracks[1].extentStart[0] = 1004;
    m->tracks[1].extentLength[0] = 20;
    m->tracks[1].lastRecorded = 1023;
    m->discInformationValid = 0;
    drive_->ClearHistory();
    EXPECT_EQ(m->CloseSectionWith(2, 2, 0), 0u);
    EXPECT_EQ(Only({"SENDSTRUCT", "CLOSE"}), (Lines{"SENDSTRUCT 24 1008", "CLOSE 2 0"}));
    EXPECT_EQ(Only({"MODESELECT 5"}).front().substr(0, 17), "MODESELECT 5 wt=4");
    const uint32_t* remap = drive_->medium.recordable.remap;
    EXPECT_EQ(std::vector<uint32_t>(remap, remap + 4), (std::vector<uint32_t>{0, 0, 0, 1008}));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, DvdPlusRDualLayerRoundsTheBreakAndClosesWithFourThenTwo)
{
    uint32_t media = OpenBlank(0x2B, 4173824, 2086912);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->layers.size(), 2u);
    uint32_t requested = 1000;
    ASSERT_EQ(Engine::SetMediaPropertyEx(media, 37, 4, &requested, 0, 0), 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    // 1001 blocks asked for; the drive rounds layer 0 to 1008, so the break becomes 1007.
    EXPECT_EQ(Only({"SENDSTRUCT"}), (Lines{"SENDSTRUCT 20 1001"}));
    EXPECT_EQ(drive_->medium.recordable.layer0, 1008u);
    EXPECT_EQ(m->layerBreak, 1007u);
    ASSERT_EQ(Zeros(media, 0, 32), 0u);
    ASSERT_EQ(Close(media), 0u);
    sim::Fault refuse;
    refuse.opcode = 0x5B;
    refuse.sense = {5, 0x24, 0x00};
    drive_->InjectFault(refuse);
    drive_->ClearHistory();
    EXPECT_EQ(CloseSection(media, 2, 0), 0u);
    EXPECT_EQ(Only({"CLOSE"}), (Lines{"CLOSE 4 0", "CLOSE 2 0"}));
    // A boundary that can no longer move refuses a new break.
    drive_->medium.recordable.layerBoundaryFixed = true;
    m->layerBreak = 1500;
    EXPECT_EQ(m->ApplyLayerBreak(), 0x10006u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, LayerBreakSplitsARunAndSkipsTheSecondPartAfterAFailure)
{
    uint32_t media = OpenBlank(0x2B, 4173824, 2086912);
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    Optical* m = Object(media);
    ASSERT_EQ(Zeros(media, 0, 80), 0u);
    m->layerBreak = 100; // L: the run from L - 10 crosses L + 1
    std::vector<uint8_t> data(32 * 2048, 1);
    drive_->ClearHistory();
    ASSERT_EQ(Put(media, 80, 10, data.data()), 0u);
    EXPECT_EQ(Put(media, 90, 32, data.data()), 0u);
    EXPECT_EQ(Only({"WRITE10"}), (Lines{"WRITE10 80 10", "WRITE10 90 11", "WRITE10 101 21"}));
    sim::Fault fail;
    fail.opcode = 0x2A;
    fail.sense = {3, 0x0C, 0x00};
    drive_->InjectFault(fail);
    drive_->ClearHistory();
    uint32_t before = m->writeTrack->nextWritable;
    EXPECT_NE(Put(media, 92, 32, data.data()), 0u);
    // Nothing was written after the break, and the cursor did not move.
    EXPECT_EQ(Only({"WRITE10"}), (Lines{"WRITE10 92 9"}));
    EXPECT_EQ(m->writeTrack->nextWritable, before);
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

struct SpareCase
{
    const char* name;
    uint32_t request;
    uint32_t formatted; // blocks the FORMAT UNIT asks for (before rounding to 16)
};

TEST_F(WriteSequenceTest, BdRSpareFormatTakesTheRequestOnlyInsideTheDescriptorRange)
{
    const uint32_t capacity = 12219392;
    const SpareCase cases[] = {
        {"InsideTheRange", 100000, capacity - 100000},
        // Equal to the length minus the smallest count: outside the open interval.
        {"AtTheSmallestEdge", 655360, capacity - 393216},
        {"NoRequest", 0xFFFFFFFF, capacity - 393216},
    };
    uint8_t target = 0;
    for (const SpareCase& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        sim::DriveConfig config = sim::RecorderConfig({0x41, 0x08}, 0x41);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(config, sim::BlankDisc(0x41, capacity), node, target++);
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t media = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &media), 0u);
        drive_->ClearHistory();
        uint32_t request = c.request;
        ASSERT_EQ(Open(media, 10, 1, 0, c.request == 0xFFFFFFFF ? nullptr : &request), 0u);
        uint32_t expected = (c.formatted + 15) & ~15u;
        EXPECT_EQ(Only({"FORMAT"}), (Lines{"FORMAT 32 " + std::to_string(expected) + " immed"}));
        EXPECT_EQ(drive_->medium.recordable.formatted, expected);
        EXPECT_EQ(Close(media), 0u);
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

TEST_F(WriteSequenceTest, RestrictedOverwriteQuickFormatsAnEmptyTrackAndGrowsOnAWriteAtItsEnd)
{
    // A DVD-RW writer lists DVD-R too; the DVD-R/RW loader is chosen by that capability.
    uint32_t media = OpenBlank(0x13, 2297888, 0,
                               [](sim::DriveConfig& c, sim::Medium&) { c.profiles = {0x13, 0x14, 0x11, 0x08}; });
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 6, 1, 0), 0u);
    // Quick format; the builder's descriptor carries 16 in its count field for the immediate form.
    EXPECT_EQ(Only({"FORMAT"}), (Lines{"FORMAT 15 16 immed"}));
    Optical* m = Object(media);
    ASSERT_NE(m->writeTrack, nullptr);
    // A track that is not reserved grows when a run reaches its next writable address.
    m->writeTrack->flags = (m->writeTrack->flags & ~TrackFlag::Reserved) | TrackFlag::NextWritableValid;
    m->writeTrack->nextWritable = 32;
    drive_->ClearHistory();
    ASSERT_EQ(Zeros(media, 16, 32), 0u);
    // The first run ends before the address; the second holds it and grows the track first.
    EXPECT_EQ(Only({"FORMAT", "WRITE10"}), (Lines{"WRITE10 16 16", "FORMAT 13 0 immed", "WRITE10 32 16"}));
    EXPECT_NE(m->writeTrack->flags & TrackFlag::Reserved, 0u);
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, BlankIsRetriedWithoutImmediateAndNeverReportsATwiceRefusedBlankAsDone)
{
    for (uint32_t refusals : {0u, 1u, 2u}) {
        SCOPED_TRACE(refusals);
        EngineGuard::Release();
        sim::DriveConfig config = sim::RecorderConfig({0x0A, 0x08}, 0x0A);
        std::string node = "/dev/sr" + std::to_string(refusals);
        sim::Medium disc = sim::BlankDisc(0x0A, 359849);
        drive_ = AddDrive(config, disc, node, uint8_t(refusals));
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t media = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 1, nullptr, &media), 0u);
        if (refusals != 0) {
            sim::Fault f;
            f.opcode = 0xA1;
            f.count = refusals;
            f.sense = {5, 0x24, 0x00};
            drive_->InjectFault(f);
        }
        drive_->ClearHistory();
        EngineStatus status = Engine::Erase(media, 0, 0, 0);
        Lines expected = refusals == 0 ? Lines{"BLANK 1 immed"} : Lines{"BLANK 1 immed", "BLANK 1"};
        EXPECT_EQ(Only({"BLANK"}), expected);
        EXPECT_EQ(status, refusals < 2 ? 0u : QorStatus::CheckCondition);
        // The retried blank is not waited for: no readiness poll after it.
        if (refusals == 1) {
            std::vector<sim::CommandRecord> history = drive_->History();
            auto last = std::find_if(history.rbegin(), history.rend(), [](const sim::CommandRecord& r) { return r.cdb[0] == 0xA1; });
            EXPECT_TRUE(std::none_of(history.rbegin(), last, [](const sim::CommandRecord& r) { return r.cdb[0] == 0x00; }));
        }
        EXPECT_EQ(Engine::CloseMedia(media), 0u);
    }
}

TEST_F(WriteSequenceTest, EstimatesFollowTheWriteSpeedAndBlankNothing)
{
    uint32_t media = OpenBlank(0x0A, 359849);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    struct Case
    {
        uint32_t speed;
        uint32_t kind;
        uint32_t seconds;
    };
    for (const Case& c : {Case{1500, 0, 34}, Case{1500, 1, 571}, Case{0, 0, 0}}) {
        m->writeSpeed = c.speed;
        uint32_t estimate = 12345;
        drive_->ClearHistory();
        EXPECT_EQ(Engine::Erase(media, c.kind, 0, uint64_t(uintptr_t(&estimate))), 0u);
        EXPECT_EQ(estimate, c.seconds) << c.speed << " " << c.kind;
        EXPECT_TRUE(drive_->Commands(0xA1).empty());
    }
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, QuickEraseOfBdReWritesTheStartAndTheLast288Blocks)
{
    const uint32_t capacity = 12219392;
    uint32_t media = OpenBlank(0x43, capacity + 393216, 0,
                               [&](sim::DriveConfig&, sim::Medium& m) { m.recordable.formatted = capacity; });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    m->spareSize = 393216; // a spare area in use: no reformat first
    drive_->ClearHistory();
    ASSERT_EQ(Engine::Erase(media, 0, 0, 0), 0u);
    EXPECT_TRUE(Only({"FORMAT"}).empty());
    uint64_t written = 0;
    bool outside = false;
    for (auto [first, count] : Writes()) {
        written += count;
        bool head = first + count <= 2048;
        bool tail = first >= capacity - 288 && first + count <= capacity;
        outside = outside || !(head || tail);
    }
    EXPECT_FALSE(outside);
    EXPECT_EQ(written, 2048u + 288u);
    EXPECT_EQ(m->writeTrack, nullptr);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, TheBdReFormatBeforeAnEraseRunsWithoutTheJobsTimeEstimate)
{
    const uint32_t capacity = 12219392;
    uint32_t media = OpenBlank(0x43, capacity + 393216, 0,
                               [&](sim::DriveConfig&, sim::Medium& m) { m.recordable.formatted = capacity; });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    m->spareSize = 0; // no spare area in use: the erase formats first
    uint32_t job = 0;
    ASSERT_EQ(Engine::OpenJob(1, &media, &job), 0u);
    ASSERT_NE(m->job, nullptr);
    std::vector<int> timingAtFormat;
    drive_->SetHandler(0x04, [m, &timingAtFormat](sim::SimulatedDrive&, const sim::CommandRecord&) {
        timingAtFormat.push_back(m->job != nullptr ? m->job->timing : -1);
        return sim::Reply{};
    });
    ASSERT_EQ(m->EraseWith(0, 0, nullptr), 0u);
    EXPECT_EQ(timingAtFormat, (std::vector<int>{0}));
    EXPECT_EQ(m->job->timing, 1u); // on again for the erase's own writes
    EXPECT_EQ(Engine::CloseJob(job), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, ZeroWriteTailStopsAtTheCapacity)
{
    uint32_t media = OpenBlank(0x1A, 2300, 0, [](sim::DriveConfig&, sim::Medium& m) { m.recordable.formatted = 2300; });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->tracks.size(), 1u);
    m->tracks[0].packetSize = 32; // unit 32
    m->needsRefresh = 0;
    drive_->ClearHistory();
    ASSERT_EQ(m->EraseWith(0, 0, nullptr), 0u);
    std::vector<std::pair<uint32_t, uint32_t>> writes = Writes();
    ASSERT_FALSE(writes.empty());
    // L = 2300 - max(2012, 2048) = 252, tail 252 + 28 = 280 from 2020 in steps of 32, the last
    // step cut at the capacity.
    ASSERT_EQ(writes.size(), 64u + 9u); // 2048 / 32 head steps, 9 tail steps
    EXPECT_EQ(writes[63], (std::pair<uint32_t, uint32_t>{2016, 32}));
    EXPECT_EQ(writes[64], (std::pair<uint32_t, uint32_t>{2020, 32}));
    EXPECT_EQ(writes.back(), (std::pair<uint32_t, uint32_t>{2276, 24}));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, DvdMinusRLayerJumpOpenSetsTheJumpAddress)
{
    uint32_t media = OpenBlank(0x16, 4171712, 2085856);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    m->layerBreak = 100000;
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 9, 1, 0), 0u);
    EXPECT_EQ(Only({"MODESELECT 5", "SENDSTRUCT"}),
              (Lines{"MODESELECT 5 wt=4 ms=3 mode=4 dbt=8", "SENDSTRUCT F", "SENDSTRUCT 23 100000"}));
    EXPECT_EQ(drive_->medium.recordable.layerJumpAddress, 100000u);
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, ReservedTrackTakesTheWritesAndClosesWithItsNumber)
{
    uint32_t media = OpenBlank(0x1B, 2295104);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Engine::ReserveTrack(media, 1, 1000, 0), 0u);
    EXPECT_EQ(Only({"RESERVE"}), (Lines{"RESERVE 1000"}));
    Optical* m = Object(media);
    ASSERT_EQ(m->tracks.size(), 2u); // the reserved track and the invisible one after it
    EXPECT_EQ(m->tracks[0].extentLength[0], 1000u);
    EXPECT_EQ(m->tracks[1].Start(), 1000u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    EXPECT_EQ(m->writeTrackNumber, 2u); // the last qualifying track: the invisible one
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, TestWriteCountsARefusedCloseAsDoneOnlyWithItsFlag)
{
    uint32_t media = OpenBlank(0x1B, 2295104);
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Open(media, 5, 1, 0x4), 0u);
    ASSERT_EQ(Zeros(media, 0, 32), 0u);
    ASSERT_EQ(Close(media), 0u);
    sim::Fault refuse;
    refuse.opcode = 0x5B;
    refuse.count = sim::Fault::kForever;
    refuse.sense = {5, 0x2C, 0x00};
    drive_->InjectFault(refuse);
    EXPECT_EQ(CloseSection(media, 2, 0, 0x4), 0u);
    EXPECT_EQ(CloseSection(media, 2, 0, 0), QorStatus::CheckCondition);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, RefusedFirstStreamingWriteFallsBackForGood)
{
    uint32_t media = OpenBlank(0x43, 12219392, 0, [](sim::DriveConfig& c, sim::Medium& m) {
        m.recordable.formatted = 11826176;
        c.features[0x107] = sim::Feature{0, false, true, {0x01, 0, 0, 0}}; // real-time streaming
    });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_NE(m->mediaFlags2 & 0x100, 0u);
    ASSERT_EQ(Open(media, 7, 1, 0), 0u);
    sim::Fault refuse;
    refuse.opcode = 0xAA;
    refuse.sense = {5, 0x24, 0x00};
    drive_->InjectFault(refuse);
    drive_->ClearHistory();
    std::vector<uint8_t> data(16 * 2048, 3);
    ASSERT_EQ(Put(media, 0, 16, data.data(), 0x2), 0u);
    ASSERT_EQ(Put(media, 16, 16, data.data(), 0x2), 0u);
    EXPECT_EQ(Only({"WRITE"}), (Lines{"WRITE12 0 16 80", "WRITE10 0 16", "WRITE10 16 16"}));
    EXPECT_EQ(m->mediaFlags2 & 0x100, 0u);
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, FormatOfADvdPlusRwUsesItsFormattableCount)
{
    uint32_t media = OpenBlank(0x1A, 2295104);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    drive_->ClearHistory();
    const uint64_t words[3] = {1, 0, 0};
    ASSERT_EQ(m->Format(words), 0u);
    EXPECT_EQ(Only({"FORMAT"}), (Lines{"FORMAT 26 2295104 immed"}));
    EXPECT_EQ(drive_->medium.recordable.formatted, 2295104u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, VendorEraseSendsItsCommandAndWaits)
{
    uint32_t media = OpenBlank(0x0A, 359849);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    m->mediaFlags2 |= 0x200;
    device->vendorFeatures |= 0x20;
    drive_->SetHandler(0xDC, [](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{}; });
    for (uint32_t kind : {2u, 3u}) {
        drive_->ClearHistory();
        ASSERT_EQ(Engine::Erase(media, kind, 0, 0), 0u) << kind;
        std::vector<sim::CommandRecord> sent = drive_->Commands(0xDC);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].cdb[1], 1);
        EXPECT_EQ(sent[0].cdb[2], kind == 2 ? 1 : 0);
        EXPECT_EQ(m->needsRefresh, 1u);
    }
    device->vendorFeatures &= ~0x20u;
    uint32_t operation = 0;
    uint32_t site = 0;
    EXPECT_EQ(Engine::Erase(media, 2, 0, 0), QorStatus::NotImplemented);
    EXPECT_EQ(LastStatus(&operation, &site), QorStatus::NotImplemented);
    EXPECT_EQ(operation, 43u);
    EXPECT_EQ(site, 10u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, CdRwFormatWritesFixedPacketsOfThirtyTwo)
{
    uint32_t media = OpenBlank(0x0A, 359849);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    m->mediaFlags |= 0x100;
    drive_->medium.formatCapacities = {{359849 / 39 * 32, 0x00}};
    drive_->ClearHistory();
    const uint64_t words[3] = {1, 0, 0};
    ASSERT_EQ(m->Format(words), 0u);
    // A blank disc is not erased first; the page asks for fixed packets of 32 blocks.
    EXPECT_TRUE(drive_->Commands(0xA1).empty());
    Lines log = Only({"MODESELECT 5", "FORMAT"});
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].substr(0, 22), "MODESELECT 5 wt=0 ms=3");
    EXPECT_EQ(Only({"FORMAT"}), (Lines{"FORMAT 0 " + std::to_string(359849 / 39 * 32) + " immed"}));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, TestWriteOnADvdGoesToTheNextWritableAddress)
{
    uint32_t media = OpenBlank(0x11, 2298496);
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Open(media, 5, 1, 0x4), 0u);
    ASSERT_EQ(Zeros(media, 0, 32), 0u);
    drive_->ClearHistory();
    // A simulated run somewhere else is sent where the drive would take it.
    ASSERT_EQ(Zeros(media, 5000, 16), 0u);
    EXPECT_EQ(Only({"WRITE10"}), (Lines{"WRITE10 32 16"}));
    // The page asked for a test write: the drive kept nothing.
    EXPECT_TRUE(drive_->medium.blocks.empty());
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, TrackAtOnceRunEndingInTheLastTwoBlocksIsShortened)
{
    uint32_t media = OpenBlank(0x09, 359849);
    ASSERT_NE(media, 0u);
    PlanData(media, 1, 100);
    ASSERT_EQ(Open(media, 1, 1, 0x1), 0u);
    ASSERT_EQ(Zeros(media, 0, 80), 0u);
    drive_->ClearHistory();
    std::vector<uint8_t> data(20 * 2048, 0);
    ASSERT_EQ(Put(media, 80, 19, data.data()), 0u); // ends at 99, within the last two blocks
    EXPECT_EQ(Only({"WRITE10"}), (Lines{"WRITE10 80 18"}));
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(WriteSequenceTest, DualLayerBdTakesItsLayersFromTheDiscInformationUnits)
{
    // Two 112-byte units: cluster addresses of each layer's user area (first, last) at bytes 24-31.
    std::vector<uint8_t> info(2 * 112, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            info[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    };
    for (size_t u = 0; u < 2; ++u) {
        uint8_t* unit = info.data() + u * 112;
        unit[0] = 'D';
        unit[1] = 'I';
        unit[8] = 'B';
        unit[9] = 'D';
        unit[10] = 'W';
        unit[12] = 2 << 4;
    }
    put(24, 0x100);
    put(28, 0x100 + 100000 - 1);
    put(112 + 24, 0x200);
    put(112 + 28, 0x200 + 50000 - 1);
    uint32_t media = OpenBlank(0x43, 2 * 12219392, 0, [&](sim::DriveConfig&, sim::Medium& m) {
        m.recordable.formatted = 1200000;
        m.structures[{1, 0}] = info;
    });
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->layers.size(), 2u);
    EXPECT_EQ(m->layers[0].start, 0u);
    // first = 0x100 x 8, last = (0x100 + 99999) x 8 + 15: 99999 x 8 + 16 blocks.
    EXPECT_EQ(m->layers[0].size, 800008u);
    EXPECT_EQ(m->layers[1].start, 800008u);
    EXPECT_EQ(m->layers[1].size, 400008u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST(TimeStamp, HoldsTheUtcTimeAfterItsHeader)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The stamp reads the precise clock; time() reads the coarse one, which can still be in the
        // last second when the precise clock has turned, so the readings use the stamp's clock.
        auto format = [] {
            std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            std::tm utc = *std::gmtime(&now);
            char text[32];
            std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
            return std::string(text);
        };
        std::string before = format();
        std::array<uint8_t, 22> stamp = MakeTimeStamp();
        std::string after = format();
        EXPECT_EQ(stamp[0], 0);
        EXPECT_EQ(stamp[1], 20);
        EXPECT_TRUE(std::all_of(stamp.begin() + 2, stamp.begin() + 8, [](uint8_t b) { return b == 0; }));
        std::string text(stamp.begin() + 8, stamp.end());
        if (text == before || text == after)
            return;
    }
    ADD_FAILURE() << "the time stamp matched neither clock reading";
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

TEST_F(WriteSequenceTest, DvdMinusRDualLayerIncrementalGoesOnInLayerOne)
{
    const uint32_t layer0 = 0x1FEF60;
    uint32_t media = OpenBlank(0x15, 2 * layer0, layer0);
    ASSERT_NE(media, 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->layers.size(), 2u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    ASSERT_EQ(Zeros(media, 0, 16), 0u);
    // The blank track is two extents, one per layer.
    ASSERT_EQ(m->writeTrack->extentCount, 2u);
    EXPECT_EQ(m->writeTrack->extentLength[0], layer0);
    EXPECT_EQ(m->writeTrack->extentStart[1], layer0);
    // The rest of layer 0 is not written here; the writes near the boundary start at its end.
    m->writeTrack->nextWritable = layer0 - 8;
    drive_->medium.recordable.tracks.back().nwa = layer0 - 8;
    // Without a layer break a run may not cross from one extent to the next...
    EXPECT_EQ(Zeros(media, layer0 - 8, 16), QorStatus::InvalidParameter);
    // ...written up to the boundary and from it, it goes on in layer 1.
    ASSERT_EQ(Zeros(media, layer0 - 8, 8), 0u);
    EXPECT_EQ(m->writeTrack->currentExtent, 1u);
    EXPECT_EQ(m->writeTrack->nextWritable, layer0);
    ASSERT_EQ(Zeros(media, layer0, 8), 0u);
    EXPECT_EQ(m->writeTrack->nextWritable, layer0 + 8);
    EXPECT_EQ(Only({"WRITE10"}).back(), "WRITE10 " + std::to_string(layer0) + " 8");
    EXPECT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

} // namespace
} // namespace enginetest

namespace enginetest {
namespace {

// A DVD-R track recorded incrementally and left open takes a later incremental write at its next
// writable address: reloaded from the drive, it still reads as incremental, not as a track
// written at once.
struct IncrementalDisc
{
    const char* name;
    uint16_t profile;
    uint32_t layer0;
};

void PrintTo(const IncrementalDisc& disc, std::ostream* out)
{
    *out << disc.name;
}

class OpenIncrementalTrack : public WriteSequenceTest, public ::testing::WithParamInterface<IncrementalDisc>
{
};

TEST_P(OpenIncrementalTrack, GoesOnInALaterWrite)
{
    uint32_t media = OpenBlank(GetParam().profile, 2298496, GetParam().layer0);
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    ASSERT_EQ(Zeros(media, 0, 608), 0u);
    ASSERT_EQ(Close(media), 0u);
    ASSERT_EQ(drive_->medium.recordable.tracks.size(), 1u);
    EXPECT_FALSE(drive_->medium.recordable.tracks[0].closed);

    drive_->ClearHistory();
    ASSERT_EQ(Open(media, 5, 1, 0), 0u);
    Optical* m = Object(media);
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(m->tracks[0].writeType, WriteType::IncrementalSequential);
    EXPECT_EQ(m->writeTrack, &m->tracks[0]);
    ASSERT_EQ(Zeros(media, 608, 32), 0u);
    EXPECT_EQ(Only({"WRITE10"}), (Lines{"WRITE10 608 16", "WRITE10 624 16"}));
    EXPECT_EQ(drive_->medium.recordable.tracks[0].nwa, 640u);
    ASSERT_EQ(Close(media), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

INSTANTIATE_TEST_SUITE_P(Discs, OpenIncrementalTrack,
                         ::testing::Values(IncrementalDisc{"DvdMinusR", 0x11, 0},
                                           IncrementalDisc{"DvdMinusRDualLayer", 0x15, 0x1FEF60}),
                         [](const ::testing::TestParamInfo<IncrementalDisc>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace enginetest
