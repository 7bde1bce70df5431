/*
 * Exercises extent lists nested in other lists: an ExtentListExtent takes up a range of its parent
 * list and carries an inner list for the content of that range. Tests build a small top list, put
 * zones and content into it and compare the Layout text, where a zone shows as L with its inner
 * list in braces. An inner extent stores its start relative to the zone, while getStart and Layout
 * give absolute sectors, so a zone can move without its content being touched.
 */
#include "ExtentTestSupport.h"

#include <gtest/gtest.h>

using namespace StreamFS;
using namespace StreamFS::Testing;

TEST(ExtentZones, AnchorsFollowAMovingZone)
{
    ExtentList top(5000, 2048);
    auto* zone = new ExtentListExtent(1000, 1000);
    top.allocateFixed(zone);
    ExtentList& inner = zone->getInnerList();
    auto* mark = new AnchorExtent(1500);
    inner.allocateFixed(mark);
    // allocateFixed on the inner list took the absolute sector 1500; what is stored is the
    // distance from the zone's start, 1500 - 1000 = 500.
    EXPECT_EQ(mark->start, 500u);
    EXPECT_EQ(mark->getStart(), 1500u);
    // Next fit goes on from the last placement.
    inner.allocate(Movable(10), 0);
    EXPECT_EQ(Layout(top), "A0 F0-1000 L1000-2000{A1000 F1000-1500 A1500 Z1500-1510 F1510-2000 A2000} F2000-5000 A5000");

    // Only the zone's own start changes here. The mark keeps its 500, so getStart now gives 2000 +
    // 500 = 2500.
    top.moveOneExtent(zone, 2000);
    EXPECT_EQ(mark->getStart(), 2500u);
    EXPECT_EQ(Layout(top), "A0 F0-2000 L2000-3000{A2000 F2000-2500 A2500 Z2500-2510 F2510-3000 A3000} F3000-5000 A5000");
    EXPECT_TRUE(ListIsSound(top));
}

TEST(ExtentZones, MovableZoneSlidesWithItsContent)
{
    ExtentList top(1000, 2048);
    auto* first = Movable(100);
    top.allocate(first, 0);
    auto* zone = new ExtentListExtent(50);
    top.allocate(zone, 0);
    zone->getInnerList().allocate(Movable(10), 0);
    EXPECT_EQ(Layout(top), "A0 Z0-100 L100-150{A100 Z100-110 F110-150 A150} F150-1000 A1000");
    // The zone was made without a start, so it may move: with the 100 sectors in front gone it
    // slides from 100 to 0, and its content shows at 0-10 instead of 100-110.
    top.deallocate(first);
    EXPECT_EQ(Layout(top), "A0 L0-50{A0 Z0-10 F10-50 A50} F50-1000 A1000");
    EXPECT_TRUE(ListIsSound(top));
}

TEST(ExtentZones, FixedPlacementInsideAZoneGoesToItsList)
{
    ExtentList top(1000, 2048);
    // The size comes first and the start second: 100 sectors from sector 200.
    auto* zone = new ExtentListExtent(100, 200);
    top.allocateFixed(zone);
    auto* inside = Fixed(250, 10);
    top.allocateFixed(inside);
    EXPECT_EQ(inside->owner, &zone->getInnerList());
    EXPECT_EQ(Layout(top), "A0 F0-200 L200-300{A200 F200-250 Z250-260 F260-300 A300} F300-1000 A1000");
    EXPECT_TRUE(ListIsSound(top));
}

TEST(ExtentZones, CancelReachesTwoZonesDeep)
{
    ExtentList top(1000, 2048);
    auto* outer = new ExtentListExtent(500, 0);
    top.allocateFixed(outer);
    auto* nested = new ExtentListExtent(100, 100);
    outer->getInnerList().allocateFixed(nested);
    auto* deep = Movable(5);
    nested->getInnerList().allocate(deep, 0);
    EXPECT_EQ(deep->getStart(), 100u);

    struct Case
    {
        bool topFlag, outerFlag, nestedFlag, canceled;
    };
    // One flag is set at a time, to show that a single canceled list at any of the three levels is
    // enough for the deep extent.
    const Case cases[] = {{false, false, false, false},
                          {true, false, false, true},
                          {false, true, false, true},
                          {false, false, true, true}};
    for (const Case& c : cases) {
        top.canceled = c.topFlag;
        outer->getInnerList().canceled = c.outerFlag;
        nested->getInnerList().canceled = c.nestedFlag;
        EXPECT_EQ(deep->isCanceled(), c.canceled) << c.topFlag << c.outerFlag << c.nestedFlag;
    }
    EXPECT_TRUE(ListIsSound(top));
}

TEST(ExtentZones, IterationWalksZonesDepthFirstWithoutYieldingThem)
{
    ExtentList top(300, 2048);
    top.allocate(Movable(10), 0);
    auto* outer = new ExtentListExtent(100);
    top.allocate(outer, 0);
    outer->getInnerList().allocate(Movable(5), 0);
    auto* nested = new ExtentListExtent(20);
    outer->getInnerList().allocate(nested, 0);
    nested->getInnerList().allocate(Movable(3), 0);
    top.allocate(Movable(7), 0);
    ASSERT_EQ(Layout(top), "A0 Z0-10 L10-110{A10 Z10-15 L15-35{A15 Z15-18 F18-35 A35} F35-110 A110} Z110-117 "
                           "F117-300 A300");

    std::vector<std::string> forward;
    for (auto it = top.begin(); it != top.end(); ++it)
        forward.push_back(it->describe().substr(0, 1) + std::to_string(it->getStart()));
    // The zones L10 and L15 have no entry of their own, but the anchors and free ranges of their
    // inner lists do, in sector order.
    const std::vector<std::string> expected = {"A0",  "Z0",  "A10", "Z10",  "A15",  "Z15", "F18",
                                               "A35", "F35", "A110", "Z110", "F117", "A300"};
    EXPECT_EQ(forward, expected);

    std::vector<std::string> backward;
    auto it = top.end();
    while (it != top.begin()) {
        // Step back before reading, because end() stands behind the last extent.
        it.previous();
        backward.push_back(it->describe().substr(0, 1) + std::to_string(it->getStart()));
    }
    EXPECT_EQ(backward, std::vector<std::string>(expected.rbegin(), expected.rend()));

    // Nested free ranges come from the zones' lists as well.
    EXPECT_EQ(top.collectFreeRanges(1, 1, 0, true).size(), 3u);
    // Without the nested lists only F117-300 is left; F18-35 and F35-110 lie inside zones.
    EXPECT_EQ(top.collectFreeRanges(1, 1, 0, false).size(), 1u);
}

TEST(ExtentZones, FreezingReachesContentInZones)
{
    ExtentList top(300, 2048);
    auto* zone = new ExtentListExtent(100);
    top.allocate(zone, 0);
    auto* content = new SizedContent(4);
    zone->getInnerList().allocate(content, 0);
    top.freezeSizes(true);
    content->sectors = 9;
    EXPECT_EQ(content->getSize(), 4u);
    EXPECT_TRUE(zone->sizeFrozen);
}

TEST(ExtentZones, ResizingAZoneResizesItsList)
{
    ExtentList top(300, 2048);
    auto* zone = new ExtentListExtent(100);
    top.allocate(zone, 0);
    // The inner list has to grow along with the zone, and the parent's free range shrinks to start
    // at 150.
    zone->resize(150);
    EXPECT_EQ(zone->getInnerList().getCapacity(), 150u);
    EXPECT_EQ(Layout(top), "A0 L0-150{A0 F0-150 A150} F150-300 A300");
    EXPECT_TRUE(ListIsSound(top));
}
