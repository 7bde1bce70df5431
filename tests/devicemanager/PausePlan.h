// The injected pause of the device manager for tests: records every pause and yields instead of
// sleeping, so that threads cycle quickly and retries are counted, not waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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
        uint64_t count = 0;
        for (uint32_t pause : pauses)
            count += pause == milliseconds;
        return count;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        pauses.clear();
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
            std::lock_guard<std::mutex> lock(plan->mutex);
            plan->pauses.push_back(milliseconds);
        }
        // Long enough for another thread to run, short enough that a 6-second cycle passes fast.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    PausePlan* outer = nullptr;
    mutable std::mutex mutex;
    std::vector<uint32_t> pauses;
};

} // namespace Testing
