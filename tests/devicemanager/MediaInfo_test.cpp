/*
 * Checks how MediaInfo turns the numbered properties of a scripted medium into a record of type,
 * state, tracks, speeds and free space. Each test sets properties on the FakeMedium, calls
 * Refresh, which opens the medium and reads them, and then compares the public fields. Properties
 * must be set before Refresh, because the fields keep what the last one read. The later tests also
 * use the handle calls directly and limit how much of an oversized list is taken over.
 */
#include <gtest/gtest.h>

#include "PausePlan.h"
#include "devicemanager/MediaInfo.h"
#include "support/FakeEngine.h"

using namespace DeviceManager;

namespace {

struct MediaInfoTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;
    // Members are initialised in declaration order: the engine has to exist before the device is
    // added, and the medium reference needs the device index. The first device answers to handle
    // 0x100.
    size_t device = engine.AddDevice(u"/dev/sr0");
    Testing::FakeMedium& medium = engine.Medium(device);
    MediaInfo info{0x100};
};

TEST_F(MediaInfoTest, BlankCdRecordReadsEveryPropertyThroughOneHandle)
{
    medium.SetList(0x10003, {10, 20});
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.mediaType, MediaType::CdR);
    EXPECT_TRUE(info.blank);
    EXPECT_TRUE(info.writable);
    EXPECT_FALSE(info.IsOverwrite());
    EXPECT_EQ(info.sessionCount, 1u);
    ASSERT_EQ(info.tracks.size(), 1u);
    const TrackRecord& track = info.tracks[0];
    EXPECT_EQ(track.trackNumber, 1u);
    EXPECT_EQ(track.blockSize, 2048u);
    // The test sets neither type nor track, so the CD-R type, the 359849 blocks and the flags are
    // the fake medium's defaults.
    EXPECT_EQ(track.size, 359849u);
    EXPECT_EQ(track.flags, 0x18u);
    EXPECT_FALSE(info.lastTrackClosed);
    // CD-R speeds are counted in 1x units of 171, the others of 1385.
    ASSERT_EQ(info.writeSpeeds.size(), 3u);
    // A speed entry packs its unit into the upper 32 bits and the engine's value into the lower
    // 32; the 0x10003 list does the same with 100 as its unit.
    EXPECT_EQ(info.writeSpeeds[0], (uint64_t(171) << 32) | 4);
    ASSERT_EQ(info.speeds10003.size(), 2u);
    EXPECT_EQ(info.speeds10003[1], (uint64_t(100) << 32) | 20);
    EXPECT_EQ(engine.CountCalls("OpenMedia"), 1u);
    EXPECT_EQ(engine.CountCalls("CloseMedia"), 1u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
}

TEST_F(MediaInfoTest, TapeGetsOneFixedTrackWhateverTheEngineSays)
{
    medium.SetType(MediaType::Tape);
    // The medium claims 7 tracks and 12345 free bytes, and both are ignored; of the scripted
    // values just the 3 shows up in the track. The fixed figures agree with each other: 0x2300000
    // blocks of 2048 bytes are 0x1180000000 bytes.
    medium.SetU32(4, 7);
    medium.SetU64(19, 12345);
    medium.SetTrack(1, 4, {3});
    ASSERT_TRUE(info.Refresh(false));
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(info.tracks[0].size, 0x2300000u);
    EXPECT_EQ(info.tracks[0].blockSize, 2048u);
    EXPECT_EQ(info.tracks[0].trackMode, 32768u);
    EXPECT_EQ(info.tracks[0].mediaValueC, 3u);
    EXPECT_EQ(info.freeSize, 0x1180000000ull);
    EXPECT_EQ(info.trackCount, 1u);
}

TEST_F(MediaInfoTest, HiddenLastTrackIsCounted)
{
    medium.SetU32(4, 2);
    // Property 4 reports 2 tracks, and with this state word the record holds 3, the extra one
    // numbered after the last.
    medium.SetU32(12, 0x2 | 0x4);
    ASSERT_TRUE(info.Refresh(true));
    EXPECT_EQ(info.trackCount, 3u);
    ASSERT_EQ(info.tracks.size(), 3u);
    EXPECT_EQ(info.tracks[2].trackNumber, 3u);
    // Unread properties keep their start values.
    EXPECT_EQ(info.tracks[2].blockSize, 1u);
    EXPECT_EQ(info.tracks[2].start, 0u);
}

TEST_F(MediaInfoTest, ThreeExtentsSumIntoTheTrackSize)
{
    // Property 7 lists the extent starts and property 8 their lengths, paired by index. The track
    // starts at the first extent, and its size is 50 + 60 + 70 = 180, without the gaps between
    // extents.
    medium.SetTrack(1, 7, {100, 500, 900});
    medium.SetTrack(1, 8, {50, 60, 70});
    ASSERT_TRUE(info.Refresh(false));
    const TrackRecord& track = info.tracks.at(0);
    EXPECT_EQ(track.start, 100u);
    EXPECT_EQ(track.size, 180u);
    EXPECT_EQ(track.fragmentStarts, (std::vector<uint32_t>{100, 500, 900}));
    EXPECT_EQ(track.fragmentLengths, (std::vector<uint32_t>{50, 60, 70}));
}

TEST_F(MediaInfoTest, CdRwFreeSpaceComesFromTheFullFormatCapacity)
{
    medium.SetType(MediaType::CdRw);
    // With no free size in property 19 the record asks the drive for its format capacities
    // instead, and subtracts the 4096 bytes of property 18 from the result.
    medium.SetU64(19, 0);
    medium.SetU64(18, 4096);
    // READ FORMAT CAPACITIES: current descriptor (not type 1), then one descriptor of type 0x10.
    std::vector<uint8_t> reply(20, 0);
    // Sixteen bytes follow the 4-byte header, which is two 8-byte descriptors. The format type
    // sits in the upper six bits of a descriptor's fifth byte, so type 0x10 is stored as 0x40.
    reply[3] = 16;
    reply[8] = 2;
    reply[12] = 0x00;
    reply[13] = 0x04;
    reply[14] = 0x80;
    reply[15] = 0x00; // 294,912 blocks
    reply[16] = 0x40;
    engine.SetCdbAnswer({0, 0, 0, 0, reply});
    ASSERT_TRUE(info.Refresh(false));
    // The 294,912 blocks make 9,216 packets of 32, and each packet takes 39 blocks on the disc
    // with its 7 link blocks: 9,216 * 39 = 359,424.
    EXPECT_EQ(info.freeSize, 359424ull * 2048 - 4096);

    // A check condition leaves the free space at 0 and the refresh still succeeds.
    engine.SetCdbAnswer({0x60002, 5, 0x24, 0, {}});
    info.Attach(0x100);
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.freeSize, 0u);
}

TEST_F(MediaInfoTest, StateBitsAndLayers)
{
    medium.SetType(MediaType::DvdRDl);
    // 0x20 shows up as IsOverwrite, 0x80 as stateBit7 and 0x1 as a false notBit0. The 2048 in
    // property 18 makes the medium count as not blank.
    medium.SetU32(12, 0x20 | 0x80 | 0x1);
    medium.SetU64(18, 2048);
    medium.SetU32(5, 2);
    medium.SetList(9, {0, 0x1FEF60});
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_TRUE(info.IsOverwrite());
    EXPECT_TRUE(info.stateBit7);
    EXPECT_FALSE(info.notBit0);
    EXPECT_FALSE(info.writable);
    EXPECT_FALSE(info.blank);
    EXPECT_EQ(info.GetLayerCount(), 2u);
    // Layers are numbered from 1, so 2 picks the second list entry, and a number past the list
    // answers 0xFFFFFFFF.
    EXPECT_EQ(info.GetLayerStart(2), 0x1FEF60u);
    EXPECT_EQ(info.GetLayerStart(3), 0xFFFFFFFFu);
    const size_t opens = engine.CountCalls("OpenMedia");
    EXPECT_EQ(info.GetEntryValue(0), 0xFFFFFFFFu);
    EXPECT_EQ(engine.CountCalls("OpenMedia"), opens);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
}

TEST_F(MediaInfoTest, EntryCountIsReadOnlyOutsideTheCdFamily)
{
    // The type stays CD-R here, so the 2 is ignored, where the dual-layer DVD above takes its
    // layer count from the same property.
    medium.SetU32(5, 2);
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.entryCount, 0u);
}

TEST_F(MediaInfoTest, TestWriteSupportByMediaType)
{
    const std::vector<std::pair<uint64_t, bool>> cases = {
        {MediaType::CdR, true},       {MediaType::CdRw, true},      {MediaType::DvdR, true},
        {MediaType::DvdRDl, true},    {MediaType::DvdPlusR, false}, {MediaType::BdRe, false},
        {0x100000000ull, true},       {0x2 | 0x4, false},
    };
    for (const auto& [type, expected] : cases) {
        // Just the type changes between rounds, so the verdict follows from it alone and no
        // refresh is needed.
        info.mediaType = type;
        EXPECT_EQ(info.SupportsTestWrite(), expected) << std::hex << type;
    }
}

TEST_F(MediaInfoTest, WriteSpeedListKeepsOnlyItsOwnValues)
{
    medium.SetType(MediaType::DvdR);
    // Of the three values just the 3 is kept: neither the 0 nor the 9 behind it becomes a speed.
    medium.SetList(26, {3, 0, 9});
    medium.SetList(0x10003, {1, 2, 3, 4});
    ASSERT_TRUE(info.Refresh(false));
    ASSERT_EQ(info.writeSpeeds.size(), 1u);
    EXPECT_EQ(info.writeSpeeds[0], (uint64_t(1385) << 32) | 3);
    EXPECT_EQ(info.speeds10003.size(), 4u);
    // A failed speed read leaves the previous list alone.
    engine.FailCall("GetMediaProperty:26", 0x20008);
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.writeSpeeds.size(), 1u);
}

TEST_F(MediaInfoTest, RefreshWithoutAMediumFailsAndOpenResults)
{
    engine.SetHasMedium(device, false);
    EXPECT_FALSE(info.Refresh(false));
    engine.SetHasMedium(device, true);

    uint32_t handle = kNoMediaHandle;
    uint32_t mode = 0;
    info.RememberOpenSetting(1, 23);
    EXPECT_EQ(info.OpenMediaHandle(3, &handle, &mode), OpenResult::Opened);
    // The upper bit does not count as another mode: 3 is already open and the handle stays. Mode 2
    // differs, so the next call closes and opens again, which makes two openings and two transfers
    // of the setting.
    EXPECT_EQ(info.OpenMediaHandle(0x80000003, &handle, &mode), OpenResult::AlreadyOpen);
    EXPECT_EQ(info.OpenMediaHandle(2, &handle, &mode), OpenResult::Reopened);
    EXPECT_EQ(mode, 2u);
    // A given open setting goes to the medium at every opening.
    EXPECT_EQ(engine.CountCalls("SetMediaProperty("), 2u);
    info.CloseMediaHandle(&handle, &mode);
    EXPECT_EQ(handle, kNoMediaHandle);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(engine.OpenMediaCount(), 0u);
    EXPECT_EQ(info.OpenMediaHandle(3, nullptr, &mode), OpenResult::Failed);
}

TEST_F(MediaInfoTest, ExtentListsAreBoundedBeforeTheyAreRead)
{
    // The engine claims far more extents than it holds: the record reads at most what it bounds.
    std::vector<uint32_t> many(10000, 7);
    medium.SetTrack(1, 7, many);
    medium.SetTrack(1, 8, many);
    ASSERT_TRUE(info.Refresh(false));
    EXPECT_EQ(info.tracks.at(0).fragmentStarts.size(), 4096u);
    // The size is summed from the 4096 extents kept, 28672 blocks, and not from the 10000 offered.
    EXPECT_EQ(info.tracks.at(0).size, 4096u * 7);
}

} // namespace
