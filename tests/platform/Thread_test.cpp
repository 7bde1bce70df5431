/*
 * Checks the platform thread wrapper with real threads and short sleeps. A Thread object starts
 * out suspended, so a test that wants its body to run calls Resume first and then waits with Join
 * or JoinFor. Results come back through atomics captured by reference and declared before the
 * thread, so that they outlive it.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Thread.h"

namespace {

using namespace std::chrono_literals;

// Polls until the condition holds; the bound only keeps a broken build from hanging forever.
template <typename Condition> bool Eventually(Condition condition)
{
    // 20000 rounds of at least 1 ms give the condition 20 seconds or more before the wait gives
    // up.
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last check covers a condition that came true during the final sleep.
    return condition();
}

TEST(PlatformThread, RunsOnlyAfterResume)
{
    std::atomic<int> runs{0};
    platform::Thread thread([&] { ++runs; });
    // Gives a body that wrongly started at construction time to show itself; without the pause the
    // zero below would prove little.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_FALSE(thread.IsFinished());
    thread.Resume();
    thread.Join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(thread.IsFinished());
}

TEST(PlatformThread, DestroyedBeforeResumeNeverRuns)
{
    std::atomic<int> runs{0};
    {
        platform::Thread thread([&] { ++runs; });
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST(PlatformThread, SuspendedThreadParksAtItsNextSleep)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    platform::Thread thread([&] {
        while (!stop) {
            ++ticks;
            platform::SleepMs(1);
        }
    });
    thread.Resume();
    ASSERT_TRUE(Eventually([&] { return ticks > 3; }));
    thread.Suspend();
    // It may finish the round it is in (one more tick at most), then parks in its sleep.
    const int atSuspend = ticks;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(ticks.load(), atSuspend + 1);
    thread.Resume();
    EXPECT_TRUE(Eventually([&] { return ticks > atSuspend + 3; }));
    stop = true;
    thread.Join();
}

TEST(PlatformThread, IdentityAndCurrentThread)
{
    std::atomic<uint32_t> seenId{0};
    std::atomic<bool> seenCurrent{false};
    platform::Thread* self = nullptr;
    platform::Thread thread([&] {
        seenId = platform::CurrentThreadId();
        seenCurrent = self->IsCurrent();
    });
    // Has to be set before Resume, because the body reads this plain pointer as soon as it runs.
    self = &thread;
    thread.Resume();
    thread.Join();
    EXPECT_NE(thread.Id(), 0u);
    EXPECT_EQ(seenId.load(), thread.Id());
    EXPECT_TRUE(seenCurrent.load());
    EXPECT_FALSE(thread.IsCurrent());
    EXPECT_NE(platform::CurrentThreadId(), thread.Id());
    EXPECT_EQ(platform::CurrentThreadId(), platform::CurrentThreadId());
}

TEST(PlatformThread, JoinForTimesOutWhileRunning)
{
    std::atomic<bool> stop{false};
    platform::Thread thread([&] {
        while (!stop)
            std::this_thread::sleep_for(1ms);
    });
    thread.Resume();
    EXPECT_FALSE(thread.JoinFor(10));
    stop = true;
    // The long limit is only a bound: the body leaves its loop at the first check after stop is
    // set.
    EXPECT_TRUE(thread.JoinFor(60000));
}

TEST(PlatformThread, PriorityIsRecorded)
{
    platform::Thread thread([] {});
    EXPECT_EQ(thread.Priority(), 0);
    thread.SetPriority(15);
    EXPECT_EQ(thread.Priority(), 15);
}

TEST(PlatformThread, TypeNameIsReadable)
{
    EXPECT_EQ(platform::TypeName(typeid(platform::Thread)), "platform::Thread");
}

} // namespace
