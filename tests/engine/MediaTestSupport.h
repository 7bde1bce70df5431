// Media objects for the media and job tests: in-memory media on the file device, a medium object
// with no drive behind it whose tables a test fills as a loader would, and a clock tests move.
#pragma once

#include "EngineTestSupport.h"
#include "engine/EngineClock.h"
#include "engine/MediaCalls.h"
#include "engine/QorMedia.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/devices/QorDevice.h"
#include "support/MemoryMedium.h"
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

namespace enginetest {

inline std::atomic<uint32_t>& TestClockMs()
{
    static std::atomic<uint32_t> now{100000};
    return now;
}
inline uint32_t ReadTestClock()
{
    return TestClockMs().load();
}

// A medium object over a device that no transport serves; deleting it frees its slot.
struct LooseMedium
{
    LooseMedium() : device(QorHandle::Unregistered{})
    {
        device.kindFlags = DeviceKind::Optical | DeviceKind::NotTransported;
        void* memory = AllocateHandle(sizeof(QorMedia));
        uint32_t handle = 0;
        media = new (memory) QorMedia(&handle, &device, 1);
        media->ResetMediaState();
    }
    ~LooseMedium() { delete media; }
    QorMedia* operator->() { return media; }

    QorDevice device;
    QorMedia* media = nullptr;
};

// The engine started over an empty bus, with the file device open and memory media registered.
class MemoryMediaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        EngineClock::Set(&ReadTestClock);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        ASSERT_EQ(Engine::OpenFileDevice(0, 0, &fileDevice), 0u);
    }
    void TearDown() override
    {
        EngineGuard::Release();
        sim::ClearMemoryMedia();
        EngineClock::Set(nullptr);
    }

    // Registers a store and opens it in `mode`; returns the media handle.
    uint32_t OpenMemory(const std::u16string& path, std::shared_ptr<sim::MemoryStore> store,
                        uint32_t mode = 1)
    {
        sim::RegisterMemoryMedium(path, std::move(store));
        uint32_t handle = 0;
        EXPECT_EQ(Engine::OpenMedia(fileDevice, mode, path.c_str(), &handle), 0u);
        return handle;
    }

    uint32_t fileDevice = 0;
    sim::ScopedSimulatedBus bus_;
};

} // namespace enginetest
