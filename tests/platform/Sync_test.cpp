#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sync.h"

namespace {

using platform::WaitResult;

// Runs fn on another thread and waits for it.
template <typename Fn> auto OnOtherThread(Fn fn)
{
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

// A zero-time wait from another thread, releasing again what it took.
WaitResult WaitElsewhere(platform::Mutex& mutex)
{
    return OnOtherThread([&] {
        WaitResult result = mutex.Wait(0);
        if (result != WaitResult::Timeout)
            mutex.Release();
        return result;
    });
}

TEST(PlatformMutex, RecursiveForOwnerAndBusyForOthers)
{
    auto mutex = platform::NewMutex(nullptr);
    EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(WaitElsewhere(*mutex), WaitResult::Timeout);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(OnOtherThread([&] { return mutex->Wait(5); }), WaitResult::Timeout); // still held once
    EXPECT_TRUE(mutex->Release());
    EXPECT_FALSE(mutex->Release()); // no longer owned
}

TEST(PlatformMutex, ReleaseByAnotherThreadFails)
{
    auto mutex = platform::NewMutex(nullptr);
    ASSERT_EQ(mutex->Wait(platform::kInfiniteWait), WaitResult::Signaled);
    EXPECT_FALSE(OnOtherThread([&] { return mutex->Release(); }));
    EXPECT_TRUE(mutex->Release());
}

TEST(PlatformMutex, OwnerThatEndsLeavesItAbandoned)
{
    auto mutex = platform::NewMutex(nullptr);
    std::thread([&] { EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled); }).join();
    EXPECT_EQ(mutex->Wait(0), WaitResult::Abandoned);
    EXPECT_TRUE(mutex->Release());
    EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled); // abandonment is reported once
    EXPECT_TRUE(mutex->Release());
}

TEST(PlatformMutex, ManyThreadsTakeItInTurnWithNestedAndTimedWaits)
{
    auto mutex = platform::NewMutex(nullptr);
    long counter = 0; // guarded by the mutex alone
    std::atomic<int> timeouts{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                const WaitResult taken = (i + t) % 4 == 0 ? mutex->Wait(50) : mutex->Wait(platform::kInfiniteWait);
                if (taken == WaitResult::Timeout) {
                    ++timeouts;
                    continue;
                }
                ASSERT_EQ(taken, WaitResult::Signaled);
                ASSERT_EQ(mutex->Wait(0), WaitResult::Signaled); // nested
                ++counter;
                ASSERT_TRUE(mutex->Release());
                ASSERT_TRUE(mutex->Release());
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter + timeouts, 8 * 2000);
    EXPECT_EQ(mutex->Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(mutex->Release());
}

// A wait with a time limit on a mutex that another thread holds ends the way the holder lets it:
// acquired once released, abandoned once the holder ends with it, timed out while it keeps it.
// What the holder wrote under the mutex is seen by the waiter (a race checker judges the plain
// write, which it can only do when it sees the timed wait take the lock).
TEST(PlatformMutex, TimedWaitOnAHeldMutexEndsAsTheHolderLetsIt)
{
    enum class Holder { Releases, EndsHolding, Keeps };
    const struct
    {
        Holder holder;
        uint32_t timeoutMs;
        WaitResult expected;
    } cases[] = {
        {Holder::Releases, 60000, WaitResult::Signaled},
        {Holder::EndsHolding, 60000, WaitResult::Abandoned},
        {Holder::Keeps, 20, WaitResult::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.holder));
        auto mutex = platform::NewMutex(nullptr);
        std::atomic<bool> taken{false}, go{false}, finish{false};
        int written = 0; // guarded by the mutex alone
        std::thread holder([&] {
            ASSERT_EQ(mutex->Wait(platform::kInfiniteWait), WaitResult::Signaled);
            written = 1;
            taken = true;
            while (!go)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (c.holder == Holder::EndsHolding)
                return;
            while (c.holder == Holder::Keeps && !finish)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_TRUE(mutex->Release());
        });
        while (!taken)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        go = true;
        const WaitResult result = mutex->Wait(c.timeoutMs);
        finish = true;
        EXPECT_EQ(result, c.expected);
        if (result != WaitResult::Timeout) {
            EXPECT_EQ(written, 1);
            written = 2;
            EXPECT_TRUE(mutex->Release());
        }
        holder.join();
        // Free again for everyone.
        EXPECT_EQ(WaitElsewhere(*mutex), WaitResult::Signaled);
    }
}

TEST(PlatformMutex, SameNameSharesOneMutex)
{
    auto first = platform::NewMutex("qs-test-shared");
    auto second = platform::NewMutex("qs-test-shared");
    auto other = platform::NewMutex("qs-test-other");
    auto unnamed = platform::NewMutex("");
    ASSERT_EQ(first->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(WaitElsewhere(*second), WaitResult::Timeout);
    EXPECT_EQ(WaitElsewhere(*other), WaitResult::Signaled);
    EXPECT_EQ(WaitElsewhere(*unnamed), WaitResult::Signaled);
    EXPECT_TRUE(second->Release()); // the same object, owned by this thread
}

TEST(PlatformMutex, NameIsForgottenWhenTheLastHolderGoes)
{
    {
        auto held = platform::NewMutex("qs-test-transient");
        ASSERT_EQ(held->Wait(0), WaitResult::Signaled);
        held->Release();
    }
    auto fresh = platform::NewMutex("qs-test-transient");
    EXPECT_EQ(WaitElsewhere(*fresh), WaitResult::Signaled);
}

TEST(PlatformEvent, ResetModes)
{
    struct Case
    {
        bool manual;
        WaitResult second;
    };
    for (const Case c : {Case{true, WaitResult::Signaled}, Case{false, WaitResult::Timeout}}) {
        SCOPED_TRACE(c.manual ? "manual" : "auto");
        auto event = platform::NewEvent(c.manual, nullptr);
        EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
        EXPECT_TRUE(event->Set());
        EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
        EXPECT_EQ(event->Wait(0), c.second);
        EXPECT_TRUE(event->Reset());
        EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
    }
}

TEST(PlatformEvent, SetWakesAWaiterOnAnotherThread)
{
    auto event = platform::NewEvent(false, nullptr);
    std::atomic<bool> waiting{false};
    std::atomic<bool> woke{false};
    // The bound only keeps a lost wake-up from hanging the run; the waiter is normally asleep when
    // the event is set, so the set has to wake it rather than be seen on entry.
    std::thread waiter([&] {
        waiting = true;
        woke = event->Wait(60000) == WaitResult::Signaled;
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event->Set();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(event->Wait(0), WaitResult::Timeout); // the auto-reset event went to the waiter
}

TEST(PlatformEvent, NamedEventKeepsItsFirstResetMode)
{
    auto first = platform::NewEvent(true, "qs-test-event");
    auto second = platform::NewEvent(false, "qs-test-event");
    second->Set();
    EXPECT_EQ(first->Wait(0), WaitResult::Signaled);
    EXPECT_EQ(second->Wait(0), WaitResult::Signaled); // manual reset: still set
}

TEST(PlatformThreadSlot, ValuesArePerThreadAndVanishWithTheSlot)
{
    uint32_t slot = platform::AllocateThreadSlot();
    int here = 1, there = 2;
    EXPECT_EQ(platform::GetThreadSlot(slot), nullptr);
    platform::SetThreadSlot(slot, &here);
    void* seen = OnOtherThread([&] {
        void* before = platform::GetThreadSlot(slot);
        platform::SetThreadSlot(slot, &there);
        return before;
    });
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(platform::GetThreadSlot(slot), &here);

    platform::FreeThreadSlot(slot);
    EXPECT_EQ(platform::GetThreadSlot(slot), nullptr);
    uint32_t again = platform::AllocateThreadSlot();
    EXPECT_EQ(again, slot);                             // the number is reused ...
    EXPECT_EQ(platform::GetThreadSlot(again), nullptr); // ... but not the old value
    platform::FreeThreadSlot(again);
}

} // namespace
