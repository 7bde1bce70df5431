// A genisoimage image written through the engine to each DVD and BD kind of the simulated
// recorder: opened, written in pieces, closed; the drive's dump equals the image and opens in
// xorriso and isoinfo, and the engine reads the blocks back.
#include "RecorderFixture.h"

namespace enginetest {
namespace {

struct ImageCase
{
    const char* name;
    uint16_t profile;
    uint32_t capacity;
    uint32_t layer0;
    uint32_t writeType;
    uint32_t openFlags;
    std::vector<std::string> expected; // the write path's commands, writes left out
};

void PrintTo(const ImageCase& c, std::ostream* out)
{
    *out << c.name;
}

class WriteImagesTest : public RecorderTest, public ::testing::WithParamInterface<ImageCase>
{
};

TEST_P(WriteImagesTest, ImageWrittenThroughTheEngineReadsBackEqual)
{
    const ImageCase& c = GetParam();
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder(std::string("write_") + c.name);
    std::vector<uint8_t> iso = ReadFileBytes(MakeGenIso(folder));
    ASSERT_FALSE(iso.empty());
    ASSERT_EQ(iso.size() % 2048, 0u);
    uint32_t blocks = uint32_t(iso.size() / 2048);

    uint32_t media = OpenBlank(c.profile, c.capacity, c.layer0);
    ASSERT_NE(media, 0u);
    drive_->ClearHistory();
    ASSERT_EQ(Open(media, c.writeType, 1, c.openFlags), 0u);
    // Uneven pieces, as a stream writer hands them over.
    for (uint32_t at = 0; at < blocks;) {
        uint32_t n = std::min<uint32_t>(at % 3 == 0 ? 37 : 16, blocks - at);
        ASSERT_EQ(Put(media, at, n, iso.data() + size_t(at) * 2048), 0u) << at;
        at += n;
    }
    ASSERT_EQ(Close(media), 0u);
    std::vector<std::string> log = Only({"MODESELECT 5", "SENDSTRUCT", "RESERVE", "CLOSE", "FORMAT", "SYNC", "OPC",
                                         "BLANK", "CUESHEET"});
    // The time stamp carries the clock; only its presence is compared.
    EXPECT_EQ(log, c.expected);

    std::filesystem::path dump = folder / "dump.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string(), blocks));
    EXPECT_EQ(std::system(("cmp -s '" + dump.string() + "' '" + (folder / "gen.iso").string() + "'").c_str()), 0);
    std::string info = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(info.find("Volume id: ENGINE"), std::string::npos) << info;
    std::string listing = Run("xorriso -indev '" + dump.string() + "' -find / -name data.bin");
    EXPECT_NE(listing.find("/docs/data.bin"), std::string::npos) << listing;

    std::vector<uint8_t> back(16 * 2048);
    uint32_t result = 0;
    ASSERT_EQ(Engine::Read(media, 0, 16, 16, back.data(), 1, &result, 0), 0u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), iso.begin() + 16 * 2048));
    EXPECT_EQ(Engine::CloseMedia(media), 0u);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Media, WriteImagesTest,
    ::testing::Values(
        ImageCase{"DvdMinusRIncremental", 0x11, 2298496, 0, 5, 0,
                  {"MODESELECT 5 wt=0 ms=3 mode=4 dbt=8", "SENDSTRUCT F", "SYNC", "MODESELECT 5 wt=0 ms=3 mode=4 dbt=8"}},
        ImageCase{"DvdPlusR", 0x1B, 2295104, 0, 5, 0, {"SYNC"}},
        ImageCase{"DvdPlusRw", 0x1A, 2295104, 0, 7, 0, {"FORMAT 26 2295104 immed", "SYNC"}},
        ImageCase{"BdRe", 0x43, 12219392, 0, 7, 0, {"FORMAT 30 11826176 immed", "SYNC"}},
        ImageCase{"DvdRam", 0x12, 2236704, 0, 7, 0, {"SYNC"}}),
    [](const ::testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

} // namespace
} // namespace enginetest
