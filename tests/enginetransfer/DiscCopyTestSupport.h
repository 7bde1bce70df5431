// What the disc copy tests share: waiting for a copy's end through the job's status.
#pragma once

#include "engine/Job.h"
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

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

// A pressed CD holding `tracks` (2 run-out blocks after each): every block of a track (its
// 2352-byte slot) holds a pattern of its number, every block outside the tracks zeros.
inline sim::Medium PressedCd(std::vector<sim::CdTrack> tracks)
{
    sim::Medium medium;
    medium.present = true;
    medium.runOut = 2;
    medium.blockCount = tracks.back().start + tracks.back().length + 2;
    medium.blockSize = 2352;
    medium.image.assign(size_t(medium.blockCount) * 2352, 0);
    for (const sim::CdTrack& t : tracks)
        for (size_t i = size_t(t.start) * 2352; i < size_t(t.start + t.length) * 2352; ++i)
            medium.image[i] = uint8_t(i / 2352 * 31 + i % 2352 * 7 + i % 13 + 1);
    medium.cdTracks = std::move(tracks);
    return medium;
}

} // namespace copytest
