// How CD tracks were written, as the engine works it out from a simulated disc: run-out blocks
// behind a data track, headers that go on past it, track descriptor blocks of packet writing and
// packet headers inside a track, each through the table of contents of a pressed or recorded disc.
#include "OpticalFixture.h"

#include "engine/commands/CommandSupport.h"

namespace enginetest {
namespace {

struct Layout
{
    uint32_t start;
    uint32_t length;
    uint8_t mode;
    uint32_t pregap = 0;
    uint8_t packetType = 0;
    uint32_t packetSize = 0;
    bool descriptorBlock = true;
};

// The tracks one after another in one session, ending `runOut` blocks before the lead-out.
sim::Medium Disc(const std::vector<Layout>& layout, uint32_t runOut, bool runOutBlocks)
{
    sim::Medium medium;
    medium.present = true;
    medium.runOut = runOut;
    medium.runOutBlocks = runOutBlocks;
    for (const Layout& l : layout) {
        sim::CdTrack t;
        t.start = l.start;
        t.length = l.length;
        t.mode = l.mode;
        t.pregap = l.pregap;
        t.packetType = l.packetType;
        t.packetSize = l.packetSize;
        t.descriptorBlock = l.descriptorBlock;
        medium.cdTracks.push_back(t);
    }
    medium.blockCount = layout.back().start + layout.back().length + runOut;
    return medium;
}

sim::DriveConfig Reader()
{
    sim::DriveConfig config = CdWriterConfig();
    config.product = "CD READER";
    config.modePages[0x2A][3] = 0;
    return config;
}

struct Track
{
    uint32_t writeType;
    uint32_t size;
    uint32_t packetSize = 1;
};

struct WriteTypeCase
{
    const char* name;
    sim::Medium medium;
    uint64_t mediaType;
    std::vector<Track> tracks;
};

void PrintTo(const WriteTypeCase& c, std::ostream* out)
{
    *out << c.name;
}

sim::Medium WithUnreadable(sim::Medium medium, uint32_t block)
{
    medium.unreadable.push_back(block);
    return medium;
}

std::vector<WriteTypeCase> Cases()
{
    using WT = Track;
    std::vector<WriteTypeCase> table;
    // Headers go on behind the track: written in one go; the two blocks the table of contents
    // keeps for a run-out belong to the track.
    table.push_back({"PressedDataDisc", Disc({{0, 1000, 1}}, 0, false), 0x1, {WT{2, 1000}}});
    // Run-out blocks behind the track: track at once, so the disc was recorded.
    table.push_back({"TrackAtOnceData", Disc({{0, 1000, 1}}, 2, true), 0x2, {WT{1, 1000}}});
    // An audio session: session at once, and every track takes its two blocks.
    table.push_back({"AudioSession", Disc({{0, 3000, 0}, {3150, 2000, 0, 150}}, 0, false), 0x1,
                     {WT{2, 3150}, WT{2, 2000}}});
    // Track descriptor blocks in the pregap: fixed packets of 32 (BCD 00 00 32) and 128 (00 01 28),
    // variable packets.
    table.push_back({"FixedPackets32", Disc({{150, 4000, 1, 150, 0x91, 32}}, 0, false), 0x1, {WT{3, 3998, 32}}});
    table.push_back({"FixedPackets128", Disc({{150, 4000, 1, 150, 0x91, 128}}, 0, false), 0x1, {WT{3, 3998, 128}}});
    table.push_back({"VariablePackets", Disc({{150, 4000, 1, 150, 0x90, 0}}, 0, false), 0x1, {WT{4, 3998}}});
    // No descriptor and an unreadable end: the headers inside the track give the packets away and
    // the packet size search finds them.
    table.push_back({"FixedPacketsFromHeaders32",
                     WithUnreadable(Disc({{0, 8000, 1, 0, 0x91, 32, false}}, 2, false), 8000), 0x1,
                     {WT{3, 8000, 32}}});
    table.push_back({"FixedPacketsFromHeaders128",
                     WithUnreadable(Disc({{0, 8000, 1, 0, 0x91, 128, false}}, 2, false), 8000), 0x1,
                     {WT{3, 8000, 128}}});
    // Audio first, data later in the session: the probe reads behind the data track, and the
    // session's first (audio) track takes the outcome's write type; its size grows only by the
    // final pass's two blocks, to the next track's start. The data track, written at once with
    // headers up to the lead-out, takes its two blocks.
    table.push_back({"AudioThenData", Disc({{0, 40, 0}, {42, 60, 0}, {329, 100, 1}}, 2, false), 0x1,
                     {WT{2, 42}, WT{2, 62}, WT{2, 102}}});
    // An unreadable end of a plain track: given up, counted as track at once.
    table.push_back({"UnreadableEnd", WithUnreadable(Disc({{0, 8000, 1}}, 2, false), 8000), 0x2, {WT{1, 8000}}});
    return table;
}

class CdWriteTypesTest : public OpticalReadTest
{
protected:
    Optical* Open(sim::DriveConfig config, const sim::Medium& medium, uint32_t* handle)
    {
        drive_ = AddDrive(std::move(config), medium);
        return StartAndOpenRecognised(handle);
    }
};

class CdWriteTypeTable : public CdWriteTypesTest, public ::testing::WithParamInterface<WriteTypeCase>
{
};

TEST_P(CdWriteTypeTable, TheDiscShowsHowItsTracksWereWritten)
{
    const WriteTypeCase& c = GetParam();
    uint32_t handle = 0;
    Optical* media = Open(Reader(), c.medium, &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->mediaType, c.mediaType);
    ASSERT_EQ(media->tracks.size(), c.tracks.size());
    for (size_t i = 0; i < c.tracks.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const TrackEntry& t = media->tracks[i];
        EXPECT_EQ(t.writeType, c.tracks[i].writeType);
        EXPECT_EQ(t.extentLength[0], c.tracks[i].size);
        EXPECT_EQ(t.recordedLength, c.tracks[i].size);
        EXPECT_EQ(t.packetSize, c.tracks[i].packetSize);
        EXPECT_EQ(t.Start(), c.medium.cdTracks[i].start);
    }
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

INSTANTIATE_TEST_SUITE_P(Discs, CdWriteTypeTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<WriteTypeCase>& info) { return std::string(info.param.name); });

TEST_F(CdWriteTypesTest, TheErrorRecoveryPageIsSetForRawReadsAndPutBack)
{
    sim::DriveConfig config = Reader();
    config.blockDescriptor = true;
    config.modePages[0x01] = {0x01, 0x0A, 0x04, 0x05, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t handle = 0;
    Optical* media = Open(config, Disc({{0, 1000, 1}}, 2, true), &handle);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->tracks[0].writeType, WriteType::TrackAtOnce);
    std::vector<sim::CommandRecord> selects = drive_->Commands(0x55);
    std::vector<sim::CommandRecord> sixes = drive_->Commands(0x15);
    selects.insert(selects.end(), sixes.begin(), sixes.end());
    ASSERT_GE(selects.size(), 2u);
    // Some select sets the raw block length with the transfer-block bit and one retry ...
    bool rawSet = false;
    for (const sim::CommandRecord& s : selects) {
        const std::vector<uint8_t>& d = s.dataOut;
        if (d.size() >= 8 + 8 + 4 && Cmd::detail::Be16(&d[8 + 6]) == 2352 && d[16 + 2] == 0x20 && d[16 + 3] == 1)
            rawSet = true;
    }
    EXPECT_TRUE(rawSet);
    // ... and the drive ends with the page it had.
    EXPECT_EQ(drive_->blockLength, 2048u);
    std::vector<uint8_t> page = drive_->ModeSense10Answer(0x01);
    ASSERT_GE(page.size(), 20u);
    EXPECT_EQ(page[16 + 2], 0x04);
    EXPECT_EQ(page[16 + 3], 0x05);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(CdWriteTypesTest, TrackInformationTablesUseNeitherDescriptorsNorTheInsideProbe)
{
    uint32_t handle = 0;
    sim::Medium medium = WithUnreadable(Disc({{0, 8000, 1, 0, 0x91, 32, false}}, 2, false), 8000);
    Optical* media = Open(Reader(), medium, &handle);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->tracks.size(), 1u);
    TrackEntry& t = media->tracks[0];
    t.writeType = WriteType::TrackAtOnce;
    t.packetSize = 1;
    media->mediaType = 0x1;
    drive_->ClearHistory();
    media->DetectCdWriteTypes(false);
    // The end cannot be read: given up and counted as track at once, no read inside the track.
    EXPECT_EQ(t.writeType, WriteType::TrackAtOnce);
    EXPECT_EQ(t.packetSize, 1u);
    EXPECT_EQ(media->mediaType, 0x2u);
    for (uint8_t opcode : {uint8_t(0x28), uint8_t(0xBE)})
        for (const sim::CommandRecord& r : drive_->Commands(opcode))
            EXPECT_GE(Cmd::detail::Be32(&r.cdb[2]), 7990u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

// A recorded CD in a writer, described by crafted track information: one track of `size` blocks
// from block 0 in an incomplete session.
struct RecordedCd
{
    uint8_t trackByte6; // packet bits and data mode
    uint32_t nextWritable;
    uint32_t size;
};

std::vector<uint8_t> TrackInformation(const RecordedCd& cd)
{
    std::vector<uint8_t> ti(48, 0);
    ti[1] = 46;
    ti[2] = 1;
    ti[3] = 1;
    ti[5] = 0x07; // data track
    ti[6] = cd.trackByte6;
    ti[7] = cd.nextWritable != 0 ? 0x01 : 0x00;
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            ti[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    put(12, cd.nextWritable);
    put(16, 300000);
    put(24, cd.size);
    return ti;
}

class RecordedCdTest : public CdWriteTypesTest
{
protected:
    Optical* OpenRecorded(const RecordedCd& cd, sim::Medium medium, uint32_t* handle)
    {
        medium.present = true;
        medium.blockCount = std::max<uint32_t>(medium.blockCount, 2000);
        // Incomplete disc, last session incomplete, tracks 1 to 1.
        medium.discInformation = {0, 32, 0x05, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x22, 0x17, 0, 0, 0, 0};
        std::vector<uint8_t> ti = TrackInformation(cd);
        auto drive = std::make_shared<sim::SimulatedDrive>(CdWriterConfig(), std::move(medium));
        drive->SetHandler(0x52, [ti](sim::SimulatedDrive&, const sim::CommandRecord&) { return sim::Reply{ti, {}}; });
        drive_ = Bus().AddDrive("/dev/sr0", drive);
        return StartAndOpenRecognised(handle);
    }
};

TEST_F(RecordedCdTest, AVariablePacketTrackEndsAtItsLastReadableBlock)
{
    struct Case
    {
        const char* name;
        uint32_t firstBad;
        uint32_t lastRecorded; // after the read-back
    };
    // The estimate is 8 blocks before the next writable address (992); the read-back steps back
    // over unreadable blocks but not below 24 blocks before that address.
    const Case cases[] = {{"AllReadable", 0, 992}, {"LinkBlocks", 990, 989}, {"NothingNearTheEnd", 900, 976}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        sim::Medium medium;
        for (uint32_t b = c.firstBad; c.firstBad != 0 && b < 1000; ++b)
            medium.unreadable.push_back(b);
        uint32_t handle = 0;
        Optical* media = OpenRecorded({0x21, 1000, 301000}, medium, &handle);
        ASSERT_NE(media, nullptr);
        ASSERT_EQ(media->tracks.size(), 1u);
        EXPECT_EQ(media->tracks[0].writeType, WriteType::VariablePackets);
        EXPECT_EQ(media->tracks[0].lastRecorded, 992u); // the estimate, until a client asks
        uint32_t last = 0;
        uint32_t recorded = 0;
        ASSERT_EQ(Engine::GetTrackProperty(handle, 1, 27, 4, &last, nullptr), 0u);
        ASSERT_EQ(Engine::GetTrackProperty(handle, 1, 9, 4, &recorded, nullptr), 0u);
        EXPECT_EQ(last, c.lastRecorded);
        EXPECT_EQ(recorded, c.lastRecorded + 1);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

TEST_F(RecordedCdTest, ALastRecordedAddressPastTheNextWritableOneIsNotWalkedDownFrom)
{
    // Another track's information (or a damaged answer) may leave a last recorded address far
    // past the next writable one: the read-back still looks only at the blocks in front of it.
    sim::Medium medium;
    for (uint32_t b = 990; b < 1000; ++b)
        medium.unreadable.push_back(b);
    uint32_t handle = 0;
    Optical* media = OpenRecorded({0x21, 1000, 301000}, medium, &handle);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->tracks.size(), 1u);
    media->tracks[0].lastRecorded = 20000;
    const size_t before = drive_->Commands(0x28).size() + drive_->Commands(0xBE).size();
    uint32_t last = 0;
    ASSERT_EQ(Engine::GetTrackProperty(handle, 1, 27, 4, &last, nullptr), 0u);
    EXPECT_EQ(last, 989u);
    EXPECT_LE(drive_->Commands(0x28).size() + drive_->Commands(0xBE).size() - before, 24u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(RecordedCdTest, TheFirstBlocksHeaderTellsAMode2Track)
{
    struct Case
    {
        const char* name;
        uint8_t trackMode;  // as the track information says
        uint8_t headerMode; // as the block says
        bool unreadable;
        uint32_t dataMode;
    };
    const Case cases[] = {
        {"UnknownModeHeaderMode2", 15, 2, false, 2},
        {"UnknownModeHeaderMode1", 15, 1, false, 1},
        {"Mode2HeaderMode1", 2, 1, false, 1},
        {"Mode2Unreadable", 2, 1, true, 2},
        {"UnknownModeUnreadable", 15, 2, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineGuard::Release();
        if (drive_ != nullptr)
            Bus().RemoveDrive("/dev/sr0");
        sim::Medium medium;
        sim::CdTrack track;
        track.length = 1000;
        track.mode = c.headerMode;
        medium.cdTracks = {track};
        if (c.unreadable)
            medium.unreadable = {0};
        uint32_t handle = 0;
        Optical* media = OpenRecorded({c.trackMode, 0, 1000}, medium, &handle);
        ASSERT_NE(media, nullptr);
        ASSERT_EQ(media->tracks.size(), 1u);
        EXPECT_EQ(media->tracks[0].dataMode, c.dataMode);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

} // namespace
} // namespace enginetest
