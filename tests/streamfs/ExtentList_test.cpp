/*
 * Puts extent lists through allocation, fixed placement, moves, resizing and freeing, and judges
 * the result by its printed layout and by the ListIsSound invariants. A table of scenarios covers
 * single behaviours, smaller tests cover the free-space queries and the append-only list, and a
 * seeded random run mixes the operations. An extent belongs to the list once it is placed; one
 * that was refused stays with the test, which has to delete it.
 */
#include "ExtentTestSupport.h"

#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

using namespace StreamFS;
using namespace StreamFS::Testing;

namespace {

// One table row: steps run on a new list of the given capacity in sectors. The layout prints
// half-open runs, so Z0-10 covers sectors 0 to 9, and the note holds what a layout cannot show,
// such as an error text or a return value.
struct Scenario
{
    const char* name;
    uint32_t capacity;
    // Runs the steps; returns what the test compares besides the final layout (empty when nothing).
    std::function<std::string(ExtentList&)> steps;
    std::string layout;
    std::string note;
};

// Gives number and detail as one string. The space between them stays when the detail is empty,
// which is why one scenario expects "-69006 " with a blank at its end.
std::string Failure(const std::function<void()>& step)
{
    try {
        step();
    } catch (const TovinException& e) {
        return std::to_string(e.GetNumber()) + " " + e.GetDetail();
    }
    return "no failure";
}

} // namespace

TEST(ExtentList, AllocationScenarios)
{
    const Scenario scenarios[] = {
        {"fresh list", 1000, [](ExtentList&) { return std::string(); }, "A0 F0-1000 A1000", ""},
        {"three movable allocations", 1000,
         [](ExtentList& l) {
             l.allocate(Movable(10), 0);
             l.allocate(Movable(20), 0);
             l.allocate(Movable(30), 0);
             return std::string();
         },
         "A0 Z0-10 Z10-30 Z30-60 F60-1000 A1000", ""},
        {"aligned content above a minimum start", 1000,
         [](ExtentList& l) {
             // The minimum start 5 is rounded up to the next multiple of 16, and the sectors
             // before it stay one free run.
             l.allocate(new SizedContent(10, 16), 5);
             return std::string();
         },
         "A0 F0-16 C16-26 F26-1000 A1000", ""},
        {"freeing the first slides the others down", 1000,
         [](ExtentList& l) {
             auto* first = Movable(10);
             l.allocate(first, 0);
             l.allocate(Movable(20), 0);
             l.allocate(Movable(30), 0);
             // The list deletes the extent, so first is dangling from here on. The two others move
             // from 10-30 and 30-60 to 0-20 and 20-50.
             l.deallocate(first);
             return std::string();
         },
         "A0 Z0-20 Z20-50 F50-1000 A1000", ""},
        {"fixed extent pushes movable ones behind it", 1000,
         [](ExtentList& l) {
             l.allocate(Movable(10), 0);
             l.allocate(Movable(20), 0);
             // The fixed run 15-25 cuts into the second extent at 10-30. That one moves behind it
             // to 25-45, and 10-15 is left free because 20 sectors do not fit there.
             l.allocateFixed(Fixed(15, 10));
             return std::string();
         },
         "A0 Z0-10 F10-15 Z15-25 Z25-45 F45-1000 A1000", ""},
        {"fixed on fixed collides", 1000,
         [](ExtentList& l) {
             auto* wall = Fixed(100, 50);
             l.allocateFixed(wall);
             auto* other = Fixed(120, 10);
             Extent* collider = nullptr;
             // A refused tryAllocate names the blocking extent and leaves ownership with the
             // caller. The same object can therefore be offered again to allocateFixed, which
             // reports the refusal by throwing, and is deleted afterwards.
             std::string out = l.tryAllocate(other, 0, &collider) ? "placed" : "refused";
             out += collider == wall ? " by wall; " : " by ?; ";
             out += Failure([&] { l.allocateFixed(other); });
             delete other;
             return out;
         },
         "A0 F0-100 Z100-150 F150-1000 A1000", "refused by wall; -69002 runtime_error: fixed extent collision"},
        {"fixed extent in the free space in front of an aligned extent needs no room behind", 100,
         [](ExtentList& l) {
             l.allocate(new SizedContent(10, 16), 5);
             // Fills the list from 16 to its end, so the content at 16-26 has nowhere to move. An
             // extent at 10-18 would overlap it and is refused, while 3-5 lies wholly in the free
             // run 0-16 and just splits it.
             l.allocateFixed(Fixed(26, 74));
             auto* over = Fixed(10, 8);
             std::string out = l.tryAllocate(over, 0) ? "over placed; " : "over refused; ";
             // The owner is still null after a refusal; once placed, the extent belongs to the
             // list and must not be deleted here.
             if (over->owner == nullptr)
                 delete over;
             out += l.tryAllocate(Fixed(3, 2), 0) ? "front placed" : "front refused";
             return out;
         },
         "A0 F0-3 Z3-5 F5-16 C16-26 Z26-100 A100", "over refused; front placed"},
        {"duplicate anchor is dropped", 1000,
         [](ExtentList& l) {
             l.allocateFixed(new AnchorExtent(300));
             // True means that the sector has its anchor, not that the object passed in was kept,
             // so a caller must not go on using that pointer.
             return std::string(l.allocateFixed(new AnchorExtent(300)) ? "true" : "false");
         },
         "A0 F0-300 A300 F300-1000 A1000", "true"},
        {"minimum start far into the free space", 1000,
         [](ExtentList& l) {
             l.allocate(Movable(10), 0);
             l.allocate(Movable(20), 0);
             l.allocate(Movable(30), 0);
             // The minimum start is honoured although 60 is free, and the gap 60-500 stays open.
             l.allocate(Movable(10), 500);
             return std::string();
         },
         "A0 Z0-10 Z10-30 Z30-60 F60-500 Z500-510 F510-1000 A1000", ""},
        {"growing against a fixed extent fails and changes nothing", 100,
         [](ExtentList& l) {
             auto* grow = Movable(10);
             l.allocate(grow, 0);
             l.allocateFixed(Fixed(15, 85));
             // Growing to 20 needs ten more sectors, but the fixed extent leaves just five, 10-15,
             // and cannot give way. The call throws and the size stays 10.
             return Failure([&] { l.resize(grow, 20); });
         },
         "A0 Z0-10 F10-15 Z15-100 A100",
         "-69002 runtime_error: ExtentList::resize can not expand extent. No free space available"},
        {"growing and shrinking in place", 100,
         [](ExtentList& l) {
             auto* a = Movable(10);
             l.allocate(a, 0);
             l.allocate(Movable(10), 0);
             l.resize(a, 15);
             // Resizing through the extent itself also reaches the list: the neighbour, pushed
             // from 10 to 15 by the growth before, moves back to 5.
             a->resize(5);
             return std::string();
         },
         "A0 Z0-5 Z5-15 F15-100 A100", ""},
        {"list shrinks past its last free extent", 100,
         [](ExtentList& l) {
             l.allocateFixed(Fixed(0, 10));
             l.allocateFixed(Fixed(50, 10));
             // Cutting 100 down to 40 would take 60 sectors, but the free run at the end has 40
             // and a fixed extent lies at 50-60. The list throws and keeps its capacity.
             return Failure([&] { l.resizeList(40); });
         },
         "A0 Z0-10 F10-50 Z50-60 F60-100 A100", "-69006 "},
        {"list grows at its end", 100,
         [](ExtentList& l) {
             l.allocate(Movable(10), 0);
             l.resizeList(150);
             return std::to_string(l.getCapacity());
         },
         "A0 Z0-10 F10-150 A150", "150"},
        {"full list grows in front of its end anchor", 10,
         [](ExtentList& l) {
             l.allocate(Movable(10), 0);
             // No free extent is left to enlarge, so a new one, 10-12, has to be inserted before
             // the end anchor moves to 12.
             l.resizeList(12);
             return std::string();
         },
         "A0 Z0-10 F10-12 A12", ""},
        {"pre-padded extent gets room for pad and data", 200,
         [](ExtentList& l) {
             // Leaves free runs at 0-12 and 100-200. The data alone would fit the first, but pad
             // and data need 4 + 10 = 14 sectors, so the extent is given sector 100 and its data
             // starts at 104.
             l.allocateFixed(Fixed(12, 88));
             l.rewind();
             l.allocate(new SizedContent(10, 1, 4), 0);
             return std::string();
         },
         "A0 F0-12 Z12-100 F100-104 C104-114 F114-200 A200", ""},
        {"fixed placement beyond the space collides", 1000,
         [](ExtentList& l) {
             // A start past the capacity is reported with the same error as an overlap with a
             // fixed extent.
             auto* far = Fixed(1500, 10);
             std::string out = l.tryAllocate(far, 0) ? "placed; " : "refused; ";
             out += Failure([&] { l.allocateFixed(far); });
             delete far;
             return out;
         },
         "A0 F0-1000 A1000", "refused; -69002 runtime_error: fixed extent collision"},
        {"no room: allocation fails and leaves the list", 100,
         [](ExtentList& l) {
             l.allocate(Movable(60), 0);
             auto* big = Movable(50);
             // The largest free run is 40 sectors, 60-100. When allocate throws, the extent has no
             // owner and the caller still has to delete it.
             std::string out = Failure([&] { l.allocate(big, 0); });
             out += big->owner == nullptr ? " unowned" : " owned";
             delete big;
             return out;
         },
         "A0 Z0-60 F60-100 A100", "-69006 runtime_error: insufficient space unowned"},
        {"extent made fixed at a new start", 1000,
         [](ExtentList& l) {
             auto* a = Movable(10);
             l.allocate(a, 0);
             l.allocate(Movable(10), 0);
             // Once a has left, the other extent slides from 10-20 to 0-10. The move also turns a
             // into a fixed extent, so later placements cannot push it away from 700.
             l.moveOneExtent(a, 700);
             return std::string(a->isFixed() ? "fixed" : "movable");
         },
         "A0 Z0-10 F10-700 Z700-710 F710-1000 A1000", "fixed"},
        {"move to a taken start puts the extent back", 100,
         [](ExtentList& l) {
             auto* a = Movable(10);
             l.allocate(a, 0);
             l.allocateFixed(Fixed(50, 20));
             // The target 55-65 overlaps the fixed run 50-70. After the exception the extent is
             // back at 0-10 and still owned by the list, so the caller must not delete it.
             std::string out = Failure([&] { l.moveOneExtent(a, 55); });
             out += a->owner == &l ? " kept" : " lost";
             return out;
         },
         "A0 Z0-10 F10-50 Z50-70 F70-100 A100", "-69002 runtime_error: fixed extent collision kept"},
        {"extent moved into a zone at a sector", 1000,
         [](ExtentList& l) {
             auto* a = Movable(10);
             l.allocate(a, 0);
             l.moveOneExtentToZone(a, 400);
             return std::string();
         },
         "A0 F0-400 Z400-410 F410-1000 A1000", ""},
        {"zone move without room puts the extent back, then fails", 100,
         [](ExtentList& l) {
             auto* a = Movable(50);
             l.allocate(a, 0);
             l.allocateFixed(Fixed(60, 40));
             // From 70 on there is no free sector, as the fixed extent fills 60-100. The exception
             // reaches the caller with the extent back at 0-50.
             std::string out = Failure([&] { l.moveOneExtentToZone(a, 70); });
             out += a->owner == &l ? " kept" : " lost";
             return out;
         },
         "A0 Z0-50 F50-60 Z60-100 A100", "-69006 runtime_error: insufficient space kept"},
        {"movable extents fill an earlier hole", 1000,
         [](ExtentList& l) {
             l.allocate(Movable(20), 0);
             l.allocate(Movable(10), 500);
             // The first pair of sectors selects the extents to move, the second the range to
             // fill: the one at 500-510 goes to 20-30, right behind the extent already there.
             l.moveExtents(400, 1000, 0, 500);
             return std::string();
         },
         "A0 Z0-20 Z20-30 F30-1000 A1000", ""},
        {"unknown extent", 100,
         [](ExtentList& l) {
             // Lives on the stack, so the list must never take ownership of it. The three calls
             // find no such node and throw before changing anything.
             ZeroesExtent stranger(0, 5);
             return Failure([&] { l.deallocate(&stranger); }) + "; " +
                    Failure([&] { l.resize(&stranger, 9); }) + "; " +
                    Failure([&] { l.moveOneExtent(&stranger, 9); });
         },
         "A0 F0-100 A100",
         "-69002 logic_error: ExtentList::deallocate extent not found; -69002 logic_error: ExtentList::resize extent "
         "not found; -69002 logic_error: ExtentList::moveOneExtent extent not found"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        ExtentList list(s.capacity, 2048);
        // The steps run inside this comparison, so it has to come before the layout check. EXPECT
        // lets the layout and soundness checks report as well when the note differs.
        EXPECT_EQ(s.steps(list), s.note);
        EXPECT_EQ(Layout(list), s.layout);
        EXPECT_TRUE(ListIsSound(list));
    }
}

TEST(ExtentList, FreeRangesAndFreeCounts)
{
    ExtentList list(1000, 2048);
    list.allocateFixed(Fixed(10, 10));
    list.allocateFixed(Fixed(100, 50));
    // Free: 0-10, 20-100, 150-1000.
    const auto ranges = list.collectFreeRanges(8, 16, 5, false);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].start, 32u); // 20 rounded up to 16 leaves 68, down to 64
    // Starts are given in sectors, lengths in bytes.
    EXPECT_EQ(ranges[0].length, 64u * 2048);
    EXPECT_EQ(ranges[1].start, 160u);
    // 150 rounds up to 160, which leaves 840 sectors, cut to 52 * 16 = 832.
    EXPECT_EQ(ranges[1].length, 832u * 2048);
    EXPECT_EQ(list.collectFreeRanges(1, 1, 0, false).size(), 3u);
    EXPECT_EQ(list.countFreeSectorsFrom(0), 10u + 80u + 850u);
    // The run 20-100 counts only from sector 50 on, which gives 50 rather than 80.
    EXPECT_EQ(list.countFreeSectorsFrom(50), 50u + 850u);
    EXPECT_EQ(list.countFreeSectorsFrom(1000), 0u);
}

TEST(ExtentList, FindFreeSpaceFailsWhenNothingFits)
{
    ExtentList list(100, 2048);
    list.allocate(Movable(90), 0);
    // Exactly ten sectors, 90-100, are free: a request that fits to the last sector succeeds, and
    // one sector more throws instead of returning endNode().
    EXPECT_NE(list.findFreeSpace(10, 0), list.endNode());
    try {
        list.findFreeSpace(11, 0);
        FAIL() << "found space that is not there";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -69006);
        EXPECT_EQ(e.GetDetail(), "logic_error: ExtentList no contiguous extent");
    }
}

TEST(SimpleExtentList, AppendsInArrivalOrderKeepingStarts)
{
    SimpleExtentList list(1000, 2048);
    list.allocate(new ZeroesExtent(500, 10), 0);
    list.allocateFixed(Fixed(20, 5));
    // Starts are neither sorted nor taken out of the free extent, which still spans 0-1000.
    // ListIsSound would reject such a list, so the layout alone is compared.
    EXPECT_EQ(Layout(list), "A0 Z500-510 Z20-25 F0-1000 A1000");
}

// Random allocate, free, resize and move steps; the list must stay sound after every one, and
// every extent handed to it must still be there.
TEST(ExtentList, RandomRunKeepsTheListSound)
{
    // Fixed seeds repeat the same steps on every run with one standard library; the distribution
    // may map them differently in another.
    for (uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u, 42u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
        ExtentList list(2000, 2048);
        // Holds extents owned by the list or by a zone inside it, so an entry must be removed
        // whenever its extent is deleted.
        std::vector<Extent*> live;
        for (int step = 0; step < 800; ++step) {
            const uint32_t op = pick(0, 7);
            std::string what;
            const std::string before = Layout(list);
            try {
                // An empty live list also forces an allocation, since size() - 1 would wrap around
                // in the index pick below.
                if (op <= 1 || live.empty()) {
                    const uint32_t kind = pick(0, 7);
                    Extent* e = kind <= 1 ? static_cast<Extent*>(new SizedContent(pick(1, 40), pick(1, 8)))
                                          : Movable(pick(1, 60));
                    if (kind == 2) {
                        // A zone with content of its own, which must follow it wherever it goes.
                        delete e;
                        auto* zone = new ExtentListExtent(pick(10, 50));
                        // The inner anchor at 2 and a movable extent of at most 4 sectors fit even
                        // the smallest zone of 10. They are not entered in live, so ListIsSound is
                        // what watches over them.
                        zone->getInnerList().allocateFixed(new AnchorExtent(2));
                        zone->getInnerList().allocate(Movable(pick(1, 4)), 0);
                        e = zone;
                    }
                    what = "allocate";
                    if (list.tryAllocate(e, pick(0, 1) ? 0 : pick(0, 1900)))
                        live.push_back(e);
                    else
                        delete e;
                } else if (op == 2) {
                    // Starts up to 2100 go beyond the capacity of 2000, so refusals outside the
                    // list are exercised along with overlaps.
                    Extent* e = Fixed(pick(0, 2100), pick(1, 50));
                    what = "fixed";
                    if (list.tryAllocate(e, 0))
                        live.push_back(e);
                    else
                        delete e;
                } else {
                    const size_t i = pick(0, uint32_t(live.size() - 1));
                    Extent* e = live[i];
                    // A fixed placement inside a zone hands the extent to the zone's list.
                    ExtentList& holder = *e->owner;
                    if (op == 3) {
                        what = "free";
                        // Freeing a zone deletes what was placed inside it as well.
                        std::set<const Extent*> gone{e};
                        std::function<void(const Extent*)> within = [&](const Extent* x) {
                            if (auto* zone = dynamic_cast<const ExtentListExtent*>(x))
                                for (const Extent* inner : zone->getInnerList().getNodes()) {
                                    gone.insert(inner);
                                    within(inner);
                                }
                        };
                        // The nested extents must be gathered before the deallocation, because the
                        // zone cannot be walked once it is deleted. The erase afterwards compares
                        // pointer values and does not dereference them.
                        within(e);
                        holder.deallocate(e);
                        std::erase_if(live, [&](const Extent* x) { return gone.count(x) != 0; });
                    } else if (op == 4) {
                        what = "resize";
                        holder.resize(e, pick(1, 60));
                    } else if (op == 7) {
                        const uint32_t low = pick(0, 1999), from = pick(0, 1999);
                        what = "fill hole";
                        // Both upper bounds are picked from their lower bound on, so neither range
                        // is reversed, though either may be empty.
                        list.moveExtents(low, pick(low, 2000), from, pick(from, 2000));
                    } else if (op == 5) {
                        what = "move";
                        const uint32_t t = pick(0, 1990);
                        // Built before the move, so a failure message shows the old start and
                        // size.
                        what = "move " + std::to_string(e->getStart()) + "+" + std::to_string(e->getSize()) + (e->isFixed() ? "F" : "M") + " to " + std::to_string(t);
                        holder.moveOneExtent(e, t);
                    } else {
                        what = "zone";
                        const uint32_t t = pick(0, 1990);
                        what = "zone " + std::to_string(e->getStart()) + "+" + std::to_string(e->getSize()) + (e->isFixed() ? "F" : "M") + " to " + std::to_string(t);
                        holder.moveOneExtentToZone(e, t);
                    }
                }
            } catch (const TovinException& e) {
                // Refusals are fine; what matters is the state they leave.
                const int32_t n = e.GetNumber();
                // These two numbers stand for a placement conflict and a lack of space; any other
                // error ends the test.
                ASSERT_TRUE(n == -69002 || n == -69006) << what << ": " << e.GetDetail();
                // A failed move has to restore the extent, and this text would mean that it could
                // not.
                ASSERT_EQ(e.GetDetail().find("cannot be put back"), std::string::npos) << what << " from " << before;
            }
            ASSERT_TRUE(ListIsSound(list)) << "after " << what << " at step " << step << " from " << before;
            std::set<const Extent*> present;
            // Walks into zones as well, because a live extent may sit in an inner list and would
            // otherwise look lost.
            std::function<void(const ExtentList&)> collect = [&](const ExtentList& l) {
                for (const Extent* node : l.getNodes()) {
                    present.insert(node);
                    if (auto* zone = dynamic_cast<const ExtentListExtent*>(node))
                        collect(zone->getInnerList());
                }
            };
            collect(list);
            // Compares addresses alone, so even a pointer to an extent deleted by mistake is not
            // followed here.
            for (const Extent* e : live)
                ASSERT_TRUE(present.count(e)) << "extent lost after " << what << " at step " << step;
        }
    }
}
