// Starting the engine in one transport mode and finding the devices it scanned, for the suites
// that run a transport against a fake port.
#pragma once

#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/devices/QorDevice.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace transporttest {

// Starts the engine in `mode` and scans; the number of devices found.
inline uint32_t StartEngine(uint32_t mode)
{
    EXPECT_EQ(Engine::Start(mode, 0), 0u);
    uint32_t count = 0;
    EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
    return count;
}

inline QorDevice* DeviceAtTarget(uint8_t target)
{
    DeviceListLock lock;
    for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
        if (device->IsTransported() && device->target == target)
            return device;
    }
    return nullptr;
}

} // namespace transporttest
