// The media base: write parameters by medium kind, session overheads, speeds, properties, the
// planned-track window with its gap rules, and the block lookup.
#include "MediaTestSupport.h"
#include "engine/optical/Optical.h"

#include <vector>

namespace enginetest {
namespace {

// The factor is speed over unit in thousandths, rounded to the nearest five: 7056 / 1764 is 4, so
// 4000, and 7056 / 13850 is 0.5095, so 510.
TEST(MediaArithmetic, SpeedToFactorRoundsToFivesIn64Bits)
{
    struct Case
    {
        uint32_t speed, unit, factor;
    };
    // A unit of 0 has to give 0 rather than divide. The last row's product, 4294967000, stays just
    // under 2^32 and its quotient 4294967 rounds down to 4294965, so it checks the rounding near
    // the 32-bit limit and not the overflow.
    const Case cases[] = {
        {7056, 1764, 4000},
        {176, 1764, 100},
        {7056, 13850, 510},
        {1, 0, 0},
        // 50 GB/s at a unit of 1: the product passes 2^32 before the division.
        {50000000, 10000, 5000000},
        {4294967, 1000, 4294965},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeedToFactor(c.speed, c.unit), c.factor) << c.speed << "/" << c.unit;
}

// The first argument selects BCD fields, so 0x79 counts as 79 minutes. The result is the plain
// frame count (minutes x 60 + seconds) x 75 + frames: 00:02:00 gives 150, with no 150-block lead
// subtracted.
TEST(MediaArithmetic, MsfToLba)
{
    EXPECT_EQ(MsfToLba(true, 0x00, 0x02, 0x00), 150u);
    EXPECT_EQ(MsfToLba(false, 0, 2, 0), 150u);
    EXPECT_EQ(MsfToLba(true, 0x79, 0x59, 0x74), (79u * 60 + 59) * 75 + 74);
    EXPECT_EQ(MsfToLba(true, 0x0A, 0, 0), 255u * 60 * 75); // a units digit above 9 counts as 255
}

// The page follows an 8-byte header and the block descriptors, whose length the header states, so
// a length of 4 puts it at 12. A stated length of 200 gives 16, the same as a length of 8. With 17
// bytes received a page at 16 would have a single byte, and with 6 the header itself is short;
// both give -1.
TEST(MediaArithmetic, ModePageLocationIsBoundedByTheAnswer)
{
    uint8_t answer[32] = {};
    struct Case
    {
        uint16_t descriptors;
        uint32_t received;
        int32_t at;
    };
    const Case cases[] = {{0, 32, 8}, {8, 32, 16}, {200, 32, 16}, {4, 32, 12}, {8, 17, -1}, {0, 6, -1}};
    for (const Case& c : cases) {
        // The descriptor length is big-endian in bytes 6 and 7. The buffer is shared by the rows,
        // so both bytes are rewritten each time.
        answer[6] = uint8_t(c.descriptors >> 8);
        answer[7] = uint8_t(c.descriptors);
        EXPECT_EQ(FindModePage(answer, c.received), c.at) << c.descriptors << " " << c.received;
    }
}

// The offered types depend on the medium kind, its flags, the layer count and the write types of
// the tracks already there. A DVD-RW loses 5 and 8 when it has two layers, and a BD-R offers 5, 10
// or both depending on its first track.
TEST(MediaWriteParameters, WriteTypesByMediumKind)
{
    struct Case
    {
        const char* what;
        uint64_t mask;
        // Bit 2 marks the medium writable; without it neither types nor modes are offered. 0x1000
        // marks it blank, which turns a DVD-R from {5} to {5, 8}.
        uint32_t flags;
        uint32_t layerCount;
        std::vector<uint32_t> trackTypes;
        // The order is part of the expectation, because ChooseWriteType falls back on the first
        // type offered.
        std::vector<uint32_t> types;
        std::vector<uint32_t> modes;
    };
    const Case cases[] = {
        {"not writable", 0x2, 0, 1, {}, {}, {}},
        {"CD-ROM", 0x1, 2, 1, {}, {2, 8}, {1, 2, 0}},
        {"DVD-ROM", 0x40, 2, 1, {}, {8}, {1}},
        {"BD-ROM", 0x80000, 2, 1, {}, {5}, {1}},
        {"CD-R", 0x2, 2, 1, {}, {1, 2, 8}, {1, 2, 0}},
        {"HD DVD-RW", 0x40000, 2, 1, {}, {6}, {1}},
        {"DVD+RW", 0x400, 2, 1, {}, {7}, {1}},
        {"DVD-RW one layer", 0x100, 2, 1, {5}, {6, 5, 8}, {1}},
        {"DVD-RW two layers", 0x100, 2, 2, {5}, {6}, {1}},
        {"DVD-R DL blank", 0x2000, 2 | 0x1000, 2, {}, {8}, {1}},
        {"DVD-R DL written", 0x2000, 2, 2, {5}, {11}, {1}},
        {"DVD-R DL layer jump without drive support", 0x2000, 2, 2, {9}, {}, {1}},
        {"BD-R sequential", 0x4000, 2, 1, {5}, {5}, {1}},
        {"BD-R open", 0x4000, 2, 1, {0}, {5, 10}, {1}},
        {"BD-R formatted", 0x4000, 2, 1, {10}, {10}, {1}},
        {"DVD-R blank", 0x80, 2 | 0x1000, 1, {}, {5, 8}, {1}},
        {"DVD-R written", 0x80, 2, 1, {5}, {5}, {1}},
        {"HD DVD-R two layers", 0x20000, 2, 2, {}, {11}, {1}},
        {"DVD+R", 0x200, 2, 1, {}, {5}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LooseMedium m;
        m->mediaType = c.mask;
        // Flags, layers and tracks must all be in place before ChooseWriteParameters runs, since
        // it derives the lists from them. The track table is sized before its entries are written.
        m->mediaFlags = c.flags;
        m->ResizeLayerTable(c.layerCount);
        m->ResizeTrackTable(uint32_t(c.trackTypes.size()));
        for (size_t i = 0; i < c.trackTypes.size(); ++i)
            m->tracks[i].writeType = c.trackTypes[i];
        m->ChooseWriteParameters();
        // Just the counted front part of the fixed arrays is compared. A medium can have modes but
        // no types, as the DVD-R DL layer-jump row shows.
        EXPECT_EQ(std::vector<uint32_t>(m->writeTypes, m->writeTypes + m->writeTypeCount), c.types);
        EXPECT_EQ(std::vector<uint32_t>(m->dataModes, m->dataModes + m->dataModeCount), c.modes);
    }
}

// With flags 0 the asked type comes back even when it is not offered. With 0x8 an offered type is
// kept and another is replaced by the first offered, so 1 on {5} becomes 5. With 0x18 a DVD goes
// to 8 where 8 is offered, even if the asked 5 is offered too, but 6 is kept. An empty list leaves
// the request as it is.
TEST(MediaWriteParameters, ChooseWriteType)
{
    struct Case
    {
        uint64_t mask;
        std::vector<uint32_t> offered;
        uint32_t type, flags, result;
    };
    const Case cases[] = {
        {0x80, {5}, 2, 0x0, 2},         // no adjustment asked
        {0x100, {6, 5, 8}, 5, 0x18, 8}, // DVD-RW closing: disc at once
        {0x100, {6, 5, 8}, 6, 0x18, 6}, // restricted overwrite stays
        {0x80, {5, 8}, 5, 0x8, 5},      // offered as asked
        {0x80, {5, 8}, 1, 0x18, 8},     // DVD closing: disc at once
        {0x2, {1, 2, 8}, 3, 0x18, 1},   // CD: the first offered
        {0x80, {}, 4, 0x8, 4},          // nothing offered
        {0x200, {5}, 1, 0x8, 5},
    };
    for (const Case& c : cases) {
        LooseMedium m;
        m->mediaType = c.mask;
        // The count and the array are filled by hand, so ChooseWriteType is tested apart from
        // ChooseWriteParameters.
        m->writeTypeCount = uint32_t(c.offered.size());
        std::copy(c.offered.begin(), c.offered.end(), m->writeTypes);
        EXPECT_EQ(m->ChooseWriteType(c.type, c.flags), c.result) << c.mask << " " << c.type << " " << c.flags;
    }
}

// The overhead depends on the medium kind, on whether the track is in the first session, and on
// the band its start address falls in. Rows come in pairs around the band limits, such as 1707519
// and 1707520, so an off-by-one comparison fails.
TEST(MediaWriteParameters, SessionOverheadsAtTheBoundaries)
{
    struct Case
    {
        // With flag 1 each band limit lies higher by the overhead returned from that limit on:
        // 571904 is 534016 + 37888 and 1314560 is 1267456 + 47104. In session 2 it is 541696 =
        // 534016 + 7680 and 1277184 = 1267456 + 9728.
        uint64_t mask;
        uint32_t layers, session, start, flag, blocks;
    };
    const Case cases[] = {
        {0x2, 1, 1, 0, 0, 11250},
        {0x2, 1, 2, 50000, 0, 6750},
        {0x200, 1, 1, 0, 0, 2032},
        {0x20000, 1, 1, 1707519, 0, 15904},
        {0x20000, 1, 1, 1707520, 0, 17184},
        {0x20000, 1, 1, 4070400, 0, 18784},
        {0x20000, 1, 1, 0, 0, 146464},
        {0x2000, 2, 1, 534015, 0, 29504},
        {0x2000, 2, 1, 534016, 0, 39072},
        {0x2000, 2, 1, 1267456, 0, 47552},
        {0x2000, 2, 1, 1000, 0, 93784},
        {0x80, 1, 1, 533999, 0, 28672},
        {0x80, 1, 1, 534016, 0, 37888},
        {0x80, 1, 1, 100, 0, 93852},
        {0x80, 1, 1, 571903, 1, 28672},
        {0x80, 1, 1, 571904, 1, 37888},
        {0x80, 1, 1, 1314560, 1, 47104},
        {0x80, 1, 2, 534015, 0, 6144},
        {0x80, 1, 2, 1267456, 0, 9728},
        {0x80, 1, 2, 541695, 1, 6144},
        {0x80, 1, 2, 541696, 1, 7680},
        {0x80, 1, 2, 1277184, 1, 9728},
        {0x400, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        LooseMedium m;
        m->mediaType = c.mask;
        m->ResizeLayerTable(c.layers);
        m->ResizeTrackTable(1);
        // The call below passes 1 in every row; the session and the start address are taken from
        // this entry.
        m->tracks[0].session = c.session;
        m->tracks[0].extentStart[0] = c.start;
        EXPECT_EQ(m->GetSessionOverhead(1, c.flag), c.blocks) << c.mask << " start " << c.start;
    }
}

// A CD-R whose last track is the open, incomplete one, as a loader leaves it.
void MakeOpenCd(QorMedia& m, uint32_t usedBlocks)
{
    m.mediaType = 0x2;
    m.mediaFlags = 2;
    // Track 1 holds the used blocks and track 2 starts 150 blocks after them. With 1000 used
    // blocks track 2 starts at 1150 and its pregap covers 1000 to 1149.
    m.ResizeTrackTable(2);
    m.tracks[0].extentLength[0] = usedBlocks;
    m.tracks[0].session = 1;
    m.QorMedia::SetTrackDataMode(m.tracks[0], 1);
    m.tracks[1].extentStart[0] = usedBlocks + 150;
    m.tracks[1].pregap = 150;
    m.tracks[1].session = 1;
    m.tracks[1].flags = TrackFlag::Incomplete | TrackFlag::Appendable | TrackFlag::NextWritableValid;
    m.tracks[1].nextWritable = usedBlocks + 150;
    // The planned window opens at the open track, so track 2 can have both a table entry and a
    // planned one, while setting a property of track 1 is refused.
    m.firstPlanned = 2;
}

// Creates the planned entry when the track has none yet, which the tests below rely on to add
// tracks. The length of 4 must match the value's size.
EngineStatus SetU32(QorMedia& m, uint32_t track, uint32_t id, uint32_t value)
{
    return m.SetTrackPropertyEx(track, id, 4, &value, 0, 0);
}

// Property 4 sets the data mode, 8 the length and 15 the pregap. Setting one of them also
// recomputes the gaps and starts of the planned tracks around it, so the checks read entries that
// were never written directly.
TEST(PlannedTracks, GapsAndStartsFollowTheDataModes)
{
    LooseMedium m;
    MakeOpenCd(*m.media, 1000);
    // Track 2 (the open one) audio, 3 audio, 4 Mode 1, 5 Mode 1 with a given pregap.
    ASSERT_EQ(SetU32(*m.media, 2, 4, 0), 0u);
    ASSERT_EQ(SetU32(*m.media, 2, 8, 3000), 0u);
    ASSERT_EQ(SetU32(*m.media, 3, 4, 0), 0u);
    ASSERT_EQ(SetU32(*m.media, 3, 8, 2000), 0u);
    ASSERT_EQ(SetU32(*m.media, 4, 4, 1), 0u);
    ASSERT_EQ(SetU32(*m.media, 4, 8, 500), 0u);
    // The pregap is given before the data mode, so the test proves that choosing a mode afterwards
    // does not replace the given 10 with a default.
    ASSERT_EQ(SetU32(*m.media, 5, 15, 10), 0u);
    ASSERT_EQ(SetU32(*m.media, 5, 4, 1), 0u);
    // These pointers are used again after later property calls, including one that adds track 6,
    // so planned entries must keep their addresses while the window grows.
    TrackEntry* t2 = m->LookupTrackEntry(2);
    TrackEntry* t3 = m->LookupTrackEntry(3);
    TrackEntry* t4 = m->LookupTrackEntry(4);
    TrackEntry* t5 = m->LookupTrackEntry(5);
    ASSERT_TRUE(t2 && t3 && t4 && t5);
    EXPECT_NE(t2, &m->tracks[1]); // the planned copy, not the table entry
    EXPECT_EQ(t3->pregap, 0u);    // audio after audio
    EXPECT_EQ(t3->Start(), t2->Start() + 3000);
    EXPECT_EQ(t4->pregap, 225u); // data after audio
    EXPECT_EQ(t3->postgap, 0u);  // an audio track ends without a postgap
    EXPECT_EQ(t4->Start(), t3->Start() + 2000 + 225);
    EXPECT_EQ(t5->pregap, 10u); // given, so kept
    EXPECT_EQ(t5->Start(), t4->Start() + 500 + t4->postgap + 10);

    // Moving track 3's length moves track 4 and 5.
    uint32_t before = t5->Start();
    ASSERT_EQ(SetU32(*m.media, 3, 8, 2100), 0u);
    EXPECT_EQ(t5->Start(), before + 100);

    // A data track before an audio one gets the 150-block postgap.
    ASSERT_EQ(SetU32(*m.media, 6, 4, 0), 0u);
    EXPECT_EQ(t5->postgap, 150u);
    EXPECT_EQ(m->LookupTrackEntry(6)->pregap, 150u);
}

// The site number tells apart checks that return the same status, so a row fails if the right
// status comes from the wrong check.
TEST(PlannedTracks, WindowErrorsAndGrowth)
{
    LooseMedium m;
    uint32_t v = 1;
    EXPECT_EQ(m->SetTrackPropertyEx(2, 4, 4, &v, 0, 0), QorStatus::InvalidSequence); // no table
    MakeOpenCd(*m.media, 1000);
    struct Case
    {
        uint32_t track, id, length;
        EngineStatus status;
        uint32_t site;
    };
    const Case cases[] = {
        {1, 4, 4, QorStatus::InvalidParameter, 2},     // before the window
        {65536, 4, 4, QorStatus::InvalidParameter, 2}, // no such track number
        {2, 8, 36, QorStatus::InvalidParameter, 6},    // nine extents
        {2, 99, 4, QorStatus::InvalidProperty, 5},
        {2, 4, 8, QorStatus::InvalidParameter, 5}, // non-zero bytes past the value
        {100, 4, 4, 0, 0},                         // far beyond one growth step
    };
    // Sized for the longest row, 36 bytes. The non-zero byte at offset 4 is what makes the 8-byte
    // value for property 4 invalid.
    uint8_t data[40] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Case& c : cases) {
        EXPECT_EQ(m->SetTrackPropertyEx(c.track, c.id, c.length, data, 0, 0), c.status)
            << c.track << "/" << c.id;
        if (c.site != 0) {
            uint32_t op = 0, site = 0;
            GetLastEngineStatus(nullptr, &op, &site);
            EXPECT_EQ(op, QorOp::SetTrackProperty);
            EXPECT_EQ(site, c.site);
        }
    }
    EXPECT_NE(m->LookupTrackEntry(100), nullptr);
    EXPECT_EQ(m->LookupTrackEntry(100)->flags, 0x101Eu);
    // Making track 100 does not fill the numbers before it, so the window can have holes and a
    // lookup must be checked for null.
    EXPECT_EQ(m->LookupTrackEntry(99), nullptr); // not made yet
}

TEST(PlannedTracks, CursorsNeverOutliveTheirEntries)
{
    LooseMedium m;
    MakeOpenCd(*m.media, 1000);
    ASSERT_EQ(SetU32(*m.media, 3, 4, 1), 0u);
    // The pointer and the number are set together, because ResizeTrackTable finds the new entry by
    // number.
    m->writeTrack = m->LookupTrackEntry(3);
    m->writeTrackNumber = 3;
    m->DropCachedTrack(3);
    EXPECT_EQ(m->writeTrack, nullptr);
    EXPECT_EQ(m->LookupTrackEntry(3), nullptr);

    m->writeTrack = &m->tracks[1];
    m->writeTrackNumber = 2;
    m->ResizeTrackTable(3);
    // The right side is evaluated after the resize, so this holds even if the table moved in
    // memory; a cursor left on the old storage would fail.
    EXPECT_EQ(m->writeTrack, &m->tracks[1]); // the entry of the same number in the new table
    m->ResizeTrackTable(1);
    EXPECT_EQ(m->writeTrack, nullptr); // its number is past the new table
}

TEST(PlannedTracks, SelectionAndAddresses)
{
    LooseMedium m;
    MakeOpenCd(*m.media, 1000);
    ASSERT_EQ(SetU32(*m.media, 2, 8, 400), 0u);
    ASSERT_EQ(SetU32(*m.media, 3, 8, 300), 0u);
    m->SelectWriteTrack(WriteType::TrackAtOnce);
    EXPECT_EQ(m->writeTrackNumber, 2u);
    EXPECT_EQ(m->writeTrack, m->LookupTrackEntry(2)); // the planned entry wins
    ASSERT_EQ(m->ComputePlannedAddresses(WriteType::TrackAtOnce), 0u);
    TrackEntry* t2 = m->LookupTrackEntry(2);
    TrackEntry* t3 = m->LookupTrackEntry(3);
    EXPECT_EQ(t2->pregap, 150u);
    // The next writable address is where the pregap begins, so the start is 1150 + 150 = 1300.
    // Track 3 then becomes writable at 1300 + 400 plus the postgap of track 2.
    EXPECT_EQ(t2->nextWritable, 1150u);
    EXPECT_EQ(t2->Start(), 1300u);
    EXPECT_EQ(t3->nextWritable, 1300u + 400 + t2->postgap);
    EXPECT_EQ(t3->Start(), t3->nextWritable + t3->pregap);

    // A missing reference stops the walk after the entries before it got their addresses.
    ASSERT_EQ(SetU32(*m.media, 5, 8, 10), 0u);
    // Track 5 was made without a track 4, so there is no entry to derive its address from.
    EXPECT_EQ(m->ComputePlannedAddresses(WriteType::TrackAtOnce), QorStatus::InvalidSequence);

    // On DVD media the gaps go.
    LooseMedium d;
    MakeOpenCd(*d.media, 1000);
    // Must follow MakeOpenCd, which sets the CD-R type.
    d->mediaType = 0x80;
    ASSERT_EQ(SetU32(*d.media, 2, 8, 400), 0u);
    ASSERT_EQ(SetU32(*d.media, 3, 8, 300), 0u);
    d->SelectWriteTrack(WriteType::IncrementalSequential);
    ASSERT_EQ(d->ComputePlannedAddresses(WriteType::IncrementalSequential), 0u);
    EXPECT_EQ(d->LookupTrackEntry(2)->pregap, 0u);
    EXPECT_EQ(d->LookupTrackEntry(3)->pregap, 0u);
    EXPECT_EQ(d->LookupTrackEntry(3)->Start(), d->LookupTrackEntry(2)->Start() + 400);
}

// The lookup leaves its result in cursorTrack and cursorExtent, both counted from 0, so track 2 is
// cursor 1. A track owns the blocks from the start of its pregap: 995 + 5 ends at 1000, where
// track 2's pregap begins, and fits, while 999 + 2 does not.
TEST(BlockLookup, PregapReachBackCrossingsAndWrap)
{
    LooseMedium m;
    m->ResizeTrackTable(3);
    // Track 1: 0-999; track 2 two extents 1150-1349 and 1400-1499; track 3 from 1650 (pregap 150).
    m->tracks[0].extentLength[0] = 1000;
    m->tracks[1].pregap = 150;
    m->tracks[1].extentCount = 2;
    m->tracks[1].extentStart[0] = 1150;
    m->tracks[1].extentLength[0] = 200;
    m->tracks[1].extentStart[1] = 1400;
    m->tracks[1].extentLength[1] = 100;
    m->tracks[2].pregap = 150;
    m->tracks[2].extentStart[0] = 1650;
    m->tracks[2].extentLength[0] = 100;
    struct Case
    {
        // Past the last track there is no upper limit, so block 4000000000 still belongs to track
        // 3. A range whose end passes 2^32 is refused: 0xFFFFFFF0 + 0x20 would wrap to 0x10.
        uint32_t block, count;
        EngineStatus status;
        uint32_t track, extent;
    };
    const Case cases[] = {
        {0, 10, 0, 0, 0},
        {995, 5, 0, 0, 0}, // single extent: up to the next track's pregap
        {999, 1, 0, 0, 0},
        {999, 2, QorStatus::InvalidParameter, 0, 0},   // into track 2's pregap
        {1000, 10, 0, 1, 0},                           // track 2's pregap belongs to it
        {1340, 20, QorStatus::InvalidParameter, 0, 0}, // runs past extent 0
        {1400, 100, 0, 1, 1},
        {1500, 10, 0, 2, 0}, // after the last extent: track 3's pregap
        {1600, 10, 0, 2, 0}, // track 3's pregap
        {4000000000u, 10, 0, 2, 0},
        {0xFFFFFFF0u, 0x20, QorStatus::InvalidParameter, 0, 0}, // would wrap
    };
    for (const Case& c : cases) {
        EngineStatus status = m->FindTrackForBlock(c.block, c.count);
        EXPECT_EQ(status, c.status) << c.block << "+" << c.count;
        // The cursors are compared only after success; a refused range promises nothing about
        // them.
        if (status == 0) {
            EXPECT_EQ(m->cursorTrack, c.track) << c.block;
            EXPECT_EQ(m->cursorExtent, c.extent) << c.block;
        }
    }
}

TEST(MediaProperties, BaseValuesAndTheirErrorSites)
{
    LooseMedium m;
    m->mediaType = 0x2000; // DVD-R DL
    m->mediaFlags = 0x4;   // last track incomplete, not writable
    m->ResizeTrackTable(3);
    m->ResizeLayerTable(2);
    // Each layer is a start and a size. Property 8 returns the sizes alone, 100 and 50, which the
    // table expects as the two halves of one 64-bit value.
    m->layers[0] = {0, 100};
    m->layers[1] = {100, 50};
    struct Case
    {
        uint32_t id, size;
        EngineStatus status;
        uint32_t site;
        uint64_t value;
        uint32_t length;
    };
    const Case cases[] = {
        {4, 4, 0, 0, 2, 4}, // one track less while the last is incomplete
        {5, 4, 0, 0, 2, 4},
        {8, 8, 0, 0, 100 | (50ull << 32), 8},
        {9, 4, 0, 0, 0, 8},     // a short buffer is truncated without error
        {10, 8, 0, 0, 0x80, 8}, // DVD-R DL reported as DVD-R
        {11, 4, 0, 0, 4, 4},
        {20, 4, QorStatus::NotImplemented, 7, 0, 0},
        {24, 4, QorStatus::InvalidProperty, 1, 0, 0},
        {26, 4, QorStatus::InvalidProperty, 4, 0, 0},
        {0x10001, 4, QorStatus::InvalidProperty, 2, 0, 0},
        {0x10003, 4, QorStatus::InvalidProperty, 5, 0, 0},
        {39, 4, QorStatus::InvalidProperty, 9, 0, 0},
        {777, 4, QorStatus::InvalidProperty, 8, 0, 0},
    };
    for (const Case& c : cases) {
        // Zeroed for each row, so a 4-byte answer leaves the upper half 0 and can be compared as
        // 64 bits. Length reports the full size even when the buffer is shorter: property 9 gives
        // 8 for a buffer of 4.
        uint64_t value = 0;
        uint32_t length = 0;
        EngineStatus status = m->GetMediaPropertyEx(c.id, c.size, &value, &length, 0, 0);
        EXPECT_EQ(status, c.status) << c.id;
        if (status == 0) {
            EXPECT_EQ(value, c.value) << c.id;
            EXPECT_EQ(length, c.length) << c.id;
        } else {
            uint32_t op = 0, site = 0;
            GetLastEngineStatus(nullptr, &op, &site);
            EXPECT_EQ(op, QorOp::GetMediaProperty) << c.id;
            EXPECT_EQ(site, c.site) << c.id;
        }
    }
    m->layers.clear();
    uint32_t value = 0;
    EXPECT_EQ(m->GetMediaPropertyEx(8, 4, &value, nullptr, 0, 0), QorStatus::OutOfMemory);
    // SpeedToFactor gives 0 for a unit of 0; the property is refused instead of reporting that as
    // a speed.
    m->speedUnit = 0;
    m->speedsLoaded = 1;
    EXPECT_EQ(m->GetMediaPropertyEx(0x10000, 4, &value, nullptr, 0, 0), QorStatus::InvalidProperty);
}

// Track 1 adds what is left after its next writable address, 150 - 100 = 50 blocks, and the
// incomplete track 2 adds all of its 1000. Both sums are in bytes of 2048-byte blocks.
TEST(MediaProperties, TrackSizesAndBlankState)
{
    LooseMedium m;
    m->mediaType = 0x80;
    m->ResizeTrackTable(2);
    m->tracks[0].recordedLength = 100;
    m->tracks[0].flags = TrackFlag::NextWritableValid;
    m->tracks[0].extentLength[0] = 150;
    m->tracks[0].nextWritable = 100;
    m->tracks[1].flags = TrackFlag::Incomplete;
    m->tracks[1].extentStart[0] = 150;
    m->tracks[1].extentLength[0] = 1000;
    m->SumTrackSizes();
    EXPECT_EQ(m->recordedBytes, 100u * 2048);
    EXPECT_EQ(m->writableBytes, (50u + 1000) * 2048);
    EXPECT_FALSE(m->UpdateBlankFlag());
    m->ResizeTrackTable(1);
    EXPECT_TRUE(m->UpdateBlankFlag()); // one undetermined track
    EXPECT_NE(m->mediaFlags & MediaFlag::Blank, 0u);
}

TEST(MediaProperties, PacketTracksAreBlankWhenTheirProbedBlocksAreZero)
{
    QorDevice device{QorHandle::Unregistered{}};
    device.kindFlags = DeviceKind::Optical | DeviceKind::NotTransported;
    auto store = std::make_shared<sim::MemoryStore>(2048);
    uint32_t handle = 0;
    // The store is shared with the medium, so bytes changed below are what the medium reads next.
    // The medium is destroyed by the delete at the end, and the checks up to there are EXPECTs, so
    // a failure still reaches it.
    auto* m = new (AllocateHandle(sizeof(sim::MemoryMedium))) sim::MemoryMedium(&handle, &device, 1, store);
    m->ResizeTrackTable(1);
    TrackEntry& t = m->tracks[0];
    QorMedia::SetTrackDataMode(t, DataMode::Mode1);
    t.flags = TrackFlag::Packet;
    t.extentLength[0] = 2000;
    t.lastRecorded = 1999;
    EXPECT_TRUE(m->UpdateBlankFlag());
    struct Case
    {
        uint32_t block;
        int probeFlag; // -1: none
    };
    // A non-zero byte in one of these blocks makes the track not blank; finding it in block 16,
    // 256 or 512 also sets probe flag 0, 1 or 2.
    const Case cases[] = {{0, -1}, {16, 0}, {256, 1}, {512, 2}, {736, -1}, {768, -1}, {1280, -1}};
    for (const Case& c : cases) {
        // Store and flags are cleared for each row, so the one marked block alone decides the
        // result. The mark is at byte 5, which shows that more than a block's first byte is
        // examined.
        std::fill(store->data.begin(), store->data.end(), 0);
        std::fill(std::begin(m->probeFlags), std::end(m->probeFlags), 0u);
        store->data[size_t(c.block) * 2048 + 5] = 1;
        EXPECT_FALSE(m->UpdateBlankFlag()) << c.block;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(m->probeFlags[i], i == c.probeFlag ? 1u : 0u) << c.block;
    }
    // Data in a range after its first readable block does not count.
    std::fill(store->data.begin(), store->data.end(), 0);
    // Block 800 lies between the probes at 768 and 1280, so its content is not seen and the track
    // still counts as blank.
    store->data[size_t(800) * 2048] = 1;
    EXPECT_TRUE(m->UpdateBlankFlag());
    delete m;
}

TEST(TrackProperties, ValuesOfTableAndPlannedEntries)
{
    LooseMedium m;
    MakeOpenCd(*m.media, 1000);
    TrackEntry& t = m->tracks[0];
    t.packetSize = 16;
    t.transferLimit = 32;
    t.writeType = 1;
    // Two extents make properties 7 and 8 return two values each, 8 bytes in length, just as
    // formatCount does for property 13.
    t.extentCount = 2;
    t.extentStart[1] = 700;
    t.extentLength[0] = 600;
    t.extentLength[1] = 300;
    t.recordedLength = 900;
    t.nextWritable = 1000;
    t.lastRecorded = 999;
    t.flags = 0x8;
    t.extra = 77;
    t.copyProhibited = 1;
    t.layerJump = 5;
    t.blockingFactor = 16;
    m->formatCount = 2;
    t.perFormat[0] = 11;
    t.perFormat[1] = 12;
    struct Case
    {
        uint32_t id;
        std::vector<uint32_t> value;
    };
    const Case cases[] = {
        {1, {2048}},    {2, {16}},       {3, {32}},  {4, {1}},     {5, {1}},  {6, {1}},
        {7, {0, 700}},  {8, {600, 300}}, {9, {900}}, {10, {1000}}, {11, {8}}, {12, {77}},
        {13, {11, 12}}, {14, {1}},       {23, {2}},  {27, {999}},  {28, {5}}, {29, {16}},
    };
    for (const Case& c : cases) {
        uint32_t value[4] = {};
        uint32_t length = 0;
        ASSERT_EQ(m->GetTrackPropertyEx(1, c.id, sizeof(value), value, &length, 0, 0), 0u) << c.id;
        EXPECT_EQ(length, 4 * c.value.size()) << c.id;
        EXPECT_EQ(std::vector<uint32_t>(value, value + c.value.size()), c.value) << c.id;
    }
    struct Failure
    {
        uint32_t track, id, site;
    };
    // Site 2 is for a track that is neither in the table nor planned, site 3 for a property that
    // cannot be read. Property 15 is among these although it can be set on a planned track.
    const Failure failures[] = {{0, 1, 2}, {3, 1, 2}, {1, 15, 3}, {1, 30, 3}, {1, 0, 3}};
    for (const Failure& f : failures) {
        uint32_t value = 0;
        EXPECT_NE(m->GetTrackPropertyEx(f.track, f.id, 4, &value, nullptr, 0, 0), 0u);
        uint32_t op = 0, site = 0;
        GetLastEngineStatus(nullptr, &op, &site);
        EXPECT_EQ(op, QorOp::GetTrackProperty);
        EXPECT_EQ(site, f.site) << f.track << "/" << f.id;
    }
    // An undetermined planned track reports the sector size of the track being written.
    ASSERT_EQ(SetU32(*m.media, 3, 28, 9), 0u);
    // Setting just property 28 made track 3 without a data mode, so it has no sector size of its
    // own and 2352 must come from this entry.
    m->writeTrack = &m->tracks[0];
    m->tracks[0].sectorSize = 2352;
    uint32_t size = 0;
    ASSERT_EQ(m->GetTrackPropertyEx(3, 1, 4, &size, nullptr, 0, 0), 0u);
    EXPECT_EQ(size, 2352u);
}

// The current extent is tried first, then the other extents, the planned tracks and the table. A
// range must fit the extent it starts in: 495 + 10 passes the end at 500 and fails, while 600 +
// 400 ends exactly at 1000 and fits.
TEST(TrackProperties, WhereAWriteGoes)
{
    LooseMedium m;
    MakeOpenCd(*m.media, 1000);
    m->tracks[0].extentCount = 2;
    m->tracks[0].extentLength[0] = 500;
    m->tracks[0].extentStart[1] = 600;
    m->tracks[0].extentLength[1] = 400;
    m->tracks[1].extentLength[0] = 5000;
    ASSERT_EQ(SetU32(*m.media, 3, 8, 100), 0u);
    // Set by hand after the length, because setting a property computes the start itself.
    m->LookupTrackEntry(3)->extentStart[0] = 7000;
    TrackEntry* entry = nullptr;
    uint32_t number = 0, extent = 0;
    // Without a current write track there is nothing to search from, so the call fails before
    // looking at the block.
    EXPECT_EQ(m->FindTrackIndexForWrite(0, 1, &entry, &number, &extent), QorStatus::InvalidSequence);
    m->writeTrack = &m->tracks[0];
    m->writeTrackNumber = 1;
    struct Case
    {
        uint32_t block, count;
        EngineStatus status;
        // The track number counts from 1 and the extent from 0. Both are left at 0 in failing
        // rows, where they are not compared.
        uint32_t site, number, extent;
    };
    const Case cases[] = {
        {10, 10, 0, 0, 1, 0},                            // the current extent
        {495, 10, QorStatus::InvalidParameter, 2, 0, 0}, // crosses its end
        {600, 400, 0, 0, 1, 1},                          // the next extent
        {900, 200, QorStatus::InvalidParameter, 3, 0, 0},
        {7000, 50, 0, 0, 3, 0}, // a planned track
        {7050, 100, QorStatus::InvalidParameter, 4, 0, 0},
        {1100, 100, 0, 0, 2, 0}, // the open table track (pregap 150)
        {9000, 1, QorStatus::InvalidParameter, 6, 0, 0},
    };
    for (const Case& c : cases) {
        EngineStatus status = m->FindTrackIndexForWrite(c.block, c.count, &entry, &number, &extent);
        EXPECT_EQ(status, c.status) << c.block;
        if (status == 0) {
            EXPECT_EQ(number, c.number) << c.block;
            EXPECT_EQ(extent, c.extent) << c.block;
        } else {
            uint32_t op = 0, site = 0;
            GetLastEngineStatus(nullptr, &op, &site);
            EXPECT_EQ(op, QorOp::TrackIndexLookup);
            EXPECT_EQ(site, c.site) << c.block;
        }
    }
}

} // namespace
} // namespace enginetest
