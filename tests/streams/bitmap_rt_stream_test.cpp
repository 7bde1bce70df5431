/*
 * Checks a stream that keeps one bit for each group of sectors, in a buffer the caller owns, and
 * can sit in front of another stream. Bits are set directly through SetRange or as a side effect
 * of reads, and GetNextRange turns them back into runs of sectors. The tests look at the caller's
 * buffer itself to see the marks. Most need no inner stream and pass null.
 */
#include "support/MemoryStream.h"
#include "core/TovinException.h"
#include "streams/bitmap_rt_stream.h"

#include <gtest/gtest.h>

#include "core/CommonLog.h"
#include "filesystem/StreamTrace.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Bit 0 is the top bit of byte 0. Sectors 6 to 9 therefore cross the byte border: the low two bits
// of the first byte (0x03) and the high two of the second (0xC0).
TEST(bitmap_rt_stream, SetRangeMarksBitsMostSignificantFirst)
{
    struct Case
    {
        std::uint32_t first;
        std::uint32_t count;
        std::array<std::uint8_t, 2> bytes;
    };
    const Case cases[] = {
        {0, 8, {0xFF, 0x00}}, {9, 1, {0x00, 0x40}}, {6, 4, {0x03, 0xC0}}, {3, 0, {0x00, 0x00}}};
    for (const Case& c : cases) {
        // Starts from 0xAA so that leftover bits would show; even the empty range must end with
        // both bytes zero.
        std::array<std::uint8_t, 2> bitmap{0xAA, 0xAA};
        bitmap_rt_stream s(nullptr, 2048, 1, 16, bitmap.data(), 2);
        s.SetRange(c.first, c.count);
        EXPECT_EQ(bitmap, c.bytes) << c.first << "+" << c.count;
    }
}

TEST(bitmap_rt_stream, BufferSizeIsCheckedAgainstTheRange)
{
    std::uint8_t byte = 0;
    // 100 sectors at 16 to a bit need 7 bits, the last one covering only 4 sectors, so one byte is
    // enough.
    EXPECT_NO_THROW(bitmap_rt_stream(nullptr, 2048, 16, 100, &byte, 1));
    try {
        bitmap_rt_stream(nullptr, 2048, 16, 100, &byte, 0);
        FAIL() << "no exception";
    } catch (const TovinException& error) {
        EXPECT_EQ(error.GetNumber(), -69013);
        EXPECT_EQ(error.GetDetail(), "Buffer too small for bitmap");
    }
    bitmap_rt_stream s(nullptr, 2048, 1, 8, &byte, 1);
    // Sectors 7 and 8 are asked for, but the range ends after 7.
    EXPECT_THROW(s.SetRange(7, 2), TovinException);
    try {
        // Clearing is refused even for a range that lies inside the bitmap.
        s.ClearRange(0, 1);
        FAIL() << "no exception";
    } catch (const TovinException& error) {
        EXPECT_EQ(error.GetNumber(), -69012);
    }
    EXPECT_THROW(bitmap_rt_stream(nullptr, 2048, 0, 8, &byte, 1), TovinException);
}

class CapturingLog : public CommonLog
{
public:
    // A line longer than 511 characters is cut to fit the buffer.
    void PrintLine(const char* format, ...) override
    {
        char buffer[512];
        va_list arguments;
        va_start(arguments, format);
        std::vsnprintf(buffer, sizeof buffer, format, arguments);
        va_end(arguments);
        lines.emplace_back(buffer);
    }
    std::vector<std::string> lines;
};

TEST(bitmap_rt_stream, FailuresAreTracedWithTheMethodName)
{
    CapturingLog log;
    SetStreamTraceLog(&log);
    std::uint8_t byte = 0;
    EXPECT_THROW(bitmap_rt_stream(nullptr, 2048, 1, 100, &byte, 1), TovinException);
    bitmap_rt_stream s(nullptr, 2048, 1, 8, &byte, 1);
    EXPECT_THROW(s.ClearRange(0, 1), TovinException);
    // The trace log is a global pointer to a local object, so it is withdrawn before the assertion
    // below can leave the function.
    SetStreamTraceLog(nullptr);
    ASSERT_EQ(log.lines.size(), 2u);
    // rfind with position 0 can match only at the start, which makes it a prefix test. The
    // constructor's failure is reported under Reset.
    EXPECT_EQ(log.lines[0].rfind("Exception thrown from bitmap_rt_stream::Reset bitmap_rt_stream ", 0), 0u);
    EXPECT_EQ(log.lines[1].rfind("Exception thrown from bitmap_rt_stream::ClearRange bitmap_rt_stream ", 0),
              0u);
}

TEST(bitmap_rt_stream, NextRangeFindsRunsOfSetBits)
{
    struct Case
    {
        std::uint32_t sectorsPerBit;
        std::uint32_t range;
        std::uint8_t bits;
        std::uint32_t from;
        std::uint32_t first;
        std::uint32_t count;
    };
    // The fifth row sets bit 2 with 4 sectors to a bit: sectors 8 to 11, of which only 8 and 9 lie
    // within the range of 10.
    const Case cases[] = {
        {1, 8, 0x64, 0, 1, 2},  // bits 1, 2 and 5
        {1, 8, 0x64, 3, 5, 1},  //
        {1, 8, 0x64, 6, 0, 0},  // nothing after bit 5
        {1, 8, 0x64, 8, 0, 0},  // at the range's end
        {4, 10, 0x20, 0, 8, 2}, // the run is cut at the range
        {1, 8, 0xFF, 2, 2, 6},  // from inside a run
    };
    for (const Case& c : cases) {
        std::uint8_t byte = 0;
        bitmap_rt_stream s(nullptr, 2048, c.sectorsPerBit, c.range, &byte, 1);
        // The bits go in after construction, since earlier contents of the buffer are not kept.
        byte = c.bits;
        // Neither 77 is an expected answer, so the zeros of an empty result prove that both
        // outputs were written.
        std::uint32_t first = 77;
        std::uint32_t count = 77;
        EXPECT_EQ(s.GetNextRange(c.from, &first, &count), c.count) << int(c.bits) << " from " << c.from;
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
    }
}

TEST(bitmap_rt_stream, ReadsMarkTheirSectorsWritesDoNot)
{
    MemoryStream inner(Pattern(8 * 512));
    std::uint8_t byte = 0;
    bitmap_rt_stream s(&inner, 512, 1, 8, &byte, 1);
    std::uint8_t buffer[1024];
    std::uint64_t count = 0;
    EXPECT_EQ(s.WriteAt(0, buffer, 512, &count), 0);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(s.ReadAt(1024, buffer, 1000, &count), 0);
    EXPECT_EQ(count, 1000u);
    // Bytes 1024 to 2023 touch sectors 2 and 3 of 512 bytes, and the partly read sector 3 is
    // marked too: 0x20 | 0x10.
    EXPECT_EQ(byte, 0x30);
    EXPECT_EQ(s.GetSectorsPerBit(), 1u);
    std::uint64_t size = 0;
    // The inner stream could answer this, but the request is not passed on to it.
    EXPECT_EQ(s.GetSize(&size), rt_stream::NotSupportedStatus());
}

} // namespace
