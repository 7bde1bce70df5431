/*
 * Writes extent lists into memory and fake media streams and checks what arrives: bytes, write and
 * skip lengths, stream position and option calls. The tests fill a list to its capacity with
 * extents, then call writeFromTo with a range of start sectors and look at the stream, the list's
 * counters or the exception text. Extents belong to the list once allocated; the raw pointers kept
 * here serve to set them up and read their write counts while the list lives.
 */
#include "ExtentTestSupport.h"

#include "support/FakeMediaStream.h"
#include "support/MemoryStream.h"

#include "core/TovinException.h"
#include "streams/filter_rt_stream.h"

#include <gtest/gtest.h>

using namespace StreamFS;
using namespace StreamFS::Testing;

namespace {

// As the upper bound this lies above the start of any extent used here, so the write runs to the
// end of the list.
constexpr uint32_t kAll = 0xFFFFFFFF;

// Builds an expected image from pairs of byte value and sector count, at 2048 bytes a sector:
// {0x11, 2} becomes 4096 bytes of 0x11.
std::vector<uint8_t> Bytes(std::initializer_list<std::pair<uint8_t, uint32_t>> runs)
{
    std::vector<uint8_t> out;
    for (auto [value, sectors] : runs)
        out.insert(out.end(), size_t(sectors) * 2048, value);
    return out;
}

// Joins error number and detail into one string so that a single comparison covers both. Other
// exception types pass through and fail the test.
std::string Failure(const std::function<void()>& step)
{
    try {
        step();
    } catch (const TovinException& e) {
        return std::to_string(e.GetNumber()) + " " + e.GetDetail();
    }
    return "no failure";
}

// Counts the bytes written through it; everything else passes to the inner stream.
class CountingFilter : public filter_rt_stream
{
public:
    using filter_rt_stream::filter_rt_stream;
    std::int32_t Write(const void* buffer, std::uint64_t length, std::uint64_t* count = nullptr) override
    {
        // Counts the requested length before the inner stream has answered, so a short write would
        // still count in full.
        bytes += length;
        return filter_rt_stream::Write(buffer, length, count);
    }
    std::uint64_t bytes = 0;
};

} // namespace

TEST(ExtentListWrite, DeferredExtentIsWrittenInASecondPass)
{
    ExtentList list(6, 2048);
    auto* a = new PatternExtent(2, 0x11);
    auto* late = new PatternExtent(2, 0x22);
    auto* c = new PatternExtent(2, 0x33);
    late->deferred = true;
    list.allocate(a, 0);
    list.allocate(late, 0);
    list.allocate(c, 0);
    MemoryStream out;
    list.writeFromTo(out, 0, nullptr, 0, kAll);
    EXPECT_EQ(out.data, Bytes({{0x11, 2}, {0x22, 2}, {0x33, 2}}));
    EXPECT_EQ(a->writes + late->writes + c->writes, 3);
    // Pass 1 steps over the deferred extent, pass 2 over the two others.
    EXPECT_EQ(out.skipLengths, (std::vector<std::uint64_t>{4096, 4096, 4096}));
    EXPECT_EQ(out.writeLengths, (std::vector<std::uint64_t>{4096, 4096, 4096}));
    // The last skip, over c, leaves the position at 12288, not at 8192 where the deferred extent
    // ends.
    EXPECT_EQ(out.GetWritePosition(), 6u * 2048);
}

TEST(ExtentListWrite, FromAndToSelectExtentsByTheirStart)
{
    ExtentList list(200, 2048);
    // Placed one after another, these cover 0-90, 90-110, 110-150 and 150-200.
    PatternExtent* parts[4] = {new PatternExtent(90, 1), new PatternExtent(20, 2), new PatternExtent(40, 3),
                               new PatternExtent(50, 4)};
    for (auto* p : parts)
        list.allocate(p, 0);
    // Set by hand to show that the partial write from 100 leaves firstError at 7 and doneSectors
    // at 0.
    list.totalSectors = 200;
    list.firstError = 7;
    MemoryStream out;
    // The first extent starting within 100-150 begins at 110, so the stream has to stand there
    // before the write.
    out.SetWritePosition(110 * 2048);
    list.writeFromTo(out, 0, nullptr, 100, 150);
    // The last extent starts exactly at 150 and is left out: the upper bound is exclusive.
    EXPECT_EQ(parts[0]->writes + parts[1]->writes + parts[3]->writes, 0); // 90-110 starts below 100
    EXPECT_EQ(parts[2]->writes, 1);
    EXPECT_EQ(out.data.size(), 150u * 2048);
    EXPECT_EQ(out.data[110 * 2048], 3);
    EXPECT_EQ(list.doneSectors, 0u);
    EXPECT_EQ(list.firstError, 7u);

    list.writeFromTo(out, 0, nullptr, 150, kAll);
    EXPECT_EQ(parts[3]->writes, 1);
    // Reads 200 although this call wrote just the 50 sectors from 150 on.
    EXPECT_EQ(list.doneSectors, 200u); // the end was reached
    // An empty range starting at 0 is enough to clear firstError, which the write from 100 had
    // kept.
    list.writeFromTo(out, 0, nullptr, 0, 0);
    EXPECT_EQ(list.firstError, 0u);
}

TEST(ExtentListWrite, CancelStopsAtTheNextExtent)
{
    ExtentList list(96, 2048);
    for (int i = 0; i < 3; ++i)
        list.allocate(new ZeroesExtent(0, 32), 0);
    list.totalSectors = 96;
    RecordingReporter reporter;
    Tickler range(&reporter);
    MemoryStream out;

    // A request left over from before is cleared by the write.
    list.canceled = true;
    list.writeFromTo(out, 0, &range, 0, kAll);
    EXPECT_EQ(out.data.size(), 96u * 2048);

    // The hook sets the flag during the run, after the write has cleared it. The extent under way
    // is completed, so 32 of 96 sectors come out.
    reporter.onReport = [&](double) { list.canceled = true; };
    MemoryStream second;
    EXPECT_EQ(Failure([&] { list.writeFromTo(second, 0, &range, 0, kAll); }), "-69001 User Cancel");
    EXPECT_EQ(second.data.size(), 32u * 2048);
}

TEST(ExtentListWrite, ShortExtentFailsThePositionCheck)
{
    struct Case
    {
        const char* name;
        uint32_t extentShortBy;
        uint64_t streamShortCall;
    };
    // ~0ull is a call number that is not reached, so in the first case the stream takes all it is
    // given.
    const Case cases[] = {{"extent writes a byte too few", 1, ~0ull}, {"stream takes a byte too few", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtentList list(4, 2048);
        list.allocate(new PatternExtent(2, 1), 0);
        auto* shorter = new PatternExtent(2, 2);
        shorter->shortBy = c.extentShortBy;
        list.allocate(shorter, 0);
        MemoryStream out;
        out.shortWriteCall = c.streamShortCall;
        // PatternExtent ignores the result of Write, so a short write by the stream surfaces
        // through the position check. In the first case the stream stands at 8191 instead of 8192.
        EXPECT_EQ(Failure([&] { list.writeFromTo(out, 0, nullptr, 0, kAll); }),
                  "-69004 Stream position does not match extent position");
    }
}

TEST(ExtentListWrite, MediaOptionsSwitchOnlyOnChangeAndNeverForPlanned)
{
    struct Spec
    {
        bool realtime;
        bool planned;
        bool freeSpace;
    };
    struct Case
    {
        const char* name;
        uint32_t flags;
        std::vector<Spec> extents;
        std::vector<std::string> calls;
    };
    // A planned extent counts as having no option, whatever its own flag or the write flags say.
    // With AllOption3 the first extent brings B1, the second changes nothing, the planned third
    // brings B0 and the fourth B1 again.
    const Case cases[] = {
        {"real-time content", 0,
         {{true, true, false}, {true, false, false}, {true, false, false}, {false, false, false}},
         {"A0", "A1", "A0"}},
        {"all data real-time", WriteFlags::AllRealtime,
         {{false, true, false}, {false, false, false}, {false, false, false}},
         {"A0", "A1"}},
        {"option 3 for all data", WriteFlags::AllOption3,
         {{false, false, false}, {false, false, false}, {false, true, false}, {false, false, false}},
         {"A0", "B1", "B0", "B1"}},
        {"skipped free space changes nothing", 0,
         {{true, false, false}, {false, false, true}, {true, false, false}},
         {"A0", "A1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtentList list(uint32_t(c.extents.size()), 2048);
        for (const Spec& s : c.extents) {
            // The cast gives both branches of the conditional the common type Extent*.
            Extent* e = s.freeSpace ? static_cast<Extent*>(new DeadSpaceExtent(0, 1, 2048, true))
                                    : new ZeroesExtent(0, 1, 2048, s.realtime);
            e->planned = s.planned;
            list.allocate(e, 0);
        }
        FakeMediaStream media;
        filter_rt_stream filter(&media);
        list.writeFromTo(filter, c.flags, nullptr, 0, kAll);
        EXPECT_EQ(media.calls, c.calls);
        // The skipped sector moves the position too, so three extents of one sector end at 6144.
        EXPECT_EQ(media.GetWritePosition(), c.extents.size() * 2048);
    }
}

TEST(ExtentListWrite, OtherSectorSizesBypassTheFilter)
{
    ExtentList list(3, 2352);
    list.allocate(new PatternExtent(1, 0xAA, 2048), 0);
    list.allocate(new PatternExtent(2, 0xBB, 2352), 0);
    MemoryStream out;
    CountingFilter filter(&out);
    list.writeFromTo(filter, 0, nullptr, 0, kAll);
    // The 2048-byte extent passes through the filter, while the 2352-byte ones go straight to the
    // inner stream and are not counted.
    EXPECT_EQ(filter.bytes, 2048u);
    // Each extent takes its own sector size in the output, here 2048 + 4704 = 6752 bytes, not
    // three times the list's 2352.
    ASSERT_EQ(out.data.size(), 2048u + 2 * 2352);
    EXPECT_EQ(out.data[0], 0xAA);
    EXPECT_EQ(out.data[2048], 0xBB);
    EXPECT_EQ(out.data.back(), 0xBB);
}
