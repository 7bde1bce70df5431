// A timed wait on a mutex whose holders let it go only for a moment and take it again at once:
// the waiters get it within their limit, and the holders go on afterwards. Judged on the outcome
// alone; the limit is far beyond any hand-over, so a loaded machine passes too.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sync.h"

namespace {

using platform::WaitResult;
using namespace std::chrono_literals;

// Waits (bounded) until `ready` holds.
template <class Predicate> bool Eventually(Predicate ready)
{
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!ready() && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    return ready();
}

TEST(PlatformMutexFairness, TimedWaitersGetItFromBusyHolders)
{
    enum class Take { Waits, Tries };
    const struct
    {
        const char* name;
        Take take;
        int holders;
        int waiters;
    } cases[] = {
        {"one holder that waits without a limit", Take::Waits, 1, 1},
        {"one holder that tries", Take::Tries, 1, 1},
        {"two holders and three timed waiters", Take::Waits, 2, 3},
    };
    constexpr uint32_t kLimitMs = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mutex = platform::NewMutex(nullptr);
        std::atomic<bool> stop{false};
        std::atomic<int> holding{0};
        std::atomic<uint64_t> rounds{0};
        int inside = 0; // guarded by the mutex alone
        std::vector<std::thread> holders;
        for (int h = 0; h < c.holders; ++h) {
            holders.emplace_back([&] {
                bool counted = false;
                while (!stop) {
                    if (c.take == Take::Waits) {
                        ASSERT_EQ(mutex->Wait(platform::kInfiniteWait), WaitResult::Signaled);
                    } else if (mutex->Wait(0) != WaitResult::Signaled) {
                        continue;
                    }
                    ++inside;
                    if (!counted) {
                        counted = true;
                        ++holding;
                    }
                    // Long inside, then out for no more than the release and the next take: a
                    // waiter that only looks now and then finds it free almost never.
                    std::this_thread::sleep_for(100ms);
                    --inside;
                    ++rounds;
                    EXPECT_TRUE(mutex->Release());
                }
            });
        }
        // One holder under way is enough: two that wait without a limit need not take turns, and
        // one may keep the other out for as long as it likes.
        EXPECT_TRUE(Eventually([&] { return holding >= 1; }));

        std::atomic<int> taken{0};
        std::vector<std::thread> waiters;
        for (int w = 0; w < c.waiters; ++w) {
            waiters.emplace_back([&] {
                // Each waiter waits once the holders are well under way.
                const uint64_t start = rounds;
                EXPECT_TRUE(Eventually([&] { return rounds >= start + 2; }));
                if (mutex->Wait(kLimitMs) != WaitResult::Signaled)
                    return;
                EXPECT_EQ(inside, 0);
                ++taken;
                EXPECT_TRUE(mutex->Release());
            });
        }
        for (auto& waiter : waiters)
            waiter.join();
        // The holders get it back after the waiters.
        const uint64_t after = rounds;
        EXPECT_TRUE(Eventually([&] { return rounds >= after + 2; }));
        stop = true;
        for (auto& holder : holders)
            holder.join();
        EXPECT_EQ(taken, c.waiters);
    }
}

} // namespace
