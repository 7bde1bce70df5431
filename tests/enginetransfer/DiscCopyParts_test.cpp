// The parts of the disc copy that stand alone: the UDF virtual-partition test over images that
// mkudffs makes and over crafted blocks, the single-track view over a medium with gaps, and the
// fitting of smart-copy extents to write units.
#include "engine/copy/JobCopy.h"
#include "engine/copy/SingleTrackMedia.h"
#include "engine/copy/UdfVirtualPartition.h"

#include "engine/EngineStatus.h"
#include "engine/devices/QorDevice.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty vector, not an error, and a reader over it then
// refuses block 0 as well.
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

DiscCopy::BlockReader FromImage(const std::vector<uint8_t>& image)
{
    // The reader holds a reference to the vector, so the image must outlive the reader. Passing a
    // temporary image would leave it dangling.
    return [&image](uint32_t block, uint8_t* buffer) {
        // The block number is widened to 64 bits before the multiplication, so a high block number
        // can't wrap to a small offset. An image of 4096 bytes serves blocks 0 and 1; block 2
        // would need 6144 bytes and is refused. A partial block at the end is refused too.
        if ((uint64_t(block) + 1) * 2048 > image.size())
            return false;
        std::memcpy(buffer, image.data() + size_t(block) * 2048, 2048);
        return true;
    };
}

TEST(UdfVirtualPartition, MkudffsWriteOnceImagesHaveOneOthersDoNot)
{
    const fs::path folder = testsupport::MakeUniqueTempFolder("udf_vp");
    struct Case
    {
        const char* media;
        bool expected;
    } cases[] = {{"cdr", true}, {"dvdr", true}, {"hd", false}, {"dvdrw", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        const fs::path image = folder / (std::string(c.media) + ".img");
        // The path stands in single quotes for the shell, so a temporary folder with spaces in its
        // name still reaches mkudffs as one argument.
        const std::string command = std::string("mkudffs --blocksize=2048 --media-type=") + c.media + " '" +
                                    image.string() + "' 4000 > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << "mkudffs is needed for this test";
        const std::vector<uint8_t> bytes = ReadAll(image);
        EXPECT_EQ(DiscCopy::HasUdfVirtualPartition(FromImage(bytes), 0), c.expected);
    }
    fs::remove_all(folder);
}

// Crafted blocks: an anchor, a main sequence of a logical volume descriptor and a terminator.
struct Crafted
{
    // Sparse by block number: a number that isn't in the map makes the reader fail, which differs
    // from a block of zeros.
    std::map<uint32_t, std::vector<uint8_t>> blocks;

    // Writes the identifier into bytes 0 and 1 and the block's own number into bytes 12 to 15, low
    // byte first. The location must equal the block the descriptor is stored at, and several cases
    // break just that.
    static void Tag(std::vector<uint8_t>& b, uint16_t id, uint32_t location)
    {
        b[0] = uint8_t(id);
        b[1] = uint8_t(id >> 8);
        for (int i = 0; i < 4; ++i)
            b[12 + i] = uint8_t(location >> (8 * i));
    }
    static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(v >> (8 * i));
    }
    // Makes a zero-filled block on first use. For a block that exists the resize changes nothing,
    // so its contents are kept and can be edited further.
    std::vector<uint8_t>& Block(uint32_t n)
    {
        auto& b = blocks[n];
        b.resize(2048);
        return b;
    }
    // Anchor at `anchor`, main sequence of `mainBlocks` blocks at 32 holding the volume at 32 + `lvdAt`.
    Crafted(uint32_t anchor = 256, uint32_t mainBlocks = 16, uint32_t lvdAt = 1)
    {
        auto& a = Block(anchor);
        Tag(a, 2, anchor);
        // The main sequence's extent is a length in bytes at 16 and a first block at 20. With the
        // defaults that is 16 * 2048 = 32768 bytes from block 32.
        Put32(a, 16, mainBlocks * 2048);
        Put32(a, 20, 32);
        Tag(Block(32), 1, 32);
        auto& lvd = Block(32 + lvdAt);
        Tag(lvd, 6, 32 + lvdAt);
        // A type 1 map (6 bytes), then the virtual map (64 bytes).
        lvd[440] = 1;
        // The map table starts at byte 440 and each map gives its length in its second byte. The
        // first map's 6 leads the walk to 440 + 6 = 446, where the virtual map begins.
        lvd[441] = 6;
        lvd[446] = 2;
        lvd[447] = 64;
        // The 22 characters are copied without the string's terminating zero; the block is
        // zero-filled anyway.
        std::memcpy(&lvd[446 + 5], "*UDF Virtual Partition", 22);
        // Length of the map table in bytes: 6 + 64 = 70. A smaller value would cut off the virtual
        // map.
        Put32(lvd, 264, 70);
        Tag(Block(32 + lvdAt + 1), 8, 32 + lvdAt + 1);
    }
    DiscCopy::BlockReader Reader() const
    {
        // The reader points back at this object, so the Crafted has to stay alive while the reader
        // is in use. Changes made to its blocks after this call are still seen.
        return [this](uint32_t block, uint8_t* buffer) {
            auto it = blocks.find(block);
            if (it == blocks.end())
                return false;
            std::memcpy(buffer, it->second.data(), it->second.size());
            return true;
        };
    }
};

TEST(UdfVirtualPartition, CraftedDescriptors)
{
    // Each row edits a fresh set of blocks. With a table length of 40, the second map would end at
    // 6 + 64 = 70, past the table. With 1609 the table would end at 440 + 1609 = 2049, one byte
    // beyond the block.
    struct Case
    {
        const char* name;
        void (*change)(Crafted&);
        bool expected;
    } cases[] = {
        {"as made", [](Crafted&) {}, true},
        {"anchor at 512 when 256 is not one",
         [](Crafted& c) {
             // The copied anchor still names block 256, so it has to be tagged again as 512 to
             // count there. Block 256 is then erased and can't be read at all.
             c.blocks[512] = c.blocks[256];
             Crafted::Tag(c.blocks[512], 2, 512);
             c.blocks.erase(256);
         },
         true},
        {"anchor naming another block", [](Crafted& c) { Crafted::Tag(c.blocks[256], 2, 257); }, false},
        {"map of length 0 ends the walk", [](Crafted& c) { c.blocks[33][441] = 0; }, false},
        {"map past the table ends the walk", [](Crafted& c) { Crafted::Put32(c.blocks[33], 264, 40); }, false},
        {"table of 1609 bytes is not looked at", [](Crafted& c) { Crafted::Put32(c.blocks[33], 264, 1609); }, false},
        {"other partition map type", [](Crafted& c) { c.blocks[33][446] = 1; }, false},
        {"descriptor naming another block stops the walk", [](Crafted& c) { Crafted::Tag(c.blocks[32], 1, 40); },
         false},
        {"volume after the terminator",
         [](Crafted& c) { Crafted::Tag(c.blocks[33], 8, 33), c.blocks[34] = c.blocks[33]; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Crafted crafted;
        c.change(crafted);
        EXPECT_EQ(DiscCopy::HasUdfVirtualPartition(crafted.Reader(), 0), c.expected);
    }
}

TEST(UdfVirtualPartition, SequencesAreWalkedOnlyWithinTheAnchorsExtents)
{
    // The volume descriptor is the sequence's fourth block; an extent of three blocks leaves it out.
    Crafted inside(256, 4, 3);
    // The constructor fills only block 32, the volume at 35 and the terminator at 36. Blocks 33
    // and 34 need descriptors of their own, or the walk would meet unreadable blocks before the
    // volume. An extent of four blocks covers 32 to 35, one of three ends at 34.
    Crafted::Tag(inside.Block(33), 5, 33);
    Crafted::Tag(inside.Block(34), 5, 34);
    EXPECT_TRUE(DiscCopy::HasUdfVirtualPartition(inside.Reader(), 0));
    Crafted outside(256, 3, 3);
    Crafted::Tag(outside.Block(33), 5, 33);
    Crafted::Tag(outside.Block(34), 5, 34);
    EXPECT_FALSE(DiscCopy::HasUdfVirtualPartition(outside.Reader(), 0));
    // A track that starts later has its anchor 256 blocks after its start.
    Crafted later(1256, 16, 1);
    EXPECT_FALSE(DiscCopy::HasUdfVirtualPartition(later.Reader(), 0));
    // With the track start at 1000 the anchor is sought at 1000 + 256 = 1256. The anchor still
    // gives its sequence as block 32, so that address is not relative to the track.
    EXPECT_TRUE(DiscCopy::HasUdfVirtualPartition(later.Reader(), 1000));
}

// A source medium whose blocks hold their own number in every byte group, with no drive behind it.
class NumberedMedia : public QorMedia
{
public:
    NumberedMedia(uint32_t* handle, QorDevice* device) : QorMedia(handle, device, 1) { ResetMediaState(); }
    // Logs the request and fills the buffer without any range check, so the caller must supply
    // count * 2048 bytes. A block outside the tracks would also get a number, which shows up where
    // zeros are expected.
    EngineStatus Read(uint32_t, uint32_t block, uint32_t count, void* buffer, uint32_t, uint32_t*, uint32_t) override
    {
        reads.push_back({block, count});
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t number = block + i + 1; // 0 would look like a gap
            for (uint32_t k = 0; k < 2048; k += 4)
                std::memcpy(out + size_t(i) * 2048 + k, &number, 4);
        }
        return QorStatus::Success;
    }
    // Tracks are appended in call order. The table is marked valid with each one, and the same
    // length serves as extent and recorded length; a test that needs them to differ edits the
    // entry afterwards.
    void AddTrack(uint32_t start, uint32_t length, uint32_t pregap = 0, uint32_t flags = 0)
    {
        TrackEntry t;
        t.extentStart[0] = start;
        t.extentLength[0] = length;
        t.recordedLength = length;
        t.pregap = pregap;
        t.flags = flags;
        t.session = 1;
        SetTrackDataMode(t, DataMode::Mode1);
        tracks.push_back(t);
        tableValid = 1;
    }
    std::vector<std::pair<uint32_t, uint32_t>> reads;
};

struct ViewFixture
{
    ViewFixture() : device(QorHandle::Unregistered{})
    {
        uint32_t handle = 0;
        source = new (AllocateHandle(sizeof(NumberedMedia))) NumberedMedia(&handle, &device);
    }
    // The view was built on the source and goes first; the device, a member, is destroyed after
    // both. Deleting a null view is harmless when a test never asked for one.
    ~ViewFixture()
    {
        delete view;
        delete source;
    }
    // Call it once per fixture and after the source's tracks are added, since the view's single
    // track is checked right after this. The destructor deletes only the last view made.
    SingleTrackMedia& View()
    {
        uint32_t handle = 0;
        view = new (AllocateHandle(sizeof(SingleTrackMedia))) SingleTrackMedia(&handle, source);
        return *view;
    }
    // The number each block of a read holds (0 for zeros).
    static std::vector<uint32_t> Numbers(const std::vector<uint8_t>& bytes)
    {
        std::vector<uint32_t> out;
        // Looks at the first four bytes of each 2048-byte block. The byte count must be a multiple
        // of 2048, or the last copy could run past the vector's end.
        for (size_t at = 0; at < bytes.size(); at += 2048) {
            uint32_t v = 0;
            std::memcpy(&v, bytes.data() + at, 4);
            out.push_back(v);
        }
        return out;
    }
    QorDevice device;
    NumberedMedia* source = nullptr;
    SingleTrackMedia* view = nullptr;
};

TEST(SingleTrackView, GapsReadAsZerosAndPregapsFromTheSource)
{
    ViewFixture f;
    // The tracks cover 0 to 999 and 1150 to 1999, which leaves a gap of 150 blocks. The view joins
    // them into one track of 2000 blocks from 0.
    f.source->AddTrack(0, 1000);
    f.source->AddTrack(1150, 850, 0);
    f.source->mediaType = 0x40;
    SingleTrackMedia& view = f.View();
    ASSERT_EQ(view.TrackCount(), 1u);
    EXPECT_EQ(view.tracks[0].Start(), 0u);
    EXPECT_EQ(view.tracks[0].extentLength[0], 2000u);
    EXPECT_EQ(view.mediaType, 0x40u);

    // The fill of 0xEE proves that the gap's zeros are written by the read. Blocks 990 to 1189
    // give 10 source blocks, 150 zero blocks and 40 source blocks: entry 0 is 991, entry 10 is 0
    // and entry 160 is 1151.
    std::vector<uint8_t> bytes(size_t(200) * 2048, 0xEE);
    ASSERT_EQ(view.Read(0, 990, 200, bytes.data(), 0, nullptr, 0), 0u);
    const std::vector<uint32_t> numbers = ViewFixture::Numbers(bytes);
    for (uint32_t i = 0; i < 200; ++i) {
        const uint32_t block = 990 + i;
        const uint32_t expected = block < 1000 || block >= 1150 ? block + 1 : 0;
        ASSERT_EQ(numbers[i], expected) << block;
    }

    // A pregap of 30 blocks moves the second track's extent down to 1120.
    f.source->tracks[1].pregap = 30;
    std::fill(bytes.begin(), bytes.end(), 0xEE);
    // The view was made before the pregap changed, so this also shows that a read uses the
    // source's current table. Entry 19 (block 1119) is 0 and entry 20 (block 1120) is 1121.
    ASSERT_EQ(view.Read(0, 1100, 40, bytes.data(), 0, nullptr, 0), 0u);
    const std::vector<uint32_t> withPregap = ViewFixture::Numbers(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40 * 2048));
    for (uint32_t i = 0; i < 40; ++i)
        ASSERT_EQ(withPregap[i], 1100 + i < 1120 ? 0 : 1100 + i + 1) << 1100 + i;
}

TEST(SingleTrackView, AGapWhoseNextExtentBeginsBeforeTheBlockFillsNoNegativeCount)
{
    // The second track has two extents and is recorded only up to block 1100, so a read at 1120
    // (in its pregap-widened first extent) is a gap: the extent chosen begins at 1110, before the
    // block, and no zeros at all come before it.
    ViewFixture f;
    f.source->AddTrack(0, 1000);
    f.source->AddTrack(1150, 100, 40);
    // Taken after the last AddTrack, because appending to the vector could move its entries and
    // leave this reference dangling.
    TrackEntry& second = f.source->tracks[1];
    second.extentCount = 2;
    second.extentStart[1] = 1300;
    second.extentLength[1] = 700;
    second.lastRecorded = 1100;
    SingleTrackMedia& view = f.View();
    // One guard byte follows the ten blocks. A gap length taken as 1110 - 1120 in unsigned 32-bit
    // arithmetic would be 4294967286 blocks, and filling that many would overwrite the guard at
    // once.
    std::vector<uint8_t> bytes(size_t(10) * 2048 + 1, 0xEE);
    ASSERT_EQ(view.Read(0, 1120, 10, bytes.data(), 0, nullptr, 0), 0u);
    EXPECT_EQ(bytes.back(), 0xEE) << "nothing is written past the buffer";
    const auto numbers = ViewFixture::Numbers(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(numbers[i], 1120 + i + 1);
}

TEST(SingleTrackView, EndsAtTheLastDataTrackAndRefusesChanges)
{
    ViewFixture f;
    f.source->AddTrack(0, 500);
    f.source->AddTrack(600, 100);
    f.source->AddTrack(700, 5000, 0, TrackFlag::Blank);
    SingleTrackMedia& view = f.View();
    // The second track ends at 600 + 100 = 700, and the gap from 500 to 599 is counted in. The
    // blank track up to 5699 is not.
    EXPECT_EQ(view.tracks[0].extentLength[0], 700u) << "blank tracks do not count";
    std::vector<uint8_t> bytes(2048);
    EXPECT_EQ(view.Read(0, 5800, 1, bytes.data(), 0, nullptr, 0), 0x20003u) << "beyond every extent";
    uint32_t status = 0, op = 0, site = 0;
    // Read straight after the failed read, before the refused calls below can record a status of
    // their own.
    GetLastEngineStatus(&status, &op, &site);
    EXPECT_EQ(op, 42u);
    EXPECT_EQ(site, 0x20000u);
    const uint64_t words[8] = {};
    uint32_t value = 1;
    EXPECT_EQ(view.Write(words), 0x20002u);
    EXPECT_EQ(view.OpenWrite(words), 0x20002u);
    EXPECT_EQ(view.CloseWrite(words), 0x20002u);
    EXPECT_EQ(view.CloseSection(words), 0x20002u);
    EXPECT_EQ(view.Erase(words), 0x20002u);
    EXPECT_EQ(view.SetMediaPropertyEx(5, 4, &value, 0, 0), 0x20002u);
    EXPECT_EQ(view.SetTrackPropertyEx(1, 4, 4, &value, 0, 0), 0x20002u);
    // The refused property calls have left the view's table as it was.
    EXPECT_EQ(view.tracks[0].extentLength[0], 700u);
}

TEST(ExtentFitting, StartsDownEndsUpWithoutOverlap)
{
    using V = std::vector<DiscCopy::Extent>;
    // In the first row 100 goes down to 96 and the end 150 up to 160, giving 64 blocks. In the row
    // with the shrinking end, 0 to 40 rounds up to 64, past the next start at 40, so it is cut
    // back to 32. The second extent then starts at 32 and ends at 80 rounded up to 96, again 64
    // blocks.
    struct Case
    {
        const char* name;
        V in;
        uint32_t unit;
        V out;
    } cases[] = {
        {"two extents to units of 16", {{100, 50, 0}, {160, 40, 0}}, 16, {{96, 64, 0}, {160, 48, 0}}},
        {"aligned extents stay", {{0, 32, 0}, {64, 16, 1}}, 16, {{0, 32, 0}, {64, 16, 1}}},
        {"a start moves down to its unit", {{0, 20, 0}, {40, 10, 0}}, 32, {{0, 32, 0}, {32, 32, 0}}},
        {"a rounded end past the next start shrinks by units and the next start moves down to it",
         {{0, 40, 0}, {40, 40, 0}}, 32, {{0, 32, 0}, {32, 64, 0}}},
        {"unit 1 changes nothing", {{3, 5, 0}}, 1, {{3, 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fitting works in place, so each case hands over a copy and keeps its input as
        // written.
        V extents = c.in;
        ASSERT_TRUE(DiscCopy::FitExtentsToUnit(extents, c.unit));
        ASSERT_EQ(extents.size(), c.out.size());
        for (size_t i = 0; i < extents.size(); ++i) {
            EXPECT_EQ(extents[i].start, c.out[i].start) << i;
            EXPECT_EQ(extents[i].length, c.out[i].length) << i;
            EXPECT_EQ(extents[i].flags, c.out[i].flags) << i;
            if (i > 0) {
                // Touching extents are allowed, as 0 to 32 followed by 32 to 96 is; only an
                // overlap fails.
                EXPECT_LE(extents[i - 1].start + extents[i - 1].length, extents[i].start);
            }
        }
    }
}

TEST(ExtentFitting, RefusesDescendingStartsAndEndsPastTheAddressRange)
{
    std::vector<DiscCopy::Extent> descending = {{200, 10, 0}, {100, 10, 0}};
    EXPECT_FALSE(DiscCopy::FitExtentsToUnit(descending, 16));
    // The start is already a multiple of 16, so rounding plays no part. The end, 0xFFFFFFF0 +
    // 0x20, is 0x100000010, which doesn't fit in 32 bits and would wrap to 0x10.
    std::vector<DiscCopy::Extent> wrapping = {{0xFFFFFFF0u, 0x20, 0}};
    EXPECT_FALSE(DiscCopy::FitExtentsToUnit(wrapping, 16));
}

} // namespace
