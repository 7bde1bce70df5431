// Pregaps measured from the Q sub-channel of a simulated CD: each measured pregap is taken out of
// the track before it, and the track property answers the measured value.
#include "OpticalFixture.h"

#include "engine/MediaCalls.h"

namespace enginetest {
namespace {

class PregapsTest : public OpticalReadTest
{
protected:
    // Audio tracks of `length` blocks, each after the first with `gap` index-0 blocks and the
    // 2 run-out blocks of a track written at once before them.
    static sim::Medium AudioDisc(uint32_t tracks, uint32_t length, uint32_t gap)
    {
        sim::Medium medium;
        medium.present = true;
        medium.runOut = 2;
        uint32_t at = 0;
        for (uint32_t i = 0; i < tracks; ++i) {
            if (i > 0)
                at += 2 + gap;
            sim::CdTrack t;
            t.start = at;
            t.length = length;
            t.mode = 0;
            t.pregap = i == 0 ? 0 : gap;
            medium.cdTracks.push_back(t);
            at += length;
        }
        medium.blockCount = at + 2;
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

} // namespace
} // namespace enginetest
