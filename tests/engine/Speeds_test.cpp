// The speed table, the 1x unit and setting speeds, over a simulated recorder whose write speeds
// follow SET STREAMING and SET CD SPEED, and over crafted performance answers.
#include "RecorderFixture.h"

#include "engine/devices/OpticalDevice.h"

namespace enginetest {
namespace {

uint32_t Be32Of(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

class SpeedsTest : public RecorderTest
{
protected:
    uint32_t OpenWithSpeeds(uint16_t profile, std::vector<uint32_t> writeSpeeds, bool ignoresStreaming = false)
    {
        return OpenBlank(profile, 200000, 0, [&](sim::DriveConfig& config, sim::Medium&) {
            config.writeSpeeds = writeSpeeds;
            config.ignoresStreaming = ignoresStreaming;
            config.maxReadSpeed = writeSpeeds.empty() ? 7056 : writeSpeeds.front();
        });
    }

    static std::vector<uint32_t> List(uint32_t media, uint32_t id)
    {
        uint32_t values[64] = {};
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, id, sizeof values, values, &length), 0u) << id;
        return std::vector<uint32_t>(values, values + length / 4);
    }

    static uint32_t Value(uint32_t media, uint32_t id)
    {
        uint32_t value = 0;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaProperty(media, id, 4, &value, &length), 0u) << id;
        return value;
    }
};

struct TableCase
{
    const char* name;
    uint16_t profile;
    std::vector<uint32_t> drive;
    std::vector<uint32_t> table;
    uint32_t unit;
    std::vector<uint32_t> factors;
};

class SpeedTableTest : public SpeedsTest, public ::testing::WithParamInterface<TableCase>
{
};

TEST_P(SpeedTableTest, TheTableAndTheBaseSpeedFollowTheDrive)
{
    const TableCase& c = GetParam();
    uint32_t media = OpenWithSpeeds(c.profile, c.drive);
    ASSERT_NE(media, 0u);
    EXPECT_EQ(List(media, 26), c.table);
    EXPECT_EQ(List(media, 0x10003), c.factors);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_EQ(optical->speedUnit, c.unit);
    // The drive is put back to its fastest speed after the probe.
    EXPECT_EQ(Value(media, 24), c.drive.front());
    EXPECT_EQ(drive_->CurrentWriteSpeed(), c.drive.front());
    EXPECT_EQ(device->performanceUnreliable, 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Discs, SpeedTableTest,
    ::testing::Values(
        // A CD's capabilities page without descriptors: SET CD SPEED steps down the speeds.
        TableCase{"CdR", 0x09, {7056, 5292, 3528}, {7056, 5292, 3528}, 1764, {4000, 3000, 2000}},
        // DVD: SET STREAMING through the GET PERFORMANCE descriptors; 11080 is a whole 8x of 13850.
        TableCase{"DvdPlusRw", 0x1A, {22160, 16620, 11080}, {22160, 16620, 11080}, 13850, {1600, 1200, 800}},
        TableCase{"DvdMinusR", 0x11, {10820, 5410}, {10820, 5410}, 13525, {800, 400}},
        TableCase{"BdR", 0x41, {17980, 8990}, {17980, 8990}, 44960, {400, 200}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST_F(SpeedsTest, ADriveThatIgnoresSetStreamingIsMarkedAndTheDescriptorsGiveTheTable)
{
    uint32_t media = OpenWithSpeeds(0x1A, {22160, 16620, 11080}, true);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    EXPECT_EQ(List(media, 26), (std::vector<uint32_t>{22160, 16620, 11080}));
    EXPECT_EQ(device->performanceUnreliable, 1u);
    EXPECT_EQ(device->pageSpeedUnreliable, 1u);
    // Two probes, the one that put the requested speed back, and none once the flags are set.
    EXPECT_EQ(drive_->Commands(0xB6).size(), 3u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpeedsTest, AMediumThatCannotBeWrittenGetsNoTableFromTheDrive)
{
    sim::DriveConfig config = CdWriterConfig();
    config.writeSpeeds = {7056, 5292};
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 1000;
    sim::CdTrack track;
    track.length = 1000;
    medium.cdTracks.push_back(track);
    drive_ = AddDrive(config, medium);
    StartEngine();
    device = DeviceFor();
    ASSERT_NE(device, nullptr);
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
    drive_->ClearHistory();
    EXPECT_EQ(Value(media, 23), 7056u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_TRUE(optical->speeds.empty());
    for (const sim::CommandRecord& c : drive_->Commands(0xAC))
        EXPECT_NE(c.cdb[10], 3) << "write speed descriptors asked for";
    EXPECT_TRUE(drive_->Commands(0xBB).empty());
    uint32_t factors[4] = {};
    EXPECT_NE(Engine::GetMediaProperty(media, 0x10003, sizeof factors, factors, nullptr), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpeedsTest, SettingAFactorAsksForThatMultipleOfTheBaseSpeed)
{
    uint32_t media = OpenWithSpeeds(0x09, {7056, 5292, 3528, 1764});
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Value(media, 0x10001), 4000u);
    drive_->ClearHistory();
    uint32_t factor = 400;
    EXPECT_EQ(Engine::SetMediaProperty(media, 0x10001, 4, &factor), 0u);
    auto speeds = drive_->Commands(0xBB);
    ASSERT_EQ(speeds.size(), 1u);
    EXPECT_EQ(uint32_t(speeds[0].cdb[4]) << 8 | speeds[0].cdb[5], 705u);
    // 705 kB/s is below every speed: the drive takes its slowest.
    EXPECT_EQ(Value(media, 24), 1764u);
    uint32_t speed = 5292;
    EXPECT_EQ(Engine::SetMediaProperty(media, 24, 4, &speed), 0u);
    EXPECT_EQ(Value(media, 0x10001), 3000u);
    // A refused command keeps the requested speeds as they were.
    drive_->InjectFault({sim::FaultKind::CheckCondition, 0xBB, 1, {5, 0x24, 0}});
    uint32_t slower = 3528;
    EXPECT_NE(Engine::SetMediaProperty(media, 24, 4, &slower), 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_EQ(optical->mediaValueB, 5292u);
    EXPECT_NE(Engine::SetMediaProperty(media, 24, 2, &slower), 0u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpeedsTest, SettingADvdSpeedSendsSetStreamingOverTheWritableRange)
{
    uint32_t media = OpenWithSpeeds(0x11, {10820, 5410});
    ASSERT_NE(media, 0u);
    ASSERT_EQ(Value(media, 24), 10820u);
    drive_->ClearHistory();
    uint32_t speed = 6000;
    EXPECT_EQ(Engine::SetMediaProperty(media, 24, 4, &speed), 0u);
    auto streaming = drive_->Commands(0xB6);
    ASSERT_EQ(streaming.size(), 1u);
    EXPECT_EQ(Be32Of(streaming[0].dataOut, 20), 6000u);
    EXPECT_LT(Be32Of(streaming[0].dataOut, 4), Be32Of(streaming[0].dataOut, 8));
    EXPECT_EQ(Value(media, 24), 5410u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(SpeedsTest, TheBaseSpeedIsTheCandidateThatMakesWholeMultiples)
{
    struct Case
    {
        std::vector<uint32_t> table;
        std::vector<uint32_t> candidates;
        uint32_t unit;
    };
    const Case cases[] = {
        {{7056, 5292}, {1764, 1760}, 1764},
        {{7040}, {1764, 1760}, 1760},
        {{11080}, {13850, 13525, 14182}, 13850},
        {{10820}, {13850, 13525, 14182}, 13525},
        {{4234}, {1764, 1760}, 1764}, // 2.4x
        {{}, {1764, 1760}, 1764},
        {{5000}, {}, 10},
        {{5000}, {1234}, 1234},
        // Nearly whole: the unit that makes the nearest multiple exact.
        {{7060}, {1764, 1760}, 1765},
    };
    uint32_t media = OpenWithSpeeds(0x09, {});
    ASSERT_NE(media, 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    optical->readSpeed = 0;
    for (const Case& c : cases) {
        optical->speeds = c.table;
        EXPECT_EQ(optical->ChooseBaseSpeed(uint32_t(c.candidates.size()), c.candidates.data()), c.unit)
            << (c.table.empty() ? 0 : c.table[0]);
    }
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

struct CraftedCase
{
    const char* name;
    uint32_t dataLength;
    std::vector<uint32_t> speeds;
    std::vector<uint32_t> table;
};

class CraftedPerformanceTest : public SpeedsTest, public ::testing::WithParamInterface<CraftedCase>
{
};

TEST_P(CraftedPerformanceTest, ListsAreReadOnlyInsideTheAnswer)
{
    const CraftedCase c = GetParam();
    uint32_t media = OpenWithSpeeds(0x1A, {22160, 16620, 11080});
    ASSERT_NE(media, 0u);
    drive_->SetHandler(0xAC, [c](sim::SimulatedDrive& d, const sim::CommandRecord& r) {
        std::vector<uint8_t> out(8, 0);
        auto put = [&out](uint32_t v) {
            for (int s = 24; s >= 0; s -= 8)
                out.push_back(uint8_t(v >> s));
        };
        uint32_t length = c.dataLength;
        if (r.cdb[10] == 3) {
            for (uint32_t speed : c.speeds) {
                put(0);
                put(1000);
                put(0);
                put(speed);
            }
        } else {
            uint32_t current = d.CurrentWriteSpeed();
            put(0);
            put(current);
            put(1000);
            put(current);
            length = 20;
        }
        for (int i = 0; i < 4; ++i)
            out[size_t(i)] = uint8_t(length >> (24 - 8 * i));
        return sim::Reply{out, {}};
    });
    EXPECT_EQ(List(media, 26), c.table);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CraftedPerformanceTest,
    ::testing::Values(
        // A huge list length over two descriptors: the zeroed rest of the buffer is read, never past it;
        // the first zero speed the drive cannot step to ends the probe.
        CraftedCase{"HugeLength", 0xFFFFFFF0u, {22160, 11080}, {22160, 11080, 0}},
        // A length too short for a descriptor gives no rounds and the default entry.
        CraftedCase{"ShortLength", 3, {22160}, {1386}},
        // A speed of 2^24 or more switches to probing: the probe steps down until the drive stays at
        // its slowest speed, which marks it as ignoring SET STREAMING; the rounds then find no speed.
        CraftedCase{"HugeSpeed", 20, {0x1000000}, {0}}),
    [](const ::testing::TestParamInfo<CraftedCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace enginetest
