// The typed lookups of the handle table: jobs, and opened media with their device's mutex taken.
#include "EngineTestSupport.h"
#include "core/Locks.h"
#include "engine/DeviceList.h"
#include "engine/MediaLookup.h"
#include "engine/QorHandle.h"
#include "engine/devices/OpticalDevice.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using enginetest::HeldElsewhere;

// A medium as the media base keeps it: a slot of its open type and its device.
class TestMedium : public QorHandle
{
public:
    // The slot gets its type only after the base constructor has run, because the base must have
    // taken the slot first. The typed lookups choose by this type and not by the C++ class, so one
    // class can stand in for media and jobs.
    TestMedium(uint32_t* handle, uint32_t type, QorDevice* of) : QorHandle(handle), device(of)
    {
        SetSlotType(type);
    }
    // Builds the object in storage from AllocateHandle. The local handle is dropped, as the tests
    // read the handle member instead. The caller owns the result and ends it with delete.
    static TestMedium* Make(uint32_t type, QorDevice* device)
    {
        uint32_t handle = 0;
        return new (AllocateHandle(sizeof(TestMedium))) TestMedium(&handle, type, device);
    }
    QorDevice* device;
};

class TypedLookups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = NewDevice<OpticalDevice>();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { FreeDevice(device); }
    OpticalDevice* device = nullptr;
};

TEST_F(TypedLookups, AnOpenedMediumComesWithItsDeviceLocked)
{
    for (uint32_t type : {kSlotMediaMode1, kSlotMediaMode2, kSlotMediaMode3}) {
        SCOPED_TRACE(type);
        TestMedium* medium = TestMedium::Make(type, device);
        uint32_t found = 0;
        EXPECT_EQ(LockMediaByHandle<TestMedium>(medium->handle, &found), medium);
        EXPECT_EQ(found, type);
        EXPECT_TRUE(HeldElsewhere(*device->mutex));
        // A successful lookup leaves the device's mutex taken, so the caller has to release it,
        // here before the next lookup and the delete.
        UnlockDevice(device);
        EXPECT_FALSE(HeldElsewhere(*device->mutex));
        // Copied out first, since the medium's own field is gone after the delete.
        const uint32_t handle = medium->handle;
        delete medium;
        // A client holding on to the handle of a closed medium gets nothing, and no lock.
        EXPECT_EQ(LockMediaByHandle<TestMedium>(handle, nullptr), nullptr);
        EXPECT_FALSE(HeldElsewhere(*device->mutex));
    }
}

TEST_F(TypedLookups, OtherSlotsGiveNothing)
{
    TestMedium* idle = TestMedium::Make(kSlotIdleMedia, device);
    TestMedium* job = TestMedium::Make(kSlotJob, device);
    // The type is right, but there is no device whose mutex could be taken, so this lookup must
    // fail too.
    TestMedium* orphan = TestMedium::Make(kSlotMediaMode1, nullptr);
    EXPECT_EQ(LockMediaByHandle<TestMedium>(idle->handle, nullptr), nullptr);
    EXPECT_EQ(LockMediaByHandle<TestMedium>(job->handle, nullptr), nullptr);
    EXPECT_EQ(LockMediaByHandle<TestMedium>(orphan->handle, nullptr), nullptr);
    EXPECT_EQ(LockMediaByHandle<TestMedium>(device->handle, nullptr), nullptr);
    EXPECT_EQ(LockMediaByHandle<TestMedium>(0xFFFFFFF0u, nullptr), nullptr);
    // None of the five failed lookups may leave the mutex taken.
    EXPECT_FALSE(HeldElsewhere(*device->mutex));

    EXPECT_EQ(FindJobByHandle(job->handle), job);
    EXPECT_EQ(FindJobByHandle(idle->handle), nullptr);
    EXPECT_EQ(FindJobByHandle(device->handle), nullptr);
    delete idle;
    delete job;
    delete orphan;
}

TEST_F(TypedLookups, NothingIsFoundWhileLookupsAreDisabled)
{
    TestMedium* medium = TestMedium::Make(kSlotMediaMode1, device);
    TestMedium* job = TestMedium::Make(kSlotJob, device);
    // Hides media, jobs and devices alike, although their objects still exist.
    DisableHandleLookups();
    EXPECT_EQ(LockMediaByHandle<TestMedium>(medium->handle, nullptr), nullptr);
    EXPECT_EQ(FindJobByHandle(job->handle), nullptr);
    EXPECT_EQ(FindDeviceByHandle(device->handle), nullptr);
    delete job;
    TestMedium* another = TestMedium::Make(kSlotJob, device); // a new handle object enables them again
    // The medium made before the disabling is found again under its old handle, so its slot was
    // kept.
    EXPECT_EQ(LockMediaByHandle<TestMedium>(medium->handle, nullptr), medium);
    UnlockDevice(device);
    delete another;
    delete medium;
}

} // namespace
