// Recording into ".gi" images through the engine: tracks written at once and incrementally,
// closed, sessions closed, blocks kept inside the track record, in a track's part files and in
// extents (inside the image or in numbered part files), read back equal after a reopen; erase;
// part names in crafted records that would leave the image folder.
#include "ImageTestSupport.h"
#include "support/CueTime.h"

#include "engine/devices/QorDevice.h"
#include "imagefiles/GiFile.h"

#include <cstring>

using namespace imagetest;

namespace {

// Offsets in this file are often sums of a record's position, its 12-byte envelope and a field
// offset. The checked `at` turns a wrong sum past the end into a failed test.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

uint64_t Le64(const std::vector<uint8_t>& b, size_t at)
{
    return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}

// Works byte by byte, so fields at odd offsets such as 29 are written like any other. The buffer
// must already reach `at + 4`.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Place and size of one record, without its data. `at` is what links inside the image refer to,
// and the data is at `at + 12`.
struct Record
{
    size_t at; // of the envelope
    uint32_t tag;
    // Data bytes as the envelope states them, without the envelope's 12. The value is not checked
    // against the file, so a reader of the last record has to allow for that.
    uint64_t length;
};

// The records of an image file, in file order.
std::vector<Record> Records(const std::vector<uint8_t>& b)
{
    std::vector<Record> out;
    size_t at = 20;
    while (at + 12 <= b.size()) {
        Record r{at, Le32(b, at), Le64(b, at + 4)};
        out.push_back(r);
        // A record that claims more than the file holds is listed and ends the walk. The
        // subtraction cannot go below zero, as the loop condition has made sure of 12 bytes, and
        // unlike `at + 12 + length` it cannot overflow.
        if (r.length > b.size() - at - 12)
            break;
        at += 12 + size_t(r.length);
    }
    return out;
}

// Gives the data of a name record, two bytes per character and a two-byte zero: "x.gi" makes 10
// bytes. A character above 0x7F would not be converted properly, so keep names to ASCII.
std::vector<uint8_t> NameRecord(const std::string& text)
{
    std::vector<uint8_t> b;
    for (char c : text) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

// Adds to the image fixture the steps recording tests repeat: make a blank image, open a write,
// write a known pattern in pieces, and reopen to see what the file really holds.
class GiRecordingTest : public ImageFileTest
{
protected:
    void SetUp() override
    {
        ImageFileTest::SetUp();
        GiFile::SetVolumeQuery([this](const std::string&) { return largeFiles; });
    }
    void TearDown() override
    {
        GiFile::SetVolumeQuery(nullptr);
        // The limits are static as well. Tests shrink them to get part files from a few blocks,
        // and a limit left behind would change how later tests store their tracks.
        GiFile::SetStorageLimits(0, 0);
        ImageFileTest::TearDown();
    }
    // Leaves the image open and returns its handle. The format has to be set before the medium
    // type, because the type is what lays down the records of a new .gi image.
    uint32_t NewImage(const fs::path& path, uint64_t type)
    {
        fs::remove(path);
        uint32_t h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 6), 0u);
        EXPECT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
        return h;
    }
    // Closes and opens again with detection, so that later checks rest on the file and not on
    // state in memory. The handle changes: callers must take the returned one, and pointers or
    // track references got from Medium before are no longer valid.
    uint32_t Reopen(uint32_t h, const fs::path& path)
    {
        Close(h);
        h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), 6u);
        return h;
    }
    // Blocks of track 1 from its start to the end of its last index (track property 8 lists the
    // index lengths).
    uint32_t TrackBlocks(uint32_t h)
    {
        // Eight entries cover the indexes of the blank tracks asked about here. A two-layer blank
        // track answers with two starts and two lengths, which is why a single value would not do.
        uint32_t lengths[8] = {}, length = 0;
        EXPECT_EQ(Engine::GetTrackProperty(h, 1, 8, sizeof lengths, lengths, &length), 0u);
        uint32_t starts[8] = {};
        EXPECT_EQ(Engine::GetTrackProperty(h, 1, 7, sizeof starts, starts, &length), 0u);
        // With an empty answer this wraps to a huge index, so the return below tests `length < 4`
        // before using it. With starts {0, 0x100000} and lengths {0x80000, 0x90000} the result is
        // 0x190000, which includes the gap between the layers.
        const uint32_t last = std::min<uint32_t>(length / 4, 8) - 1;
        return length < 4 ? 0 : starts[last] + lengths[last] - starts[0];
    }
    // `type` is the way of writing: 1 for track at once, 2 for session at once, 5 for incremental,
    // 6 and 7 for overwritable media, 10 for writing with spares. `mode` is the data mode, and 0
    // makes an audio track.
    EngineStatus OpenWrite(uint32_t h, uint32_t type, uint32_t mode = 1)
    {
        const uint64_t values[6] = {type, mode, 0, 0, 0, 0};
        return Engine::OpenWrite(h, values);
    }
    // Writes `count` blocks of a pattern in pieces of `piece` blocks; the data written.
    std::vector<uint8_t> WriteRun(uint32_t h, uint32_t block, uint32_t count, uint32_t seed, uint32_t piece = 64)
    {
        // The whole pattern is made first and cut afterwards, so the data does not depend on
        // `piece`. Tests can vary the cutting and compare with the same bytes.
        std::vector<uint8_t> all = Pattern(size_t(count) * 2048, seed);
        for (uint32_t done = 0; done < count;) {
            // The last piece takes what is left: 200 blocks in pieces of 70 go out as 70, 70 and
            // 60.
            uint32_t n = std::min(piece, count - done);
            std::vector<uint8_t> part(all.begin() + ptrdiff_t(done) * 2048, all.begin() + ptrdiff_t(done + n) * 2048);
            EXPECT_EQ(WriteBlocks(h, block + done, part), 0u) << "write at " << block + done;
            done += n;
        }
        return all;
    }
    struct Track
    {
        uint32_t start, length, mode, session;
    };
    // `n` counts from 1 as in the engine's track properties, while the medium's list counts from
    // 0. Start, length and mode go through the engine; the session is read from the medium
    // directly.
    Track TrackOf(uint32_t h, uint32_t n)
    {
        return {TrackU32(h, n, 7), TrackU32(h, n, 8), TrackU32(h, n, 4), Medium(h)->tracks.at(n - 1).session};
    }
    // Set it before NewImage: the records of a new overwritable image already depend on it.
    bool largeFiles = false;
};

TEST_F(GiRecordingTest, CdTracksAtOnceAndASessionClose)
{
    const fs::path path = folder / "cd.gi";
    uint32_t h = NewImage(path, 0x2);
    ASSERT_EQ(OpenWrite(h, 1), 0u);
    // The piece size does not divide 200, so the track record has to grow by unequal writes and
    // still end up with the blocks in one run.
    const std::vector<uint8_t> one = WriteRun(h, 0, 200, 1, 70);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

    QorFile* m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0].Start(), 0u);
    EXPECT_EQ(m->tracks[0].extentLength[0], 200u);
    EXPECT_EQ(m->tracks[0].dataMode, 1u);
    EXPECT_EQ(m->tracks[1].Start(), 352u) << "150 blocks of pregap and 2 of run-out";
    EXPECT_EQ(m->tracks[1].dataMode, 69u);
    EXPECT_EQ(m->tracks[1].pregap, 150u);
    EXPECT_EQ(m->tracks[1].session, 1u);
    {
        // The blocks are inside the track record, which ends in its trailer.
        const std::vector<uint8_t> b = ReadFile(path);
        // Without this flag the loop would pass silently if no record of track 1 were found.
        bool seen = false;
        for (const Record& r : Records(b)) {
            if (r.tag == 0x22222222 && Le32(b, r.at + 12) == 1) {
                seen = true;
                // 42 bytes of fields, 200 * 2048 bytes of blocks and the 48-byte trailer make
                // 409690. The blocks lie between the two, so the trailer is found by counting back
                // from the record's end.
                EXPECT_EQ(r.length, 42u + 200 * 2048 + 48);
                EXPECT_EQ(std::memcmp(b.data() + r.at + 12 + 42, one.data(), one.size()), 0);
                EXPECT_EQ(Le32(b, r.at + 12 + r.length - 48 + 4), 199u) << "last recorded address";
            }
        }
        EXPECT_TRUE(seen);
    }

    ASSERT_EQ(OpenWrite(h, 1), 0u);
    const std::vector<uint8_t> two = WriteRun(h, 352, 100, 2);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    // The first number chooses what is closed, 1 a track and 2 the session. Track 2 was already
    // finished by closing its write.
    ASSERT_EQ(Engine::CloseSection(h, 2, 1, 0, 0), 0u);
    // Fetched again after the close, since closing changes the track list that earlier references
    // point into.
    m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 3u);
    // Track 2 ends at 452, and 2 blocks of run-out and 150 of pregap lead to 604. The session
    // close moves the blank track another 11250 blocks, to 11854.
    EXPECT_EQ(m->tracks[2].Start(), 604u + 11250) << "behind the lead-out of session 1";
    EXPECT_EQ(m->tracks[2].session, 2u);

    h = Reopen(h, path);
    EXPECT_EQ(TrackOf(h, 1).length, 200u);
    EXPECT_EQ(TrackOf(h, 2).start, 352u);
    EXPECT_EQ(TrackOf(h, 2).length, 100u);
    EXPECT_EQ(TrackOf(h, 3).session, 2u);
    EXPECT_EQ(ReadBlocks(h, 0, 200, 2048), one);
    EXPECT_EQ(ReadBlocks(h, 352, 100, 2048), two);
    // Between the tracks: two zero blocks, then the pregap of data track 2 (not the last track),
    // whose blocks carry the pregap marker with the number of track 1.
    const std::vector<uint8_t> gap = ReadBlocks(h, 200, 152, 2048);
    EXPECT_EQ(std::vector<uint8_t>(gap.begin(), gap.begin() + 2 * 2048), std::vector<uint8_t>(2 * 2048, 0));
    const uint8_t marker[13] = {'T', 'D', 'I', 1, 'P', 1, 1, 1, 1, 0x80, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> marked(2048, 0);
    std::memcpy(marked.data(), marker, sizeof(marker));
    EXPECT_EQ(std::vector<uint8_t>(gap.begin() + 2 * 2048, gap.begin() + 3 * 2048), marked);
    EXPECT_EQ(std::vector<uint8_t>(gap.end() - 2048, gap.end()), marked);
}

// The same writes are made on both kinds of volume. Addresses and data read back must agree; the
// storage differs, and so does the answer for blocks that were skipped.
TEST_F(GiRecordingTest, IncrementalTrackStorageByVolume)
{
    struct Case
    {
        const char* name;
        bool large;
        uint32_t tag;
    };
    const Case cases[] = {
        {"FAT volume: the track's own part files", false, 0x88888888},
        {"large-file volume: extents inside the image", true, 0xAAAAAAAA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        largeFiles = c.large;
        // Parts of 64 blocks let 178 blocks fill two files and begin a third.
        GiFile::SetStorageLimits(64, 0);
        const fs::path dir = folder / (c.large ? "large" : "fat");
        fs::create_directories(dir);
        const fs::path path = dir / "dvd.gi";
        uint32_t h = NewImage(path, 0x80);
        ASSERT_EQ(OpenWrite(h, 5), 0u);
        std::vector<uint8_t> data = WriteRun(h, 0, 100, 3, 30);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        // The track stays open for more; closing the write rounded its next writable address up
        // to 16 blocks and 16 more, where the next write goes on.
        EXPECT_EQ(TrackU32(h, 1, 10), 128u);
        ASSERT_EQ(OpenWrite(h, 5), 0u);
        std::vector<uint8_t> wrong(2048, 1);
        EXPECT_EQ(WriteBlocks(h, 100, wrong), 0x20003u) << "not at the next writable address";
        // The track now reaches to 178, counting the 28 skipped blocks.
        const std::vector<uint8_t> more = WriteRun(h, 128, 50, 4, 50);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        ASSERT_EQ(Engine::CloseSection(h, 1, 1, 0, 0), 0u);
        QorFile* m = Medium(h);
        ASSERT_EQ(m->tracks.size(), 2u);
        EXPECT_EQ(m->tracks[0].extentLength[0], 178u);
        // 178 rounds up to 192 and the close of the write adds 16, giving 208; closing the track
        // adds another 16.
        EXPECT_EQ(m->tracks[1].Start(), 224u) << "the rounded address, 16 blocks on";
        // Asked before the session is closed, because the close moves the blank track by this
        // amount and puts it into session 2.
        const uint32_t overhead = m->GetSessionOverhead(2, 0);
        ASSERT_EQ(Engine::CloseSection(h, 2, 1, 0, 0), 0u);
        EXPECT_EQ(Medium(h)->tracks[1].Start(), 224u + overhead);
        EXPECT_EQ(Medium(h)->tracks[1].session, 2u);

        const std::vector<uint8_t> b = ReadFile(path);
        uint32_t tag = 0;
        for (const Record& r : Records(b))
            if ((r.tag == 0x22222222 || r.tag == 0x88888888 || r.tag == 0xAAAAAAAA) && Le32(b, r.at + 12) == 1)
                tag = r.tag;
        EXPECT_EQ(tag, c.tag);
        // Part names carry the track number and a part number from 0. The three files hold 64 + 64
        // + 50 = 178 blocks, so the skipped blocks take room in them.
        if (!c.large) {
            // 100 blocks, then the write at 128: the second part is filled up with zeros.
            EXPECT_EQ(fs::file_size(dir / "dvd (1_0).gi"), 64u * 2048);
            EXPECT_EQ(fs::file_size(dir / "dvd (1_1).gi"), 64u * 2048);
            EXPECT_EQ(fs::file_size(dir / "dvd (1_2).gi"), 50u * 2048);
        } else {
            EXPECT_FALSE(fs::exists(dir / "dvd (1).gi"));
        }

        h = Reopen(h, path);
        EXPECT_EQ(TrackOf(h, 1).length, 178u);
        EXPECT_EQ(TrackOf(h, 2).session, 2u);
        EXPECT_EQ(ReadBlocks(h, 0, 100, 2048), data);
        EXPECT_EQ(ReadBlocks(h, 128, 50, 2048), more);
        // Blocks 60 to 69 lie on both sides of the first part's end at 64, so one read has to be
        // put together from two files.
        EXPECT_EQ(ReadBlocks(h, 60, 10, 2048),
                  std::vector<uint8_t>(data.begin() + 60 * 2048, data.begin() + 70 * 2048));
        // Files filled up with zeros can answer for the skipped blocks. In extents those blocks
        // belong to no written extent, so the read reports an error there.
        EngineStatus padding = 0;
        const std::vector<uint8_t> skipped = ReadBlocks(h, 100, 28, 2048, &padding);
        if (c.large) {
            EXPECT_EQ(padding, 0x20003u) << "unwritten room of a track that is not reserved";
        } else {
            EXPECT_EQ(padding, 0u);
            EXPECT_EQ(skipped, std::vector<uint8_t>(28 * 2048, 0));
        }

        // A new medium type takes the part files with it and leaves the rest of the folder.
        fs::path canary = dir / "dvd (1_9).txt";
        // The name resembles a part name but has another ending and stands in no record, so a
        // deletion by pattern instead of by recorded names would be noticed.
        WriteFile(canary, {9});
        uint64_t type = 0x80;
        // The type is the one the medium already has: setting it still makes the image new and
        // drops its parts.
        ASSERT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
        EXPECT_FALSE(fs::exists(dir / "dvd (1_0).gi"));
        EXPECT_FALSE(fs::exists(dir / "dvd (1_2).gi"));
        EXPECT_TRUE(fs::exists(canary));
        EXPECT_TRUE(fs::exists(path));
        Close(h);
    }
}

TEST_F(GiRecordingTest, OverwritableMediumKeepsItsBlocksInExtents)
{
    struct Case
    {
        const char* name;
        bool large;
    };
    for (const Case& c : {Case{"large-file volume: inside the image", true}, Case{"FAT volume: numbered parts", false}}) {
        SCOPED_TRACE(c.name);
        largeFiles = c.large;
        // Parts of 16 blocks are smaller than the longest run of 20 written here, so a run has to
        // be divided over files.
        GiFile::SetStorageLimits(16, 0);
        const fs::path dir = folder / (c.large ? "large" : "fat");
        fs::create_directories(dir);
        const fs::path path = dir / "rw.gi";
        uint32_t h = NewImage(path, 0x400);
        ASSERT_EQ(OpenWrite(h, 7), 0u);
        // A picture of what the first 130 blocks must hold. It starts as zeros because the room
        // left unwritten, blocks 10 to 99, has to read as zeros.
        std::vector<uint8_t> image(130 * 2048, 0);
        auto put = [&](uint32_t block, uint32_t count, uint32_t seed, uint32_t piece) {
            std::vector<uint8_t> d = WriteRun(h, block, count, seed, piece);
            std::copy(d.begin(), d.end(), image.begin() + ptrdiff_t(block) * 2048);
        };
        // The order is deliberate: starting at 100 and going back to 0 cuts the free extent in the
        // middle and then at its front, 105 to 109 rewrites existing blocks, and 110 goes on
        // behind a written run.
        put(100, 10, 5, 10);
        put(0, 10, 6, 4);
        put(105, 5, 7, 5); // over blocks already written
        put(110, 20, 8, 7);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

        EXPECT_EQ(ReadBlocks(h, 0, 130, 2048), image) << "unwritten room of the reserved track reads as zeros";
        h = Reopen(h, path);
        EXPECT_EQ(ReadBlocks(h, 0, 130, 2048), image);
        EXPECT_EQ(Medium(h)->tracks.size(), 1u);
        // Highest written block plus one, 129 + 1. The unwritten stretch in the middle is
        // included.
        EXPECT_EQ(Medium(h)->tracks[0].recordedLength, 130u);

        const std::vector<uint8_t> b = ReadFile(path);
        if (c.large) {
            EXPECT_EQ(Le32(b, 114), 0xCCCCCCCCu) << "the image's own name record";
            EXPECT_FALSE(fs::exists(dir / "rw (1).gi"));
        } else {
            // 10 + 10 + 20 blocks written fresh (the overwrite stays in place): 16, 16 and 8.
            EXPECT_EQ(fs::file_size(dir / "rw (1).gi"), 16u * 2048);
            // Fresh blocks fill the parts in order of writing, not of address: the first file
            // holds the run at 100 and the first six blocks of the run at 0.
            EXPECT_EQ(fs::file_size(dir / "rw (2).gi"), 16u * 2048);
            EXPECT_EQ(fs::file_size(dir / "rw (3).gi"), 8u * 2048);
            // Offset 70 of the disc record keeps the highest number given out, so numbering of
            // parts can go on from there.
            EXPECT_EQ(Le32(b, 32 + 70), 3u) << "the last part number in the disc record";
        }

        // Erasing a rewritable medium makes the image new.
        ASSERT_EQ(Engine::Erase(h, 0, 0, 0), 0u);
        EXPECT_EQ(ReadBlocks(h, 100, 1, 2048), std::vector<uint8_t>(2048, 0));
        EXPECT_FALSE(fs::exists(dir / "rw (1).gi"));
        Close(h);
    }
}

TEST_F(GiRecordingTest, EraseAndFormatRefusals)
{
    uint32_t h = NewImage(folder / "r.gi", 0x2);
    EXPECT_EQ(Engine::Erase(h, 0, 0, 0), 0x20004u) << "CD-R cannot be erased";
    uint32_t h2 = NewImage(folder / "w.gi", 0x4);
    // Written once and erased, the CD-RW must come back to its full 336073 blocks and the blank
    // flag. The checks between show that the erase had data to remove.
    ASSERT_EQ(OpenWrite(h2, 1), 0u);
    const std::vector<uint8_t> data = WriteRun(h2, 0, 20, 9);
    ASSERT_EQ(Engine::CloseWrite(h2, 0, 0, 0, 0), 0u);
    // A rewritable disc shows no blank track behind its last one.
    ASSERT_EQ(Medium(h2)->tracks.size(), 1u);
    EXPECT_EQ(TrackU32(h2, 1, 8), 20u);
    EXPECT_EQ(ReadBlocks(h2, 0, 20, 2048), data);
    ASSERT_EQ(Engine::Erase(h2, 0, 0, 0), 0u);
    EXPECT_EQ(Medium(h2)->tracks.size(), 1u);
    EXPECT_EQ(TrackU32(h2, 1, 8), 336073u);
    EXPECT_NE(MediaU32(h2, 12) & 0x1000, 0u) << "blank again";
    (void)h;
}

TEST_F(GiRecordingTest, PartNamesThatLeaveTheFolderAreMissing)
{
    const fs::path images = folder / "images";
    fs::create_directories(images / "a");
    const fs::path canary = folder / "x";
    // Two names below resolve to this file, one relative and one absolute; the other two resolve
    // to `b` inside the folder by way of `a`. The two patterns differ so that data from the wrong
    // file could be told apart.
    WriteFile(canary, Pattern(4 * 2048, 11));
    WriteFile(images / "b", Pattern(4 * 2048, 12));
    const std::vector<uint8_t> canaryBytes = ReadFile(canary);

    // Call it after every add, as the length it stores is that of the bytes present at that
    // moment.
    auto header = [](std::vector<uint8_t>& b) {
        Put32(b, 0, 0xFEFEDADA);
        Put32(b, 8, 1024);
        Put32(b, 12, uint32_t(b.size() - 20));
        Put32(b, 16, 0);
    };
    // Returns the offset of the envelope, which is what links to the record need. The resize
    // leaves the high half of the length at zero.
    auto add = [](std::vector<uint8_t>& b, uint32_t tag, const std::vector<uint8_t>& data) {
        size_t at = b.size();
        b.resize(at + 12, 0);
        Put32(b, at, tag);
        Put32(b, at + 4, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return at;
    };
    auto disc = [](uint32_t kind) {
        std::vector<uint8_t> d(82, 0);
        Put32(d, 0, 248);
        Put32(d, 4, kind);
        Put32(d, 8, 74);
        Put32(d, 16, 1);
        // The one track announced here is what both records below provide, once in extents and
        // once with a table of part names.
        Put32(d, 36, 1);
        return d;
    };
    for (const std::string& bad : std::vector<std::string>{"../x", canary.string(), "a\\..\\b", "a/../b"}) {
        SCOPED_TRACE(bad);
        // A closed track whose blocks an extent says are in the named file.
        {
            std::vector<uint8_t> b(20, 0);
            add(b, 0x11111111, disc(7));
            size_t name = add(b, 0xCCCCCCCC, NameRecord(bad));
            std::vector<uint8_t> t(102, 0);
            Put32(t, 0, 1);
            Put32(t, 4, 1);
            Put32(t, 12, 4);
            Put32(t, 16, 1);
            t[41] = 1;
            Put32(t, 42, 5);
            Put32(t, 46, 3);
            Put32(t, 90, 1);
            size_t track = add(b, 0xAAAAAAAA, t);
            std::vector<uint8_t> e(32, 0);
            Put32(e, 12, 4);
            // The extent refers to its file by the offset of the name record, so the read has to
            // go through the name under test to find blocks 0 to 3.
            Put32(e, 16, uint32_t(name));
            // The extent record is appended next, so its offset is the present size. The link must
            // be stored before the add, when that still holds.
            Put32(b, track + 12 + 94, uint32_t(b.size()));
            add(b, 0xBBBBBBBB, e);
            header(b);
            WriteFile(images / "e.gi", b);
            uint32_t h = Open(images / "e.gi");
            ASSERT_EQ(SetU32(h, 31, 2), 0u);
            ASSERT_EQ(Medium(h)->tracks.size(), 1u);
            EngineStatus status = 0;
            std::vector<uint8_t> got = ReadBlocks(h, 0, 4, 2048, &status);
            // The name is treated like that of a part file that is not there: opening the medium
            // works and the read of its blocks fails.
            EXPECT_EQ(status, 0x2000Bu);
            EXPECT_NE(got, canaryBytes);
            uint64_t type = 0x2;
            // Changing the type takes the other path that uses recorded names, the deletion. The
            // comparisons at the end of the loop show that neither file was touched.
            ASSERT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
            Close(h);
        }
        // A track whose part files the record lists by name.
        {
            std::vector<uint8_t> b(20, 0);
            add(b, 0x11111111, disc(7));
            std::vector<uint8_t> t(1414, 0);
            Put32(t, 0, 1);
            Put32(t, 4, 1);
            Put32(t, 12, 4);
            Put32(t, 16, 1);
            t[41] = 1;
            Put32(t, 42, 1);
            Put32(t, 46, 4);
            // A name has 260 bytes; copying at most 259 leaves room for its terminating zero even
            // if the temporary folder's path is very long.
            std::memcpy(t.data() + 66, bad.data(), std::min<size_t>(bad.size(), 259));
            // Write type and last recorded address of the trailer, which in this record begins at
            // 1366, behind the five name slots.
            Put32(t, 1366, 5);
            Put32(t, 1370, 3);
            add(b, 0x88888888, t);
            header(b);
            WriteFile(images / "p.gi", b);
            uint32_t h = Open(images / "p.gi");
            ASSERT_EQ(SetU32(h, 31, 2), 0u);
            EngineStatus status = 0;
            ReadBlocks(h, 0, 4, 2048, &status);
            EXPECT_EQ(status, 0x2000Bu);
            uint64_t type = 0x2;
            ASSERT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
            Close(h);
        }
        EXPECT_EQ(ReadFile(canary), canaryBytes);
        EXPECT_TRUE(fs::exists(images / "b"));
    }
}

// Where the other cyclic image is just opened, this one is read, which is a second walk along the
// chain. A reader following links without a limit would make the test hang.
TEST_F(GiRecordingTest, CyclicExtentChainReadsWithoutHanging)
{
    std::vector<uint8_t> b(20, 0);
    auto add = [&](uint32_t tag, const std::vector<uint8_t>& data) {
        size_t at = b.size();
        b.resize(at + 12, 0);
        Put32(b, at, tag);
        Put32(b, at + 4, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        return at;
    };
    std::vector<uint8_t> d(82, 0);
    Put32(d, 4, 79);
    Put32(d, 8, 75);
    Put32(d, 12, 1);
    Put32(d, 36, 1);
    add(0x11111111, d);
    std::vector<uint8_t> t(102, 0);
    Put32(t, 0, 1);
    Put32(t, 4, 1);
    Put32(t, 12, 50);
    Put32(t, 16, 1);
    t[41] = 1;
    Put32(t, 42, 7);
    Put32(t, 42 + 24, 0x22);
    // The largest possible count, so that counting extents down does not end the walk in any
    // reasonable time.
    Put32(t, 90, 0xFFFFFFFF);
    size_t track = add(0xAAAAAAAA, t);
    size_t extent = b.size();
    Put32(b, track + 12 + 94, uint32_t(extent));
    std::vector<uint8_t> e(32, 0);
    Put32(e, 0, uint32_t(extent)); // links to itself
    Put32(e, 8, 60);               // does not hold block 0
    // The extent covers blocks 60 to 109 and refers to no name record, so its blocks count as
    // unwritten.
    Put32(e, 12, 50);
    add(0xBBBBBBBB, e);
    Put32(b, 0, 0xFEFEDADA);
    Put32(b, 12, uint32_t(b.size() - 20));
    WriteFile(folder / "c.gi", b);
    uint32_t h = Open(folder / "c.gi");
    ASSERT_EQ(SetU32(h, 31, 2), 0u);
    EngineStatus status = 0;
    ReadBlocks(h, 60, 2, 2048, &status);
    EXPECT_EQ(status, 0u) << "reserved room reads as zeros";
    const TrackEntry& entry = Medium(h)->tracks.at(0);
    // The last block is taken from the length the medium worked out, so the check holds whatever
    // length that is.
    ReadBlocks(h, entry.Start() + entry.extentLength[0] - 1, 1, 2048, &status);
    EXPECT_EQ(status, 0u);
}

} // namespace

namespace {

TEST_F(GiRecordingTest, LayersOfABlankImage)
{
    struct Case
    {
        const char* name;
        uint64_t type;
        uint32_t layers, length;
    };
    // Twice the layers is not always twice the room: the two-layer BD-R has 2 * 12219392 =
    // 24438784 blocks, but the HD DVD-R stays below 2 * 7361600, and the BD-R with four layers has
    // more than four times one layer.
    const Case cases[] = {
        {"BD-R two layers", 0x4000, 2, 24438784},
        {"BD-R four layers", 0x4000, 4, 62500864},
        {"HD DVD-R two layers", 0x20000, 2, 0xDF8500},
        {"DVD-R two layers of a single-layer disc", 0x80, 2, 2 * 2297888},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "layers.gi";
        uint32_t h = NewImage(path, c.type);
        ASSERT_EQ(SetU32(h, 5, c.layers), 0u);
        // Measured over all indexes, since the DVD-R shows its blank track in two parts after the
        // change.
        EXPECT_EQ(TrackBlocks(h), c.length);
        h = Reopen(h, path);
        EXPECT_EQ(MediaU32(h, 5), c.layers);
        EXPECT_EQ(TrackBlocks(h), c.length);
        const QorFile* m = Medium(h);
        // Two layers make the DVD-R a two-layer one, whose blank track shows a part in each.
        if (c.type == 0x80) {
            ASSERT_EQ(m->tracks.at(0).Extents(), 2u);
            EXPECT_EQ(m->tracks[0].extentStart[1], m->layers.at(1).start);
        }
        ASSERT_EQ(m->layers.size(), c.layers);
        EXPECT_EQ(m->layers[0].start, 0u);
        EXPECT_EQ(m->layers[1].start, m->layers[0].size) << "layers follow each other";
        EXPECT_EQ(SetU32(h, 5, 9), 0x20003u) << "no disc has nine layers";
        Close(h);
    }
    // Only a blank medium changes its layer count.
    const fs::path path = folder / "written.gi";
    uint32_t h = NewImage(path, 0x4000);
    // Four blocks are enough to end the blank state. The layer count must then stay as it was, and
    // the status is left open.
    ASSERT_EQ(OpenWrite(h, 5), 0u);
    WriteRun(h, 0, 4, 1);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    EXPECT_NE(SetU32(h, 5, 2), 0u);
    EXPECT_EQ(Medium(h)->layers.size(), 1u);
}

TEST_F(GiRecordingTest, LayerJumpAddress)
{
    const fs::path path = folder / "dl.gi";
    uint32_t h = NewImage(path, 0x2000);
    ASSERT_EQ(Medium(h)->layers.size(), 2u);
    ASSERT_EQ(OpenWrite(h, 5), 0u);
    // The address is set while the write is open and blocks are already there, so the split has to
    // work on a track in use.
    WriteRun(h, 0, 32, 1);
    EXPECT_EQ(SetU32(h, 37, 0x1000), 0x60001u) << "the low four bits must all be ones";
    // The low four bits are ones here, so the refusal comes from the range and not from the form
    // of the address.
    EXPECT_EQ(SetU32(h, 37, 0x7FFFFFFF), 0x60001u) << "beyond the last track";
    ASSERT_EQ(SetU32(h, 37, 0x100F), 0u);
    const TrackEntry& t = Medium(h)->tracks.at(0);
    ASSERT_EQ(t.extentCount, 3u) << "split at the address, in front of the part in layer 1";
    // Blocks 0 to 0x100F are 0x1010 blocks. After a gap of 16 the next part begins at 0x1020, and
    // layer 1 follows as the third part.
    EXPECT_EQ(t.extentLength[0], 0x1010u);
    EXPECT_EQ(t.extentStart[1], 0x100Fu + 17);
    EXPECT_EQ(t.extentStart[2], Medium(h)->layers.at(1).start);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    const std::vector<uint8_t> b = ReadFile(path);
    EXPECT_EQ(Le32(b, 32 + 66), 0x100Fu) << "kept in the disc record";
    uint32_t one = 1;
    EXPECT_EQ(Engine::SetMediaProperty(NewImage(folder / "sl.gi", 0x80), 37, 4, &one), 0x20000u)
        << "a single-layer disc has no layer jump";
}

} // namespace

namespace {

// Covers the three places a track's blocks can be kept in this test, with the tracks written in
// the opposite order of their addresses, so the earlier record has to be filled after the later
// one exists.
TEST_F(GiRecordingTest, ReservedTrackThenTheNextOne)
{
    struct Case
    {
        const char* name;
        uint64_t type;
        bool large;
        uint32_t mode, secondStart;
    };
    // The second track starts 16 blocks behind the reserved one on a DVD-R, 100 + 16, and 152
    // blocks behind it on a CD-R, 2 of run-out and 150 of pregap.
    const Case cases[] = {
        {"DVD-R inside the image", 0x80, false, 5, 116},
        {"DVD-R in extents", 0x80, true, 5, 116},
        {"CD-R", 0x2, false, 1, 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        largeFiles = c.large;
        GiFile::SetStorageLimits(0, 64 << 20); // a DVD track of 100 blocks stays inside
        const fs::path path = folder / "reserve.gi";
        uint32_t h = NewImage(path, c.type);
        ASSERT_EQ(Engine::ReserveTrack(h, 1, 100, 0), 0u);
        // Asking again for the full length leaves nothing to split off, so it is refused; a
        // smaller number would cut the reserved track in two.
        EXPECT_EQ(Engine::ReserveTrack(h, 1, 100, 0), 0x20003u) << "track 1 is no longer open";
        QorFile* m = Medium(h);
        ASSERT_EQ(m->tracks.size(), 2u);
        EXPECT_EQ(m->tracks[0].extentLength[0], 100u);
        EXPECT_NE(m->tracks[0].flags & 0x10, 0u) << "reserved";
        EXPECT_EQ(m->tracks[1].Start(), c.secondStart);

        // The track after the reserved one is written first, then the reserved one.
        ASSERT_EQ(OpenWrite(h, c.mode), 0u);
        const std::vector<uint8_t> second = WriteRun(h, c.secondStart, 40, 21);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        // An incremental track stays open after its write is closed. Closing it here ends it at 40
        // blocks, and the next write can go to the reserved track. A CD track written at once
        // needs no such step.
        if (c.mode == 5) {
            ASSERT_EQ(Engine::CloseSection(h, 1, 2, 0, 0), 0u);
        }
        ASSERT_EQ(OpenWrite(h, c.mode), 0u);
        // Pieces of 33 leave a last piece of one block and must end exactly at the reserved
        // length.
        const std::vector<uint8_t> first = WriteRun(h, 0, 100, 22, 33);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

        h = Reopen(h, path);
        m = Medium(h);
        ASSERT_GE(m->tracks.size(), 2u);
        EXPECT_EQ(m->tracks[0].extentLength[0], 100u);
        EXPECT_EQ(m->tracks[1].Start(), c.secondStart);
        EXPECT_EQ(m->tracks[1].extentLength[0], 40u);
        EXPECT_EQ(ReadBlocks(h, 0, 100, 2048), first);
        EXPECT_EQ(ReadBlocks(h, c.secondStart, 40, 2048), second);
        Close(h);
    }
}

} // namespace

#include "engine/cdtext/CdTextPacks.h"
#include "engine/cdtext/CdTextStore.h"

namespace {

TEST_F(GiRecordingTest, SessionAtOnceKeepsCatalogueNumberAndCdText)
{
    const fs::path path = folder / "sao.gi";
    uint32_t h = NewImage(path, 0x2);
    Optical* media = Medium(h);
    // Thirteen digits are copied without a terminating zero, and the file check below compares
    // just those thirteen bytes.
    std::memcpy(media->mcn, "0123456789012", 13);
    // Track 0 stands for the disc as a whole. The 9 is the value the property calls below ask
    // with, so it has to be the same in both places.
    for (uint32_t track : {0u, 1u}) {
        CdTextRecord* r = CdTextFindOrAddBlock(media->cdText, nullptr, 9, track, true);
        ASSERT_NE(r, nullptr);
        r->title = track == 0 ? u"Album" : u"Song";
        r->performer = u"Band";
    }
    media->cdTextLoaded = 1;
    // Written as a session at once. Number and text have to be on the medium before this point to
    // be recorded with it.
    ASSERT_EQ(OpenWrite(h, 2), 0u);
    const std::vector<uint8_t> data = WriteRun(h, 0, 90, 31);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

    const std::vector<uint8_t> b = ReadFile(path);
    // The catalogue number is at offset 52 of the disc record, which begins at 32, so at byte 84
    // of the file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + 32 + 52, 13), "0123456789012");
    size_t texts = 0;
    for (const Record& r : Records(b))
        texts += r.tag == 0x77777777 ? 1 : 0;
    // Both text blocks, the disc's and the track's, go into a single record.
    EXPECT_EQ(texts, 1u);

    h = Reopen(h, path);
    std::vector<uint8_t> answer(4096, 0);
    ASSERT_EQ(Medium(h)->ReadCdText(uint32_t(answer.size()), answer.data()), 0u);
    // The answer starts with a big-endian length that does not count its own two bytes. Two more
    // header bytes and then packs of 18 follow, hence the minimum of 2 + 18 and the remainder
    // check; the parser gets length + 2, the full size.
    const uint32_t length = uint32_t(answer[0]) << 8 | answer[1];
    ASSERT_GE(length, 2u + 18);
    EXPECT_EQ((length - 2) % 18, 0u);
    CdTextStore back;
    ASSERT_EQ(ParseCdTextAnswer(back, answer.data(), length + 2), 0u);
    const CdTextRecord* song = CdTextFindOrAddBlock(back, nullptr, 9, 1, false);
    ASSERT_NE(song, nullptr);
    std::u16string title = song->title;
    EXPECT_NE(title.find(u"Song"), std::u16string::npos);
    EXPECT_EQ(ReadBlocks(h, 0, 90, 2048), data);
    EXPECT_EQ(Medium(h)->tracks.at(0).extentLength[0], 90u);

    // The medium's CD-TEXT properties answer from that record, not from a drive.
    auto text = [&](uint32_t track, uint32_t id, std::u16string& out) {
        // The zeroed buffer makes `out` an empty string if the engine writes nothing, so a value
        // from an earlier call cannot be taken for a new one.
        char16_t buffer[64] = {};
        uint32_t length = 0;
        const EngineStatus status =
            track == 0 ? Engine::GetMediaPropertyEx(h, id, sizeof buffer, buffer, &length, 9, 0)
                       : Engine::GetTrackPropertyEx(h, track, id, sizeof buffer, buffer, &length, 9, 0);
        out = buffer;
        return status;
    };
    std::u16string value;
    EXPECT_EQ(text(0, 0x20001, value), 0u);
    EXPECT_EQ(value, u"Album");
    EXPECT_EQ(text(1, 17, value), 0u);
    EXPECT_EQ(value, u"Song");
    EXPECT_EQ(text(1, 18, value), 0u);
    EXPECT_EQ(value, u"Band");
    Close(h);

    // An image without a CD-TEXT record: every ask, of the disc or of a track, hears that there
    // is none; none of them marks the CD-TEXT known and empty.
    const fs::path plain = folder / "plain.gi";
    h = NewImage(plain, 0x2);
    ASSERT_EQ(OpenWrite(h, 2), 0u);
    WriteRun(h, 0, 30, 32);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    h = Reopen(h, plain);
    // Asked twice because the first failure must not be remembered as known but empty, which would
    // turn the second answer into a success.
    for (int ask = 0; ask < 2; ++ask) {
        EXPECT_EQ(text(0, 0x20001, value), QorStatus::PropertyUnavailable);
        EXPECT_EQ(text(1, 17, value), QorStatus::PropertyUnavailable);
        uint32_t languages = 7;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaPropertyEx(h, 0x20009, 4, &languages, &length, 0, 0), QorStatus::PropertyUnavailable);
    }
    EXPECT_EQ(Medium(h)->cdTextLoaded, 0u);
}

} // namespace

namespace {

// A CD-R image with a closed data track of 100 blocks and a blank track 2 at 250 with a pregap
// of 150; `between` puts a record between the two track records.
std::vector<uint8_t> TwoTrackCd(const std::vector<uint8_t>& first, bool between)
{
    std::vector<uint8_t> b(20, 0);
    auto add = [&](uint32_t tag, const std::vector<uint8_t>& data) {
        size_t at = b.size();
        b.resize(at + 12, 0);
        Put32(b, at, tag);
        Put32(b, at + 4, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> d(82, 0);
    Put32(d, 0, 205);
    Put32(d, 4, 5);
    Put32(d, 8, 75);
    Put32(d, 36, 2);
    add(0x11111111, d);
    std::vector<uint8_t> gaps(400, 0);
    // The pregap table has 4 bytes per track, track 1 first, so 400 bytes hold 100 tracks. The
    // second entry is the one tests look at.
    Put32(gaps, 0, 150);
    Put32(gaps, 4, 150);
    add(0x33333333, gaps);
    std::vector<uint8_t> one(42, 0);
    Put32(one, 0, 1);
    Put32(one, 4, 1);
    Put32(one, 12, 100);
    Put32(one, 16, 1);
    Put32(one, 29, 100);
    one[41] = 1;
    // `first` must be 100 blocks of 2048 bytes to match the length above; it goes between the 42
    // bytes of fields and the trailer.
    one.insert(one.end(), first.begin(), first.end());
    std::vector<uint8_t> trailer(48, 0);
    Put32(trailer, 0, 2);
    Put32(trailer, 4, 99);
    one.insert(one.end(), trailer.begin(), trailer.end());
    add(0x22222222, one);
    // With this record in the way, the record of track 1 is no longer directly in front of that of
    // track 2.
    if (between)
        add(0x12345678, std::vector<uint8_t>(8, 0xEE));
    std::vector<uint8_t> two(90, 0);
    Put32(two, 0, 2);
    Put32(two, 4, 1);
    // 250 is the end of track 1 plus the pregap: blocks 100 to 249 belong to neither track's
    // length and have no data yet.
    Put32(two, 8, 250);
    Put32(two, 12, 1000);
    Put32(two, 16, 69);
    two[41] = 1;
    Put32(two, 42 + 8, 250);
    Put32(two, 42 + 24, 0x101E);
    add(0x22222222, two);
    Put32(b, 0, 0xFEFEDADA);
    Put32(b, 8, 1024);
    Put32(b, 12, uint32_t(b.size() - 20));
    return b;
}

TEST_F(GiRecordingTest, PregapWrittenBeforeATrackGoesWithThePreviousTrack)
{
    const std::vector<uint8_t> first = Pattern(100 * 2048, 41);
    const fs::path path = folder / "gap.gi";
    WriteFile(path, TwoTrackCd(first, false));
    uint32_t h = Open(path);
    ASSERT_EQ(SetU32(h, 31, 2), 0u);
    ASSERT_EQ(Medium(h)->tracks.size(), 2u);
    ASSERT_EQ(Medium(h)->tracks[1].pregap, 150u);
    ASSERT_EQ(OpenWrite(h, 1), 0u);
    // Pieces of 120 and 80: the first lies wholly in the pregap, while the second, blocks 220 to
    // 299, crosses the start of track 2 at 250 and has to be divided between two records.
    const std::vector<uint8_t> rest = WriteRun(h, 100, 200, 42, 120); // 150 of pregap, 50 of track 2
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

    h = Reopen(h, path);
    const QorFile* m = Medium(h);
    ASSERT_GE(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0].extentLength[0], 100u) << "the pregap blocks are not the first track's";
    EXPECT_EQ(m->tracks[1].Start(), 250u);
    EXPECT_EQ(m->tracks[1].extentLength[0], 50u);
    EXPECT_EQ(m->tracks[1].pregap, 150u);
    std::vector<uint8_t> all = first;
    all.insert(all.end(), rest.begin(), rest.end());
    // One read over stored track, stored pregap and new track shows that the pregap blocks were
    // kept as written, not replaced by made-up ones.
    EXPECT_EQ(ReadBlocks(h, 0, 300, 2048), all);
    const std::vector<uint8_t> b = ReadFile(path);
    for (const Record& r : Records(b)) {
        if (r.tag == 0x33333333) {
            // The entry turns negative once the pregap blocks are stored in the image. The opened
            // medium still reports 150, so a reader has to take the size without the sign.
            EXPECT_EQ(int32_t(Le32(b, r.at + 12 + 4)), -150);
        }
    }
}

TEST_F(GiRecordingTest, PregapBeforeATrackNeverGrowsOverAnotherRecord)
{
    const fs::path path = folder / "gap.gi";
    const std::vector<uint8_t> bytes = TwoTrackCd(Pattern(100 * 2048, 43), true);
    WriteFile(path, bytes);
    uint32_t h = Open(path);
    ASSERT_EQ(SetU32(h, 31, 2), 0u);
    ASSERT_EQ(OpenWrite(h, 1), 0u);
    // Pregap blocks are kept at the end of the previous track's record, and that record cannot get
    // longer while another one follows directly. The write is refused before anything in the file
    // changes.
    EXPECT_EQ(WriteBlocks(h, 100, Pattern(10 * 2048, 44)), 0x60001u);
    Close(h);
    EXPECT_EQ(ReadFile(path), bytes) << "both records as they were";
}

} // namespace

namespace {

// A closed CD-ROM image with data tracks of 10 blocks each at the given starts; track 3 has a
// pregap of 150 in the pregap table.
std::vector<uint8_t> ClosedCd(const std::vector<uint32_t>& starts)
{
    std::vector<uint8_t> b(20, 0);
    auto add = [&](uint32_t tag, const std::vector<uint8_t>& data) {
        size_t at = b.size();
        b.resize(at + 12, 0);
        Put32(b, at, tag);
        Put32(b, at + 4, uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    };
    std::vector<uint8_t> d(82, 0);
    Put32(d, 4, 4);
    Put32(d, 8, 74);
    Put32(d, 16, 1);
    Put32(d, 36, uint32_t(starts.size()));
    add(0x11111111, d);
    std::vector<uint8_t> gaps(400, 0);
    // The third entry of the table, so track 3. For the other tracks the table says 0, including
    // track 4, which follows without a gap.
    Put32(gaps, 8, 150);
    add(0x33333333, gaps);
    for (uint32_t n = 1; n <= starts.size(); ++n) {
        std::vector<uint8_t> t(42, 0);
        Put32(t, 0, n);
        Put32(t, 4, 1);
        Put32(t, 8, starts[n - 1]);
        Put32(t, 12, 10);
        Put32(t, 16, 1);
        t[41] = 1;
        // The track number is the seed, so the test can make each track's blocks again and tell
        // them from its neighbours'.
        const std::vector<uint8_t> blocks = Pattern(10 * 2048, n);
        t.insert(t.end(), blocks.begin(), blocks.end());
        std::vector<uint8_t> trailer(48, 0);
        Put32(trailer, 0, 1);
        Put32(trailer, 4, starts[n - 1] + 9);
        t.insert(t.end(), trailer.begin(), trailer.end());
        add(0x22222222, t);
    }
    Put32(b, 0, 0xFEFEDADA);
    Put32(b, 12, uint32_t(b.size() - 20));
    return b;
}

TEST_F(GiRecordingTest, UnstoredPregapBlocksCarryTheTrackMarker)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> starts;
        bool marked;
    };
    // Track 3 has the same start and pregap in both images. The one difference is whether a track
    // follows it, which decides if its pregap is marked or plain zeros.
    const Case cases[] = {
        {"data track 3 of four", {0, 10, 170, 180}, true},
        {"data track 3 is the last", {0, 10, 170}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "four.gi";
        WriteFile(path, ClosedCd(c.starts));
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        ASSERT_EQ(Medium(h)->tracks.size(), c.starts.size());
        ASSERT_EQ(Medium(h)->tracks[2].pregap, 150u);
        // Blocks 18 to 171: the last two of track 2, the 150 of pregap from 20 to 169, and the
        // first two of track 3.
        const std::vector<uint8_t> got = ReadBlocks(h, 18, 154, 2048);
        const std::vector<uint8_t> second = Pattern(10 * 2048, 2), third = Pattern(10 * 2048, 3);
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 2 * 2048),
                  std::vector<uint8_t>(second.begin() + 8 * 2048, second.end()));
        const uint8_t marker[13] = {'T', 'D', 'I', 1, 'P', 1, 2, 2, 2, 0x80, 0xFF, 0xFF, 0xFF};
        // Counted from block 18, these are the first pregap block 20, block 98 in the middle and
        // the last one, 169.
        for (uint32_t k : {2u, 80u, 151u}) {
            std::vector<uint8_t> expected(2048, 0);
            if (c.marked)
                std::memcpy(expected.data(), marker, sizeof(marker));
            EXPECT_EQ(std::vector<uint8_t>(got.begin() + k * 2048, got.begin() + (k + 1) * 2048), expected) << k;
        }
        EXPECT_EQ(std::vector<uint8_t>(got.begin() + 152 * 2048, got.end()),
                  std::vector<uint8_t>(third.begin(), third.begin() + 2 * 2048));
        Close(h);
    }
}

} // namespace

namespace {

TEST_F(GiRecordingTest, WritingWithSparesSetsTheSpareArea)
{
    struct Case
    {
        const char* name;
        uint32_t layers, spare;
    };
    // The spare area grows with the layers: 0x60000 for each, so 0xC0000 for two.
    for (const Case& c : {Case{"one layer", 1, 0x60000}, Case{"two layers", 2, 0xC0000}}) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "bd.gi";
        uint32_t h = NewImage(path, 0x4000);
        if (c.layers == 2) {
            ASSERT_EQ(SetU32(h, 5, 2), 0u);
        }
        // No block is written. Opening the write is enough to put the spare size into the disc
        // record, which the file must show at once.
        ASSERT_EQ(OpenWrite(h, 10), 0u);
        const std::vector<uint8_t> b = ReadFile(path);
        EXPECT_EQ(Le32(b, 32 + 78), c.spare);
        // Reopened without closing the write first, so write type and spare size have to come from
        // what the opening stored.
        h = Reopen(h, path);
        EXPECT_EQ(Medium(h)->spareSize, c.spare);
        EXPECT_EQ(Medium(h)->tracks.at(0).writeType, 10u);
        EXPECT_NE(Medium(h)->tracks.at(0).flags & 0x20, 0u) << "a track written with spares is reserved";
        Close(h);
    }
}

} // namespace

namespace {

TEST_F(GiRecordingTest, AudioTrackInRawBlocks)
{
    const fs::path path = folder / "audio.gi";
    uint32_t h = NewImage(path, 0x2);
    // Mode 0 makes the track audio, whose blocks are 2352 bytes with no header of their own.
    // WriteRun cannot be used because it makes blocks of 2048.
    ASSERT_EQ(OpenWrite(h, 1, 0), 0u);
    const std::vector<uint8_t> audio = Pattern(75 * 2352, 51);
    ASSERT_EQ(WriteBlocks(h, 0, audio, 2352), 0u);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    h = Reopen(h, path);
    const TrackEntry& t = Medium(h)->tracks.at(0);
    EXPECT_EQ(t.dataMode, 0u);
    EXPECT_EQ(t.sectorSize, 2352u);
    EXPECT_EQ(t.extentLength[0], 75u);
    EXPECT_EQ(ReadBlocks(h, 0, 75, 2352), audio);
}

TEST_F(GiRecordingTest, LayerStartsAndLengthsOfABlankDualLayerImage)
{
    const fs::path path = folder / "dl.gi";
    uint32_t h = NewImage(path, 0x2000);
    const uint32_t starts[2] = {0, 0x100000};
    // Property 9 takes the starts of the layers and property 8 their sizes, four bytes per layer,
    // so two layers need exactly 8 bytes.
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, 8, starts), 0u);
    EXPECT_EQ(Engine::SetMediaProperty(h, 9, 4, starts), 0x20003u) << "one value per layer";
    h = Reopen(h, path);
    ASSERT_EQ(Medium(h)->layers.size(), 2u);
    EXPECT_EQ(Medium(h)->layers[0].size, 0x100000u) << "pulled back before the next start";
    EXPECT_EQ(Medium(h)->layers[1].start, 0x100000u);
    const uint32_t lengths[2] = {0x80000, 0x90000};
    ASSERT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0u);
    h = Reopen(h, path);
    // Shortening layer 0 leaves layer 1 where it is: blocks 0x80000 to 0xFFFFF then belong to no
    // layer.
    EXPECT_EQ(Medium(h)->layers[0].size, 0x80000u);
    EXPECT_EQ(Medium(h)->layers[1].start, 0x100000u);
    EXPECT_EQ(Medium(h)->layers[1].size, 0x90000u);
    // 0x100000 + 0x90000, counted to the end of the last part, so the gap between the layers is
    // included.
    EXPECT_EQ(TrackBlocks(h), 0x190000u) << "the single track reaches to the last layer's end";
    ASSERT_EQ(Medium(h)->tracks.at(0).Extents(), 2u);
    EXPECT_EQ(Medium(h)->tracks[0].extentStart[1], 0x100000u) << "its part in layer 1 from layer 1's start";
    ASSERT_EQ(OpenWrite(h, 5), 0u);
    WriteRun(h, 0, 2, 1);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    EXPECT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0x20001u) << "only while blank";
}

} // namespace

namespace {

TEST_F(GiRecordingTest, ExtentOffsetsNeverMakeTheImageGrow)
{
    largeFiles = true;
    // One offset far past the end, one so near 2^64 that adding a block's position wraps around,
    // and one inside the file: 150 falls into the track record, whose data begins at 148.
    for (uint64_t offset : {uint64_t(1) << 40, uint64_t(0xFFFFFFFFFFFFF000ull), uint64_t(150)}) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> b(20, 0);
        auto add = [&](uint32_t tag, const std::vector<uint8_t>& data) {
            size_t at = b.size();
            b.resize(at + 12, 0);
            Put32(b, at, tag);
            Put32(b, at + 4, uint32_t(data.size()));
            b.insert(b.end(), data.begin(), data.end());
            return at;
        };
        std::vector<uint8_t> d(82, 0);
        Put32(d, 4, 79);
        Put32(d, 8, 75);
        Put32(d, 12, 1);
        Put32(d, 36, 1);
        add(0x11111111, d);
        // The extent names the image itself as the file holding its blocks, so a write to the
        // extent would go into this very file at the offset under test.
        const size_t own = add(0xCCCCCCCC, NameRecord("x.gi"));
        std::vector<uint8_t> t(102, 0);
        Put32(t, 0, 1);
        Put32(t, 4, 1);
        Put32(t, 12, 10);
        Put32(t, 16, 1);
        t[41] = 1;
        Put32(t, 42, 7);
        Put32(t, 42 + 24, 0x22);
        Put32(t, 90, 1);
        const size_t track = add(0xAAAAAAAA, t);
        Put32(b, track + 12 + 94, uint32_t(b.size()));
        // Room for one block, while the count below says ten, so the record does not cover what it
        // claims.
        std::vector<uint8_t> e(32 + 2048, 0);
        Put32(e, 12, 10);
        Put32(e, 16, uint32_t(own));
        Put32(e, 24, uint32_t(offset));
        Put32(e, 28, uint32_t(offset >> 32));
        add(0xBBBBBBBB, e);
        Put32(b, 0, 0xFEFEDADA);
        Put32(b, 12, uint32_t(b.size() - 20));
        const fs::path path = folder / "x.gi";
        WriteFile(path, b);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        ASSERT_EQ(OpenWrite(h, 7), 0u);
        EXPECT_EQ(WriteBlocks(h, 0, Pattern(2048, 1)), 0x2000Bu);
        Close(h);
        // The size shows whether the file was stretched to reach the offset. It is compared after
        // the close, in case that writes something too.
        EXPECT_EQ(fs::file_size(path), b.size());
    }
}

} // namespace

namespace {

TEST_F(GiRecordingTest, DiscRecordDescribesTheDiscForOtherReaders)
{
    struct Case
    {
        const char* name;
        uint64_t type;
        uint32_t writeType, mode, blocks, blockSize;
        uint32_t code, tocSum, recorded;
    };
    // Audio at 0 (0:02:00 = 512) and the blank track at 75 + 152 (0:05:02 = 1282); with fewer
    // than three tracks the blocks used (75 recorded and the 152 before track 2) are added.
    const Case cases[] = {
        {"audio CD-R track at once", 0x2, 1, 0, 75, 2352, 165, 512 + 1282 + 227, 75},
        {"data CD-R track at once", 0x2, 1, 1, 75, 2048, 216, 0, 75},
        // Up to the next writable address, which the close of the write rounded up to 48.
        {"incremental DVD-R", 0x80, 5, 1, 32, 2048, 244, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "kind.gi";
        uint32_t h = NewImage(path, c.type);
        ASSERT_EQ(OpenWrite(h, c.writeType, c.mode), 0u);
        ASSERT_EQ(WriteBlocks(h, 0, Pattern(size_t(c.blocks) * c.blockSize, 1), c.blockSize), 0u);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        Close(h);
        const std::vector<uint8_t> b = ReadFile(path);
        // The code depends on how the disc was written as well as on the medium: the two CD-R
        // images have different ones, and a new image of either type starts with 187.
        EXPECT_EQ(Le32(b, 32 + 0), c.code);
        EXPECT_EQ(Le32(b, 32 + 8), 75u) << "open for appending";
        EXPECT_EQ(Le32(b, 32 + 16), 1u) << "nothing written at once";
        EXPECT_EQ(Le32(b, 32 + 24), c.recorded) << "blocks recorded";
        // Each address counts as its minute, second and frame bytes put together: 0:02:00 is 2 *
        // 256 = 512 and 0:05:02 is 5 * 256 + 2 = 1282. With the 227 blocks used this makes 2021
        // for the audio disc; data tracks add nothing.
        EXPECT_EQ(Le32(b, 32 + 44), c.tocSum);
    }
}

} // namespace

// A random-access DVD-RW or HD DVD-RW closes a track by ending its write: the track keeps its
// place and length and is no longer open or blank. Other overwritable media have nothing to close.
TEST_F(GiRecordingTest, RandomAccessMediaCloseATrackInPlace)
{
    struct Case
    {
        const char* name;
        uint64_t type;
        uint32_t writeType;
        bool closes;
    };
    const Case cases[] = {{"DVD-RW", 0x100, 6, true}, {"HD DVD-RW", 0x40000, 6, true}, {"DVD+RW", 0x400, 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "ra.gi";
        uint32_t h = NewImage(path, c.type);
        ASSERT_EQ(OpenWrite(h, c.writeType), 0u);
        const std::vector<uint8_t> data = WriteRun(h, 0, 32, 21);
        // Reads the trailer of track 1 from the file, so it shows what has reached the disk while
        // the write is still open. The trailer is the last 48 bytes of a plain track record but
        // stands at 42 in one kept in extents.
        auto trailerFlags = [&](uint32_t* lastRecorded) {
            const std::vector<uint8_t> b = ReadFile(path);
            for (const Record& r : Records(b)) {
                // Two tags are enough, as the media in this test keep the track in one record or
                // in extents. Without a match the lambda reports a failure itself, so a returned 0
                // is not mistaken for cleared flags.
                if ((r.tag != 0x22222222 && r.tag != 0xAAAAAAAA) || Le32(b, r.at + 12) != 1)
                    continue;
                const size_t trailer = r.tag == 0x22222222 ? r.at + 12 + size_t(r.length) - 48 : r.at + 12 + 42;
                *lastRecorded = Le32(b, trailer + 4);
                return Le32(b, trailer + 24);
            }
            ADD_FAILURE() << "no record of track 1";
            return 0u;
        };
        uint32_t lastRecorded = 0;
        const uint32_t before = trailerFlags(&lastRecorded);
        // Closed while the write is still open. The call succeeds on all three media, and the
        // flags tell whether it did anything.
        ASSERT_EQ(Engine::CloseSection(h, 1, 1, 0, 0), 0u);
        const uint32_t after = trailerFlags(&lastRecorded);
        if (c.closes) {
            EXPECT_NE(before & 0x1014, 0u) << "open before the close";
            EXPECT_EQ(after & 0x1014, 0u);
            // Comparing all flags with the old ones less 0x1014 would show any other bit that was
            // lost or added on the way.
            EXPECT_EQ(after, before & ~0x1014u) << "nothing else changes";
            // The last of the 32 blocks written from 0.
            EXPECT_EQ(lastRecorded, 31u);
        } else {
            EXPECT_EQ(after, before);
        }
        ASSERT_EQ(Engine::CloseWrite(h, 1, 0, 0, 0), 0u);
        h = Reopen(h, path);
        EXPECT_EQ(Medium(h)->tracks[0].Start(), 0u);
        EXPECT_EQ(ReadBlocks(h, 0, 32, 2048), data);
        Close(h);
    }
}

// The room behind a track reserved on an overwritable medium is kept in extents, as the first
// track of a new image of that medium is.
TEST_F(GiRecordingTest, RoomBehindAReservedTrackOfAnOverwritableMedium)
{
    const fs::path path = folder / "rw-reserve.gi";
    uint32_t h = NewImage(path, 0x100);
    ASSERT_EQ(Engine::ReserveTrack(h, 1, 100, 0), 0u);
    ASSERT_EQ(Medium(h)->tracks.size(), 2u);
    EXPECT_EQ(Medium(h)->tracks[1].Start(), 116u);
    h = Reopen(h, path);
    ASSERT_EQ(Medium(h)->tracks.size(), 2u);
    EXPECT_EQ(Medium(h)->tracks[1].Start(), 116u);
    EXPECT_EQ(Medium(h)->tracks[1].extentLength[0], 2297888u - 116);
    // The room was never written, yet it reads as zeros instead of failing: on this medium the
    // track behind counts as reserved.
    EXPECT_EQ(ReadBlocks(h, 116, 4, 2048), std::vector<uint8_t>(4 * 2048, 0));

    const std::vector<uint8_t> b = ReadFile(path);
    const std::vector<Record> records = Records(b);
    // Points into `records`, which therefore has to stay a named vector for the rest of the test.
    const Record* second = nullptr;
    for (const Record& r : records)
        if ((r.tag == 0x22222222 || r.tag == 0x88888888 || r.tag == 0xAAAAAAAA) && Le32(b, r.at + 12) == 2)
            second = &r;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tag, 0xAAAAAAAAu);
    EXPECT_EQ(Le32(b, second->at + 12 + 16), 69u) << "blank";
    EXPECT_EQ(Le32(b, second->at + 12 + 42), 7u) << "written in place";
    EXPECT_EQ(Le32(b, second->at + 12 + 42 + 24), 0x22u);
    EXPECT_EQ(Le32(b, second->at + 12 + 90), 1u);
    // The link is 8 bytes wide and is followed here as a reader would; the check below makes sure
    // that the whole 44-byte extent record lies inside the file.
    const size_t extent = size_t(Le64(b, second->at + 12 + 94));
    ASSERT_LT(extent + 44, b.size() + 1);
    EXPECT_EQ(Le32(b, extent), 0xBBBBBBBBu);
    EXPECT_EQ(Le32(b, extent + 12 + 8), 116u);
    EXPECT_EQ(Le32(b, extent + 12 + 12), 2297888u - 116);
    EXPECT_EQ(Le64(b, extent + 12 + 16), 0u) << "never written";
    Close(h);
}

// An emulated recorder's image lives in a folder others can write to: the image and the part
// files beside it open only as regular files, never through a symbolic link planted there.
TEST_F(GiRecordingTest, EmulatedRecorderImagesNeverFollowLinks)
{
    uint32_t type = 0;
    auto* device = dynamic_cast<QorDevice*>(LookupHandle(fileDevice, &type, false));
    ASSERT_NE(device, nullptr);
    // The emulator opens its media itself; the device's kind is looked at when the medium is made.
    auto openEmulated = [&](const fs::path& path) {
        const uint32_t kinds = device->kindFlags;
        // The flag is set for the opening alone and put back right after, so the ordinary Open
        // further down sees the device as it was.
        device->kindFlags |= DeviceKind::Emulated;
        uint32_t handle = 0;
        const std::u16string wide = Wide(path.string());
        QorMedia* media = OpenImageFileMedium(device, 1, wide.c_str(), &handle);
        device->kindFlags = kinds;
        EXPECT_NE(media, nullptr);
        // The medium was not opened through Open, so the handle is added to the fixture's list by
        // hand.
        opened.push_back(handle);
        return handle;
    };

    const fs::path outside = folder / "outside";
    fs::create_directories(outside);
    const fs::path canary = outside / "canary.gi";
    const std::vector<uint8_t> canaryBytes(4096, 0x5A);
    WriteFile(canary, canaryBytes);
    const fs::path images = folder / "images";
    fs::create_directories(images);

    // The image itself, as a link: no file behind the medium, nothing written through it.
    fs::create_symlink(canary, images / "linked.gi");
    uint32_t h = openEmulated(images / "linked.gi");
    EXPECT_FALSE(Medium(h)->HasFile());
    uint64_t dvd = 0x80;
    EXPECT_NE(Engine::SetMediaProperty(h, 30, 8, &dvd), 0u);
    Close(h);
    EXPECT_EQ(ReadFile(canary), canaryBytes);
    // The same link through the ordinary file device is an ordinary path.
    h = Open(images / "linked.gi");
    // Shows that the refusal above belongs to the emulated device and that the link itself works.
    EXPECT_TRUE(Medium(h)->HasFile());
    Close(h);

    // A part file planted as a link is missing: the write that would go there is refused.
    largeFiles = false;
    h = openEmulated(images / "rw.gi");
    ASSERT_TRUE(Medium(h)->HasFile()) << "a regular file still opens";
    ASSERT_EQ(SetU32(h, 31, 6), 0u);
    uint64_t plusRw = 0x400;
    ASSERT_EQ(Engine::SetMediaProperty(h, 30, 8, &plusRw), 0u);
    // Planted after the medium was made and before the first write, at the name the first numbered
    // part will get. Made earlier, it would be there when the new medium type is set.
    fs::create_symlink(canary, images / "rw (1).gi");
    ASSERT_EQ(OpenWrite(h, 7), 0u);
    EXPECT_NE(WriteBlocks(h, 0, Pattern(4 * 2048, 3)), 0u);
    // The write has already failed, so the status of this close is not looked at; what counts is
    // that the target keeps its bytes and the link is still a link.
    Engine::CloseWrite(h, 1, 0, 0, 0);
    Close(h);
    EXPECT_EQ(ReadFile(canary), canaryBytes);
    EXPECT_TRUE(fs::is_symlink(images / "rw (1).gi"));
}

// A reserved track splits in two: it keeps the blocks before the cut, the rest becomes the next
// track (reserved too), and the tracks behind move up one number. Both are written and read back.
TEST_F(GiRecordingTest, ReservedTrackSplitsInTwo)
{
    struct Case
    {
        const char* name;
        bool large;
    };
    for (const Case& c : {Case{"FAT volume", false}, Case{"large-file volume", true}}) {
        SCOPED_TRACE(c.name);
        largeFiles = c.large;
        GiFile::SetStorageLimits(0, 64 << 20);
        const fs::path dir = folder / (c.large ? "large" : "fat");
        fs::create_directories(dir);
        const fs::path path = dir / "split.gi";
        uint32_t h = NewImage(path, 0x80);
        ASSERT_EQ(Engine::ReserveTrack(h, 1, 1000, 0), 0u);
        ASSERT_EQ(Medium(h)->tracks.size(), 2u);
        // The same call that reserved the track cuts it when it is already reserved and the number
        // is smaller than its length.
        ASSERT_EQ(Engine::ReserveTrack(h, 1, 300, 0), 0u);

        // Used before and after the reopen, so the layout in memory and the one in the file must
        // be the same. An ASSERT in it leaves the lambda, not the test.
        auto layout = [&](uint32_t handle) {
            QorFile* m = Medium(handle);
            ASSERT_EQ(m->tracks.size(), 3u);
            EXPECT_EQ(m->tracks[0].Start(), 0u);
            EXPECT_EQ(m->tracks[0].extentLength[0], 300u);
            // The new track follows directly, with none of the 16 blocks that lie between tracks
            // reserved one after another; 300 + 700 is still 1000.
            EXPECT_EQ(m->tracks[1].Start(), 300u);
            EXPECT_EQ(m->tracks[1].extentLength[0], 700u);
            EXPECT_NE(m->tracks[1].flags & 0x10, 0u) << "reserved";
            EXPECT_EQ(m->tracks[1].nextWritable, 300u);
            EXPECT_EQ(m->tracks[2].Start(), 1016u) << "the blank track behind moved up one number";
        };
        layout(h);
        const std::vector<uint8_t> before = ReadFile(path);
        struct Refusal
        {
            uint32_t track, blocks;
        };
        // The whole length, nothing, the whole length of the second track, more than it has, and a
        // track that does not exist: a cut must leave both sides at least one block.
        for (const Refusal& r : {Refusal{1, 300}, Refusal{2, 0}, Refusal{2, 700}, Refusal{2, 900}, Refusal{5, 10}}) {
            EXPECT_EQ(Engine::ReserveTrack(h, r.track, r.blocks, 0), 0x20003u) << r.track << " " << r.blocks;
        }
        EXPECT_EQ(ReadFile(path), before) << "refusals change nothing";
        h = Reopen(h, path);
        layout(h);

        ASSERT_EQ(OpenWrite(h, 5), 0u);
        // The split-off track is written first, which shows that it has its own room and that the
        // first one can still be filled up to the cut afterwards.
        const std::vector<uint8_t> second = WriteRun(h, 300, 700, 41, 100);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        ASSERT_EQ(OpenWrite(h, 5), 0u);
        const std::vector<uint8_t> first = WriteRun(h, 0, 300, 42, 64);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        // Once written, the split-off track is no longer room to split.
        EXPECT_EQ(Engine::ReserveTrack(h, 2, 100, 0), 0x20003u);
        h = Reopen(h, path);
        ASSERT_GE(Medium(h)->tracks.size(), 2u);
        EXPECT_EQ(ReadBlocks(h, 0, 300, 2048), first);
        EXPECT_EQ(ReadBlocks(h, 300, 700, 2048), second);
        Close(h);
    }
}

// Reads keep the record and extent chain of the track they read; a write in between is seen by
// the next read, without a reset of the medium.
TEST_F(GiRecordingTest, ReadsBetweenWritesSeeWhatWasWritten)
{
    struct Case
    {
        const char* name;
        uint64_t type;
        uint32_t writeType;
        bool large;
    };
    const Case cases[] = {{"DVD+RW, extents inside the image", 0x400, 7, true},
                          {"DVD+RW, extents in part files", 0x400, 7, false},
                          {"CD-R, blocks inside the track record", 0x2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        largeFiles = c.large;
        const fs::path path = folder / "between.gi";
        uint32_t h = NewImage(path, c.type);
        ASSERT_EQ(OpenWrite(h, c.writeType), 0u);
        std::vector<uint8_t> all = WriteRun(h, 0, 10, 51, 10);
        // On the DVD+RW the read goes past the written blocks on purpose: the room there reads as
        // zeros, and those are the blocks the next write changes. On the CD-R it stops at the last
        // written block.
        if (c.type == 0x400) {
            std::vector<uint8_t> expected = all;
            expected.resize(20 * 2048, 0);
            EXPECT_EQ(ReadBlocks(h, 0, 20, 2048), expected) << "the room after the written blocks is zeros";
        } else {
            EXPECT_EQ(ReadBlocks(h, 0, 10, 2048), all);
        }
        const std::vector<uint8_t> more = WriteRun(h, 10, 10, 52, 10);
        all.insert(all.end(), more.begin(), more.end());
        // Covers the range read before. A chain remembered from that read would still give zeros,
        // or no blocks, for 10 to 19.
        EXPECT_EQ(ReadBlocks(h, 0, 20, 2048), all);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        EXPECT_EQ(ReadBlocks(h, 0, 20, 2048), all);
        Close(h);
    }
}

// Tracks are planned from the first one that can still be written: a track planned before the
// write begins with the planned data mode and, written at once, keeps the planned length. The plan
// is spent by the close of the write; a finished disc takes no plan.
TEST_F(GiRecordingTest, PlannedTrackIsWrittenAsPlanned)
{
    const fs::path path = folder / "planned.gi";
    uint32_t h = NewImage(path, 0x2);
    const uint32_t mode2 = 2, length = 300;
    ASSERT_EQ(Engine::SetTrackProperty(h, 1, 4, 4, &mode2), 0u);
    ASSERT_EQ(Engine::SetTrackProperty(h, 1, 8, 4, &length), 0u);
    EXPECT_EQ(Engine::SetTrackProperty(h, 0, 8, 4, &length), 0x20003u) << "no track before the planning start";
    // The write is opened with mode 1 while the plan says mode 2, so the blocks of 2336 bytes
    // below are accepted only if the plan wins.
    ASSERT_EQ(OpenWrite(h, 2, 1), 0u);
    const std::vector<uint8_t> data = Pattern(size_t(length) * 2336, 61);
    for (uint32_t done = 0; done < length; done += 50) {
        const std::vector<uint8_t> part(data.begin() + ptrdiff_t(done) * 2336, data.begin() + ptrdiff_t(done + 50) * 2336);
        ASSERT_EQ(WriteBlocks(h, done, part, 2336), 0u) << done;
    }
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    // A plan that stayed would be applied to the next write as well.
    EXPECT_EQ(Medium(h)->plannedCount, 0u);

    h = Reopen(h, path);
    ASSERT_GE(Medium(h)->tracks.size(), 1u);
    EXPECT_EQ(TrackU32(h, 1, 4), 2u) << "mode 2, as planned, not the blank tracks' mode 1";
    EXPECT_EQ(Medium(h)->tracks[0].extentLength[0], length);
    EXPECT_EQ(ReadBlocks(h, 0, length, 2336), data);
    ASSERT_EQ(Medium(h)->tracks.size(), 2u) << "the session closed, a blank track behind it";
    EXPECT_EQ(Medium(h)->firstPlanned, 2u);
    EXPECT_EQ(Engine::SetTrackProperty(h, 1, 8, 4, &length), 0x20003u) << "a closed track takes no plan";
    EXPECT_EQ(Engine::SetTrackProperty(h, 2, 8, 4, &length), 0u);
    Close(h);

    // A new DVD-R plans its first track too; an incremental write of it goes on as before. The
    // track being written takes no plan until it is closed and a blank one follows it.
    h = NewImage(folder / "planned-dvd.gi", 0x80);
    ASSERT_EQ(Engine::SetTrackProperty(h, 1, 8, 4, &length), 0u);
    ASSERT_EQ(OpenWrite(h, 5), 0u);
    const std::vector<uint8_t> dvd = WriteRun(h, 0, 100, 62);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    EXPECT_EQ(ReadBlocks(h, 0, 100, 2048), dvd);
    // The track has been written to but not closed: it is no longer blank, and there is no blank
    // track behind it that could be planned instead.
    EXPECT_EQ(Engine::SetTrackProperty(h, 1, 8, 4, &length), 0x20003u);
    ASSERT_EQ(Engine::CloseSection(h, 1, 1, 0, 0), 0u);
    ASSERT_EQ(Medium(h)->tracks.size(), 2u);
    EXPECT_EQ(Engine::SetTrackProperty(h, 2, 8, 4, &length), 0u);
    Close(h);
}

// A disc copied track by track: each track is planned, written, closed and its write closed, and
// the next one is planned on the blank track that follows.
TEST_F(GiRecordingTest, TracksPlannedOneAfterAnother)
{
    const fs::path path = folder / "by-track.gi";
    uint32_t h = NewImage(path, 0x2);
    const uint32_t mode1 = 1, length = 100;
    std::vector<std::vector<uint8_t>> written;
    std::vector<uint32_t> starts;
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(Engine::SetTrackProperty(h, n, 4, 4, &mode1), 0u);
        ASSERT_EQ(Engine::SetTrackProperty(h, n, 8, 4, &length), 0u);
        ASSERT_EQ(OpenWrite(h, 1), 0u);
        // The blank track being written is the last one, so its number equals the size of the list
        // and planning track `n` meant this one.
        ASSERT_EQ(Medium(h)->tracks.size(), n);
        // Taken from the medium instead of being computed, and before writing, since the address
        // moves on with each write.
        starts.push_back(Medium(h)->tracks[n - 1].nextWritable);
        written.push_back(WriteRun(h, starts.back(), length, 70 + n, 25));
        // Track first, then write: the close of the write must cope with a track that is already
        // closed and still leave a blank one for the next round.
        ASSERT_EQ(Engine::CloseSection(h, 1, n, 0, 0), 0u);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    }
    h = Reopen(h, path);
    ASSERT_GE(Medium(h)->tracks.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Medium(h)->tracks[n - 1].Start(), starts[n - 1]);
        EXPECT_EQ(Medium(h)->tracks[n - 1].extentLength[0], length);
        EXPECT_EQ(ReadBlocks(h, starts[n - 1], length, 2048), written[n - 1]);
    }
    // 100 + 152 = 252, which a copy has to allow for when it places the next track.
    EXPECT_EQ(starts[1], starts[0] + length + 152) << "a track written at once leaves its run-out and pregap";
    Close(h);
}

// A 2352-byte frame of a data block: sync, header, and the mode's user data (zeros without).
std::vector<uint8_t> RawFrame(uint32_t block, uint32_t mode, const uint8_t* user)
{
    std::vector<uint8_t> frame(2352, 0);
    // The sync pattern of a data sector is twelve bytes, a zero, ten of 0xFF and a zero; the zeros
    // are already there.
    std::fill(frame.begin() + 1, frame.begin() + 11, 0xFF);
    // Addresses in sector headers begin 150 blocks, two seconds, before block 0. Block 250 becomes
    // 400, which is 0 minutes, 5 seconds and 25 frames, stored as 00 05 25 in BCD.
    const uint32_t address = block + 150;
    const auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    frame[12] = bcd(address / 4500);
    frame[13] = bcd(address / 75 % 60);
    frame[14] = bcd(address % 75);
    frame[15] = uint8_t(mode);
    if (user != nullptr)
        std::memcpy(frame.data() + 16, user, mode == 2 ? 2336 : 2048);
    return frame;
}

// Tracks planned before a write at once are laid out over the blank room as the stream reaches
// them: each one closes at its planned length, the next begins after its planned pregap, whose
// blocks are kept with the track before it. The layout is the one a cue sheet of the tracks gives.
TEST_F(GiRecordingTest, SeveralPlannedTracksInOneWriteAtOnce)
{
    const fs::path path = folder / "at-once.gi";
    uint32_t h = NewImage(path, 0x2);
    struct Plan
    {
        uint32_t mode, length, pregap, size;
        const char* cueMode;
    };
    // Mode, length and pregap change from track to track, so a value carried over from the track
    // before would show. All lengths are multiples of the 20 blocks written at a time.
    const Plan plans[] = {{1, 100, 150, 2048, "MODE1/2352"}, {2, 80, 150, 2336, "MODE2/2352"}, {1, 60, 75, 2048, "MODE1/2352"}};
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(Engine::SetTrackProperty(h, n, 4, 4, &plans[n - 1].mode), 0u) << n;
        ASSERT_EQ(Engine::SetTrackProperty(h, n, 8, 4, &plans[n - 1].length), 0u) << n;
        // Track 1 gets no planned pregap, because its start is block 0 and no blocks of the stream
        // belong in front of it.
        if (n >= 2) {
            ASSERT_EQ(Engine::SetTrackProperty(h, n, 15, 4, &plans[n - 1].pregap), 0u) << n;
        }
    }
    ASSERT_EQ(OpenWrite(h, 2), 0u);
    // One stream: track 1, the pregap of track 2 (in track 1's blocks), track 2, and so on.
    std::vector<std::vector<uint8_t>> data;
    std::vector<uint32_t> starts;
    uint32_t block = 0;
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Plan& p = plans[n - 1];
        if (n >= 2) {
            // The pregap goes out in the block size of the track before it: 150 blocks of 2048
            // bytes ahead of track 2 and 75 of 2336 ahead of track 3.
            const std::vector<uint8_t> gap(size_t(p.pregap) * plans[n - 2].size, 0);
            ASSERT_EQ(WriteBlocks(h, block, gap, plans[n - 2].size), 0u);
            block += p.pregap;
        }
        starts.push_back(block);
        data.push_back(Pattern(size_t(p.length) * p.size, 80 + n));
        for (uint32_t done = 0; done < p.length; done += 20) {
            const std::vector<uint8_t> part(data.back().begin() + ptrdiff_t(done) * p.size,
                                            data.back().begin() + ptrdiff_t(done + 20) * p.size);
            ASSERT_EQ(WriteBlocks(h, block + done, part, p.size), 0u) << done;
        }
        block += p.length;
    }
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    // Track 2 starts at 100 + 150 = 250 and track 3 at 250 + 80 + 75 = 405.
    EXPECT_EQ(starts, (std::vector<uint32_t>{0, 250, 405}));

    h = Reopen(h, path);
    ASSERT_GE(Medium(h)->tracks.size(), 3u);
    std::string cue = "FILE \"at-once.bin\" BINARY\n";
    std::vector<uint8_t> bin;
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const Plan& p = plans[n - 1];
        const TrackEntry& t = Medium(h)->tracks[n - 1];
        EXPECT_EQ(t.Start(), starts[n - 1]);
        EXPECT_EQ(t.extentLength[0], p.length);
        EXPECT_EQ(TrackU32(h, n, 4), p.mode);
        if (n >= 2) {
            EXPECT_EQ(t.pregap, p.pregap);
        }
        const std::vector<uint8_t> back = ReadBlocks(h, t.Start(), t.extentLength[0], p.size);
        EXPECT_EQ(back, data[n - 1]);
        // A cue sheet of the medium's track table over one raw data file of the disc's blocks,
        // the pregap blocks (written as zeros) inside it.
        char line[160];
        std::snprintf(line, sizeof(line), "  TRACK %02u %s\n", n, p.cueMode);
        cue += line;
        // INDEX 00 marks the beginning of the pregap, at 250 - 150 = 100 for track 2 and 405 - 75
        // = 330 for track 3.
        if (n >= 2 && t.pregap != 0) {
            std::snprintf(line, sizeof(line), "    INDEX 00 %s\n", testsupport::CueTime(t.Start() - t.pregap).c_str());
            cue += line;
        }
        std::snprintf(line, sizeof(line), "    INDEX 01 %s\n", testsupport::CueTime(t.Start()).c_str());
        cue += line;
        // Goes on from the number of frames already in `bin`, so the pregap between the tracks is
        // filled in first and each frame's position in the file equals its block number.
        for (uint32_t b = uint32_t(bin.size() / 2352); b < t.Start() + t.extentLength[0]; ++b) {
            const uint8_t* user = b >= t.Start() ? back.data() + size_t(b - t.Start()) * p.size : nullptr;
            // Pregap frames take the mode of the track before. `plans[n - 2]` is not reached for
            // track 1, which starts at 0 and has no block in front of it.
            const std::vector<uint8_t> frame = RawFrame(b, b >= t.Start() ? p.mode : plans[n - 2].mode, user);
            bin.insert(bin.end(), frame.begin(), frame.end());
        }
    }
    // 405 + 60 = 465, the address expected for the lead-out. It is read before the close, which
    // ends the use of the medium.
    const uint32_t end = Medium(h)->tracks[2].Start() + Medium(h)->tracks[2].extentLength[0];
    Close(h);
    WriteText(folder / "at-once.cue", cue);
    WriteFile(folder / "at-once.bin", bin);
    std::string info;
    // An independent reader of cue sheets checks the layout, so an error shared by the engine's
    // writer and reader would still come out.
    ASSERT_EQ(RunTool("cd-info --no-header --no-device-info --no-cddb --no-analyze --cue-file " + Quote(folder / "at-once.cue"), &info), 0)
        << info;
    EXPECT_EQ(CdInfoStarts(info), (std::vector<uint32_t>{starts[0], starts[1], starts[2], end})) << info;
    EXPECT_NE(info.find("  2: 00:05:25  000250 XA"), std::string::npos) << "track 2 in mode 2\n" << info;
    // bchunk gives back the 2048-byte blocks of the mode-1 tracks, each ending where the pregap
    // of the next begins.
    std::string output;
    ASSERT_EQ(RunTool("cd " + Quote(folder) + " && bchunk at-once.bin at-once.cue out", &output), 0) << output;
    // Tracks 1 and 3 are compared because their user data is 2048 bytes per block, as it was
    // written; track 2 was written in blocks of 2336.
    EXPECT_EQ(ReadFile(folder / "out01.iso"), data[0]);
    EXPECT_EQ(ReadFile(folder / "out03.iso"), data[2]);
}
