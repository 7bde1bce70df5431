/*
 * Exercises the events, mutexes, critical sections, per-thread values and clock of core/Locks.h,
 * mostly by looking at one object from two threads. OnOtherThread runs a function on a new thread
 * and joins it before returning, so a probe is over before the test goes on. TryLockElsewhere uses
 * it to ask whether a mutex is free, a question the owner cannot ask itself because its own
 * TryLock succeeds again.
 */
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/Locks.h"

namespace {

template <typename Fn> auto OnOtherThread(Fn fn)
{
    // The result type must be default-constructible and assignable. The join makes the thread's
    // write visible here, so the value needs no lock of its own.
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

// TryLock from another thread, releasing again what it took.
int32_t TryLockElsewhere(CommonMutex& mutex)
{
    return OnOtherThread([&] {
        // The result is 1 when taken, 0 when another thread holds the mutex and -1 without a
        // handle. The release has to happen on this same thread, since only the owner can unlock
        // and a thread that ends as owner abandons the mutex.
        int32_t result = mutex.TryLock();
        if (result == 1)
            mutex.Unlock();
        return result;
    });
}

TEST(CommonEventTest, WaitZeroOnASignalledEvent)
{
    struct Case
    {
        bool manualReset;
        bool secondWait;
    };
    // With manual reset the signal stays until Reset, so a second wait succeeds too; with auto
    // reset the first successful wait uses it up.
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.manualReset ? "manual reset" : "auto reset");
        CommonEvent event(c.manualReset);
        ASSERT_NE(event.GetHandle(), nullptr);
        EXPECT_FALSE(event.Wait(0));
        EXPECT_TRUE(event.Set());
        EXPECT_TRUE(event.Wait(0));
        EXPECT_EQ(event.Wait(0), c.secondWait);
        EXPECT_TRUE(event.Reset());
        EXPECT_FALSE(event.Wait(0));
    }
}

TEST(CommonEventTest, ManualResetReleasesEveryWaiter)
{
    CommonEvent event(true);
    std::atomic<int> woke{0};
    // A successful wait adds 1. The thread may start waiting before or after Set, and either way
    // it gets through, because the event stays signalled.
    std::thread a([&] { woke += event.Wait(); });
    std::thread b([&] { woke += event.Wait(); });
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woke.load(), 2);
}

TEST(CommonEventTest, NamedEventsAreShared)
{
    CommonEvent first(true, "qs-core-event");
    CommonEvent second(true, "qs-core-event");
    first.Set();
    EXPECT_TRUE(second.Wait(0));
    // A reset through one object is seen through the other, so the two share a single state and
    // not just the signal.
    second.Reset();
    EXPECT_FALSE(first.Wait(0));
    // This name begins with the whole of the other one, which shows that names are matched in
    // full.
    CommonEvent unrelated(true, "qs-core-event-2");
    first.Set();
    EXPECT_FALSE(unrelated.Wait(0));
}

TEST(CommonMutexTest, WithoutAHandleEverythingFails)
{
    CommonMutex mutex;
    EXPECT_FALSE(mutex.IsCreated());
    EXPECT_FALSE(mutex.Lock());
    EXPECT_EQ(mutex.TryLock(), -1);
    EXPECT_FALSE(mutex.Unlock());
    EXPECT_FALSE(mutex.Close());
}

TEST(CommonMutexTest, TryLockOnAMutexHeldByAnotherThreadIsBusy)
{
    CommonMutex mutex;
    ASSERT_TRUE(mutex.Create());
    ASSERT_TRUE(mutex.Lock());
    EXPECT_EQ(mutex.TryLock(), 1); // recursive for the owner
    EXPECT_EQ(TryLockElsewhere(mutex), 0);
    // An unlock by a thread that is not the owner fails and takes nothing off the count, so the
    // owner still needs two unlocks, one for Lock and one for TryLock.
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Unlock(); }));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_EQ(TryLockElsewhere(mutex), 1);
    EXPECT_TRUE(mutex.Close());
    EXPECT_FALSE(mutex.IsCreated());
}

TEST(CommonMutexTest, NamedMutexesAreSharedByName)
{
    CommonMutex first, second, other;
    ASSERT_TRUE(first.Create("qs-core-mutex"));
    ASSERT_TRUE(second.Create("qs-core-mutex"));
    ASSERT_TRUE(other.Create("qs-core-mutex-2"));
    // Declared after the mutexes, so it is destroyed first and unlocks while they still exist.
    CommonMutexLock held(first);
    EXPECT_EQ(TryLockElsewhere(second), 0);
    EXPECT_EQ(TryLockElsewhere(other), 1);
}

TEST(CommonMutexTest, AbandonedMutexCountsAsNotAcquired)
{
    CommonMutex mutex;
    ASSERT_TRUE(mutex.Create());
    // The thread ends while it owns the mutex, which leaves it abandoned.
    std::thread([&] { EXPECT_TRUE(mutex.Lock()); }).join();
    EXPECT_FALSE(mutex.Lock()); // taken over, but reported as abandoned
    // The unlock succeeds because the failed Lock did hand over ownership. A caller that took
    // false to mean "not held" would keep the mutex locked; after this release the next Lock is an
    // ordinary one and returns true.
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
}

TEST(CommonMutexLockTest, HoldsForItsScopeAndIgnoresNull)
{
    CommonMutex mutex;
    ASSERT_TRUE(mutex.Create());
    {
        CommonMutexLock lock(&mutex);
        EXPECT_EQ(TryLockElsewhere(mutex), 0);
    }
    EXPECT_EQ(TryLockElsewhere(mutex), 1);
    CommonMutexLock nothing(static_cast<CommonMutex*>(nullptr));
}

TEST(CriticalSectionTest, AutoSectionLeavesOnException)
{
    TovinCriticalSection section;
    try {
        TovinAutoCriticalSection guard(section);
        TovinAutoCriticalSection again(&section); // recursive for the owner
        throw std::runtime_error("leave anyway");
    } catch (const std::runtime_error&) {
    }
    std::atomic<bool> entered{false};
    // The exception had to unwind both guards, one entry each. If one level were still held, Enter
    // would block and the join would not return.
    std::thread([&] {
        section.Enter();
        entered = true;
        section.Leave();
    }).join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, StaticSectionWorksOnlyBetweenInitialiseAndDelete)
{
    static StaticCriticalSection section; // constant-initialised
    EnterStaticCriticalSection(section);  // not yet set up: nothing happens
    LeaveStaticCriticalSection(section);
    InitializeStaticCriticalSection(section);
    ASSERT_NE(section.section, nullptr);
    EnterStaticCriticalSection(section);
    // Asked from another thread, since the owner could simply enter again.
    EXPECT_FALSE(OnOtherThread([&] {
        bool got = section.section->TryEnter();
        if (got)
            section.section->Leave();
        return got;
    }));
    LeaveStaticCriticalSection(section);
    DeleteStaticCriticalSection(section);
    EXPECT_EQ(section.section, nullptr);
}

TEST(TlsDataTest, IndexOutOfRangeThrows)
{
    tls_data<unsigned int> values(1, 0);
    // With one value, 0 is the only valid index. The exception is caught by hand so that its text
    // can be checked as well.
    try {
        values[1];
        FAIL() << "index 1 accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "tls_data::operator[index] - invalid index");
    }
}

TEST(TlsDataTest, EachThreadHasItsOwnValues)
{
    tls_data<unsigned int> values(2, 7);
    EXPECT_EQ(values[0], 7u);
    values[0] = 100;
    values[1] = 101;
    // The new thread starts from the initial value 7, not from the 100 stored here, and its 200
    // stays its own.
    const unsigned int seen = OnOtherThread([&] {
        unsigned int first = values[0];
        values[0] = 200;
        return first;
    });
    EXPECT_EQ(seen, 7u);
    EXPECT_EQ(values[0], 100u);
    EXPECT_EQ(values[1], 101u);
    unsigned int& ref = values[0];
    EXPECT_EQ(&ref, &values[0]); // the same storage on every access
}

TEST(TlsDataTest, NewInstanceStartsFreshOnEveryThread)
{
    auto first = std::make_unique<tls_data<unsigned int>>(1, 0);
    (*first)[0] = 5;
    first.reset();
    tls_data<unsigned int> second(1, 0); // may reuse the slot number
    // Were the old value not cleared along with the first instance, a reused slot could show its 5
    // here.
    EXPECT_EQ(second[0], 0u);
}

TEST(MicrosecondClockTest, NeverGoesBack)
{
    const uint64_t a = MicrosecondClock();
    // sleep_for lasts at least the 2 ms asked, which is 2000 microseconds, but may last longer, so
    // only a lower bound is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const uint64_t b = MicrosecondClock();
    EXPECT_GE(b - a, 2000u);
}

} // namespace
