// A test fixture that puts simulated drives on the SCSI bus, starts the engine with the
// pass-through transport and hands out the devices the scan made.
#pragma once

#include "EngineTestSupport.h"
#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/commands/CommandTiming.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/devices/OpticalDevice.h"
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace enginetest {

// The pauses the builders asked for, instead of sleeping.
inline std::vector<uint32_t>& RecordedPauses()
{
    static std::vector<uint32_t> pauses;
    return pauses;
}

inline void RecordPause(uint32_t ms)
{
    RecordedPauses().push_back(ms);
}

// A writer of CD-R/RW with a capabilities page and nothing else: a plain MMC drive.
inline sim::DriveConfig CdWriterConfig()
{
    sim::DriveConfig config;
    config.vendor = "SIMUL";
    config.product = "CD WRITER";
    config.revision = "1.00";
    config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
    return config;
}

class SimulatedDriveTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        RecordedPauses().clear();
        Cmd::SetPauseFunction(&RecordPause);
    }
    void TearDown() override
    {
        EngineGuard::Release();
        Cmd::SetPauseFunction(nullptr);
    }

    std::shared_ptr<sim::SimulatedDrive> AddDrive(sim::DriveConfig config, sim::Medium medium = {},
                                                  const std::string& node = "/dev/sr0", uint8_t target = 0)
    {
        auto drive = std::make_shared<sim::SimulatedDrive>(std::move(config), std::move(medium));
        return bus_.bus().AddDrive(node, drive, 0, target, 0);
    }

    sim::SimulatedBus& Bus() { return bus_.bus(); }

    // Starts the engine on the pass-through transport; returns the device count of the scan.
    uint32_t StartEngine()
    {
        EXPECT_EQ(Engine::Start(86, 0), 0u);
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        return count;
    }

    // The device of a drive on the bus, found by its node name.
    OpticalDevice* DeviceFor(const std::string& node = "/dev/sr0")
    {
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            std::u16string name(device->name);
            if (std::string(name.begin(), name.end()) == node) {
                return dynamic_cast<OpticalDevice*>(device);
            }
        }
        return nullptr;
    }

    // Starts the engine over one drive and returns its device (null when the probe refused it).
    OpticalDevice* Probe(sim::DriveConfig config, sim::Medium medium = {})
    {
        drive_ = AddDrive(std::move(config), std::move(medium));
        StartEngine();
        return DeviceFor();
    }

    std::shared_ptr<sim::SimulatedDrive> drive_;

private:
    sim::ScopedSimulatedBus bus_;
};

} // namespace enginetest
