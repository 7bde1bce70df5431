// Virtual-CD images built here: header magics, track entries (index 0, 1 and 2), segment files,
// converted reads, CD-TEXT, medium kinds, and entries that describe nothing.
#include "ImageTestSupport.h"

#include "imagefiles/KzdFile.h"

#include <cstring>

using namespace imagetest;

namespace {

// One row of the entry table before it is packed into bytes. `first` and `last` are both
// inclusive, so 0 to 99 is 100 blocks, and `offset` counts from the start of the image file,
// header included.
struct KzdEntry
{
    uint32_t first, last;
    uint64_t offset;
    uint32_t bytesPerBlock;
    uint8_t session, track, index, mode, unreadable;
};

// Stores the low byte first: 200 becomes C8 00 00 00. Nothing checks the size, so `b` must already
// reach `at + 4`.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The header, CD-TEXT and entry table; sector data follows at the returned size.
std::vector<uint8_t> KzdHeader(const std::vector<KzdEntry>& entries, const std::vector<uint8_t>& cdText,
                               bool otherMagic = false, uint32_t headerLength = 200, uint32_t layerBreak = 0,
                               int countOverride = -1)
{
    // The fixed fields below run up to byte 59, so `headerLength` must be at least 60.
    std::vector<uint8_t> b(headerLength, 0);
    const char* magic = otherMagic ? "Molva Image File Format 3.0" : "Brennic Lomastery Ghostdisc File";
    std::memcpy(b.data(), magic, std::strlen(magic));
    Put32(b, 32, headerLength);
    // Zero is a real override, which is why only negative values mean "use the table's own size".
    // The field has 16 bits: 60000 is EA60 in hex and is stored as 60 EA.
    uint32_t count = countOverride >= 0 ? uint32_t(countOverride) : uint32_t(entries.size());
    b[50] = uint8_t(count);
    b[51] = uint8_t(count >> 8);
    Put32(b, 52, uint32_t(cdText.size()));
    // Where the entry table starts, right after the CD-TEXT: 200 + 18 = 218 for the first test.
    Put32(b, 56, uint32_t(headerLength + cdText.size()));
    // The layer break takes bytes 196 to 199. A 197-byte header has no room for it, so the value
    // passed in is dropped there.
    if (headerLength >= 200)
        Put32(b, 196, layerBreak);
    b.insert(b.end(), cdText.begin(), cdText.end());
    for (const KzdEntry& e : entries) {
        // Each entry takes 44 bytes, and those not set below stay zero. The 64-bit offset goes in
        // as two halves, low half first.
        std::vector<uint8_t> x(44, 0);
        Put32(x, 4, e.first);
        Put32(x, 8, e.last);
        Put32(x, 12, uint32_t(e.offset));
        Put32(x, 16, uint32_t(e.offset >> 32));
        Put32(x, 20, e.bytesPerBlock);
        std::memcpy(x.data() + 24, "ISRC00000001", 12);
        x[37] = e.session;
        x[38] = e.track;
        x[39] = e.index;
        x[40] = e.mode;
        x[41] = e.unreadable;
        b.insert(b.end(), x.begin(), x.end());
    }
    return b;
}

class VirtualCdTest : public ImageFileTest
{
protected:
    // The checks here do not stop the test, so the handle is returned even when one of them fails.
    uint32_t OpenImage(const fs::path& path)
    {
        uint32_t h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), 10u);
        return h;
    }
    // This property is eight bytes wide, so it is read directly. `type` starts at 0, a value no
    // test here expects, so a failed read cannot pass for a medium kind.
    uint64_t MediaType(uint32_t h)
    {
        uint64_t type = 0;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaProperty(h, 30, 8, &type, &length), 0u);
        return type;
    }
};

TEST_F(VirtualCdTest, TracksSegmentsAndConvertedReads)
{
    // Track 1: 2048-byte mode 1, blocks 0-99. Track 2: 2352-byte audio in an index 0 piece and
    // index 1 and 2 pieces, blocks 100-299, whose data runs on into image.K01. Track 3: 2448-byte
    // blocks with subchannel data, 300-339, read as 2352.
    const std::vector<uint8_t> cdText = {0x80, 0, 0, 0, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    // The offsets in the entries depend on the header's size, which depends only on the number of
    // entries and the CD-TEXT. Five blank entries give that size first (200 + 18 + 5 * 44 = 438),
    // and the header is built again once the offsets are known.
    std::vector<KzdEntry> entries(5);
    std::vector<uint8_t> header = KzdHeader(entries, cdText);
    const uint64_t base = header.size();
    const std::vector<uint8_t> data1 = Pattern(100 * 2048, 1), data2 = Pattern(200 * 2352, 2),
                               data3 = Pattern(40 * 2448, 3);
    const uint64_t o1 = base, o2 = o1 + data1.size(), o3 = o2 + data2.size();
    entries = {{0, 99, o1, 2048, 1, 1, 1, 1, 0},
               {100, 119, o2, 2352, 1, 2, 0, 0, 0},
               {120, 199, o2 + 20 * 2352, 2352, 1, 2, 1, 0, 0},
               {200, 299, o2 + 100 * 2352, 2352, 1, 2, 2, 0, 0},
               {300, 339, o3, 2448, 1, 3, 1, 0xFF, 0}};
    header = KzdHeader(entries, cdText);
    std::vector<uint8_t> all = header;
    all.insert(all.end(), data1.begin(), data1.end());
    all.insert(all.end(), data2.begin(), data2.end());
    all.insert(all.end(), data3.begin(), data3.end());
    // The image file ends in the middle of track 2; the rest is in image.K01.
    const size_t split = size_t(o2 + 150 * 2352 + 1000);
    WriteFile(folder / "image.kzd", std::vector<uint8_t>(all.begin(), all.begin() + ptrdiff_t(split)));
    // The segment's name differs in case from the image's, so on a case-sensitive file system it
    // is found only if the search ignores case.
    WriteFile(folder / "IMAGE.K01", std::vector<uint8_t>(all.begin() + ptrdiff_t(split), all.end()));

    uint32_t h = OpenImage(folder / "image.kzd");
    ASSERT_EQ(MediaU32(h, 4), 3u);
    EXPECT_EQ(MediaType(h), 1u);
    EXPECT_EQ(TrackU32(h, 1, 1), 2048u);
    // The track starts at its index 1 piece, block 120, and runs to 299, which makes 180 blocks.
    // The index 0 piece, 100 to 119, counts only as its pregap of 20.
    EXPECT_EQ(TrackU32(h, 2, 7), 120u);
    EXPECT_EQ(TrackU32(h, 2, 8), 180u) << "index 1 and 2 pieces make one track";
    EXPECT_EQ(Medium(h)->tracks[1].pregap, 20u);
    // Track 1 has no index 0 entry and starts at block 0, yet a pregap of 150 is expected.
    EXPECT_EQ(Medium(h)->tracks[0].pregap, 150u);
    EXPECT_EQ(std::string(Medium(h)->tracks[1].isrc, 12), "ISRC00000001");

    EXPECT_EQ(ReadBlocks(h, 0, 100, 2048), data1);
    // A read that starts in the image and ends in image.K01.
    std::vector<uint8_t> track2 = ReadBlocks(h, 120, 180, 2352);
    EXPECT_EQ(track2, std::vector<uint8_t>(data2.begin() + 20 * 2352, data2.end()));
    // Each stored block loses its last 96 bytes, so the two buffers advance by different steps:
    // block 1 is at 2352 in the result and at 2448 in the source.
    std::vector<uint8_t> track3 = ReadBlocks(h, 300, 40, 2352);
    for (uint32_t k = 0; k < 40; ++k)
        ASSERT_EQ(std::memcmp(track3.data() + size_t(k) * 2352, data3.data() + size_t(k) * 2448, 2352), 0) << k;

    // The filler shows that the zero after the text was written by the call. The leading length is
    // big-endian and leaves out its own two bytes: 18 + 2 = 20.
    std::vector<uint8_t> toc(64, 0xEE);
    ASSERT_EQ(Medium(h)->ReadCdText(uint32_t(toc.size()), toc.data()), 0u);
    EXPECT_EQ(toc[0] << 8 | toc[1], int(cdText.size() + 2));
    EXPECT_EQ(std::memcmp(toc.data() + 4, cdText.data(), cdText.size()), 0);
    EXPECT_EQ(toc[4 + cdText.size()], 0);
    // Nothing is written to a virtual CD.
    EXPECT_EQ(WriteBlocks(h, 0, std::vector<uint8_t>(2048)), 0x20004u);
}

TEST_F(VirtualCdTest, MediumKinds)
{
    struct Case
    {
        const char* name;
        std::vector<KzdEntry> entries;
        uint32_t headerLength;
        uint32_t layerBreak;
        uint64_t type;
        uint32_t layers;
    };
    // Kinds follow from block numbers and the layer break alone. In the session rows, session 1
    // ends at 99 and session 2 starts at 2148 or at 40000, a gap of 2048 or 39900 blocks.
    const std::vector<Case> cases = {
        {"past the CD", {{0, 699999, 0, 2048, 1, 1, 1, 1, 0}}, 200, 0, 0x40, 1},
        {"two layers", {{0, 99999, 0, 2048, 1, 1, 1, 1, 0}}, 200, 50000, 0x40, 2},
        {"short header", {{0, 99, 0, 2048, 1, 1, 1, 1, 0}}, 197, 50000, 0x1, 1},
        {"DVD+R sessions", {{0, 99, 0, 2048, 1, 1, 1, 1, 0}, {2148, 2199, 0, 2048, 2, 2, 1, 1, 0}}, 200, 0, 0x200, 1},
        {"DVD-R sessions", {{0, 99, 0, 2048, 1, 1, 1, 1, 0}, {40000, 40099, 0, 2048, 2, 2, 1, 1, 0}}, 200, 0, 0x80, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / "kind.img";
        // Only a header and table are written, here with the second magic. Every row reuses the
        // same path, so the image is closed before the next one is written.
        WriteFile(path, KzdHeader(c.entries, {}, true, c.headerLength, c.layerBreak));
        uint32_t h = OpenImage(path);
        EXPECT_EQ(MediaType(h), c.type);
        EXPECT_EQ(MediaU32(h, 5), c.layers);
        // Blocks past the image's data are a read error, not zeros.
        EngineStatus status = 0;
        // Block 10 would start at byte 20480, while the largest of these files has 288 bytes.
        ReadBlocks(h, 10, 2, 2048, &status);
        EXPECT_EQ(status, 0x60003u);
        Close(h);
    }
}

TEST_F(VirtualCdTest, EntriesThatDescribeNothingAreSkipped)
{
    struct Case
    {
        const char* name;
        std::vector<KzdEntry> entries;
        int count;
        uint32_t tracks;
    };
    // Three entries give three tracks even though one names track 200, so track 2 stays empty. In
    // the reversed range, 9 - 50 + 1 would wrap to 4294967256 in 32 bits; the track is kept with
    // length 0. A count of 60000 needs 2640000 bytes of table in a 244-byte file, and no track is
    // accepted.
    const std::vector<Case> cases = {
        {"track 200 of 3",
         {{0, 9, 0, 2048, 1, 1, 1, 1, 0}, {10, 19, 0, 2048, 1, 200, 1, 1, 0}, {20, 29, 0, 2048, 1, 3, 1, 1, 0}},
         -1,
         3},
        {"count 0", {{0, 9, 0, 2048, 1, 1, 1, 1, 0}}, 0, 0},
        {"last below first", {{50, 9, 0, 2048, 1, 1, 1, 1, 0}}, -1, 1},
        {"count beyond the file", {{0, 9, 0, 2048, 1, 1, 1, 1, 0}}, 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = folder / "crafted.img";
        WriteFile(path, KzdHeader(c.entries, {}, false, 200, 0, c.count));
        uint32_t h = OpenImage(path);
        EXPECT_EQ(MediaU32(h, 4), c.tracks);
        if (c.tracks == 3) {
            EXPECT_EQ(TrackU32(h, 2, 8), 0u) << "track 2 was never defined";
            EXPECT_EQ(TrackU32(h, 3, 7), 20u);
        }
        if (c.tracks == 1) {
            EXPECT_EQ(TrackU32(h, 1, 8), 0u);
        }
        Close(h);
    }
}

} // namespace
