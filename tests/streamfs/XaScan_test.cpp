// Recognising Video CD track files by their Mode 2 sub-headers, and the margins and minimum length
// their layout gets.

#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_XaScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace StreamFS {
namespace {

constexpr uint8_t kEmpty = 0x60;      // form 2, real-time, no video or audio
constexpr uint8_t kVideo = 0x62;      // form 2, real-time, video
// The video value 0x62 without the real-time bit 0x40; the form 2 bit 0x20 and the video bit 0x02
// stay set.
constexpr uint8_t kNotRealtime = 0x22;

// `sectors` Mode 2 sectors, the first `leading` and last `trailing` of them empty; in a RIFF/CDXA
// file each is a 2352-byte record behind a 44-byte header.
std::vector<uint8_t> Track(bool riff, uint32_t sectors, uint32_t leading, uint32_t trailing, uint8_t data = kVideo)
{
    // A raw sector starts at its sub-header and runs 2336 bytes; a RIFF record puts 16 bytes of
    // sync and sector header in front of the same 2336.
    const uint64_t record = riff ? 2352 : 2336;
    const uint64_t head = riff ? 44 : 0;
    std::vector<uint8_t> bytes(head + sectors * record, 0);
    if (riff) {
        // Only the two tags are filled in. The size field between them and the rest of the header
        // stay zero, so a scan that accepts these tracks cannot depend on those sizes.
        std::memcpy(bytes.data(), "RIFF", 4);
        std::memcpy(bytes.data() + 8, "CDXA", 4);
    }
    for (uint32_t k = 0; k < sectors; ++k) {
        uint8_t* sub = bytes.data() + head + k * record + (riff ? 16 : 0);
        // The sub-header is four bytes stored twice, so the submode byte sits at offset 2 and
        // again at 6. `trailing` must not exceed `sectors`, because the subtraction is unsigned.
        // With 2000 sectors and 10 trailing, the sectors from k = 1990 on are empty.
        sub[2] = sub[6] = k < leading || k >= sectors - trailing ? kEmpty : data;
    }
    return bytes;
}

struct Scan
{
    bool accepted;
    XaScanResult result;
};

Scan ScanBytes(const std::vector<uint8_t>& bytes, bool noPadding)
{
    MemoryStream stream(bytes);
    Scan scan{};
    scan.accepted = ScanXaSectors(stream, bytes.size(), noPadding, scan.result);
    return scan;
}

// The expected pads are what the file lacks of 30 empty sectors in front and 45 behind: 5 and 10
// present leave 25 and 35. Margins that are already longer give 0, and noPadding makes both 0. A
// lone empty sector counts towards both ends, hence 29 and 44.
TEST(XaScan, MarginsCountTheEmptySectorsTheFileHas)
{
    struct Case
    {
        const char* name;
        bool riff;
        uint32_t sectors, leading, trailing;
        bool noPadding;
        uint32_t leadingPad, trailingPad;
    };
    const Case cases[] = {
        {"RIFF, 5 and 10 empty", true, 2000, 5, 10, false, 25, 35},
        {"raw, all video", false, 100, 0, 0, false, 30, 45},
        {"raw, longer margins than needed", false, 200, 40, 50, false, 0, 0},
        {"RIFF, no padding asked", true, 50, 5, 10, true, 0, 0},
        {"raw, one sector, empty", false, 1, 1, 1, false, 29, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scan scan = ScanBytes(Track(c.riff, c.sectors, c.leading, c.trailing), c.noPadding);
        EXPECT_TRUE(scan.accepted);
        EXPECT_EQ(scan.result.riff, c.riff);
        EXPECT_EQ(scan.result.leadingPad, c.leadingPad);
        EXPECT_EQ(scan.result.trailingPad, c.trailingPad);
    }
}

// Each input breaks one condition: no real-time bit, no form 2 bit (0x42), two submode copies that
// disagree, and 67 bytes, which is less than one sector.
TEST(XaScan, RefusesWhatIsNotAFormTwoRealtimeStream)
{
    std::vector<uint8_t> copyDiffers = Track(false, 10, 0, 0);
    // Only the first sector changes, to 0x62 against 0x20, so one disagreeing pair is enough for a
    // refusal.
    copyDiffers[6] = 0x20;
    const std::vector<std::vector<uint8_t>> refused = {
        Track(false, 10, 0, 0, kNotRealtime), Track(true, 10, 0, 0, 0x42), copyDiffers, std::vector<uint8_t>(67, 0x60)};
    for (size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(ScanBytes(refused[i], false).accepted) << i;
}

// The kind tells RIFF (1, 2) from raw (3, 4), the even one of each pair being padded. A track
// shorter than 300 sectors grows at its end: 30 + 100 + 45 = 175 leaves 125 more for the trailing
// pad, even when no padding was asked.
TEST(XaScan, LayoutOfAcceptedTracks)
{
    struct Case
    {
        const char* name;
        bool riff;
        uint32_t sectors, leading, trailing;
        bool noPadding;
        uint32_t kind;
        uint64_t dataSectors;
        uint32_t trailingPad;
    };
    const Case cases[] = {
        {"RIFF with pads", true, 2000, 5, 10, false, 2, 25 + 35 + 2000, 35},
        {"raw, grown to 300", false, 100, 0, 0, false, 4, 300, 45 + 125},
        {"RIFF, no padding, grown to 300", true, 100, 0, 0, true, 1, 300, 200},
        {"raw, no padding, long enough", false, 400, 0, 0, true, 3, 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = Track(c.riff, c.sectors, c.leading, c.trailing);
        const Scan scan = ScanBytes(bytes, c.noPadding);
        ASSERT_TRUE(scan.accepted);
        SourceSectorInfo info;
        SetVcdTrackLayout(info, bytes.size(), scan.result);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.dataSize, c.dataSectors * 2336);
        EXPECT_EQ(info.trailingPad, c.trailingPad);
        // The recorded size counts 2048 bytes for each 2336-byte sector; multiplying before
        // dividing keeps the result exact.
        EXPECT_EQ(info.recordedSize, c.dataSectors * 2336 * 2048 / 2336);
    }
}

TEST(XaScan, HostFileIsScannedThroughTheHostLayer)
{
    FileSystem::Initialize(nullptr);
    const std::filesystem::path folder = testsupport::MakeUniqueTempFolder("XaScan");
    const std::filesystem::path path = folder / "AVSEQ01.DAT";
    {
        const std::vector<uint8_t> bytes = Track(true, 2000, 5, 10);
        // The enclosing block closes the stream, so the bytes are written out before the scan
        // opens the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    XaScanResult result;
    EXPECT_TRUE(ScanXaSectors(FileSpec(path.string()), false, result));
    EXPECT_TRUE(result.riff);
    EXPECT_EQ(result.leadingPad, 25u);
    EXPECT_EQ(result.trailingPad, 35u);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace StreamFS
