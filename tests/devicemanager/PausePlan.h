// The injected pause of the device manager for tests: records every pause and yields instead of
// sleeping, so that threads cycle quickly and retries are counted, not waited for. A pause can be
// held, which stops the thread that makes it at a known cycle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "devicemanager/Pause.h"

namespace Testing {

class PausePlan
{
public:
    PausePlan()
    {
        outer = Current();
        Current() = this;
        DeviceManager::SetPauseFunction(&PausePlan::Record);
    }
    ~PausePlan()
    {
        Release();
        Current() = outer;
        if (outer == nullptr)
            DeviceManager::SetPauseFunction(nullptr);
    }

    std::vector<uint32_t> Pauses() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pauses;
    }
    uint64_t Count(uint32_t milliseconds) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto found = counts.find(milliseconds);
        return found == counts.end() ? 0 : found->second;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        pauses.clear();
        counts.clear();
    }
    // The pause of `milliseconds` that makes their count `nth` blocks until Release or the next
    // HoldAt.
    void HoldAt(uint32_t milliseconds, uint64_t nth)
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdMs = milliseconds;
        holdAt = nth;
        held = false;
        ++generation;
        changed.notify_all();
    }
    void WaitHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holdAt = 0;
        ++generation;
        changed.notify_all();
    }

private:
    static PausePlan*& Current()
    {
        static PausePlan* current = nullptr;
        return current;
    }
    static void Record(uint32_t milliseconds)
    {
        if (PausePlan* plan = Current()) {
            std::unique_lock<std::mutex> lock(plan->mutex);
            plan->pauses.push_back(milliseconds);
            const uint64_t count = ++plan->counts[milliseconds];
            if (plan->holdAt != 0 && milliseconds == plan->holdMs && count == plan->holdAt) {
                plan->held = true;
                const uint64_t mine = plan->generation;
                plan->changed.notify_all();
                plan->changed.wait(lock, [&] { return plan->generation != mine; });
            }
        }
        // Long enough for another thread to run, short enough that a 6-second cycle passes fast.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    PausePlan* outer = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> pauses;
    std::map<uint32_t, uint64_t> counts;
    uint32_t holdMs = 0;
    uint64_t holdAt = 0;
    uint64_t generation = 0;
    bool held = false;
};

} // namespace Testing
