// The device list and the merge of a scan, driven end to end: the pass-through transport scans a
// bus of simulated drives.
#include "EngineTestSupport.h"

#include "engine/DeviceList.h"
#include "engine/QorHandle.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/devices/QorDevice.h"
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace enginetest;

namespace {

// Returned as a shared pointer so that a test can keep the drive, change its config or inject
// faults after it is on the bus, and put the same drive back after removing it.
std::shared_ptr<sim::SimulatedDrive> Writer(const std::string& product, const std::string& revision = "1.00")
{
    sim::DriveConfig config;
    config.vendor = "SIMUL";
    config.product = product;
    config.revision = revision;
    config.profiles = {0x08, 0x09, 0x0A};
    config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
    return std::make_shared<sim::SimulatedDrive>(config);
}

class DeviceListMerge : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Releases an engine left by an earlier test, so that the device list starts fresh and
        // handles and counts do not carry over.
        EngineGuard::Release();
        ASSERT_EQ(Engine::Start(86, 0), 0u);
    }
    void TearDown() override { EngineGuard::Release(); }

    // Gives the count the engine reports, which is not the list size: the file device is left out
    // under the default mask, while a removed drive that is still open is counted.
    uint32_t Refresh()
    {
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        return count;
    }

    // A copy of the fields the tests compare. It stays usable after the list lock is gone and
    // after a later scan has freed the device.
    struct Listed
    {
        uint32_t handle;
        std::string product;
        std::string revision;
        uint32_t kind;
        uint32_t removed;
    };
    // Takes its snapshot under the list lock and checks for each entry that the stored position
    // and the handle found by index agree with the place in the list. Each test that lists devices
    // therefore checks the numbering too.
    std::vector<Listed> List()
    {
        std::vector<Listed> listed;
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* d = DeviceAt(i); ++i) {
            EXPECT_EQ(d->position, i);
            EXPECT_EQ(DeviceHandleFromIndex(i), d->handle);
            listed.push_back({d->handle, d->product, d->revision, d->kindFlags, d->removed});
        }
        return listed;
    }
    static size_t FileDevices(const std::vector<Listed>& listed)
    {
        size_t n = 0;
        for (const Listed& l : listed)
            n += (l.kind & DeviceKind::NotTransported) != 0 && l.product == "FILE";
        return n;
    }

    // As a member it is built before SetUp and destroyed after TearDown, so the simulated bus is
    // there for as long as the engine runs.
    sim::ScopedSimulatedBus simulated;
};

} // namespace

TEST_F(DeviceListMerge, NoDrivesLeavesOnlyTheFileDevice)
{
    EXPECT_EQ(Refresh(), 0u); // the file device does not count under mask 2
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].kind, DeviceKind::NotTransported | DeviceKind::Optical);
    QorDevice* file = FindDeviceByHandle(listed[0].handle);
    ASSERT_NE(file, nullptr);
    // The cast relies on the Optical bit in the kind checked above: the file device is an
    // OpticalDevice without a transport.
    auto* optical = static_cast<OpticalDevice*>(file);
    EXPECT_STREQ(file->vendor, "OPTICAL");
    EXPECT_EQ(file->mediaCapabilities, 0x1FFFFFu);
    EXPECT_EQ(optical->driveModel, 8000u);
    EXPECT_EQ(optical->cdTextFlags, 3u);
    EXPECT_EQ(file->present, 1u);
    EXPECT_EQ(DeviceHandleFromIndex(1), kInvalidHandle);

    // Bit 0 of the mask brings the file device into the count: the list still has one entry, but
    // Refresh now gives 1 instead of 0.
    uint32_t mask = 3;
    Engine::SetEngineProperty(4, sizeof(mask), &mask);
    EXPECT_EQ(Refresh(), 1u);
}

TEST_F(DeviceListMerge, KeptDrivesKeepTheirHandlesAndThereIsExactlyOneFileDevice)
{
    simulated.bus().AddDrive("/dev/sr0", Writer("DRIVE A"), 1, 0, 0);
    // A revision that ends in a blank is stored with it and must still match the next scan.
    simulated.bus().AddDrive("/dev/sr1", Writer("DRIVE B", "1.0 "), 2, 0, 0);
    EXPECT_EQ(Refresh(), 2u);
    std::vector<Listed> first = List();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(FileDevices(first), 1u);

    // Several rounds, because a drive that fails to match itself would be added again with each
    // scan. Handles are compared index by index, so the order has to stay the same too.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(Refresh(), 2u);
        std::vector<Listed> again = List();
        ASSERT_EQ(again.size(), first.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].handle, first[i].handle) << i;
            EXPECT_EQ(again[i].product, first[i].product) << i;
        }
    }
}

TEST_F(DeviceListMerge, AChangedRevisionMakesANewDeviceAndTheOldOneGoesWhenClosed)
{
    auto drive = Writer("DRIVE A", "1.00");
    simulated.bus().AddDrive("/dev/sr0", drive, 1, 0, 0);
    Refresh();
    uint32_t oldHandle = kInvalidHandle;
    for (const Listed& l : List())
        if (l.product == "DRIVE A")
            oldHandle = l.handle;
    ASSERT_NE(oldHandle, kInvalidHandle);
    QorDevice* old = FindDeviceByHandle(oldHandle);
    ASSERT_NE(old, nullptr);
    old->openCount = 1; // a client holds it open

    // The drive on the bus is this same object, so the next scan reads the new revision at the old
    // address. Address and identity must both match for a device to be kept.
    drive->config.revision = "2.00";
    EXPECT_EQ(Refresh(), 2u); // the new device and the removed one still listed
    std::vector<Listed> listed = List();
    // The new device, the file device and the removed one. Refresh gave 2 for the same list
    // because it does not count the file device.
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(FileDevices(listed), 1u);
    // Kept and new devices first, the removed one last.
    EXPECT_EQ(listed.back().handle, oldHandle);
    EXPECT_EQ(listed.back().removed, 1u);
    uint32_t newHandle = kInvalidHandle;
    for (const Listed& l : listed)
        if (l.revision == "2.00")
            newHandle = l.handle;
    ASSERT_NE(newHandle, kInvalidHandle);
    EXPECT_NE(newHandle, oldHandle);

    // Dropping the count does not free anything yet; the next scan does. The old pointer must not
    // be used after that Refresh, so the checks go by handle.
    old->openCount = 0;
    Refresh();
    listed = List();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(FindDeviceByHandle(oldHandle), nullptr);
    for (const Listed& l : listed)
        EXPECT_NE(l.handle, oldHandle);
}

TEST_F(DeviceListMerge, AVanishedOpenDriveStaysListedAsRemovedUntilClosed)
{
    auto drive = Writer("DRIVE A");
    simulated.bus().AddDrive("/dev/sr0", drive, 1, 0, 0);
    Refresh();
    // Index 0 is the drive and not the file device, which the product check below confirms before
    // the test relies on it.
    uint32_t handle = DeviceHandleFromIndex(0);
    QorDevice* device = FindDeviceByHandle(handle);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(std::string(device->product), "DRIVE A");
    device->openCount = 1;

    simulated.bus().RemoveDrive("/dev/sr0");
    EXPECT_EQ(Refresh(), 1u);
    EXPECT_EQ(device->removed, 1u);
    EXPECT_EQ(FindDeviceByHandle(handle), device);

    // Found again with the same address and identity: kept, no longer removed.
    simulated.bus().AddDrive("/dev/sr0", drive, 1, 0, 0);
    Refresh();
    // The same object with the same handle comes back to life, so a client that held the drive
    // open can go on using its handle.
    EXPECT_EQ(FindDeviceByHandle(handle), device);
    EXPECT_EQ(device->removed, 0u);
    device->openCount = 0;
}

TEST_F(DeviceListMerge, TheDeviceKindMaskDecidesWhichDrivesAreMade)
{
    sim::DriveConfig tapeConfig;
    tapeConfig.peripheralType = 1;
    tapeConfig.product = "TAPE";
    simulated.bus().AddDrive("/dev/sg3", std::make_shared<sim::SimulatedDrive>(tapeConfig), 3, 0, 0,
                             platform::ScsiDeviceKind::Tape);
    simulated.bus().AddDrive("/dev/sr0", Writer("DRIVE A"), 1, 0, 0);
    sim::DriveConfig disk;
    disk.peripheralType = 0;
    simulated.bus().AddDrive("/dev/sg5", std::make_shared<sim::SimulatedDrive>(disk), 5, 0, 0,
                             platform::ScsiDeviceKind::Tape);

    EXPECT_EQ(Refresh(), 1u);
    EXPECT_EQ(List().size(), 2u); // the optical drive and the file device; the tape's data is freed

    // A mask of 0 would let no new drive in, yet the optical drive and the file device are still
    // listed after the scan.
    uint32_t mask = 0;
    Engine::SetEngineProperty(4, sizeof(mask), &mask);
    Refresh();
    std::vector<Listed> listed = List();
    ASSERT_EQ(listed.size(), 2u); // kept drives stay; only new ones are filtered
}

TEST_F(DeviceListMerge, ARefusedDriveIsNotAdded)
{
    auto silent = Writer("SILENT");
    // The fault never runs out, so repeating the MODE SENSE (0x5A) cannot help: the probe fails
    // and the drive is dropped, leaving the file device alone in the list.
    silent->InjectFault({sim::FaultKind::CheckCondition, 0x5A, sim::Fault::kForever, {5, 0x24, 0}});
    simulated.bus().AddDrive("/dev/sr0", silent, 1, 0, 0);
    EXPECT_EQ(Refresh(), 0u);
    EXPECT_EQ(List().size(), 1u);
}

// Runs without the simulated bus, so it must not assume which device is at index 0; the file
// device makes sure there is one. It also has to release the engine itself at both ends.
TEST(DeviceListIndex, DevicesAreLockedAndUnlockedAsAGroup)
{
    EngineGuard::Release();
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    QorDevice* device = LockDeviceByHandle(DeviceHandleFromIndex(0));
    ASSERT_NE(device, nullptr);
    // The second lock by the same thread needs an Unlock of its own before UnlockDevice gives back
    // the first.
    EXPECT_EQ(device->mutex->TryLock(), 1); // recursive for the owner
    device->mutex->Unlock();
    UnlockDevice(device);
    EXPECT_TRUE(LockAllDevices());
    UnlockAllDevices();
    // An unknown handle gives null and leaves nothing to unlock.
    EXPECT_EQ(LockDeviceByHandle(0xFFFFFFF0u), nullptr);
    EngineGuard::Release();
}
