/*
 * Runs the debug trace from start to stop and checks what a line looks like at its two outputs:
 * text on standard error, and a binary record for an installed viewer. Traced captures standard
 * error around a callback, while RecordingViewer keeps a copy of the records it is handed. Text
 * appears when the trace is started and the platform's debug output is enabled. A viewer has to be
 * installed before StartDebugTrace, because the trace picks it up there.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/DebugTrace.h"
#include "platform/DebugOut.h"

namespace {

// The trace is process-wide: each test starts from a stopped trace and leaves it stopped.
class DebugTraceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StopDebugTrace();
        platform::SetDebugOutputEnabled(true);
    }
    void TearDown() override
    {
        StopDebugTrace();
        platform::SetDebugOutputEnabled(false);
    }
    // Takes a plain function pointer, so it accepts lambdas without captures. GoogleTest allows
    // one capture of standard error at a time, so calls must not be nested.
    static std::string Traced(void (*write)())
    {
        testing::internal::CaptureStderr();
        write();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(DebugTraceTest, WritesOnlyWhileStarted)
{
    EXPECT_EQ(Traced([] { DebugTraceDetail("before %d", 1); }), "");
    ASSERT_TRUE(StartDebugTrace());
    SetDebugTraceModule("Unit");
    EXPECT_EQ(Traced([] { DebugTraceDetail("line %d", 2); }), "Unit: line 2\r\n");
    StopDebugTrace();
    EXPECT_EQ(Traced([] { DebugTraceDetail("after"); }), "");
}

TEST_F(DebugTraceTest, ASecondStartChangesNothing)
{
    ASSERT_TRUE(StartDebugTrace());
    SetDebugTraceModule("Kept");
    SetDebugTraceLevel(4);
    // False here means already running, and the name and level set since the first start survive.
    EXPECT_FALSE(StartDebugTrace());
    EXPECT_EQ(GetDebugTraceModule(), "Kept");
    EXPECT_EQ(GetDebugTraceLevel(), 4);
    // A fresh start clears the component name and the level.
    StopDebugTrace();
    ASSERT_TRUE(StartDebugTrace());
    EXPECT_EQ(GetDebugTraceModule(), "");
    EXPECT_EQ(GetDebugTraceLevel(), 0);
}

TEST_F(DebugTraceTest, NamesAndMessagesAreBounded)
{
    ASSERT_TRUE(StartDebugTrace());
    SetDebugTraceModule(std::string(100, 'm').c_str());
    // 63 characters plus a terminator fill the 64 bytes the name has in a viewer record.
    EXPECT_EQ(GetDebugTraceModule(), std::string(63, 'm'));
    SetDebugTraceModule(nullptr);
    EXPECT_EQ(GetDebugTraceModule(), "");
    const std::string traced = Traced([] { DebugTraceDetail("%s", std::string(2000, 'x').c_str()); });
    // With an empty name the separator is still written. The message is cut to 1023 characters
    // before the line end is added, so the end is kept.
    EXPECT_EQ(traced, ": " + std::string(1023, 'x') + "\r\n");
}

TEST_F(DebugTraceTest, NothingReachesStandardErrorUnlessEnabled)
{
    ASSERT_TRUE(StartDebugTrace());
    platform::SetDebugOutputEnabled(false);
    EXPECT_EQ(Traced([] { DebugTraceDetail("hidden"); }), "");
    EXPECT_FALSE(FindTraceWindow());
}

class RecordingViewer : public TraceViewer_IF
{
public:
    void CopyData(uint32_t dataWord, const uint8_t* record, uint32_t size) override
    {
        dataWords.push_back(dataWord);
        // Copies the bytes, since the tests read them after this call has returned.
        records.emplace_back(record, record + size);
    }
    std::vector<uint32_t> dataWords;
    std::vector<std::vector<uint8_t>> records;
};

uint32_t U32At(const std::vector<uint8_t>& record, size_t offset)
{
    // Lowest byte first. The top byte is widened to unsigned before the shift, since 0x80 or more
    // shifted by 24 would reach the sign bit of an int.
    return record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
           static_cast<uint32_t>(record[offset + 3]) << 24;
}

TEST_F(DebugTraceTest, ViewerFoundAtTheStartReceivesEveryLineAsARecord)
{
    RecordingViewer viewer;
    InstallTraceViewer(&viewer);
    ASSERT_TRUE(StartDebugTrace());
    SetDebugTraceModule(std::string(70, 'c').c_str());
    Traced([] {
        DebugTraceDetail("short %d", 5);
        DebugTraceDetail("%s", std::string(2000, 'x').c_str());
    });
    // Takes the viewer away while the trace runs on, so the next line adds no third record.
    InstallTraceViewer(nullptr);
    Traced([] { DebugTraceDetail("after the viewer closed"); });
    ASSERT_EQ(viewer.records.size(), 2u);

    const std::vector<uint8_t>& first = viewer.records[0];
    // The text starts at offset 81, after 17 leading bytes and 64 for the name. With its
    // terminator that makes 82 bytes, plus the 7 of "short 5", 89 in all.
    ASSERT_EQ(first.size(), 82u + 7u);
    EXPECT_EQ(viewer.dataWords[0], U32At(first, 4));
    EXPECT_EQ(U32At(first, 0), first.size());
    EXPECT_EQ(std::memcmp(first.data() + 4, "21TU", 4), 0);
    EXPECT_EQ(U32At(first, 8), 3u);  // the level of a detail line
    EXPECT_EQ(U32At(first, 12), 0u); // sub-identifier
    EXPECT_EQ(first[16], 0);         // flag byte
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 17)), std::string(63, 'c'));
    EXPECT_EQ(first[17 + 63], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 81)), "short 5");

    const std::vector<uint8_t>& cut = viewer.records[1];
    ASSERT_EQ(cut.size(), 82u + 1023u);
    EXPECT_EQ(U32At(cut, 0), 82u + 1023u);
    EXPECT_EQ(cut.back(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.data() + 81)), std::string(1023, 'x'));
}

TEST_F(DebugTraceTest, ViewerStartedAfterTheTraceWaitsForTheNextStart)
{
    ASSERT_TRUE(StartDebugTrace());
    RecordingViewer viewer;
    InstallTraceViewer(&viewer);
    Traced([] { DebugTraceDetail("missed"); });
    EXPECT_TRUE(viewer.records.empty());
    StopDebugTrace();
    ASSERT_TRUE(StartDebugTrace());
    Traced([] { DebugTraceDetail("seen"); });
    InstallTraceViewer(nullptr);
    ASSERT_EQ(viewer.records.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(viewer.records[0].data() + 81)), "seen");
}

TEST_F(DebugTraceTest, LinesOfDifferentThreadsDoNotInterleave)
{
    ASSERT_TRUE(StartDebugTrace());
    SetDebugTraceModule("T");
    const std::string traced = Traced([] {
        auto writer = [](char c) {
            for (int i = 0; i < 200; ++i)
                DebugTraceDetail("%s", std::string(50, c).c_str());
        };
        std::thread a(writer, 'a');
        std::thread b(writer, 'b');
        a.join();
        b.join();
    });
    size_t lines = 0;
    // Steps from line to line, past the two end characters. A line broken into by the other thread
    // fails the comparison, and two threads of 200 lines each make 400.
    for (size_t at = 0; at < traced.size(); ++lines) {
        size_t end = traced.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = traced.substr(at, end - at);
        ASSERT_TRUE(line == "T: " + std::string(50, 'a') || line == "T: " + std::string(50, 'b')) << line;
        at = end + 2;
    }
    EXPECT_EQ(lines, 400u);
}

} // namespace
