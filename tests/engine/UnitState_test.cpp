// The unit state the device manager polls, end to end against a simulated drive.
#include "SimulatedDriveFixture.h"

namespace enginetest {
namespace {

class UnitStateTest : public SimulatedDriveTest
{
protected:
    // The order matters: the base fixture comes first, then the drive with its medium of 100
    // blocks, and only then the engine, whose device for that drive is looked up last.
    void SetUp() override
    {
        SimulatedDriveTest::SetUp();
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = 100;
        drive_ = AddDrive(CdWriterConfig(), medium);
        StartEngine();
        device = DeviceFor();
        ASSERT_NE(device, nullptr);
    }
    OpticalDevice* device = nullptr;
};

TEST_F(UnitStateTest, ReadinessAndSenseAsTheDriveReportsThem)
{
    // One poll: the medium's condition and an optional injected sense go in; the status, state and
    // sense record expected from GetUnitState come out.
    struct Case
    {
        const char* what;
        bool present, becomingReady;
        std::optional<sim::Sense> injected;
        EngineStatus status;
        uint32_t state;
        sim::Sense reported;
    };
    // A missing medium and a format in progress both give state 70, while becoming ready and a
    // changed medium both give 71. These are successful polls even though the drive reported a
    // sense.
    const Case cases[] = {
        {"ready", true, false, std::nullopt, 0, 17, {}},
        {"no medium", false, false, std::nullopt, 0, 70, {2, 0x3A, 0}},
        {"becoming ready", true, true, std::nullopt, 0, 71, {2, 0x04, 0x01}},
        {"medium changed", true, false, sim::Sense{6, 0x28, 0}, 0, 71, {6, 0x28, 0}},
        {"format in progress", true, false, sim::Sense{2, 0x04, 0x04}, 0, 70, {2, 0x04, 0x04}},
        {"power on is an error with its sense",
         true,
         false,
         sim::Sense{6, 0x29, 0},
         QorStatus::CheckCondition,
         0xEEEE,
         {6, 0x29, 0}},
    };
    device->coreFeatureFlag = 1; // a drive without media events: TEST UNIT READY decides
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive_->medium.present = c.present;
        drive_->medium.becomingReady = c.becomingReady;
        // The fault hits one TEST UNIT READY (opcode 0x00), so it is used up within its own case
        // and does not leak into the next.
        if (c.injected)
            drive_->InjectFault({sim::FaultKind::CheckCondition, 0x00, 1, *c.injected});
        // A value no successful case expects. The power-on case wants it back unchanged, which
        // shows that a failed poll does not write the state.
        uint32_t state = 0xEEEE;
        Engine::UnitSenseRecord sense;
        EXPECT_EQ(Engine::GetUnitState(device->handle, &state, &sense), c.status);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(sense.senseKey, c.reported.key);
        EXPECT_EQ(sense.asc, c.reported.asc);
        EXPECT_EQ(sense.ascq, c.reported.ascq);
    }
}

TEST_F(UnitStateTest, ASmallSenseRecordAndAGoneDevice)
{
    drive_->medium.present = false;
    uint32_t state = 0;
    Engine::UnitSenseRecord sense;
    sense.size = 4;
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, &sense), 0u);
    EXPECT_EQ(state, 70u);
    EXPECT_EQ(sense.asc, 0); // the record is too small for the sense bytes
    // The sense record may be left out, but the state pointer may not, as the InvalidParameter
    // check below shows.
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, nullptr), 0u);

    EXPECT_EQ(Engine::GetUnitState(0xFFFF0, &state, &sense), QorStatus::InvalidHandle);
    EXPECT_EQ(Engine::GetUnitState(device->handle, nullptr, &sense), QorStatus::InvalidParameter);
    // Marked by hand while the simulated drive is still there, so NoDevice comes from the mark
    // alone.
    device->removed = 1;
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, &sense), QorStatus::NoDevice);
    device->removed = 0;
}

TEST_F(UnitStateTest, TrayOpenByEventsAndADriveThatWasUnplugged)
{
    drive_->medium.trayOpen = true;
    device->coreFeatureFlag = 0;
    // Drops the commands sent while starting, so that the check for TEST UNIT READY covers just
    // the poll below.
    drive_->ClearHistory();
    uint32_t state = 0;
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, nullptr), 0u);
    EXPECT_EQ(state, 70u);
    EXPECT_TRUE(drive_->Commands(0x00).empty()); // the event status settled it

    drive_->medium.trayOpen = false;
    // No opcode is named, so the test does not depend on which command the poll sends first.
    drive_->InjectFault({sim::FaultKind::Vanish, std::nullopt, 1, {}});
    uint32_t before = DeviceChangeCount();
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, nullptr), QorStatus::NoDevice);
    EXPECT_EQ(device->removed, 1u);
    EXPECT_EQ(DeviceChangeCount(), before + 1);
    uint32_t operation = 0, site = 0;
    GetLastEngineStatus(nullptr, &operation, &site);
    // Both polls return NoDevice, and the site tells them apart: 7 when the drive is lost during
    // the call, 6 when the device was already marked.
    EXPECT_EQ(site, 7u);
    // Once marked, the device answers at once without asking the drive.
    EXPECT_EQ(Engine::GetUnitState(device->handle, &state, nullptr), QorStatus::NoDevice);
    GetLastEngineStatus(nullptr, &operation, &site);
    EXPECT_EQ(site, 6u);
}

} // namespace
} // namespace enginetest
