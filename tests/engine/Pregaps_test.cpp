// Pregaps measured from the Q sub-channel of a simulated CD: each measured pregap is taken out of
// the track before it, and the track property answers the measured value.
#include "OpticalFixture.h"

#include "engine/MediaCalls.h"

namespace enginetest {
namespace {

class PregapsTest : public OpticalReadTest
{
protected:
    // Audio tracks of `length` blocks written in one session, each after the first with `gap`
    // index-0 blocks before it: the table of contents counts each gap to the track before.
    static sim::Medium AudioDisc(uint32_t tracks, uint32_t length, uint32_t gap)
    {
        sim::Medium medium;
        medium.present = true;
        uint32_t at = 0;
        for (uint32_t i = 0; i < tracks; ++i) {
            if (i > 0)
                at += gap;
            sim::CdTrack t;
            t.start = at;
            t.length = length;
            t.mode = 0;
            t.pregap = i == 0 ? 0 : gap;
            medium.cdTracks.push_back(t);
            at += length;
        }
        medium.blockCount = at;
        return medium;
    }

    static uint32_t Pregap(uint32_t media, uint32_t track)
    {
        uint32_t value = 0;
        EXPECT_EQ(Engine::GetTrackProperty(media, track, 15, 4, &value, nullptr), 0u) << track;
        return value;
    }
};

TEST_F(PregapsTest, MeasuredPregapsLeaveTheTracksBeforeThemTheirOwnSize)
{
    StartWith(AudioDisc(3, 3000, 150));
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    ASSERT_EQ(optical->tracks.size(), 3u);
    EXPECT_EQ(Pregap(media, 2), 150u);
    EXPECT_EQ(Pregap(media, 3), 150u);
    EXPECT_EQ(Pregap(media, 1), 150u);
    EXPECT_EQ(optical->pregapsLoaded, 1u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(optical->tracks[i].extentLength[0], 3000u);
        EXPECT_EQ(optical->tracks[i].recordedLength, 3000u);
        EXPECT_EQ(optical->tracks[i].lastRecorded, optical->tracks[i].Start() + 2999);
    }
    // The sub-channel was read, and only once per refresh.
    size_t reads = drive_->Commands(0xBE).size();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(Pregap(media, 2), 150u);
    EXPECT_EQ(drive_->Commands(0xBE).size(), reads);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(PregapsTest, AFailedSubchannelReadKeepsTheEstimateAndIsNotTriedAgain)
{
    StartWith(AudioDisc(3, 3000, 150));
    uint32_t media = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    uint32_t estimate = optical->tracks[1].pregap;
    drive_->InjectFault({sim::FaultKind::CheckCondition, 0xBE, sim::Fault::kForever, {3, 0x11, 0}});
    drive_->ClearHistory();
    EXPECT_EQ(Pregap(media, 2), estimate < 2 ? 0u : estimate);
    EXPECT_EQ(device->subchannelFailure, 1u);
    // One failed read of track 2's start; track 3 is not searched on this drive.
    EXPECT_EQ(drive_->Commands(0xBE).size(), 1u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

// A drive that does not write CD: the pregaps are found by playing the disc silently and asking
// where the play is.
class PregapsByPlayTest : public PregapsTest
{
protected:
    static constexpr uint8_t kAudioPage[16] = {0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 0x01, 0xFF, 0x02, 0xFF, 0, 0, 0, 0};

    uint32_t OpenOnReader(sim::Medium medium)
    {
        sim::DriveConfig config = CdWriterConfig();
        config.product = "CD READER";
        config.modePages[0x2A][3] = 0; // writes nothing
        config.modePages[0x0E] = std::vector<uint8_t>(std::begin(kAudioPage), std::end(kAudioPage));
        drive_ = AddDrive(config, std::move(medium));
        StartEngine();
        device = DeviceFor();
        EXPECT_NE(device, nullptr);
        uint32_t media = 0;
        if (device != nullptr) {
            EXPECT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &media), 0u);
        }
        return media;
    }
};

TEST_F(PregapsByPlayTest, PlayingFindsEachPregapWithTheOutputMutedAndPutBack)
{
    sim::Medium medium = AudioDisc(3, 3000, 150);
    medium.playBlocksPerPoll = 1;
    uint32_t media = OpenOnReader(medium);
    ASSERT_NE(media, 0u);
    Optical* optical = Object(media);
    ASSERT_NE(optical, nullptr);
    EXPECT_EQ(optical->tracks[1].pregap, 0u); // the estimate: every gap counted to the track before
    drive_->ClearHistory();
    EXPECT_EQ(Pregap(media, 2), 150u);
    EXPECT_EQ(Pregap(media, 3), 150u);
    EXPECT_EQ(optical->tracks[0].extentLength[0], 3000u);
    EXPECT_EQ(optical->tracks[1].extentLength[0], 3000u);
    EXPECT_TRUE(drive_->Commands(0xBE).empty()); // no sub-channel reads on this drive
    EXPECT_FALSE(drive_->Commands(0x45).empty());
    EXPECT_EQ(drive_->Commands(0x4E).size(), 2u); // play stopped after each search
    bool muted = false;
    for (const sim::CommandRecord& s : drive_->Commands(0x55)) {
        const std::vector<uint8_t>& d = s.dataOut;
        if (d.size() >= 8 + 12 && d[8] == 0x0E && d[8 + 9] == 0 && d[8 + 11] == 0 && d[8 + 8] == 0 && d[8 + 10] == 0)
            muted = true;
    }
    EXPECT_TRUE(muted);
    std::vector<uint8_t> page = drive_->ModeSense10Answer(0x0E);
    ASSERT_GE(page.size(), 8u + 16u);
    EXPECT_TRUE(std::equal(std::begin(kAudioPage), std::end(kAudioPage), page.begin() + 8));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(PregapsByPlayTest, APlayThatNeverReachesIndexZeroEndsWithPregapZero)
{
    sim::Medium medium = AudioDisc(2, 3000, 150);
    medium.playBlocksPerPoll = 0; // the position never moves
    uint32_t media = OpenOnReader(medium);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    EXPECT_EQ(Pregap(media, 2), 0u);
    EXPECT_LT(drive_->Commands(0x42).size(), 5000u);
    EXPECT_EQ(drive_->Commands(0x4E).size(), 1u);
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

TEST_F(PregapsByPlayTest, AudioAfterDataGetsTheFullGapWithoutPlaying)
{
    sim::Medium medium = AudioDisc(2, 3000, 150);
    medium.cdTracks[0].mode = 1;
    medium.playBlocksPerPoll = 1;
    uint32_t media = OpenOnReader(medium);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    EXPECT_EQ(Pregap(media, 2), 150u);
    EXPECT_TRUE(drive_->Commands(0x45).empty());
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
}

} // namespace
} // namespace enginetest
