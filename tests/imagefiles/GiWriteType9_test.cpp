// A two-layer DVD-R ".gi" image written with layer jumps: the track reserved over both layers
// in two halves, written across the jump, closed and reopened; its records, indexes, layer
// table and media flags, and every block read back by its digest.
#include "ImageTestSupport.h"

#include "imagefiles/GiBytes.h"
#include "imagefiles/GiFile.h"
#include "streams/Sha1.h"

#include <map>

using namespace imagetest;

namespace {

constexpr uint64_t kDvdMinusRDl = 0x2000;
constexpr uint32_t kJump = 9;

// A record of the image file: where its envelope is, its tag and its data.
struct GiRecord
{
    size_t at;
    uint32_t tag;
    std::vector<uint8_t> data;
    uint32_t U32(size_t offset) const
    {
        return offset + 4 <= data.size() ? gibytes::Le32(data.data() + offset) : 0;
    }
};

std::vector<GiRecord> RecordsOf(const fs::path& path)
{
    const std::vector<uint8_t> b = ReadFile(path);
    std::vector<GiRecord> out;
    for (size_t at = 20; at + 12 <= b.size();) {
        const uint64_t length = gibytes::Le64(b.data() + at + 4);
        if (length > b.size() - at - 12)
            break;
        out.push_back({at,
                       gibytes::Le32(b.data() + at),
                       {b.begin() + ptrdiff_t(at + 12), b.begin() + ptrdiff_t(at + 12 + length)}});
        at += 12 + size_t(length);
    }
    return out;
}

const GiRecord* Find(const std::vector<GiRecord>& records, uint32_t tag, uint32_t track = 0)
{
    for (const GiRecord& r : records) {
        const bool trackKind =
            tag == GiTag::TrackInside || tag == GiTag::TrackExtents || tag == GiTag::TrackParts;
        if (r.tag == tag && (!trackKind || r.U32(0) == track))
            return &r;
    }
    return nullptr;
}

// The extents of a track kept in extents, in chain order: first block, count, written.
struct Extent
{
    uint32_t first, count;
    bool written;
    bool operator==(const Extent&) const = default;
};

void PrintTo(const Extent& e, std::ostream* os)
{
    *os << "{" << e.first << ", " << e.count << (e.written ? ", written}" : ", unwritten}");
}

std::vector<Extent> ChainOf(const std::vector<GiRecord>& records, const GiRecord& track)
{
    std::vector<Extent> out;
    uint64_t next = gibytes::Le64(track.data.data() + 94);
    for (uint32_t i = 0; i < track.U32(90) && next != 0; ++i) {
        const GiRecord* e = nullptr;
        for (const GiRecord& r : records)
            if (r.at == next && r.tag == GiTag::Extent)
                e = &r;
        if (e == nullptr)
            break;
        out.push_back({e->U32(8), e->U32(12), gibytes::Le64(e->data.data() + 16) != 0});
        next = gibytes::Le64(e->data.data());
    }
    return out;
}

Sha1::Digest Digest(const uint8_t* block)
{
    Sha1 sha;
    sha.Update(block, 2048);
    return sha.Final();
}

class GiWriteType9Test : public ImageFileTest
{
protected:
    void SetUp() override
    {
        ImageFileTest::SetUp();
        GiFile::SetVolumeQuery([](const std::string&) { return true; });
    }
    void TearDown() override
    {
        GiFile::SetVolumeQuery(nullptr);
        ImageFileTest::TearDown();
    }
    uint32_t NewDualLayerImage(const fs::path& path)
    {
        uint32_t h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 6), 0u);
        EXPECT_EQ(Engine::SetMediaProperty(h, 30, 8, &kDvdMinusRDl), 0u);
        return h;
    }
    uint32_t Reopen(uint32_t h, const fs::path& path)
    {
        Close(h);
        h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        return h;
    }
    EngineStatus OpenLayerJumpWrite(uint32_t h)
    {
        const uint64_t values[6] = {kJump, 1, 0, 0, 0, 0};
        return Engine::OpenWrite(h, values);
    }
    // Writes `count` blocks from `block` in pieces; the digests of what was written go into `written`.
    void Write(uint32_t h, uint32_t block, uint32_t count, uint32_t seed)
    {
        const std::vector<uint8_t> data = Pattern(size_t(count) * 2048, seed);
        for (uint32_t done = 0; done < count;) {
            const uint32_t n = std::min(48u, count - done);
            std::vector<uint8_t> piece(data.begin() + ptrdiff_t(done) * 2048,
                                       data.begin() + ptrdiff_t(done + n) * 2048);
            ASSERT_EQ(WriteBlocks(h, block + done, piece), 0u) << "write at " << block + done;
            done += n;
        }
        for (uint32_t i = 0; i < count; ++i)
            written[block + i] = Digest(data.data() + size_t(i) * 2048);
    }
    // Every block written reads back with the digest it was written with.
    void ExpectWrittenBlocks(uint32_t h)
    {
        for (const auto& [block, digest] : written) {
            const std::vector<uint8_t> data = ReadBlocks(h, block, 1, 2048);
            ASSERT_EQ(Digest(data.data()), digest) << "block " << block;
        }
    }
    static std::vector<std::pair<uint32_t, uint32_t>> Indexes(const TrackEntry& t)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t x = 0; x < t.Extents(); ++x)
            out.emplace_back(t.extentStart[x], t.extentLength[x]);
        return out;
    }
    std::map<uint32_t, Sha1::Digest> written;
};

using Spans = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(GiWriteType9Test, TrackOverBothLayersWrittenAcrossTheJump)
{
    const fs::path path = folder / "jump.gi";
    uint32_t h = NewDualLayerImage(path);
    // A small disc of two layers: 250 blocks on layer 0, 262 on layer 1.
    const uint32_t starts[2] = {0, 250}, lengths[2] = {250, 262};
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, 8, starts), 0u);
    ASSERT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0u);
    EXPECT_EQ(Indexes(Medium(h)->tracks.at(0)), (Spans{{0, 250}, {250, 262}})) << "a part in each layer";

    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    ASSERT_EQ(Engine::ReserveTrack(h, 1, 500, 0), 0u);
    QorFile* m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 1u) << "no room for a track behind it";
    EXPECT_EQ(m->tracks[0].writeType, kJump);
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 250}, {250, 250}})) << "the second half is the second index";
    EXPECT_NE(m->mediaFlags & 0x2000, 0u);
    ASSERT_EQ(SetU32(h, 37, 63), 0u);
    EXPECT_EQ(Engine::ReserveTrack(h, 1, 100, 0), 0x20003u) << "a layer-jump track is not split";

    Write(h, 0, 64, 1);
    m = Medium(h);
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 64}, {80, 170}, {250, 250}})) << "split at the jump";
    EXPECT_EQ(m->tracks[0].nextWritable, 80u) << "writing goes on after the jump";
    EXPECT_EQ(SetU32(h, 37, 0x7FF), 0x60001u) << "applied at once: beyond the track";
    EXPECT_EQ(SetU32(h, 37, 0x90), 0x60001u) << "the low four bits of a jump address must all be ones";
    EXPECT_EQ(Indexes(m->tracks[0]).size(), 3u) << "a refused jump splits nothing";
    Write(h, 80, 170, 2);
    Write(h, 250, 50, 3);
    EXPECT_EQ(m->tracks[0].nextWritable, 300u);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    m = Medium(h);
    EXPECT_EQ(m->tracks.at(0).nextWritable, 320u) << "rounded up off an index start";
    ASSERT_EQ(Engine::CloseSection(h, 1, 1, 0, 0), 0u);

    h = Reopen(h, path);
    m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[0].writeType, kJump);
    EXPECT_EQ(m->tracks[0].Start(), 0u);
    EXPECT_EQ(m->tracks[1].Start(), 336u);
    EXPECT_EQ(m->tracks[1].extentLength[0], 500u - 336)
        << "the new track takes the rest of the second extent";
    EXPECT_NE(m->mediaFlags & 0x2000, 0u) << "a two-layer disc whose track 1 jumps";
    ASSERT_EQ(m->layers.size(), 2u);
    EXPECT_EQ(m->layers[0].start, 0u);
    EXPECT_EQ(m->layers[0].size, 250u);
    EXPECT_EQ(m->layers[1].start, 250u);
    EXPECT_EQ(m->layers[1].size, 262u);
    const std::vector<GiRecord> records = RecordsOf(path);
    const GiRecord* disc = Find(records, GiTag::Disc);
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(disc->U32(0), 245u) << "disc-type code of a disc with a layer-jump track";
    EXPECT_EQ(disc->U32(66), 63u) << "the jump address";
    EXPECT_EQ(disc->U32(36), 2u);
    const GiRecord* layers = Find(records, GiTag::Layers);
    ASSERT_NE(layers, nullptr);
    EXPECT_EQ(layers->data, (std::vector<uint8_t>{0, 0, 0,   0, 0, 0, 0,   0, 16, 0, 0,   0, 0, 0,
                                                  0, 0, 249, 0, 0, 0, 250, 0, 0,  0, 255, 1, 0, 0}));
    const GiRecord* track = Find(records, GiTag::TrackExtents, 1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->U32(42), kJump);
    EXPECT_EQ(track->U32(42 + 8), 0u) << "closed: no next writable address";
    // Closed, the track is what was written: the blocks the jump passed over are part of it.
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 300}}));
    EXPECT_EQ(m->tracks[0].recordedLength, 300u);
    uint32_t stored = 0;
    for (const Extent& e : ChainOf(records, *track))
        stored += e.written ? e.count : 0;
    EXPECT_EQ(stored, 64u + 170 + 50) << "nothing stored for the jump";
    ExpectWrittenBlocks(h);
}

TEST_F(GiWriteType9Test, ReservedTrackReopenedBetweenItsHalves)
{
    const fs::path path = folder / "halves.gi";
    uint32_t h = NewDualLayerImage(path);
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    ASSERT_EQ(Engine::ReserveTrack(h, 1, 256, 0), 0u);
    QorFile* m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(m->tracks[1].Start(), 272u) << "the rest of the disc behind it";
    EXPECT_EQ(Indexes(m->tracks[1]), (Spans{{272, 0x1FEF60 - 272}, {0x1FEF60, 4171712 - 0x1FEF60}}))
        << "the rest of the disc behind it, a part in each layer";
    ASSERT_EQ(Engine::CloseWrite(h, 1, 0, 0, 0), 0u) << "nothing written yet";
    {
        const std::vector<GiRecord> records = RecordsOf(path);
        const GiRecord* track = Find(records, GiTag::TrackExtents, 1);
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->U32(29), 256u) << "the reserved blocks";
        EXPECT_EQ(track->U32(42), kJump) << "trailer write type";
        EXPECT_EQ(ChainOf(records, *track), (std::vector<Extent>{{0, 128, false}, {128, 128, false}}));
        EXPECT_EQ(Find(records, GiTag::Disc)->U32(0), 245u)
            << "disc-type code of a disc with a layer-jump track";
    }
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    Write(h, 0, 128, 4);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);

    h = Reopen(h, path);
    m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 2u);
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 128}, {128, 128}}));
    EXPECT_EQ(m->tracks[0].nextWritable, 128u) << "already at the start of the second index: not rounded";
    EXPECT_NE(m->mediaFlags & 0x2000, 0u);
    EXPECT_EQ(Engine::ReserveTrack(h, 1, 64, 0), 0x20003u) << "a layer-jump track is not split";
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    Write(h, 128, 64, 5);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    h = Reopen(h, path);
    ExpectWrittenBlocks(h);
    const std::vector<GiRecord> records = RecordsOf(path);
    const GiRecord* track = Find(records, GiTag::TrackExtents, 1);
    ASSERT_NE(track, nullptr);
    uint32_t stored = 0;
    for (const Extent& e : ChainOf(records, *track))
        stored += e.written ? e.count : 0;
    EXPECT_EQ(stored, 192u);
}

// A write that reaches the end of an index that is not the track's last goes on at the next
// index's start, whether the indexes meet or leave a gap between them, and what the index holds
// is in its extent record by then.
TEST_F(GiWriteType9Test, AWriteAtAnIndexEndGoesOnAtTheNextIndex)
{
    const fs::path path = folder / "indexes.gi";
    uint32_t h = NewDualLayerImage(path);
    const uint32_t starts[2] = {0, 250}, lengths[2] = {250, 262};
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, 8, starts), 0u);
    ASSERT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0u);
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    ASSERT_EQ(Engine::ReserveTrack(h, 1, 500, 0), 0u);
    // The jump address set once writing has begun splits the first index at once, so the write
    // that reaches it finds the gap already there.
    Write(h, 0, 16, 6);
    ASSERT_EQ(SetU32(h, 37, 63), 0u);
    QorFile* m = Medium(h);
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 64}, {80, 170}, {250, 250}}));
    EXPECT_EQ(m->tracks[0].nextWritable, 16u);
    Write(h, 16, 48, 7);
    EXPECT_EQ(m->tracks[0].nextWritable, 80u) << "past the gap, at the next index";
    ASSERT_TRUE(m->FlushFile());
    {
        const std::vector<GiRecord> records = RecordsOf(path);
        const GiRecord* track = Find(records, GiTag::TrackExtents, 1);
        ASSERT_NE(track, nullptr);
        const std::vector<Extent> chain = ChainOf(records, *track);
        ASSERT_FALSE(chain.empty());
        EXPECT_EQ(chain.front(), (Extent{0, 64, true})) << "the index's blocks counted at its end";
    }
    // Indexes that meet: from the end of the second to the start of the third.
    Write(h, 80, 170, 8);
    EXPECT_EQ(m->tracks[0].nextWritable, 250u);
    EXPECT_NE(m->tracks[0].flags & 0x8u, 0u) << "not the last index: the track stays open";
    Write(h, 250, 250, 9);
    EXPECT_EQ(m->tracks[0].flags & 0x8u, 0u) << "the last index filled closes the track";
    h = Reopen(h, path);
    ExpectWrittenBlocks(h);
}

// Reopened while open, a jump track's layer-1 part is laid out back from the mirror of the jump
// address; the write that reaches the jump goes on at that part's start, inside the unwritten
// room, and the part gets an extent of its own in front of the room, which keeps what lies
// between (less 16 blocks at each end) and ends the chain.
TEST_F(GiWriteType9Test, AWriteAtALaterIndexInsideUnwrittenRoomGetsItsOwnExtent)
{
    const fs::path path = folder / "mirror.gi";
    uint32_t h = NewDualLayerImage(path);
    const uint32_t starts[2] = {0, 250}, lengths[2] = {250, 262};
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, 8, starts), 0u);
    ASSERT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0u);
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    Write(h, 0, 16, 10);
    ASSERT_EQ(SetU32(h, 37, 63), 0u);

    h = Reopen(h, path);
    QorFile* m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 64}, {436, 76}, {80, 170}, {250, 170}}));
    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    Write(h, 16, 48, 11);
    EXPECT_EQ(m->tracks[0].nextWritable, 436u);
    Write(h, 436, 20, 12);
    h = Reopen(h, path);
    const std::vector<GiRecord> records = RecordsOf(path);
    const GiRecord* track = Find(records, GiTag::TrackExtents, 1);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(ChainOf(records, *track),
              (std::vector<Extent>{{0, 64, true}, {436, 20, true}, {456, 56, false}, {80, 340, false}}));
    EXPECT_EQ(track->U32(90), 4u) << "the track counts its extents";
    ExpectWrittenBlocks(h);
}

} // namespace

namespace {

// A blank two-layer DVD-R shows its track's part in each layer, so that a layer-jump write over
// both can be planned; an incremental write that passed the jump address and was closed goes on,
// once the image is opened again, where the jump lands in layer 1, past the rest of layer 0 and
// its mirror.
TEST_F(GiWriteType9Test, ABlankTrackWrittenAcrossTheJumpGoesOnInLayerOne)
{
    const fs::path path = folder / "blank.gi";
    uint32_t h = NewDualLayerImage(path);
    const uint32_t starts[2] = {0, 250}, lengths[2] = {250, 262};
    ASSERT_EQ(Engine::SetMediaProperty(h, 9, 8, starts), 0u);
    ASSERT_EQ(Engine::SetMediaProperty(h, 8, 8, lengths), 0u);
    EXPECT_EQ(Indexes(Medium(h)->tracks.at(0)), (Spans{{0, 250}, {250, 262}}));
    ASSERT_EQ(SetU32(h, 37, 63), 0u) << "kept until a write reaches it";

    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    Write(h, 0, 64, 8);
    EXPECT_EQ(Medium(h)->tracks[0].nextWritable, 80u) << "the jump leaves its gap";
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    QorFile* m = Medium(h);
    ASSERT_EQ(m->tracks.size(), 1u);
    // The jump at 63 lands at 2 x 250 - 63 - 1 = 436 in layer 1; the rest of layer 0 (80 on)
    // and its mirror (250 on) are passed over.
    EXPECT_EQ(Indexes(m->tracks[0]), (Spans{{0, 64}, {436, 76}, {80, 170}, {250, 170}}));
    EXPECT_EQ(m->tracks[0].nextWritable, 436u);

    ASSERT_EQ(OpenLayerJumpWrite(h), 0u);
    std::vector<uint8_t> early(2048, 1);
    EXPECT_EQ(WriteBlocks(h, 80, early), 0x20003u) << "the rest of layer 0 is passed over";
    Write(h, 436, 40, 9);
    ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
    ASSERT_EQ(Engine::CloseSection(h, 1, 1, 0, 0), 0u);
    h = Reopen(h, path);
    ExpectWrittenBlocks(h);
}

} // namespace
