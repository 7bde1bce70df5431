// Catalogue number and ISRCs of a CD read from the simulated drive: by READ SUB-CHANNEL where the
// drive answers it, else from the Q frames of raw reads.
#include "OpticalFixture.h"
#include "engine/commands/CommandSupport.h"

#include <string>

namespace enginetest {
namespace {

// Two audio tracks of 40 and 60 blocks, then a data track that carries nothing to read.
sim::Medium CodedCd(const std::string& mcn, const std::string& isrc1, const std::string& isrc2)
{
    sim::Medium medium;
    medium.present = true;
    medium.runOut = 2;
    medium.mcn = mcn;
    sim::CdTrack a{0, 40, 0};
    a.isrc = isrc1;
    sim::CdTrack b{42, 60, 0};
    b.isrc = isrc2;
    sim::CdTrack data{329, 100, 1}; // after the 225-block gap of a data track following audio
    medium.cdTracks = {a, b, data};
    medium.blockCount = 431;
    return medium;
}

struct CodeCase
{
    const char* name;
    sim::Medium medium;
    uint32_t mediaFlags; // or-ed in before the read
    std::string mcn;
    std::string isrc1;
    std::string isrc2;
    bool rawReads;         // raw Q frames were needed
    bool askedForCatalogue; // READ SUB-CHANNEL format 2 was sent
};

std::string Text(const char* bytes, size_t n)
{
    return std::string(bytes, strnlen(bytes, n));
}

class McnIsrcTest : public OpticalReadTest
{
};

TEST_F(McnIsrcTest, CodesComeFromTheSubchannelCommandOrTheRawQFrames)
{
    const std::string mcn = "0724384260927";
    const std::string i1 = "USSM19900001";
    const std::string i2 = "GBAYE7100012";
    std::vector<CodeCase> cases;
    cases.push_back({"DriveAnswers", CodedCd(mcn, i1, i2), 0, mcn, i1, i2, false, true});
    sim::Medium rawOnly = CodedCd(mcn, i1, i2);
    rawOnly.subchannelCodes = false;
    cases.push_back({"RawQOnly", rawOnly, 0, mcn, i1, i2, true, true});
    // An answer for the wrong track: every ISRC comes from the raw frames instead.
    sim::Medium wrongTrack = CodedCd(mcn, i1, i2);
    wrongTrack.isrcTrackOverride = 2;
    cases.push_back({"WrongTrackNumber", wrongTrack, 0, mcn, i1, i2, true, true});
    // An appendable disc is not asked for its catalogue number.
    cases.push_back({"Appendable", CodedCd(mcn, i1, i2), 0x8, mcn, i1, i2, true, false});
    // Code 43 is let through by the raw decoder as the character after 'Z'.
    sim::Medium code43 = CodedCd("", "[SSM19900001", "");
    code43.subchannelCodes = false;
    cases.push_back({"Code43", code43, 0, "", "[SSM19900001", "", true, true});
    cases.push_back({"NothingCarried", CodedCd("", "", ""), 0, "", "", "", true, true});

    uint8_t target = 0;
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node = "/dev/sr" + std::to_string(target);
        drive_ = AddDrive(CdWriterConfig(), c.medium, node, target++);
        EngineGuard::Release();
        StartEngine();
        device = DeviceFor(node);
        ASSERT_NE(device, nullptr);
        uint32_t handle = 0;
        ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
        Optical* media = Object(handle);
        ASSERT_NE(media, nullptr);
        ASSERT_EQ(media->tracks.size(), 3u);
        media->mediaFlags |= c.mediaFlags;
        drive_->ClearHistory();
        ASSERT_EQ(media->ReadMcnAndIsrc(), 0u);
        EXPECT_EQ(media->mcnIsrcLoaded, 1u);
        EXPECT_EQ(Text(media->mcn, 13), c.mcn);
        EXPECT_EQ(Text(media->tracks[0].isrc, 12), c.isrc1);
        EXPECT_EQ(Text(media->tracks[1].isrc, 12), c.isrc2);
        EXPECT_EQ(Text(media->tracks[2].isrc, 12), "");
        EXPECT_EQ(!drive_->Commands(0xBE).empty(), c.rawReads);
        bool catalogue = false;
        for (const auto& r : drive_->Commands(0x42))
            catalogue |= r.cdb[3] == 2;
        EXPECT_EQ(catalogue, c.askedForCatalogue);
        // Raw reads never reach the data track.
        for (const auto& r : drive_->Commands(0xBE))
            EXPECT_LT(Cmd::detail::Be32(&r.cdb[2]), 329u);
        EXPECT_EQ(Engine::CloseMedia(handle), 0u);
    }
}

TEST_F(McnIsrcTest, ATrackWithoutCodesIsScannedOverItsBlocksInReadsOfThirteen)
{
    sim::Medium medium = CodedCd("", "", "");
    medium.subchannelCodes = false;
    StartWith(medium);
    uint32_t handle = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
    Optical* media = Object(handle);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->tracks.size(), 3u);
    // Only the first track: the second is marked still open for writing, so it is not read.
    media->tracks[1].flags |= TrackFlag::NextWritableValid;
    media->tracks[0].extentLength[0] = 40;
    drive_->ClearHistory();
    ASSERT_EQ(media->ReadMcnAndIsrc(), 0u);
    std::vector<uint32_t> counts;
    for (const auto& r : drive_->Commands(0xBE))
        counts.push_back(Cmd::detail::Be16(&r.cdb[7]));
    EXPECT_EQ(counts, (std::vector<uint32_t>{13, 13, 13, 1}));
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

TEST_F(McnIsrcTest, WithoutATrackTableTheReadIsRefused)
{
    sim::Medium medium;
    medium.present = true;
    medium.blockCount = 10;
    StartWith(medium);
    uint32_t handle = 0;
    ASSERT_EQ(Engine::OpenMedia(device->handle, 3, nullptr, &handle), 0u);
    Optical* media = Object(handle);
    ASSERT_NE(media, nullptr);
    media->tracks.clear();
    EXPECT_EQ(media->ReadMcnAndIsrc(), QorStatus::InvalidSequence);
    EXPECT_EQ(media->mcnIsrcLoaded, 1u);
    EXPECT_EQ(Engine::CloseMedia(handle), 0u);
}

} // namespace
} // namespace enginetest
