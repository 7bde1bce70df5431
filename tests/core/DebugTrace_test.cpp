#include <string>
#include <thread>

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
    EXPECT_EQ(GetDebugTraceModule(), std::string(63, 'm'));
    SetDebugTraceModule(nullptr);
    EXPECT_EQ(GetDebugTraceModule(), "");
    const std::string traced = Traced([] { DebugTraceDetail("%s", std::string(2000, 'x').c_str()); });
    EXPECT_EQ(traced, ": " + std::string(1023, 'x') + "\r\n");
}

TEST_F(DebugTraceTest, NothingReachesStandardErrorUnlessEnabled)
{
    ASSERT_TRUE(StartDebugTrace());
    platform::SetDebugOutputEnabled(false);
    EXPECT_EQ(Traced([] { DebugTraceDetail("hidden"); }), "");
    EXPECT_FALSE(FindTraceWindow());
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
