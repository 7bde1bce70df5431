#include "ExtentTestSupport.h"

#include "core/TovinException.h"

#include <gtest/gtest.h>

using namespace StreamFS;
using namespace StreamFS::Testing;

TEST(ExtentList, FreshListIsAnchorsAroundOneFreeExtent)
{
    ExtentList list(1000, 2048);
    EXPECT_EQ(Layout(list), "A0 F0-1000 A1000");
    EXPECT_TRUE(ListIsSound(list));
}

TEST(ExtentList, MovableAllocationsFillFromTheStartAndFreeingSlidesDown)
{
    ExtentList list(1000, 2048);
    auto* a = Movable(10);
    list.allocate(a, 0);
    list.allocate(Movable(20), 0);
    list.allocate(Movable(30), 0);
    EXPECT_EQ(Layout(list), "A0 Z0-10 Z10-30 Z30-60 F60-1000 A1000");
    list.deallocate(a);
    EXPECT_EQ(Layout(list), "A0 Z0-20 Z20-50 F50-1000 A1000");
    EXPECT_TRUE(ListIsSound(list));
}
