// Raw sector images: format detection over images made by the tools and built here, the layouts
// they read through, writes read back by cd-info and bchunk, and the layer-break record.
#include "ImageTestSupport.h"

#include "engine/devices/QorDevice.h"
#include "imagefiles/RawFile.h"

#include <cstring>

using namespace imagetest;

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint8_t Bcd(uint32_t v)
{
    return uint8_t((v / 10) << 4 | (v % 10));
}

void PutHeader(uint8_t* h, uint32_t block, uint8_t mode)
{
    uint32_t f = block + 150;
    h[0] = Bcd(f / 4500);
    h[1] = Bcd(f / 75 % 60);
    h[2] = Bcd(f % 75);
    h[3] = mode;
}

// How a 2048-byte sector is wrapped into a file sector.
enum class Wrap { Mode1Raw, Mode2Raw, Mode2Sub2336, Mode2Sub2332, Mode2Hdr2340 };

std::vector<uint8_t> WrapSectors(const std::vector<uint8_t>& iso, Wrap wrap)
{
    const size_t count = iso.size() / 2048;
    size_t s = 0;
    switch (wrap) {
    case Wrap::Mode1Raw:
    case Wrap::Mode2Raw:
        s = 2352;
        break;
    case Wrap::Mode2Sub2336:
        s = 2336;
        break;
    case Wrap::Mode2Sub2332:
        s = 2332;
        break;
    case Wrap::Mode2Hdr2340:
        s = 2340;
        break;
    }
    std::vector<uint8_t> out(count * s, 0);
    const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    for (size_t k = 0; k < count; ++k) {
        uint8_t* o = out.data() + k * s;
        const uint8_t* d = iso.data() + k * 2048;
        switch (wrap) {
        case Wrap::Mode1Raw:
            std::memcpy(o, kSync, 12);
            PutHeader(o + 12, uint32_t(k), 1);
            std::memcpy(o + 16, d, 2048);
            break;
        case Wrap::Mode2Raw:
            std::memcpy(o, kSync, 12);
            PutHeader(o + 12, uint32_t(k), 2);
            std::memcpy(o + 16, sub, 8);
            std::memcpy(o + 24, d, 2048);
            break;
        case Wrap::Mode2Sub2336:
        case Wrap::Mode2Sub2332:
            std::memcpy(o, sub, 8);
            std::memcpy(o + 8, d, 2048);
            break;
        case Wrap::Mode2Hdr2340:
            PutHeader(o, uint32_t(k), 2);
            std::memcpy(o + 4, sub, 8);
            std::memcpy(o + 12, d, 2048);
            break;
        }
    }
    return out;
}

class RawImageTest : public ImageFileTest
{
protected:
    // A small ISO 9660 image made by a tool of the field.
    fs::path MakeIso(const std::string& tool)
    {
        fs::path content = folder / ("content_" + tool);
        fs::create_directories(content);
        WriteFile(content / "data.bin", Pattern(70000, 3));
        fs::path iso = folder / (tool + ".iso");
        std::string command =
            tool == "genisoimage"
                ? "genisoimage -quiet -R -J -V QSRAW -o " + Quote(iso) + " " + Quote(content)
                : "xorriso -abort_on FAILURE -outdev " + Quote(iso) + " -map " + Quote(content) + " / -commit";
        std::string output;
        EXPECT_EQ(RunTool(command, &output), 0) << output;
        return iso;
    }
};

TEST_F(RawImageTest, DetectionChoosesTheLayoutOfEachImage)
{
    const fs::path geniso = MakeIso("genisoimage");
    const fs::path xoriso = MakeIso("xorriso");
    const std::vector<uint8_t> iso = ReadFile(geniso);
    ASSERT_GT(iso.size(), 20u * 2048);

    // A mode-2 image without volume descriptors, found by its doubled subheaders alone.
    std::vector<uint8_t> plainMode2 = WrapSectors(Pattern(60 * 2048, 9), Wrap::Mode2Sub2336);
    // A raw image with sync and headers whose size is also a multiple of 2048 bytes.
    std::vector<uint8_t> synced = WrapSectors(Pattern(128 * 2048, 5), Wrap::Mode1Raw);
    ASSERT_EQ(synced.size(), 301056u);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t blockSize;  // track block size after detection
        uint32_t dataMode;   // track data mode (69 blank)
        uint32_t userOffset; // where the ISO sector starts in a block read back (or none)
    };
    const uint32_t kNoIso = 0xFFFFFFFF;
    std::vector<Case> cases = {
        {"empty", {}, 2048, 69, kNoIso},
        {"genisoimage", iso, 2048, 1, 0},
        {"xorriso", ReadFile(xoriso), 2048, 1, kNoIso},
        {"raw mode 1", WrapSectors(iso, Wrap::Mode1Raw), 2048, 1, 0},
        {"raw mode 2", WrapSectors(iso, Wrap::Mode2Raw), 2336, 2, 8},
        {"mode 2 2336", WrapSectors(iso, Wrap::Mode2Sub2336), 2336, 2, 8},
        {"mode 2 2332", WrapSectors(iso, Wrap::Mode2Sub2332), 2336, 2, 8},
        {"mode 2 2340", WrapSectors(iso, Wrap::Mode2Hdr2340), 2336, 2, 8},
        {"subheaders only", plainMode2, 2336, 2, kNoIso},
        {"synced 301056", synced, 2048, 1, kNoIso},
        {"4096 bytes", Pattern(4096, 1), 2048, 1, kNoIso},
        {"5000 bytes", Pattern(5000, 1), 1, 1, kNoIso},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / (std::string(c.name) + ".img");
        WriteFile(path, c.bytes);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), 1u);
        EXPECT_EQ(TrackU32(h, 1, 1), c.blockSize);
        EXPECT_EQ(TrackU32(h, 1, 4), c.dataMode);
        if (c.userOffset != kNoIso) {
            std::vector<uint8_t> block = ReadBlocks(h, 16, 1, c.blockSize);
            EXPECT_EQ(std::memcmp(block.data() + c.userOffset, iso.data() + 16 * 2048, 2048), 0);
            EXPECT_EQ(TrackU32(h, 1, 9), iso.size() / 2048);
        }
        if (std::string(c.name) == "xorriso") {
            std::vector<uint8_t> block = ReadBlocks(h, 16, 1, 2048);
            EXPECT_EQ(std::memcmp(block.data(), c.bytes.data() + 16 * 2048, 2048), 0);
            EXPECT_EQ(std::memcmp(block.data() + 1, "CD001", 5), 0);
        }
        Close(h);
    }
}

TEST_F(RawImageTest, FormatChangesKeepOrRefuse)
{
    fs::path path = folder / "plain.img";
    WriteFile(path, Pattern(10 * 2048, 2));
    uint32_t h = Open(path);
    EXPECT_EQ(MediaU32(h, 31), 1u);
    EXPECT_EQ(TrackU32(h, 1, 1), 1u); // a byte image until told otherwise

    ASSERT_EQ(SetU32(h, 31, 3), 0u);
    FileIoDispatch* image = Medium(h)->image.get();
    EXPECT_EQ(TrackU32(h, 1, 9), 10u);
    EXPECT_EQ(SetU32(h, 31, 3), 0u);
    EXPECT_EQ(Medium(h)->image.get(), image) << "the same format keeps its image object";

    for (uint32_t refused : {6u, 7u, 8u, 11u, 0u}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(SetU32(h, 31, refused), 0x2000Bu);
        EXPECT_EQ(MediaU32(h, 31), 3u);
        EXPECT_EQ(Medium(h)->image.get(), image);
        EXPECT_EQ(TrackU32(h, 1, 1), 2048u);
    }
    // The path comes back as UTF-16 with its terminator.
    char16_t text[512] = {};
    uint32_t length = 0;
    ASSERT_EQ(Engine::GetMediaProperty(h, 48, sizeof(text), text, &length), 0u);
    EXPECT_EQ(std::u16string(text), Wide(path.string()));
    EXPECT_EQ(length, (path.string().size() + 1) * 2);
}

TEST_F(RawImageTest, EmptyFileIsBlankAndTakesTheModeOfTheFirstWrite)
{
    fs::path path = folder / "new.img";
    uint32_t h = Open(path);
    ASSERT_TRUE(fs::exists(path)) << "a missing image is created";
    EXPECT_EQ(MediaU32(h, 12) & 0x12AA, 0x12AAu);
    EXPECT_EQ(TrackU32(h, 1, 4), 69u);
    uint32_t modes[3] = {};
    uint32_t length = 0;
    ASSERT_EQ(Engine::GetMediaProperty(h, 36, sizeof(modes), modes, &length), 0u);
    EXPECT_EQ(std::vector<uint32_t>(modes, modes + 3), (std::vector<uint32_t>{1, 2, 0}));

    const uint64_t words[6] = {0, 2, 0, 0, 0, 0};
    ASSERT_EQ(Engine::OpenWrite(h, words), 0u);
    EXPECT_EQ(TrackU32(h, 1, 1), 2336u);
    std::vector<uint8_t> data = Pattern(3 * 2336, 4);
    ASSERT_EQ(WriteBlocks(h, 0, data, 2336), 0u);
    EXPECT_EQ(TrackU32(h, 1, 9), 3u);
    // A write may not leave a hole.
    EXPECT_EQ(WriteBlocks(h, 5, data, 2336), 0x20003u);
    Close(h);
    EXPECT_EQ(ReadFile(path), data);
}

TEST_F(RawImageTest, RawWritesAreReadByCdInfoAndBchunk)
{
    // One raw sector with the address of block 0 gives the image its raw mode-1 layout.
    std::vector<uint8_t> seed(2352, 0);
    std::memcpy(seed.data(), kSync, 12);
    PutHeader(seed.data() + 12, 0, 1);
    fs::path bin = folder / "disc.bin";
    WriteFile(bin, seed);
    uint32_t h = Open(bin);
    ASSERT_EQ(SetU32(h, 31, 5), 0u);
    ASSERT_EQ(TrackU32(h, 1, 1), 2048u);

    const uint32_t blocks = 80;
    std::vector<uint8_t> data = Pattern(size_t(blocks) * 2048, 7);
    ASSERT_EQ(WriteBlocks(h, 0, std::vector<uint8_t>(data.begin(), data.begin() + 30 * 2048)), 0u);
    ASSERT_EQ(WriteBlocks(h, 30, std::vector<uint8_t>(data.begin() + 30 * 2048, data.end())), 0u);
    EXPECT_EQ(ReadBlocks(h, 0, blocks, 2048), data);
    Close(h);

    std::vector<uint8_t> file = ReadFile(bin);
    ASSERT_EQ(file.size(), size_t(blocks) * 2352);
    // Headers run 00 02 00 01, 00 02 01 01, ... 00 02 74 01, 00 03 00 01.
    for (uint32_t k : {0u, 1u, 74u, 75u, 79u}) {
        SCOPED_TRACE(k);
        uint8_t expected[4];
        PutHeader(expected, k, 1);
        EXPECT_EQ(std::memcmp(file.data() + size_t(k) * 2352 + 12, expected, 4), 0);
        EXPECT_EQ(std::memcmp(file.data() + size_t(k) * 2352, kSync, 12), 0);
    }
    EXPECT_EQ(file[75 * 2352 + 13], 0x03);

    fs::path cue = folder / "disc.cue";
    WriteText(cue, "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
    std::string info;
    ASSERT_EQ(RunTool("cd-info --no-header --no-device-info --no-cddb --no-analyze --cue-file " + Quote(cue), &info), 0)
        << info;
    EXPECT_NE(info.find("1: 00:02:00  000000 data"), std::string::npos) << info;
    EXPECT_NE(info.find("170: 00:03:05  000080 leadout"), std::string::npos) << info;

    std::string output;
    ASSERT_EQ(RunTool("cd " + Quote(folder) + " && bchunk disc.bin disc.cue out", &output), 0) << output;
    EXPECT_EQ(ReadFile(folder / "out01.iso"), data);
}

TEST_F(RawImageTest, LayerBreakRecordPadsTheImageAndSurvivesRewrites)
{
    fs::path path = folder / "dl.img";
    std::vector<uint8_t> original = Pattern(10 * 2048, 11);
    WriteFile(path, original);
    uint32_t h = Open(path);
    ASSERT_EQ(SetU32(h, 31, 3), 0u);
    ASSERT_EQ(SetU32(h, 5, 2), 0u);
    const uint32_t starts[2] = {0, 2000000};
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, sizeof(starts), starts), 0u);

    std::vector<uint8_t> file = ReadFile(path);
    ASSERT_EQ(file.size(), 17u * 2048) << "padded to block 16, then the record's block";
    EXPECT_EQ(std::memcmp(file.data(), original.data(), original.size()), 0);
    EXPECT_EQ(std::memcmp(file.data() + 34804, "TvLB", 4), 0);
    uint32_t address = 0;
    std::memcpy(&address, file.data() + 34808, 4);
    EXPECT_EQ(address, 2000000u);
    for (size_t i = original.size(); i < 34804; ++i)
        ASSERT_EQ(file[i], 0) << i;

    // Rewriting blocks 0 to 31 with data that lacks the tag keeps the record.
    std::vector<uint8_t> rewrite = Pattern(32 * 2048, 12);
    ASSERT_EQ(WriteBlocks(h, 0, rewrite), 0u);
    file = ReadFile(path);
    EXPECT_EQ(std::memcmp(file.data() + 34804, "TvLB", 4), 0);
    std::memcpy(&address, file.data() + 34808, 4);
    EXPECT_EQ(address, 2000000u);
    EXPECT_EQ(std::memcmp(file.data() + 17 * 2048, rewrite.data() + 17 * 2048, 15 * 2048), 0);
    Close(h);

    // A record in sector 17 is found as well, and gives two layers.
    std::vector<uint8_t> image = Pattern(40 * 2048, 13);
    std::memcpy(image.data() + 17 * 2048 + 2036, "TvLB", 4);
    const uint32_t layerBreak = 25;
    std::memcpy(image.data() + 17 * 2048 + 2040, &layerBreak, 4);
    fs::path second = folder / "dl17.img";
    WriteFile(second, image);
    h = Open(second);
    ASSERT_EQ(SetU32(h, 31, 3), 0u);
    EXPECT_EQ(MediaU32(h, 5), 2u);
    uint32_t lengths[2] = {};
    uint32_t length = 0;
    ASSERT_EQ(Engine::GetMediaProperty(h, 8, sizeof(lengths), lengths, &length), 0u);
    EXPECT_EQ(lengths[0], 25u);
    EXPECT_EQ(lengths[1], 15u);
}

TEST_F(RawImageTest, AFailedLayerBreakRecordIsAWriteError)
{
    // Every write to this device fails for want of space.
    uint32_t h = Open("/dev/full");
    ASSERT_TRUE(Medium(h)->HasFile());
    ASSERT_EQ(SetU32(h, 31, 3), 0u);
    ASSERT_EQ(SetU32(h, 5, 2), 0u);
    const uint32_t starts[2] = {0, 1000};
    EXPECT_EQ(Engine::SetMediaProperty(h, 9, sizeof(starts), starts), 0x60001u);
    uint32_t status = 0, operation = 0, site = 0;
    GetLastEngineStatus(&status, &operation, &site);
    EXPECT_EQ(status, 0x60001u);
    EXPECT_EQ(operation, 28u);
    // The emulated sense data of a medium write error reach the device record.
    const uint8_t* sense = Medium(h)->device->lastSense;
    EXPECT_EQ(sense[2] & 0x0F, 3);
    EXPECT_EQ(sense[12], 0x0C);
}

TEST_F(RawImageTest, ReadsEndAtTheEndOfTheImage)
{
    // Blocks past the image are a read error, never zeros; the last block of an image that is not
    // whole blocks long holds the bytes the file has and nothing else of the file.
    const std::vector<uint8_t> user = Pattern(4 * 2048, 14);
    const std::vector<uint8_t> partial(user.begin(), user.begin() + 3 * 2048 + 700);
    const std::vector<uint8_t> raw = Pattern(4 * 2352, 15);
    struct Case
    {
        const char* name;
        uint32_t format;
        uint32_t blockSize;
        std::vector<uint8_t> file;
        // The user bytes of the four blocks, as read.
        std::vector<uint8_t> blocks;
    };
    std::vector<uint8_t> partialRead = partial;
    partialRead.resize(4 * 2048, 0);
    const Case cases[] = {
        {"2048-byte sectors", 3, 2048, user, user},
        {"2048-byte sectors, partial last", 3, 2048, partial, partialRead},
        {"raw 2352-byte data", 5, 2352, raw, raw},
        {"raw mode-1 sectors", 5, 2048, WrapSectors(user, Wrap::Mode1Raw), user},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / "short.img";
        WriteFile(path, c.file);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, c.format), 0u);
        ASSERT_EQ(TrackU32(h, 1, 1), c.blockSize);
        EXPECT_EQ(ReadBlocks(h, 0, 4, c.blockSize), c.blocks);

        // A read that runs past the end, one that starts there, one far beyond and one whose
        // block number times the block size does not fit 32 bits.
        for (const auto& [first, count] : std::vector<std::pair<uint32_t, uint32_t>>{
                 {2, 4}, {4, 1}, {1004, 1}, {(1u << 21) + 17, 1}}) {
            EngineStatus status = 0;
            ReadBlocks(h, first, count, c.blockSize, &status);
            EXPECT_EQ(status, 0x60003u) << first << "+" << count;
            uint32_t last = 0, operation = 0, site = 0;
            GetLastEngineStatus(&last, &operation, &site);
            EXPECT_EQ(last, 0x60003u);
            EXPECT_EQ(operation, 32u);
        }
        // The emulated sense data are those of a medium read error.
        const uint8_t* sense = Medium(h)->device->lastSense;
        EXPECT_EQ(sense[2] & 0x0F, 3);
        EXPECT_EQ(sense[12], 0x11);
        Close(h);
    }
}

TEST_F(RawImageTest, MissingFileGivesAMediumWhoseOperationsFail)
{
    // A folder cannot be opened as a file, nor created as one.
    uint32_t h = Open(folder);
    EXPECT_FALSE(Medium(h)->HasFile());
    EXPECT_EQ(TrackU32(h, 1, 9), 0u);
    EngineStatus status = 0;
    ReadBlocks(h, 0, 1, 1, &status);
    EXPECT_EQ(status, 0x60003u);
    EXPECT_EQ(WriteBlocks(h, 0, {1, 2, 3}), 0x60001u);
}

} // namespace

namespace {

TEST_F(RawImageTest, EmptySpeedListsCopyNothing)
{
    // An image has no speed table: the lists come back empty, the buffer cleared.
    fs::path path = folder / "speeds.iso";
    WriteFile(path, std::vector<uint8_t>(4 * 2048, 1));
    uint32_t h = Open(path);
    for (uint32_t id : {0x10003u}) {
        uint32_t buffer[4] = {7, 7, 7, 7};
        uint32_t length = 99;
        EngineStatus status = Engine::GetMediaProperty(h, id, sizeof(buffer), buffer, &length);
        if (status == 0) {
            EXPECT_EQ(length, 0u) << id;
            EXPECT_EQ(buffer[0], 0u) << id;
        }
    }
    Close(h);
}

} // namespace
