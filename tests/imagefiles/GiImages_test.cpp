// ".gi" images: a new blank image for every media type, the records it is made of and the medium
// it opens as; images written here record by record for sessions and crafted records; the part
// files a new medium type deletes, and the names it never touches.
#include "ImageTestSupport.h"

#include "imagefiles/GiFile.h"

#include <cstring>

using namespace imagetest;

namespace {

// Assembles the value from single bytes, lowest first, so the result depends neither on the host's
// byte order nor on alignment: DA DA FE FE reads as 0xFEFEDADA. `at` checks each index, so an
// image shorter than expected throws std::out_of_range and fails the test instead of reading past
// the buffer.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The low half comes first. The header's length, the record lengths and the offsets in extent
// records are 8 bytes wide, so they are compared whole and a stray high half shows up.
uint64_t Le64(const std::vector<uint8_t>& b, size_t at)
{
    return uint64_t(Le32(b, at)) | uint64_t(Le32(b, at + 4)) << 32;
}

// Counterpart of Le32, but it indexes without a check: the caller must have sized the buffer to at
// least `at + 4` bytes. It sets four bytes, so the high half of an 8-byte field keeps the zeros it
// was created with.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An image assembled record by record.
struct GiBuilder
{
    // Room for the 20-byte file header that Finish fills in. Because it is there from the start,
    // the offsets Add returns count from the beginning of the file and can be stored as links
    // without adjustment.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(20, 0);
    // Appends a 12-byte envelope and the data and returns the offset of the envelope; the data
    // begins 12 bytes later. `lengthOverride` changes the length the envelope states, while the
    // bytes appended are still those of `data`. ~0 means no override, so that one value cannot be
    // forced.
    size_t Add(uint32_t tag, const std::vector<uint8_t>& data, uint64_t lengthOverride = ~0ull)
    {
        size_t at = bytes.size();
        std::vector<uint8_t> envelope(12, 0);
        Put32(envelope, 0, tag);
        uint64_t length = lengthOverride != ~0ull ? lengthOverride : data.size();
        // The 64-bit length goes in as two halves: an override of 1 << 40 gives a low half of 0
        // and a high half of 256.
        Put32(envelope, 4, uint32_t(length));
        Put32(envelope, 8, uint32_t(length >> 32));
        bytes.insert(bytes.end(), envelope.begin(), envelope.end());
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }
    // Fills the header last, because offset 12 takes the number of bytes behind the 20-byte
    // header, which is known once every record is in. It returns a copy: a link patched into
    // `bytes` afterwards would not reach the image.
    std::vector<uint8_t> Finish()
    {
        Put32(bytes, 0, 0xFEFEDADA);
        Put32(bytes, 8, 1024);
        Put32(bytes, 12, uint32_t(bytes.size() - 20));
        return bytes;
    }
};

// Builds the 82 bytes of a disc record. `kind` is the medium's code, not its property 30 type;
// `state` is 73 on a new image and 75 on one open for appending. The fields at 12, 16, 66 and 78
// stay zero, and tests that need them patch the returned bytes.
std::vector<uint8_t> DiscRecord(uint32_t kind, uint32_t state, uint32_t tracks, uint32_t freeBlocks)
{
    std::vector<uint8_t> d(82, 0);
    Put32(d, 0, 205);
    Put32(d, 4, kind);
    Put32(d, 8, state);
    Put32(d, 28, freeBlocks);
    Put32(d, 36, tracks);
    return d;
}

// A track record with data inside: fields, `blocks` of data, and a trailer when asked.
std::vector<uint8_t> TrackRecord(uint32_t number, uint32_t session, uint32_t start, uint32_t length, uint32_t mode,
                                 bool trailer, uint32_t writeType = 0, uint32_t flags = 0)
{
    // The record is 42 bytes, or 90 with the trailer, whatever `length` says: no block data is put
    // in. That is enough for tests that look at the layout after opening and read no blocks.
    std::vector<uint8_t> t(42 + (trailer ? 48 : 0), 0);
    Put32(t, 0, number);
    Put32(t, 4, session);
    Put32(t, 8, start);
    Put32(t, 12, length);
    Put32(t, 16, mode);
    // Byte 41 tells a reader that the 48-byte trailer follows, so it has to agree with the size
    // chosen above.
    t[41] = trailer ? 1 : 0;
    if (trailer) {
        Put32(t, 42, writeType);
        // Last recorded address, inclusive: start 0 and length 10 give 9. The check for length 0
        // matters because 0 + 0 - 1 would wrap to 0xFFFFFFFF.
        Put32(t, 46, length > 0 ? start + length - 1 : 0);
        Put32(t, 66, flags);
    }
    return t;
}

// Fixture that decides by a flag what kind of volume the images seem to be on, so the expected
// records do not depend on the file system the tests run on.
class GiImageTest : public ImageFileTest
{
protected:
    void SetUp() override
    {
        ImageFileTest::SetUp();
        // The lambda reads `largeFiles` when it is called, not when it is installed, so a test can
        // switch the volume kind between two images.
        GiFile::SetVolumeQuery([this](const std::string&) { return largeFiles; });
    }
    void TearDown() override
    {
        // The query is static state of GiFile and the lambda holds `this`. Without this reset it
        // would outlive the fixture and be called on a destroyed object by a later test.
        GiFile::SetVolumeQuery(nullptr);
        ImageFileTest::TearDown();
    }
    uint64_t MediaType(uint32_t h)
    {
        uint64_t type = 0;
        uint32_t length = 0;
        EXPECT_EQ(Engine::GetMediaProperty(h, 30, 8, &type, &length), 0u);
        return type;
    }
    // Giving an image a medium type makes it a new blank image of that type, whatever it held
    // before. The format must already be .gi, which is why callers with an empty file set property
    // 31 to 6 first.
    EngineStatus NewMedium(uint32_t h, uint64_t type) { return Engine::SetMediaProperty(h, 30, 8, &type); }
    uint32_t OpenGi(const fs::path& path)
    {
        uint32_t h = Open(path);
        // Writing 2 to property 31 asks for the format to be detected, and reading the property
        // gives the result, 6 for .gi. Images that are expected not to be recognised need the two
        // steps by hand, as the crafted-record test does.
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), 6u);
        return h;
    }
    // The default is a volume without large files, where a new overwritable image gets no name
    // record of its own.
    bool largeFiles = false;
};

// Each type goes through two checks: the bytes on disk after the close, record by record, and then
// the medium the same file opens as. The second catches a reader and writer that disagree although
// the bytes look right.
TEST_F(GiImageTest, NewImageForEveryMediaType)
{
    // `type` is the value of property 30 and `code` the one kept in the disc record. `extents` and
    // `layers` tell which records are expected behind the disc record and so where the track
    // record lies.
    struct Case
    {
        uint64_t type;
        uint32_t code, capacity;
        bool rewritable, extents, layers;
    };
    // The code alone does not give the type back: 77 stands for both 0x200 and 0x1000, and 8 for
    // both 0x80 and 0x2000. In each pair the second has two layers and a layer record.
    const Case cases[] = {
        {0x1, 4, 0x7FFFFFC0, false, false, false},     {0x2, 5, 359847, false, false, false},
        {0x4, 6, 336073, true, false, false},          {0x8, 90, 0x7FFFFFC0, false, false, false},
        {0x10, 88, 666731, false, false, false},       {0x20, 89, 666731, true, false, false},
        {0x40, 7, 0x7FFFFFC0, false, false, false},    {0x80, 8, 2297888, false, false, false},
        {0x100, 9, 2297888, true, false, false},       {0x200, 77, 2295104, false, false, false},
        {0x400, 79, 2295104, true, true, false},       {0x800, 10, 2236704, true, true, false},
        {0x1000, 77, 4173824, false, false, true},     {0x2000, 8, 4171712, false, false, true},
        {0x4000, 94, 12219392, false, false, false},   {0x8000, 93, 11826176, true, true, false},
        {0x10000, 98, 0x7FFFFFC0, false, false, false}, {0x20000, 96, 7361600, false, false, false},
        {0x40000, 97, 7361600, true, true, false},     {0x80000, 95, 0x7FFFFFC0, false, false, false},
        {0x100000, 99, 0, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const fs::path path = folder / "new.gi";
        fs::remove(path);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 6), 0u) << "an empty file may become a .gi image";
        ASSERT_EQ(NewMedium(h, c.type), 0u);
        // The bytes are read after the close, so the test sees the finished file and not a state
        // in the middle of writing.
        Close(h);

        const std::vector<uint8_t> b = ReadFile(path);
        // The smallest image is 20 + (12 + 82) + (12 + 90) = 216 bytes. Checking this first lets
        // the fixed offsets below be read without running off the end.
        ASSERT_GE(b.size(), 20u + 12 + 82 + 12 + 90);
        EXPECT_EQ(Le32(b, 0), 0xFEFEDADAu);
        EXPECT_EQ(Le64(b, 12), b.size() - 20);
        EXPECT_EQ(Le32(b, 20), 0x11111111u);
        EXPECT_EQ(Le64(b, 24), 82u);
        const size_t disc = 32;
        EXPECT_EQ(Le32(b, disc + 0), 187u);
        EXPECT_EQ(Le32(b, disc + 4), c.code);
        EXPECT_EQ(Le32(b, disc + 8), 73u);
        EXPECT_EQ(Le32(b, disc + 12), c.rewritable ? 1u : 0u);
        EXPECT_EQ(Le32(b, disc + 28), c.capacity);
        EXPECT_EQ(Le32(b, disc + 36), 1u);
        // The BD-RE type is the one that starts with a spare area. Its capacity is smaller by just
        // that much than that of 0x4000: 12219392 - 11826176 = 393216 = 0x60000.
        EXPECT_EQ(Le32(b, disc + 78), c.type == 0x8000 ? 0x60000u : 0u);
        size_t at = disc + 82;
        // A layer record sits between disc and track record and moves the track by 40 bytes. Its
        // field at 8 is the size of the layer entries: two layers of 8 bytes make 16, behind 12
        // bytes of fixed fields.
        if (c.layers) {
            EXPECT_EQ(Le32(b, at), 0x99999999u);
            EXPECT_EQ(Le32(b, at + 12 + 8), 16u);
            at += 12 + 28;
        }
        EXPECT_EQ(Le32(b, at), c.extents ? 0xAAAAAAAAu : 0x22222222u);
        // 90 is 42 bytes of fields and a 48-byte trailer. A track in extents adds 12 more, a
        // 4-byte extent count at 90 and the 8-byte offset of the first extent at 94.
        EXPECT_EQ(Le64(b, at + 4), c.extents ? 102u : 90u);
        EXPECT_EQ(Le32(b, at + 12 + 0), 1u);
        EXPECT_EQ(Le32(b, at + 12 + 12), c.capacity);
        // On media kept in extents the record of a blank track says mode 1. The opened medium
        // still reports 69 for it, as the check of track property 4 below shows, so blankness has
        // to come from elsewhere there.
        EXPECT_EQ(Le32(b, at + 12 + 16), c.extents ? 1u : 69u);
        if (!c.layers && !c.extents) {
            EXPECT_EQ(b.size(), 216u) << "header length field 196";
        }

        h = OpenGi(path);
        EXPECT_EQ(MediaType(h), c.type == 0x1000 ? 0x1000u : c.type == 0x2000 ? 0x2000u : c.type);
        EXPECT_EQ(Medium(h)->tracks.size(), 1u);
        EXPECT_EQ(MediaU32(h, 5), c.layers ? 2u : 1u);
        EXPECT_EQ(TrackU32(h, 1, 7), 0u);
        const TrackEntry& blank = Medium(h)->tracks.at(0);
        // The parts meet without a gap: layer 0 holds blocks 0 to 2092895, and layer 1 begins at
        // 0x1FEF60 = 2092896 and takes the remaining 4171712 - 2092896 = 2078816 blocks.
        if (c.type == 0x2000) {
            // A blank two-layer DVD-R shows its track's part in each layer, for a layer jump.
            ASSERT_EQ(blank.Extents(), 2u);
            EXPECT_EQ(blank.extentStart[1], 0x1FEF60u) << "layer 1's start";
            EXPECT_EQ(blank.extentLength[0], 0x1FEF60u);
            EXPECT_EQ(blank.extentLength[1], c.capacity - 0x1FEF60u);
        } else {
            EXPECT_EQ(blank.Extents(), 1u);
            EXPECT_EQ(TrackU32(h, 1, 8), c.capacity);
        }
        EXPECT_EQ(TrackU32(h, 1, 4), 69u);
        EXPECT_EQ(TrackU32(h, 1, 10), 0u);
        EXPECT_NE(MediaU32(h, 12) & 0x1000, 0u) << "blank";
        Close(h);
    }
}

TEST_F(GiImageTest, LargeFileVolumesNameTheImageItself)
{
    for (bool large : {true, false}) {
        SCOPED_TRACE(large);
        largeFiles = large;
        const fs::path path = folder / "plus.gi";
        fs::remove(path);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 6), 0u);
        ASSERT_EQ(NewMedium(h, 0x400), 0u);
        Close(h);
        const std::vector<uint8_t> b = ReadFile(path);
        // The name is kept as UTF-16 with its terminating zero: seven characters and the
        // terminator make 16 bytes.
        const uint32_t nameBytes = uint32_t(std::u16string(u"plus.gi").size() + 1) * 2;
        if (large) {
            EXPECT_EQ(Le32(b, 114), 0xCCCCCCCCu);
            EXPECT_EQ(Le64(b, 118), nameBytes);
            EXPECT_EQ(b[126], 'p');
            // 196 is the length with a 90-byte track record. The track in extents adds 12, the
            // name record 12 + 16 and the extent record 44, which makes 280; without the name
            // record it is 252.
            EXPECT_EQ(Le64(b, 12), 196u + 12 + nameBytes + 12 + 44);
        } else {
            EXPECT_EQ(Le32(b, 114), 0xAAAAAAAAu);
            EXPECT_EQ(Le64(b, 12), 196u + 12 + 44);
        }
        // The extent covers the whole capacity and has never been written.
        const size_t extent = b.size() - 44;
        // The extent record is the last in the file, 12 + 32 bytes, so it is found from the end
        // whether or not a name record stands in front. Zero at offset 16, where a written extent
        // refers to a name record, marks it as unwritten.
        EXPECT_EQ(Le32(b, extent), 0xBBBBBBBBu);
        EXPECT_EQ(Le32(b, extent + 12 + 12), 2295104u);
        EXPECT_EQ(Le64(b, extent + 12 + 16), 0u);
        // A CD never names itself.
        fs::remove(path);
        // Runs under both values of `largeFiles`: the CD's track record must follow the disc
        // record at 114 in either case.
        h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 6), 0u);
        ASSERT_EQ(NewMedium(h, 0x2), 0u);
        Close(h);
        EXPECT_EQ(Le32(ReadFile(path), 114), 0x22222222u);
    }
}

TEST_F(GiImageTest, BlankTracksOfLaterSessionsStartWhereARecorderPutsThem)
{
    struct Case
    {
        const char* name;
        uint32_t kind;
        uint32_t firstLength;
        uint32_t expectedStart;
        uint64_t type;
    };
    // The expected start is the end of track 1 plus the room between sessions: 20000 + 11250 + 150
    // = 31400 on the CD-R, and 100000 + 28688 = 128688 on the DVD-R.
    const Case cases[] = {{"DVD-R", 8, 100000, 128688, 0x80}, {"CD-R", 5, 20000, 31400, 0x2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GiBuilder g;
        g.Add(0x11111111, DiscRecord(c.kind, 75, 2, 50000));
        g.Add(0x22222222, TrackRecord(1, 1, 0, c.firstLength, 1, true, 5, 0));
        // The second track is stored with start and length 0 and no trailer, so its address cannot
        // come from the record and has to be worked out from the session before it.
        g.Add(0x22222222, TrackRecord(2, 2, 0, 0, 69, false));
        const fs::path path = folder / "session.gi";
        WriteFile(path, g.Finish());
        uint32_t h = OpenGi(path);
        EXPECT_EQ(MediaType(h), c.type);
        ASSERT_EQ(MediaU32(h, 4), 1u) << "the open blank track is not counted";
        EXPECT_EQ(Medium(h)->tracks.size(), 2u);
        EXPECT_EQ(Medium(h)->tracks[1].Start(), c.expectedStart);
        EXPECT_EQ(Medium(h)->tracks[1].nextWritable, c.expectedStart);
        EXPECT_EQ(TrackU32(h, 1, 8), c.firstLength);
        Close(h);
    }
}

// Expected format 6 means the image is still accepted as .gi, while 1 means detection turned it
// down and the file opens as something else with a single track.
TEST_F(GiImageTest, CraftedRecordsOpenWithoutHarm)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t format; // after detection
        uint32_t tracks;
    };
    std::vector<Case> cases;
    {
        GiBuilder g; // no disc record at all
        g.Add(0x22222222, TrackRecord(1, 1, 0, 10, 1, true, 5));
        cases.push_back({"no disc record", g.Finish(), 1, 1});
    }
    {
        GiBuilder g; // a length that would pass the end of the file
        // Only three data bytes follow the envelope, so stepping by the stated length would leave
        // the file and the disc record behind is not reached.
        g.Add(0x44444444, {1, 2, 3}, 1ull << 40);
        g.Add(0x11111111, DiscRecord(5, 73, 1, 100));
        cases.push_back({"length past the end", g.Finish(), 1, 1});
    }
    {
        GiBuilder g; // a length that wraps the position
        // The data begins at 32, and 32 + (2^64 - 6) wraps to 26. A reader adding the length
        // without a check would step backwards into the envelope it came from and go round again.
        g.Add(0x44444444, {1, 2, 3}, ~0ull - 5);
        g.Add(0x11111111, DiscRecord(5, 73, 1, 100));
        cases.push_back({"wrapping length", g.Finish(), 1, 1});
    }
    {
        GiBuilder g; // an unknown record between known ones is stepped over
        g.Add(0x11111111, DiscRecord(5, 75, 1, 100));
        g.Add(0x12345678, std::vector<uint8_t>(30, 0xEE));
        g.Add(0x22222222, TrackRecord(1, 1, 0, 77, 1, true, 5));
        cases.push_back({"unknown tag", g.Finish(), 6, 1});
    }
    {
        GiBuilder g; // a track count no file could hold
        g.Add(0x11111111, DiscRecord(5, 75, 0xFFFFFFFF, 100));
        g.Add(0x22222222, TrackRecord(1, 1, 0, 77, 1, true, 5));
        // The first missing record ends the track list there, with that track left open.
        cases.push_back({"track count 0xFFFFFFFF", g.Finish(), 6, 2});
    }
    {
        GiBuilder g; // an extent chain that links back to itself
        g.Add(0x11111111, DiscRecord(79, 75, 1, 100));
        std::vector<uint8_t> t(102, 0);
        Put32(t, 0, 1);
        Put32(t, 4, 1);
        Put32(t, 12, 50);
        Put32(t, 16, 1);
        t[41] = 1;
        Put32(t, 42, 7);
        Put32(t, 42 + 24, 0x22);
        // The count gives no bound either: with 0xFFFFFFFF extents announced and a link that leads
        // back, a walk has to notice the repetition itself or limit its steps.
        Put32(t, 90, 0xFFFFFFFF);
        size_t trackAt = g.Add(0xAAAAAAAA, t);
        size_t extentAt = trackAt + 12 + 102;
        // The extent's offset is known after the track record is in place, so the link is patched
        // into the built bytes afterwards, and before Finish copies them.
        Put32(g.bytes, trackAt + 12 + 94, uint32_t(extentAt));
        std::vector<uint8_t> e(32, 0);
        Put32(e, 0, uint32_t(extentAt));
        Put32(e, 12, 50);
        g.Add(0xBBBBBBBB, e);
        cases.push_back({"cyclic extent chain", g.Finish(), 6, 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "crafted.gi";
        WriteFile(path, c.bytes);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(MediaU32(h, 31), c.format);
        EXPECT_EQ(Medium(h)->tracks.size(), c.tracks);
        Close(h);
    }
}

// Giving the image a new type deletes the files its records name. The names here are of two kinds,
// plain ones beside the image, which must go, and ones that are absolute, climb out of the folder
// or name the image itself, which must have no effect.
TEST_F(GiImageTest, NewMediumTypeDeletesItsPartsAndNothingElse)
{
    const fs::path images = folder / "images";
    fs::create_directories(images / "a");
    const fs::path outside = folder / "x";
    WriteFile(outside, {1, 2, 3});
    WriteFile(images / "b", {4});
    WriteFile(images / "disc (1).gi", {5});
    WriteFile(images / "disc (1_0).gi", {6});
    WriteFile(images / "keep.bin", {7});

    // Encodes a name record: each character becomes two bytes, low byte first, with a two-byte
    // zero at the end. That is right for ASCII names, which are the ones used here.
    auto name = [](const std::string& text) {
        std::vector<uint8_t> b;
        for (char c : text) {
            b.push_back(uint8_t(c));
            b.push_back(0);
        }
        b.push_back(0);
        b.push_back(0);
        return b;
    };
    GiBuilder g;
    g.Add(0x11111111, DiscRecord(79, 75, 1, 100));
    g.Add(0xCCCCCCCC, name("disc (1).gi"));
    g.Add(0xCCCCCCCC, name("../x"));
    g.Add(0xCCCCCCCC, name(outside.string()));
    g.Add(0xCCCCCCCC, name("a\\..\\b"));
    g.Add(0xCCCCCCCC, name("disc.gi")); // the image itself
    // A track record with a table of part files: the count at 42, then 260-byte names in 8-bit
    // characters from 66. Five names fill it up to 1366, where the 48-byte trailer begins. The
    // zeroed buffer ends each copied name.
    std::vector<uint8_t> parts(1414, 0);
    Put32(parts, 0, 1);
    Put32(parts, 42, 2);
    std::memcpy(parts.data() + 66, "disc (1_0).gi", 13);
    std::memcpy(parts.data() + 66 + 260, "../x", 4);
    g.Add(0x88888888, parts);
    const fs::path path = images / "disc.gi";
    WriteFile(path, g.Finish());

    uint32_t h = OpenGi(path);
    ASSERT_EQ(NewMedium(h, 0x2), 0u);
    EXPECT_FALSE(fs::exists(images / "disc (1).gi"));
    EXPECT_FALSE(fs::exists(images / "disc (1_0).gi"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFile(outside), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ReadFile(images / "b"), (std::vector<uint8_t>{4}));
    EXPECT_TRUE(fs::exists(images / "keep.bin"));
    // The deletion is a side effect: the image itself must end up as a blank CD-R of full
    // capacity.
    EXPECT_EQ(MediaType(h), 0x2u);
    EXPECT_EQ(TrackU32(h, 1, 8), 359847u);
}

} // namespace

// Images from writers that kept less: no pregap table, no trailers, a short disc record. The
// medium they open as is what a recorder would report for the disc.
TEST_F(GiImageTest, ImagesOfWritersThatKeptLess)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t tracks;
        uint32_t secondPregap;  // 0xFFFFFFFF: not looked at
        uint32_t firstWriteType; // 0xFFFFFFFF: not looked at
        uint32_t spare;          // media property 46; 0xFFFFFFFF: not looked at
        bool notAppendable = false;
    };
    constexpr uint32_t any = 0xFFFFFFFF;
    std::vector<Case> cases;
    // Both images leave 1152 - 1000 = 152 blocks between the tracks. The disc record's field at 16
    // decides how they are read: set, two are run-out and the pregap is 150; zero, all 152 are
    // pregap.
    for (uint32_t atOnceFree : {1u, 0u}) {
        GiBuilder g; // a CD without a pregap table: the pregap is the room between the tracks
        std::vector<uint8_t> disc = DiscRecord(5, 74, 2, 0);
        Put32(disc, 16, atOnceFree);
        g.Add(0x11111111, disc);
        g.Add(0x22222222, TrackRecord(1, 1, 0, 1000, 1, false));
        g.Add(0x22222222, TrackRecord(2, 1, 1152, 500, 1, false));
        // Tracks not written at once leave two run-out blocks that are no pregap.
        cases.push_back({atOnceFree != 0 ? "CD track at once" : "CD session at once", g.Finish(), 2,
                         atOnceFree != 0 ? 150u : 152u, any, any});
    }
    {
        GiBuilder g; // a DVD-RW with one track and no trailer was overwritten in place
        g.Add(0x11111111, DiscRecord(9, 75, 1, 0));
        g.Add(0x22222222, TrackRecord(1, 1, 0, 2000, 1, false));
        cases.push_back({"DVD-RW, one track", g.Finish(), 1, any, 6, any, true});
    }
    // The images differ in the disc record's field at 16 alone. Set, the blank track is dropped
    // and one track remains; zero, both are kept.
    for (uint32_t atOnceFree : {1u, 0u}) {
        GiBuilder g; // a blank second track of a DVD-RW goes only when overwriting left it
        std::vector<uint8_t> disc = DiscRecord(9, 75, 2, 1000);
        Put32(disc, 12, 1);
        Put32(disc, 16, atOnceFree);
        g.Add(0x11111111, disc);
        g.Add(0x22222222, TrackRecord(1, 1, 0, 2000, 1, true, 6, 0x20));
        g.Add(0x22222222, TrackRecord(2, 1, 2000, 1000, 69, true, 6, 0x101E));
        cases.push_back({atOnceFree != 0 ? "DVD-RW blank room dropped" : "DVD-RW blank track kept", g.Finish(),
                         atOnceFree != 0 ? 1u : 2u, any, 6, any});
    }
    {
        GiBuilder g; // on a DVD+RW the blank second track is always only room
        std::vector<uint8_t> disc = DiscRecord(79, 75, 2, 1000);
        Put32(disc, 12, 1);
        g.Add(0x11111111, disc);
        g.Add(0x22222222, TrackRecord(1, 1, 0, 2000, 1, true, 7, 0x20));
        g.Add(0x22222222, TrackRecord(2, 1, 2000, 1000, 69, true, 0, 0x101E));
        cases.push_back({"DVD+RW blank room", g.Finish(), 1, any, any, any});
    }
    struct Spare
    {
        const char* name;
        uint32_t length, recordBytes, field78, spare;
    };
    // With 60 bytes the disc record ends before offset 78 and the spare size must come from the
    // track's length. A full-size disc has no spare area, one shorter by 0x60000 has that much,
    // and any other length gives 0x20000.
    const Spare spares[] = {{"BD-RE standard size", 11826176, 60, 0, 0x60000},
                            {"BD-RE full size", 12219392, 60, 0, 0},
                            {"BD-RE other size", 5000, 60, 0, 0x20000},
                            {"BD-RE record keeps its size", 5000, 82, 0x1234, 0x1234}};
    for (const Spare& s : spares) {
        GiBuilder g;
        std::vector<uint8_t> disc = DiscRecord(93, 75, 1, 0);
        Put32(disc, 12, 1);
        Put32(disc, 78, s.field78);
        // Cutting comes after the Put32 calls, since offset 78 would lie outside a 60-byte record.
        disc.resize(s.recordBytes);
        g.Add(0x11111111, disc);
        g.Add(0x22222222, TrackRecord(1, 1, 0, s.length, 1, true, 7, 0x20));
        cases.push_back({s.name, g.Finish(), 1, any, any, s.spare});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "older.gi";
        WriteFile(path, c.bytes);
        uint32_t h = OpenGi(path);
        QorFile* m = Medium(h);
        ASSERT_EQ(m->tracks.size(), c.tracks);
        if (c.secondPregap != any) {
            EXPECT_EQ(m->tracks[1].pregap, c.secondPregap);
        }
        if (c.firstWriteType != any) {
            EXPECT_EQ(m->tracks[0].writeType, c.firstWriteType);
        }
        if (c.notAppendable) {
            EXPECT_EQ(m->mediaFlags & 0x8, 0u);
        }
        EXPECT_NE(m->tracks[0].extentLength[0], 0u) << "the first track stays as it was read";
        EXPECT_EQ(m->tracks[0].dataMode, 1u);
        if (c.spare != any) {
            EXPECT_EQ(MediaU32(h, 46), c.spare);
        }
        Close(h);
    }
}

// A track kept in extents has recorded what its written extents hold: up to its last recorded
// address, or, reserved, up to the highest block written.
TEST_F(GiImageTest, RecordedLengthOfATrackInExtents)
{
    struct Extent
    {
        uint32_t first, count;
        bool written;
    };
    struct Case
    {
        const char* name;
        uint32_t kind, writeType, flags, lastRecorded, lengthField;
        std::vector<Extent> extents;
        uint32_t recorded, length;
    };
    // A reserved track counts up to the highest written block, gaps included: 519 gives 520. Block
    // 0 alone gives 0, the same as nothing written. An incremental one goes by its last recorded
    // address: 29 gives 30, although its written extent holds 50. A length field of 0 leaves the
    // length to the extents.
    const Case cases[] = {
        {"reserved, written up to block 99", 79, 7, 0x22, 0, 0, {{0, 100, true}, {100, 900, false}}, 100, 1000},
        {"reserved, only block 0 written", 79, 7, 0x22, 0, 0, {{0, 1, true}, {1, 999, false}}, 0, 1000},
        {"reserved, written behind a gap", 79, 7, 0x22, 0, 0,
         {{0, 10, true}, {10, 490, false}, {500, 20, true}, {520, 480, false}}, 520, 1000},
        {"incremental, up to the last recorded address", 8, 5, 0x0A, 29, 0, {{0, 50, true}, {50, 950, false}}, 30,
         1000},
        {"incremental, two written extents", 8, 5, 0x0A, 69, 0,
         {{0, 50, true}, {50, 30, true}, {80, 920, false}}, 70, 1000},
        {"reserved incremental, nothing recorded", 8, 5, 0x2A, 0, 0, {{0, 1000, false}}, 0, 1000},
        {"reserved, record's length field is the index", 79, 7, 0x22, 0, 3000, {{0, 100, true}, {100, 900, false}},
         100, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GiBuilder g;
        std::vector<uint8_t> disc = DiscRecord(c.kind, 75, 1, 0);
        Put32(disc, 12, c.kind == 79 ? 1 : 0);
        g.Add(0x11111111, disc);
        // Written extents refer to this record by its offset, which is what makes them count as
        // written. No file of that name is created, as no block is read.
        const size_t name = g.Add(0xCCCCCCCC, {'p', 0, 0, 0});
        std::vector<uint8_t> t(102, 0);
        Put32(t, 0, 1);
        Put32(t, 4, 1);
        Put32(t, 12, c.lengthField);
        Put32(t, 16, 1);
        t[41] = 1;
        Put32(t, 42, c.writeType);
        Put32(t, 46, c.lastRecorded);
        Put32(t, 50, c.lastRecorded + 1);
        Put32(t, 66, c.flags);
        Put32(t, 90, uint32_t(c.extents.size()));
        const size_t track = g.Add(0xAAAAAAAA, t);
        size_t at = track + 12 + 102;
        Put32(g.bytes, track + 12 + 94, uint32_t(at));
        for (size_t i = 0; i < c.extents.size(); ++i) {
            std::vector<uint8_t> e(32, 0);
            // Extent records are 44 bytes and lie one behind the other, so the next one is at `at
            // + 44`. The last keeps a link of 0, which ends the chain.
            if (i + 1 < c.extents.size())
                Put32(e, 0, uint32_t(at + 44));
            Put32(e, 8, c.extents[i].first);
            Put32(e, 12, c.extents[i].count);
            if (c.extents[i].written)
                Put32(e, 16, uint32_t(name));
            at = g.Add(0xBBBBBBBB, e) + 44;
        }
        const fs::path path = folder / "extents.gi";
        WriteFile(path, g.Finish());
        uint32_t h = OpenGi(path);
        ASSERT_EQ(Medium(h)->tracks.size(), 1u);
        const TrackEntry& entry = Medium(h)->tracks[0];
        EXPECT_EQ(entry.recordedLength, c.recorded);
        // Several storage extents still show as one index: the chain tells where blocks are kept,
        // while `Extents()` counts the parts a caller sees.
        EXPECT_EQ(entry.Extents(), 1u);
        EXPECT_EQ(entry.extentLength[0], c.length);
        Close(h);
    }
}

// The incremental last track of a two-layer DVD-R runs on into layer 1; with a layer-jump address
// its layer-0 part ends there and layer 1 is written back from the mirror of the address.
TEST_F(GiImageTest, IncrementalDualLayerDvdMinusRTrackOverBothLayers)
{
    constexpr uint32_t layer0 = 0x1FEF60; // blocks of layer 0, and the first block of layer 1
    constexpr uint32_t capacity = 4171712;
    constexpr uint32_t jump = 0x10000F;
    struct Index
    {
        uint32_t start, length;
    };
    struct Case
    {
        const char* name;
        uint32_t jump;
        std::vector<Index> indexes;
    };
    // Shortens to layer0 - jump - 17 = 2092896 - 1048591 - 17 = 1044288, the blocks of layer 0
    // left behind the address and a gap of 16.
    const uint32_t mirrored = 2 * layer0 - layer0 - jump - 1 - 16;
    // With the jump the order is that of recording: blocks 0 to 1048591, then layer 1 from 3137200
    // for 1034512 blocks, then the two skipped stretches of 1044288 each. Together they make
    // 4171680, the capacity less the two gaps of 16. The second address has its low four bits set
    // but lies past layer 0, so no split is made.
    const Case cases[] = {
        {"no layer jump", 0, {{0, layer0}, {layer0, capacity - layer0}}},
        {"jump address not a jump (past layer 0)", layer0 + 15, {{0, layer0}, {layer0, capacity - layer0}}},
        {"layer jump",
         jump,
         {{0, jump + 1},
          {layer0 + mirrored + 16, capacity - layer0 - 16 - mirrored},
          {jump + 17, layer0 - jump - 17},
          {layer0, mirrored}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GiBuilder g;
        std::vector<uint8_t> disc = DiscRecord(8, 75, 1, 0);
        Put32(disc, 66, c.jump);
        g.Add(0x11111111, disc);
        // Each layer entry holds its first and last block, starting at offset 12: 0 to layer0 - 1
        // and layer0 to capacity - 1. The zeroed buffer supplies the first start.
        std::vector<uint8_t> layers(12 + 16, 0);
        Put32(layers, 8, 16);
        Put32(layers, 16, layer0 - 1);
        Put32(layers, 20, layer0);
        Put32(layers, 24, capacity - 1);
        g.Add(0x99999999, layers);
        std::vector<uint8_t> t = TrackRecord(1, 1, 0, capacity, 1, true, 5, 0x0A);
        // TrackRecord fills in the last address as if all of the capacity were recorded. Here 100
        // blocks are, so the last recorded and next writable addresses are put right.
        Put32(t, 46, 99);
        Put32(t, 50, 100);
        g.Add(0x22222222, t);
        const fs::path path = folder / "dl.gi";
        WriteFile(path, g.Finish());
        uint32_t h = OpenGi(path);
        EXPECT_EQ(MediaType(h), 0x2000u);
        ASSERT_EQ(Medium(h)->tracks.size(), 1u);
        const TrackEntry& entry = Medium(h)->tracks[0];
        ASSERT_EQ(entry.Extents(), c.indexes.size());
        for (size_t i = 0; i < c.indexes.size(); ++i) {
            EXPECT_EQ(entry.extentStart[i], c.indexes[i].start) << "index " << i;
            EXPECT_EQ(entry.extentLength[i], c.indexes[i].length) << "index " << i;
        }
        Close(h);
    }
}

// Track and session closes are the recorder's to make (media property 13, bits 0x2 and 0x4) on
// media written in sequence (a blank read-only kind is a master written so), and on a DVD-RW whose
// single track has no write type yet; not on media written in place.
TEST_F(GiImageTest, ClosesAreOfferedOnSequentialMedia)
{
    struct Case
    {
        uint64_t type;
        bool closes;
    };
    const Case cases[] = {{0x2, true}, {0x80, true}, {0x100, true}, {0x400, false}, {0x8000, false}, {0x40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const fs::path path = folder / "closes.gi";
        fs::remove(path);
        uint32_t h = Open(path);
        ASSERT_EQ(SetU32(h, 31, 6), 0u);
        ASSERT_EQ(NewMedium(h, c.type), 0u);
        // The mask takes both close bits together, so a medium offering one of them would fail in
        // either direction.
        EXPECT_EQ(MediaU32(h, 13) & 0x6, c.closes ? 0x6u : 0u);
        Close(h);
    }
}
