// What the disc copy tests share: waiting for a copy's end through the job's status.
#pragma once

#include "engine/Job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace copytest {

// The job's status once its copy has ended (the status is 1 while the copy runs).
inline uint32_t WaitForCopy(uint32_t job)
{
    uint32_t status = 1;
    for (int i = 0; i < 60000 && status == 1; ++i) {
        EXPECT_EQ(Engine::GetJobProperty(job, 1, 4, &status, nullptr), 0u);
        if (status == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

} // namespace copytest
