// The Video CD entries table: its record, the correction of entry addresses onto the track files
// of the volume, and the extent that writes the corrected table at sector 151.

#include "VolumeTestSupport.h"
#include "support/MemoryStream.h"

#include "streamfs/EntriesVcd.h"
#include "streamfs/StreamFS_EntriesVcdExtent.h"
#include "streams/rt_stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace StreamFS {
namespace {

using Testing::ThrownNumber;

// The bytes go into the table as they are, so a value must already be BCD: second 15 is written
// 0x15, not 15.
struct Point
{
    uint8_t track; // BCD
    uint8_t minutes, seconds, frames; // BCD
};

// A prepared table as a client's folder tree holds it; the tail is filled with 0xAA to show that
// it comes out as zeros.
std::vector<uint8_t> Table(const std::vector<Point>& points, uint32_t used = 0xFFFF)
{
    std::vector<uint8_t> bytes(2048, 0);
    std::memcpy(bytes.data(), "ENTRYVCD", 8);
    bytes[8] = 0x02;
    bytes[9] = 0x00;
    // 0xFFFF stands for "count the points". Another value is stored as given, so a table can claim
    // 501 entries while holding one.
    const uint32_t count = used == 0xFFFF ? uint32_t(points.size()) : used;
    // The count is stored high byte first: 501 becomes 0x01, 0xF5.
    bytes[10] = uint8_t(count >> 8);
    bytes[11] = uint8_t(count);
    for (size_t i = 0; i < points.size(); ++i) {
        // Entries are four bytes each and start at byte 12, so entry 2 sits at byte 20. The 500
        // that fit end at byte 2012, where the tail begins.
        uint8_t* e = bytes.data() + 12 + 4 * i;
        e[0] = points[i].track;
        e[1] = points[i].minutes;
        e[2] = points[i].seconds;
        e[3] = points[i].frames;
    }
    std::fill(bytes.begin() + 2012, bytes.end(), 0xAA);
    return bytes;
}

// GoogleTest builds a new fixture for each test, so files made in one test are not in the volume
// of the next. Cases looped inside one test do share the volume.
class EntriesTable : public ::testing::Test
{
protected:
    // A file of the volume whose data starts at the sector.
    void TrackFile(const char* path, uint32_t sector)
    {
        StreamFileInfo info;
        info.path = path;
        info.size = 2048;
        // The recorded extent gives the file its place on the disc; the corrected addresses are
        // worked out from this sector.
        info.recordedExtents = {{sector, 2048}};
        volume.CreateEntry(info);
    }
    // The corrected table, or the failure's number and detail.
    int32_t Patch(const std::vector<uint8_t>& bytes, bool svcd, std::vector<uint8_t>& out, std::string* detail)
    {
        // The three steps run as one guarded call: unpack, correct against the volume, write back.
        // The output is assigned last, so a refused table leaves it untouched, and 0 means that
        // nothing was thrown.
        return ThrownNumber(
            [&] {
                VcdBitPacker::EntriesVcd table;
                bitpacker::ConstBitPtr cursor(bytes);
                table.Unpack(cursor);
                EntriesVcdExtent::PatchEntriesFile(table, volume, svcd);
                MemoryStream stream;
                WriteBitField(table, stream);
                out = stream.data;
            },
            detail);
    }

    StreamVolume_Impl volume{100000, 0x2000, Testing::ParmsWith({Testing::Track(1, 1, 0, 100000, 100000)}, 7)};
};

TEST(EntriesVcdRecord, DefaultsLayoutAndBcdFrames)
{
    VcdBitPacker::EntriesVcd table;
    EXPECT_EQ(table.BitSize(), 2048u * 8);
    EXPECT_EQ(table.mFileIdentification.GetText(), "ENTRYVCD");
    EXPECT_EQ(table.mEntries.size(), 500u);
    // Only one entry is counted as used, yet the second one below must also reach the output: the
    // record is written whole, whatever the count says.
    table.mEntriesUsed.SetValue(1);
    table.mEntries[0].mTrackNumber.SetValue(12);
    // Sector 0 is address 00:02:00.
    table.mEntries[0].mEntryAddress.SetSector(63); // 00:02:63
    // The highest address tried, 74:59:74. It is 337499 frames, less the 150 before sector 0,
    // which gives sector 337349.
    table.mEntries[1].mEntryAddress.SetSector(74 * 4500 + 59 * 75 + 74 - 150);
    EXPECT_EQ(table.mEntries[0].mEntryAddress.GetSector(), 63u);
    EXPECT_EQ(table.mEntries[1].mEntryAddress.GetSector(), 74u * 4500 + 59 * 75 + 74 - 150);
    MemoryStream out;
    WriteBitField(table, out);
    ASSERT_EQ(out.data.size(), 2048u);
    EXPECT_EQ(std::string(out.data.begin(), out.data.begin() + 8), "ENTRYVCD");
    const std::vector<uint8_t> head(out.data.begin() + 8, out.data.begin() + 20);
    // After two default zero bytes come the count 0x0001, then track 12 as BCD 0x12 with 00:02:63,
    // then track 0 with 74:59:74.
    EXPECT_EQ(head, std::vector<uint8_t>({0x00, 0x00, 0x00, 0x01, 0x12, 0x00, 0x02, 0x63, 0x00, 0x74, 0x59, 0x74}));
}

TEST_F(EntriesTable, AddressesMoveOntoTheTrackFiles)
{
    TrackFile("/MPEGAV/AVSEQ01.DAT", 1000);
    // Track 3 belongs to AVSEQ02, one number lower than the track. Its file lies before that of
    // track 2, so corrected addresses may fall from one track to the next even though the incoming
    // ones rise.
    TrackFile("/MPEGAV/AVSEQ02.DAT", 63);
    std::vector<uint8_t> out;
    // Track 1 keeps its address; track 2 starts at sector 1000, address 00:15:25 (1150 frames, the
    // lead-in's 150 before sector 0), its second entry keeps its distance; track 3's first entry
    // lands on sector 63, address 00:02:63.
    const std::vector<uint8_t> in = Table({{0x01, 0x00, 0x02, 0x10},
                                           {0x02, 0x00, 0x02, 0x00},
                                           {0x02, 0x00, 0x12, 0x00},
                                           {0x03, 0x00, 0x32, 0x00}});
    ASSERT_EQ(Patch(in, false, out, nullptr), 0);
    ASSERT_EQ(out.size(), 2048u);
    const std::vector<uint8_t> entries(out.begin() + 12, out.begin() + 28);
    // The second entry of track 2 was 750 frames after the first (00:12:00 less 00:02:00), so it
    // lands on 1150 + 750 = 1900 frames, 00:25:25.
    EXPECT_EQ(entries, std::vector<uint8_t>({0x01, 0x00, 0x02, 0x10, 0x02, 0x00, 0x15, 0x25, 0x02, 0x00, 0x25, 0x25,
                                             0x03, 0x00, 0x02, 0x63}));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 12, out.begin()));
    EXPECT_TRUE(std::equal(in.begin() + 28, in.begin() + 2012, out.begin() + 28));
    EXPECT_TRUE(std::all_of(out.begin() + 2012, out.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(EntriesTable, FallbacksAndRefusals)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> files; // each at sector 1000
        std::vector<Point> points;
        uint32_t used;
        bool svcd;
        int32_t number;
        const char* detail;
        uint8_t seconds; // of the first entry when it passes
    };
    // Passing cases all move track 2 to sector 1000, hence second 0x15. In "track falls" both
    // track files exist and the addresses are equal, so the falling track number alone causes the
    // refusal. The count of 501 is one more than the table holds.
    const std::vector<Case> cases = {
        {"music file", {"/MPEGAV/MUSIC01.DAT"}, {{0x02, 0, 0x02, 0}}, 0xFFFF, false, 0, "", 0x15},
        {"super video CD", {"/MPEG2/AVSEQ01.MPG"}, {{0x02, 0, 0x02, 0}}, 0xFFFF, true, 0, "", 0x15},
        {"super video CD without its file", {"/MPEG2/MUSIC01.DAT"}, {{0x02, 0, 0x02, 0}}, 0xFFFF, true, -69002,
         "Error processing ENTRIES.VCD!", 0},
        {"no track folder", {"/OTHER/AVSEQ01.DAT"}, {{0x02, 0, 0x02, 0}}, 0xFFFF, false, -69002,
         "Can't find MPEG2/MPEGAV folder", 0},
        {"address falls", {"/MPEGAV/AVSEQ01.DAT"}, {{0x02, 0, 0x10, 0}, {0x02, 0, 0x05, 0}}, 0xFFFF, false, -69002,
         "Error in ENTRIES.VCD", 0},
        {"track falls", {"/MPEGAV/AVSEQ01.DAT", "/MPEGAV/AVSEQ02.DAT"}, {{0x03, 0, 0x02, 0}, {0x02, 0, 0x02, 0}}, 0xFFFF,
         false, -69002, "Error processing ENTRIES.VCD!", 0},
        {"missing track file", {"/MPEGAV/AVSEQ01.DAT"}, {{0x03, 0, 0x02, 0}}, 0xFFFF, false, -69002,
         "Error processing ENTRIES.VCD!", 0},
        {"more than the table holds", {"/MPEGAV/AVSEQ01.DAT"}, {{0x02, 0, 0x02, 0}}, 501, false, -69002,
         "Error in ENTRIES.VCD", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one volume. An MPEGAV folder left from an earlier case would spoil "no
        // track folder".
        volume.ResetRoot();
        for (const char* file : c.files)
            TrackFile(file, 1000);
        std::vector<uint8_t> out;
        std::string detail;
        EXPECT_EQ(Patch(Table(c.points, c.used), c.svcd, out, &detail), c.number);
        EXPECT_EQ(detail, c.detail);
        // A refused table leaves the output empty, so there is no byte 14 to read. That byte is
        // the seconds of the first entry: 12, plus one for the track and one for the minutes.
        if (c.number == 0) {
            EXPECT_EQ(out[14], c.seconds);
        }
    }
}

TEST_F(EntriesTable, ExtentWritesAtSector151OnceAndThenSkips)
{
    TrackFile("/MPEGAV/AVSEQ01.DAT", 1000);
    auto source = CountedPtr<rt_stream>(new MemoryStream(Table({{0x02, 0, 0x02, 0}})));
    EntriesVcdExtent extent(source, FileSpec(), &volume);
    EXPECT_EQ(extent.getSize(), 1u);
    EXPECT_EQ(extent.describe(), "EntriesVcdExtent");

    // One sector too early. The refusal must come before any output and leave the extent
    // unwritten, so that the same object can still be written at 151 below.
    extent.start = 150;
    MemoryStream out;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { extent.write(out, 0); }, &detail), -69002);
    EXPECT_EQ(detail, "ENTRIES file must be at sector 151");
    EXPECT_TRUE(out.data.empty());
    EXPECT_FALSE(extent.written);

    extent.start = 151;
    extent.write(out, 0);
    ASSERT_EQ(out.data.size(), 2048u);
    EXPECT_EQ(out.data[14], 0x15);
    EXPECT_TRUE(extent.written);
    MemoryStream again;
    extent.write(again, 0);
    // The second write moves the stream on by the same 2048 bytes without sending data, so
    // whatever follows keeps its position.
    EXPECT_EQ(again.skipLengths, std::vector<uint64_t>({2048}));
    EXPECT_TRUE(again.data.empty());

    EntriesVcdExtent shortSource(CountedPtr<rt_stream>(new MemoryStream(std::vector<uint8_t>(2000))), FileSpec(),
                                 &volume);
    // The right sector is set so that the position check passes and the short source, 2000 bytes
    // instead of 2048, is what fails.
    shortSource.start = 151;
    EXPECT_EQ(ThrownNumber([&] { shortSource.write(out, 0); }, &detail), -69005);
    EXPECT_EQ(detail, "Error reading ENTRIES.VCD source!");
}

TEST(EntriesVcdNames, SuperVideoCdByExtension)
{
    EXPECT_TRUE(EntriesVcdExtent::IsSvcdEntriesPath("/SVCD/ENTRIES.SVD"));
    EXPECT_TRUE(EntriesVcdExtent::IsSvcdEntriesPath("/svcd/entries.svd"));
    EXPECT_FALSE(EntriesVcdExtent::IsSvcdEntriesPath("/VCD/ENTRIES.VCD"));
    // The folder name does not count: only an extension on the file itself marks a Super Video CD,
    // in either letter case.
    EXPECT_FALSE(EntriesVcdExtent::IsSvcdEntriesPath("/SVD/ENTRIES"));
}

} // namespace
} // namespace StreamFS
