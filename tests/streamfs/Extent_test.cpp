/*
 * Checks single extents: what they write to a stream, which start and size they report, and how
 * they print in a dump. MemoryStream records the lengths of zero fills, skips and writes, so tests
 * see how the bytes went out as well as the result. Where progress through a whole write run
 * matters, the extent sits alone in a OneExtentList, whose list counts doneSectors and reports
 * fractions of totalSectors.
 */
#include "ExtentTestSupport.h"

#include "support/MemoryStream.h"

#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace StreamFS;
using namespace StreamFS::Testing;

namespace {

class LongNamed : public ZeroesExtent
{
public:
    using ZeroesExtent::ZeroesExtent;
    std::string describe() const override { return "AVeryLongExtentDescriptionOf38Letters"; }
};

// A list of exactly one extent, counting progress over it.
struct OneExtentList
{
    // The capacity equals the extent's size, so the extent fills the list and no free space is
    // written beside it.
    explicit OneExtentList(Extent* e) : list(e->getSize(), 2048)
    {
        list.allocate(e, 0);
        // Progress is reported as a fraction of this total, so it must match the one extent.
        list.totalSectors = e->getSize();
    }
    ExtentList list;
    RecordingReporter reporter;
    // Points at reporter, which is declared before it and therefore outlives it.
    Tickler range{&reporter};
};

} // namespace

TEST(Extent, ZeroFillGoesOutInPiecesOf64KiBWithProgressPerPiece)
{
    auto* zeros = new ZeroesExtent(0, 104);
    OneExtentList one(zeros);
    // The stream starts out full of 0xEE, so the final comparison with zeros proves that the fill
    // reached every byte.
    MemoryStream out(std::vector<std::uint8_t>(104 * 2048, 0xEE));
    one.list.writeFromTo(out, 0, &one.range, 0, 0xFFFFFFFF);
    // 104 sectors are 212992 bytes: three pieces of 65536 (32 sectors each) and a rest of 16384 (8
    // sectors).
    EXPECT_EQ(out.zeroLengths, (std::vector<std::uint64_t>{65536, 65536, 65536, 16384}));
    EXPECT_EQ(one.reporter.fractions, (std::vector<double>{32.0 / 104, 64.0 / 104, 96.0 / 104, 1.0}));
    EXPECT_EQ(out.data, std::vector<std::uint8_t>(104 * 2048, 0));
}

TEST(Extent, FreeSpaceSkipsOrZeroFillsByItsFlag)
{
    struct Case
    {
        bool skip;
        std::vector<std::uint64_t> zeroLengths;
        std::vector<std::uint64_t> skipLengths;
        uint32_t progress;
    };
    // Skipped space counts no progress, while zero-filled space counts its 3 sectors.
    const Case cases[] = {{true, {}, {3 * 2048}, 0}, {false, {3 * 2048}, {}, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        FreeSpaceExtent free(0, 3, 2048, c.skip);
        ExtentList owner(10, 2048);
        owner.totalSectors = 3;
        // The extent is not allocated in the list; the owner is set by hand so that write has a
        // place to count progress.
        free.owner = &owner;
        MemoryStream out;
        out.SetWritePosition(100);
        free.write(out, 0);
        // The list was declared later and is destroyed first, so the extent must not keep pointing
        // at it.
        free.owner = nullptr;
        EXPECT_EQ(out.GetWritePosition(), 100u + 3 * 2048);
        EXPECT_EQ(out.zeroLengths, c.zeroLengths);
        EXPECT_EQ(out.skipLengths, c.skipLengths);
        EXPECT_EQ(owner.doneSectors, c.progress);
    }
}

TEST(Extent, EmptyExtentsLeaveTheStreamAlone)
{
    MemoryStream out;
    ZeroesExtent zeros(0, 0);
    AnchorExtent anchor(5);
    PadExtent pad(0, 0);
    zeros.write(out, 0);
    anchor.write(out, 0);
    pad.write(out, 0);
    EXPECT_TRUE(out.zeroLengths.empty());
    EXPECT_TRUE(out.skipLengths.empty());
    EXPECT_TRUE(out.writeLengths.empty());
}

TEST(Extent, FailedZeroFillThrowsTheStreamStatusAndCountsWhatWentOut)
{
    auto* zeros = new ZeroesExtent(0, 64);
    OneExtentList one(zeros);
    MemoryStream out;
    // The failure comes 4096 bytes into the second piece. The first piece counts as 32 sectors,
    // but the two sectors of the broken piece do not, although their bytes are in the stream.
    out.failAfterBytes = 65536 + 4096;
    out.failAfterStatus = -69004;
    try {
        one.list.writeFromTo(out, 0, &one.range, 0, 0xFFFFFFFF);
        FAIL() << "the failing stream went unnoticed";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -69004);
    }
    EXPECT_EQ(one.list.doneSectors, 32u);
    EXPECT_EQ(out.data.size(), 65536u + 4096u);
}

TEST(Extent, StartRules)
{
    SizedContent aligned(4, 16);
    // An aligned extent rounds its start up to the next multiple of 16, so 17 becomes 32, and 32
    // itself stays.
    aligned.setStart(17);
    EXPECT_EQ(aligned.getStart(), 32u);
    aligned.setStart(32);
    EXPECT_EQ(aligned.getStart(), 32u);
    ZeroesExtent plain(0, 1);
    plain.setStart(17);
    EXPECT_EQ(plain.getStart(), 17u);
    // An alignment of 0 is taken as 1, which means no restriction.
    SizedContent noAlignment(4, 0);
    EXPECT_EQ(noAlignment.getAlignment(), 1u);
}

TEST(Extent, NewAlignmentRepacksSameAlignmentDoesNot)
{
    ExtentList list(1000, 2048);
    auto* content = new SizedContent(10, 1);
    list.allocate(content, 500);
    content->setAlignment(1);
    EXPECT_EQ(Layout(list), "A0 F0-500 C500-510 F510-1000 A1000");
    // The next multiple of 16 from sector 500 is 512, so the content moves and the free range in
    // front grows by 12.
    content->setAlignment(16);
    EXPECT_EQ(Layout(list), "A0 F0-512 C512-522 F522-1000 A1000");
    EXPECT_TRUE(ListIsSound(list));
}

TEST(Extent, FrozenContentKeepsItsSize)
{
    ExtentList list(100, 2048);
    auto* content = new SizedContent(10);
    list.allocate(content, 0);
    list.freezeSizes(true);
    // The change goes unseen while the size is frozen and shows as soon as the freeze is lifted.
    content->sectors = 20;
    EXPECT_EQ(content->getSize(), 10u);
    list.freezeSizes(false);
    EXPECT_EQ(content->getSize(), 20u);
}

TEST(Extent, DumpLines)
{
    struct Case
    {
        std::function<Extent*()> make;
        std::string line;
    };
    // The first column is padded to 41 characters: "ZeroesExtent(5) " has 16 and gets 25 spaces.
    // The range at the end is start and end, the end not included: start 7 and size 5 give 7 - 12.
    const Case cases[] = {
        {[] { return new ZeroesExtent(7, 5); }, std::string("ZeroesExtent(5) ") + std::string(25, ' ') + "        \t7 - 12\n"},
        {[] { return Fixed(0, 3); }, std::string("ZeroesExtent(3) ") + std::string(25, ' ') + "Fixd    \t0 - 3\n"},
        {[] { return new FreeSpaceExtent(3, 2); },
         std::string("FreeSpaceExtent(2) ") + std::string(22, ' ') + "    Free\t3 - 5\n"},
        // 38 letters + "(1) " is 42 characters: the line breaks and continues in column 42.
        {[] { return new LongNamed(1, 1); },
         "AVeryLongExtentDescriptionOf38Letters(1) \n" + std::string(41, ' ') + "        \t1 - 2\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Extent> e(c.make());
        std::ostringstream out;
        e->dump(out);
        EXPECT_EQ(out.str(), c.line);
    }
}

TEST(Extent, KindsAnswerTheirQuestions)
{
    FreeSpaceExtent free(0, 1);
    DeadSpaceExtent dead(0, 1);
    ZeroesExtent zeros(0, 1, 2048, true);
    AnchorExtent anchor;
    EXPECT_TRUE(free.isFreeSpace());
    EXPECT_FALSE(dead.isFreeSpace());
    EXPECT_EQ(dead.describe(), "DeadSpaceExtent");
    EXPECT_TRUE(zeros.isRealtime());
    zeros.setRealtime(false);
    EXPECT_FALSE(zeros.isRealtime());
    EXPECT_TRUE(anchor.isFixed());
    EXPECT_EQ(anchor.getSize(), 0u);
    EXPECT_EQ(free.splitAt(1), nullptr);
    uint32_t counter = 5;
    // A one-sector extent returns 1 and moves the caller's counter on by the same amount.
    EXPECT_EQ(zeros.advance(counter), 1u);
    EXPECT_EQ(counter, 6u);
    // This extent belongs to no list, so resize and isCanceled have to work without an owner.
    ZeroesExtent alone(0, 4);
    alone.resize(9);
    EXPECT_EQ(alone.getSize(), 9u);
    EXPECT_FALSE(alone.isCanceled());
}

// An extent two entries use is released with its last user only.
TEST(Extent, SharedExtentCountsItsUsers)
{
    ZeroesExtent e(0, 1);
    EXPECT_FALSE(e.isShared());
    e.addUser();
    e.addUser();
    EXPECT_TRUE(e.isShared());
    EXPECT_EQ(e.releaseUser(), 1u);
    EXPECT_FALSE(e.isShared());
    EXPECT_EQ(e.releaseUser(), 0u);
    // A release with no users left stays at 0 instead of wrapping the unsigned count.
    EXPECT_EQ(e.releaseUser(), 0u);
}
