// The location window of ".gi" sector data: writes and reads that go on where the last one ended
// stay in one window, and the counts it keeps reach the records when it is left (by a block
// elsewhere, a close of the medium or a reset), for each way a track stores its blocks: inside its
// record, in its own part files, in extents inside the image or in numbered part files.
#include "ImageTestSupport.h"

#include "imagefiles/GiBytes.h"
#include "imagefiles/GiFile.h"

#include <map>

using namespace imagetest;

namespace {

constexpr uint32_t kBlock = 2048;
constexpr uint32_t kPart = 24; // blocks a part file holds in these tests

struct Storage
{
    const char* name;
    uint64_t type;
    uint32_t writeType;
    bool largeFiles;
    uint32_t tag; // of the track record
};

const Storage kStorages[] = {
    {"CD-R: inside the track record", 0x2, 1, false, 0x22222222},
    {"DVD-R on FAT: the track's part files", 0x80, 5, false, 0x88888888},
    {"DVD+RW on a large-file volume: extents inside the image", 0x400, 7, true, 0xAAAAAAAA},
    {"DVD+RW on FAT: extents in numbered part files", 0x400, 7, false, 0xAAAAAAAA},
};

// A little-endian field of a file's bytes; 0 beyond the end.
uint64_t Field(const std::vector<uint8_t>& b, uint64_t at, uint32_t size)
{
    if (at > b.size() || b.size() - at < size)
        return 0;
    return size == 8 ? gibytes::Le64(b.data() + at) : gibytes::Le32(b.data() + at);
}

// Position of the envelope of the record of track 1.
uint64_t TrackOne(const std::vector<uint8_t>& b)
{
    for (uint64_t at = 20; at + 16 <= b.size(); at += 12 + Field(b, at + 4, 8)) {
        const uint64_t tag = Field(b, at, 4);
        if ((tag == 0x22222222 || tag == 0x88888888 || tag == 0xAAAAAAAA) && Field(b, at + 12, 4) == 1)
            return at;
        if (Field(b, at + 4, 8) > b.size())
            break;
    }
    return 0;
}

struct Extent
{
    uint32_t first, count;
    bool written;
    bool operator==(const Extent&) const = default;
};

// The extent chain of track 1, from its record.
std::vector<Extent> Chain(const std::vector<uint8_t>& b)
{
    std::vector<Extent> chain;
    const uint64_t track = TrackOne(b);
    uint64_t next = Field(b, track + 12 + 94, 8);
    for (uint64_t n = Field(b, track + 12 + 90, 4); n > 0 && next != 0 && chain.size() < 64; --n) {
        chain.push_back({uint32_t(Field(b, next + 20, 4)), uint32_t(Field(b, next + 24, 4)), Field(b, next + 28, 8) != 0});
        next = Field(b, next + 12, 8);
    }
    return chain;
}

// The blocks the records of the image say track 1 holds.
uint64_t StoredBlocks(const std::vector<uint8_t>& b)
{
    const uint64_t track = TrackOne(b);
    switch (Field(b, track, 4)) {
    case 0x22222222:
        return (Field(b, track + 4, 8) - 90) / kBlock;
    case 0x88888888: {
        uint64_t sum = 0;
        for (uint32_t k = 0; k < Field(b, track + 12 + 42, 4) && k < 5; ++k)
            sum += Field(b, track + 12 + 46 + 4 * k, 4);
        return sum;
    }
    default: {
        uint64_t sum = 0;
        for (const Extent& e : Chain(b))
            sum += e.written ? e.count : 0;
        return sum;
    }
    }
}

// Every file of a folder, by name.
std::map<std::string, std::vector<uint8_t>> Files(const fs::path& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& item : fs::directory_iterator(dir))
        files[item.path().filename().string()] = ReadFile(item.path());
    return files;
}

class GiWindowTest : public ImageFileTest
{
protected:
    void SetUp() override
    {
        ImageFileTest::SetUp();
        GiFile::SetVolumeQuery([this](const std::string&) { return largeFiles; });
        GiFile::SetStorageLimits(kPart, 0);
    }
    void TearDown() override
    {
        GiFile::SetVolumeQuery(nullptr);
        GiFile::SetStorageLimits(0, 0);
        ImageFileTest::TearDown();
    }
    // A new image of the storage's medium in a folder of its own, open for a write.
    uint32_t Begin(const Storage& s, const fs::path& dir)
    {
        largeFiles = s.largeFiles;
        fs::create_directories(dir);
        uint32_t h = Open(dir / "w.gi");
        uint64_t type = s.type;
        EXPECT_EQ(SetU32(h, 31, 6), 0u);
        EXPECT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
        const uint64_t values[6] = {s.writeType, 1, 0, 0, 0, 0};
        EXPECT_EQ(Engine::OpenWrite(h, values), 0u);
        return h;
    }
    // Blocks [first, first + count) of `data` (which starts at block 0), written in one call.
    EngineStatus Put(uint32_t h, const std::vector<uint8_t>& data, uint32_t first, uint32_t count)
    {
        const std::vector<uint8_t> piece(data.begin() + ptrdiff_t(first) * kBlock,
                                         data.begin() + ptrdiff_t(first + count) * kBlock);
        return WriteBlocks(h, first, piece);
    }
    // Compares block by block, so that a failure names the block.
    static void ExpectBlocks(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t first)
    {
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k * kBlock < want.size(); ++k)
            EXPECT_TRUE(std::equal(got.begin() + ptrdiff_t(k * kBlock), got.begin() + ptrdiff_t((k + 1) * kBlock),
                                   want.begin() + ptrdiff_t(k * kBlock)))
                << "block " << first + k;
    }
    bool largeFiles = false;
};

// Written in pieces of every size, with reads in between inside the window and elsewhere, a track
// ends up in exactly the files one write of all its blocks makes.
TEST_F(GiWindowTest, PiecesThroughTheWindowMakeTheFilesOneWriteMakes)
{
    constexpr uint32_t kBlocks = 100;
    const std::vector<uint8_t> data = Pattern(size_t(kBlocks) * kBlock, 27);
    for (const Storage& s : kStorages) {
        SCOPED_TRACE(s.name);
        const fs::path whole = folder / "whole", pieces = folder / "pieces";
        uint32_t h = Begin(s, whole);
        ASSERT_EQ(Put(h, data, 0, kBlocks), 0u);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        Close(h);

        h = Begin(s, pieces);
        EngineStatus unstored = 0; // zeros, or beyond the part files of a track that has them
        const uint32_t sizes[] = {1, 3, 7, 2, 11, 1, 23, 5};
        for (uint32_t done = 0, i = 0; done < kBlocks; ++i) {
            const uint32_t n = std::min(sizes[i % 8], kBlocks - done);
            ASSERT_EQ(Put(h, data, done, n), 0u) << "write at " << done;
            done += n;
            if (i % 3 == 0) // the blocks just written, from the window
                ExpectBlocks(ReadBlocks(h, done - n, n, kBlock), {data.begin() + ptrdiff_t(done - n) * kBlock,
                                                                   data.begin() + ptrdiff_t(done) * kBlock},
                             done - n);
            if (i % 4 == 1) // far away: the window is left and set anew by the next write
                ReadBlocks(h, 5000, 1, kBlock, &unstored);
        }
        ExpectBlocks(ReadBlocks(h, 0, kBlocks, kBlock), data, 0);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        Close(h);

        const auto one = Files(whole), many = Files(pieces);
        EXPECT_GE(one.size(), s.tag == 0x22222222 || s.largeFiles ? 1u : 5u) << "part files of 24 blocks";
        ASSERT_EQ(one.size(), many.size());
        for (const auto& [name, bytes] : one) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(many.count(name));
            EXPECT_TRUE(many.at(name) == bytes);
        }
        const std::vector<uint8_t> image = ReadFile(pieces / "w.gi");
        EXPECT_EQ(Field(image, TrackOne(image), 4), s.tag);
        EXPECT_EQ(StoredBlocks(image), kBlocks);

        h = Open(pieces / "w.gi");
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        ExpectBlocks(ReadBlocks(h, 0, kBlocks, kBlock), data, 0);
        Close(h);
        fs::remove_all(whole);
        fs::remove_all(pieces);
    }
}

// The counts the window keeps are in the records as soon as it is left, however it is left, and
// nothing written is lost: not by a close of the medium in the middle of a write, nor by a reset.
TEST_F(GiWindowTest, CountsReachTheRecordsWhenTheWindowIsLeft)
{
    constexpr uint32_t kBlocks = 30;
    const std::vector<uint8_t> data = Pattern(size_t(kBlocks) * kBlock, 28);
    enum Leave { ReadElsewhere, CloseMedium, Reset };
    const std::pair<Leave, const char*> leaves[] = {
        {ReadElsewhere, "a read elsewhere"}, {CloseMedium, "the medium closed during the write"}, {Reset, "a reset"}};
    for (const Storage& s : kStorages) {
        for (const auto& [leave, how] : leaves) {
            SCOPED_TRACE(std::string(s.name) + ", left by " + how);
            const fs::path dir = folder / "left";
            uint32_t h = Begin(s, dir);
            for (uint32_t done = 0; done < kBlocks; done += 5)
                ASSERT_EQ(Put(h, data, done, 5), 0u);
            EngineStatus unstored = 0;
            if (leave == ReadElsewhere)
                ReadBlocks(h, 5000, 2, kBlock, &unstored);
            else if (leave == CloseMedium)
                Close(h);
            else
                Medium(h)->ResetMediaState();
            const std::vector<uint8_t> image = ReadFile(dir / "w.gi");
            EXPECT_EQ(StoredBlocks(image), kBlocks);
            if (s.tag == 0x22222222) {
                // The record ends in its trailer behind the blocks, with the last block written.
                const uint64_t track = TrackOne(image);
                EXPECT_EQ(Field(image, track + 4, 8), 42u + kBlocks * kBlock + 48);
                EXPECT_EQ(Field(image, track + 12 + 42 + kBlocks * kBlock + 4, 4), kBlocks - 1);
                EXPECT_EQ(Field(image, 12, 8), image.size() - 20) << "the header counts the record's end";
            }
            if (s.tag == 0x88888888) {
                EXPECT_EQ(Field(image, TrackOne(image) + 12 + 46, 4), kPart);
                EXPECT_EQ(Field(image, TrackOne(image) + 12 + 50, 4), kBlocks - kPart);
            }
            if (leave == CloseMedium) {
                h = Open(dir / "w.gi");
                ASSERT_EQ(SetU32(h, 31, 2), 0u);
            }
            ExpectBlocks(ReadBlocks(h, 0, kBlocks, kBlock), data, 0);
            Close(h);
            fs::remove_all(dir);
        }
    }
}

// A write that does not go on at W + S sets the window anew: the unwritten extent it falls into is
// split so that a new extent begins at its first block, and blocks already stored are written over
// in place.
TEST_F(GiWindowTest, AWriteElsewhereSplitsTheUnwrittenExtent)
{
    constexpr uint32_t kBlocks = 40;
    const std::vector<uint8_t> data = Pattern(size_t(kBlocks) * kBlock, 29);
    const std::vector<uint8_t> again = Pattern(size_t(kBlocks) * kBlock, 30);
    for (const Storage& s : kStorages) {
        if (s.tag != 0xAAAAAAAA)
            continue;
        SCOPED_TRACE(s.name);
        const fs::path dir = folder / "split";
        uint32_t h = Begin(s, dir);
        ASSERT_EQ(Put(h, data, 0, 6), 0u);
        ASSERT_EQ(Put(h, data, 6, 4), 0u);
        ASSERT_EQ(Put(h, data, 20, 5), 0u);
        ASSERT_EQ(Put(h, data, 10, 2), 0u);
        ASSERT_EQ(Put(h, data, 12, 3), 0u);
        ASSERT_EQ(Put(h, again, 2, 3), 0u) << "over stored blocks";
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        const uint32_t capacity = GiFile::NewCapacity(s.type);
        const std::vector<Extent> want = {
            {0, 10, true}, {10, 5, true}, {15, 5, false}, {20, 5, true}, {25, capacity - 25, false}};
        EXPECT_EQ(Chain(ReadFile(dir / "w.gi")), want);

        std::vector<uint8_t> expected(size_t(kBlocks) * kBlock, 0);
        auto copy = [&](const std::vector<uint8_t>& from, uint32_t first, uint32_t count) {
            std::copy(from.begin() + ptrdiff_t(first) * kBlock, from.begin() + ptrdiff_t(first + count) * kBlock,
                      expected.begin() + ptrdiff_t(first) * kBlock);
        };
        copy(data, 0, 15);
        copy(data, 20, 5);
        copy(again, 2, 3);
        ExpectBlocks(ReadBlocks(h, 0, kBlocks, kBlock), expected, 0);
        Close(h);
        fs::remove_all(dir);
    }
}

// The unwritten room of a reserved track is a gap window: reads in it, into it and out of it into
// written extents give zeros where nothing was written.
TEST_F(GiWindowTest, GapWindowOfAReservedTrackReadsZeros)
{
    constexpr uint32_t kBlocks = 60;
    const std::vector<uint8_t> data = Pattern(size_t(kBlocks) * kBlock, 31);
    const Storage& s = kStorages[2];
    uint32_t h = Begin(s, folder / "gap");
    ASSERT_EQ(Put(h, data, 0, 10), 0u);
    ASSERT_EQ(Put(h, data, 40, 10), 0u);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    std::vector<uint8_t> expected(size_t(kBlocks) * kBlock, 0);
    std::copy(data.begin(), data.begin() + 10 * kBlock, expected.begin());
    std::copy(data.begin() + 40 * kBlock, data.begin() + 50 * kBlock, expected.begin() + 40 * kBlock);
    for (uint32_t piece : {1u, 7u, 13u, 60u}) {
        SCOPED_TRACE("reads of " + std::to_string(piece) + " blocks");
        for (uint32_t first = 0; first < kBlocks; first += piece) {
            const uint32_t n = std::min(piece, kBlocks - first);
            ExpectBlocks(ReadBlocks(h, first, n, kBlock),
                         {expected.begin() + ptrdiff_t(first) * kBlock, expected.begin() + ptrdiff_t(first + n) * kBlock},
                         first);
        }
    }
    EXPECT_EQ(ReadBlocks(h, 1000, 4, kBlock), std::vector<uint8_t>(4 * kBlock, 0)) << "far into the room";
}

} // namespace

namespace {

// A read in the window of a write gets the stored blocks from it and nothing of the room a write
// may still append there: behind the stored blocks it reads what the same read gets once the write
// is closed.
TEST_F(GiWindowTest, AReadInAWriteWindowStopsAtTheStoredBlocks)
{
    constexpr uint32_t kBlocks = 30;
    const std::vector<uint8_t> data = Pattern(size_t(kBlocks + 1) * kBlock, 32);
    for (const Storage& s : {kStorages[0], kStorages[2]}) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> expected(10 * kBlock, 0);
        std::copy(data.begin() + 25 * kBlock, data.begin() + kBlocks * kBlock, expected.begin());
        const fs::path dir = folder / "across";
        uint32_t h = Begin(s, dir);
        ASSERT_EQ(Put(h, data, 0, kBlocks), 0u);
        ExpectBlocks(ReadBlocks(h, 25, 10, kBlock), expected, 25);
        ASSERT_EQ(Put(h, data, kBlocks, 1), 0u) << "the write goes on where it was";
        std::copy(data.begin() + kBlocks * kBlock, data.end(), expected.begin() + 5 * kBlock);
        ExpectBlocks(ReadBlocks(h, 25, 10, kBlock), expected, 25);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        SCOPED_TRACE("closed");
        ExpectBlocks(ReadBlocks(h, 25, 10, kBlock), expected, 25);
        Close(h);
        fs::remove_all(dir);
    }
}

} // namespace
