// The write parameters page put into a neutral mode, stored back and reset, and the capacity a
// blank or formattable disc offers per write mode, against the simulated drive.
#include "OpticalFixture.h"

namespace enginetest {
namespace {

// Page 5 as a drive reports it after a test-write, multi-session, session-at-once setup.
std::vector<uint8_t> WriteParametersPage()
{
    std::vector<uint8_t> page(52, 0);
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = 0x12; // test write, session at once
    page[3] = 0xE5; // multi-session 3, fixed packet, track mode 5
    page[4] = 0x0D;
    page[8] = 0x10;
    return page;
}

class WriteParametersTest : public OpticalReadTest
{
protected:
    Optical* Open(sim::Medium medium, uint32_t* handle)
    {
        sim::DriveConfig config = CdWriterConfig();
        config.modePages[5] = WriteParametersPage();
        drive_ = AddDrive(config, std::move(medium));
        return StartAndOpenRecognised(handle);
    }

    // The page of the last MODE SELECT (10), from its header on.
    std::vector<uint8_t> LastSelected()
    {
        auto selects = drive_->Commands(0x55);
        EXPECT_FALSE(selects.empty());
        return selects.empty() ? std::vector<uint8_t>{} : selects.back().dataOut;
    }
};

sim::Medium DataCd()
{
    sim::Medium medium;
    medium.present = true;
    medium.cdTracks = {sim::CdTrack{0, 1000, 1}};
    medium.runOut = 2;
    medium.blockCount = 1002;
    return medium;
}

struct CdCase
{
    const char* name;
    uint32_t quirks;
    uint32_t model;
    uint8_t byte2;
    uint8_t byte3;
    uint8_t blockType;
    uint8_t sessionFormat;
};

TEST_F(WriteParametersTest, CdParametersAreTrackAtOnceWithTheBlockTypeTheDriveTakes)
{
    const CdCase cases[] = {
        {"Plain", 0, 0, 0x11, 0xC4, 0x08, 0x00},
        {"Mode2Form1Quirk", 0x10000, 0, 0x11, 0xC4, 0x0A, 0x20},
        {"RawBlockModel", 0, 2100, 0x11, 0xC4, 0x00, 0x10},
        {"NoTestWriteQuirk", 0x4000, 0, 0x01, 0x04, 0x08, 0x00},
    };
    uint32_t handle = 0;
    Optical* media = Open(DataCd(), &handle);
    ASSERT_NE(media, nullptr);
    for (const CdCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->quirks = c.quirks;
        device->driveModel = c.model;
        // The drive keeps what was selected; each case starts from the reported page.
        drive_->config.modePages[5] = WriteParametersPage();
        media->writeParametersLoaded = 0;
        media->SetCdWriteParameters();
        std::vector<uint8_t> sent = LastSelected();
        // Header, no block descriptor, page length 0x32: 60 bytes.
        ASSERT_EQ(sent.size(), 60u);
        EXPECT_EQ(sent[8], 0x05);
        EXPECT_EQ(sent[10], c.byte2);
        EXPECT_EQ(sent[11], c.byte3);
        EXPECT_EQ(sent[12], c.blockType);
        EXPECT_EQ(sent[16], c.sessionFormat);
        // The cached page keeps what the drive reported; only the copy was changed.
        EXPECT_EQ(media->writeParametersPage[10], 0x12);
    }
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(WriteParametersTest, ResetStoresThePageWithTheTestWriteAskedForAndForgetsTheWrite)
{
    uint32_t handle = 0;
    Optical* media = Open(DataCd(), &handle);
    ASSERT_NE(media, nullptr);
    struct
    {
        uint32_t flags;
        uint8_t byte2;
        uint32_t testWrite;
    } cases[] = {{0x4, 0x12, 1}, {0x8, 0x02, 0}, {0x0, 0x02, 0}}; // flags 0 store the page as loaded
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_EQ(media->LoadWriteParameters(), 0u);
        EXPECT_EQ(media->writeParametersLoaded, 1u);
        media->writeState = 2;
        media->layerBreak = 1234;
        media->ResetWriteState(c.flags);
        EXPECT_EQ(media->writeState, 0u);
        EXPECT_EQ(media->layerBreak, 0u);
        EXPECT_EQ(media->testWrite, c.testWrite);
        EXPECT_EQ(media->writeParametersLoaded, 0u);
        std::vector<uint8_t> sent = LastSelected();
        ASSERT_EQ(sent.size(), 60u);
        EXPECT_EQ(sent[10], c.byte2);
        // The mode data length of a MODE SELECT is reserved: sent as zero.
        EXPECT_EQ(sent[0] | sent[1], 0);
    }
    // Nothing loaded: nothing stored.
    drive_->ClearHistory();
    media->ResetWriteState(0);
    EXPECT_TRUE(drive_->Commands(0x55).empty());
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(WriteParametersTest, OnADvdATrackAtOnceWriteTypeIsLoadedAsIncremental)
{
    uint32_t handle = 0;
    Optical* media = Open(DataCd(), &handle);
    ASSERT_NE(media, nullptr);
    drive_->config.modePages[5][2] = 0x11;
    media->mediaType = 0x80;
    media->writeParametersLoaded = 0;
    ASSERT_EQ(media->LoadWriteParameters(), 0u);
    EXPECT_EQ(media->writeParametersPage[10], 0x10);
    media->mediaType = 0x2;
    media->writeParametersLoaded = 0;
    ASSERT_EQ(media->LoadWriteParameters(), 0u);
    EXPECT_EQ(media->writeParametersPage[10], 0x11);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

struct CapacityCase
{
    const char* name;
    uint64_t mediaType;
    uint32_t mediaFlags;
    std::vector<sim::Medium::FormatCapacity> formats;
    uint32_t formatKind;
    uint32_t writeType;
    uint32_t expected;
};

TEST_F(WriteParametersTest, CapacityForAWriteModeFollowsTheFormatsAndWriteTypes)
{
    const uint32_t formattable = 0x100 | MediaFlag::Writable;
    const CapacityCase cases[] = {
        // A CD-RW's full format: as is for fixed packets, else as 32-block packets of 39 blocks.
        {"CdRwFixed", 0x4, formattable, {{320000, 0x40}}, 1, 3, 320000},
        {"CdRwOther", 0x4, formattable, {{320000, 0x40}}, 1, 5, 390000},
        {"CdRwLargestFullFormat", 0x4, formattable, {{1000, 0x44}, {320000, 0x48}}, 0, 3, 320000},
        // A DVD-RW's full format; session at once adds the lead-in of 608 blocks.
        {"DvdRwSessionAtOnce", 0x100, formattable, {{2000000, 0x54}, {2295104, 0x00}}, 1, 2, 2295104 + 608},
        {"DvdRwIncremental", 0x100, formattable, {{2000000, 0x54}, {2295104, 0x00}}, 1, 5, 2295104},
        {"DvdRwQuickOnly", 0x100, formattable, {{2000000, 0x54}}, 1, 5, 2000000},
        {"MountRainier", 0x4, formattable | 0x1000, {{295264, 0x90}}, 3, 0, 295264},
        // A blank disc asked for fixed packets of a write type it offers.
        {"BlankFixedPackets", 0x2, MediaFlag::Writable | MediaFlag::Blank, {}, 0, 3, 1002 / 39 * 32},
        {"NotWritable", 0x2, 0, {}, 0, 3, 0},
    };
    uint32_t handle = 0;
    Optical* media = Open(DataCd(), &handle);
    ASSERT_NE(media, nullptr);
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        drive_->medium.formatCapacities = c.formats;
        media->mediaType = c.mediaType;
        media->mediaFlags = c.mediaFlags;
        media->formatCount = 2;
        media->formatKinds[0] = 1;
        media->formatKinds[1] = 3;
        media->writeTypeCount = 2;
        media->writeTypes[0] = WriteType::TrackAtOnce;
        media->writeTypes[1] = WriteType::FixedPackets;
        media->layers.clear();
        media->tracks.resize(1);
        media->tracks[0].extentStart[0] = 0;
        media->tracks[0].extentLength[0] = 1002;
        EXPECT_EQ(media->GetCapacityForWriteMode(c.formatKind, c.writeType), c.expected);
    }
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

} // namespace
} // namespace enginetest
