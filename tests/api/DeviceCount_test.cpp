// The device count over a drive list: the class filter, the rescan and the failures.
#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "FakeDriveList.h"
#include "api/DeviceCount.h"

TEST(DeviceCount, FiltersByDeviceClass)
{
    apitest::FakeDriveList driveList;
    // Class 2 counts as optical (three drives) and class 4 as tape (two). The drive of class 7 is
    // counted under no flag, so flags 0 and 3 both give 5 of the 6.
    driveList.classes = {2, 4, 2, 7, 4, 2};
    struct Case
    {
        uint32_t flags;
        int32_t status;
        uint32_t count;
        bool optical, tape;
    } cases[] = {
        {0, 0, 5, true, true},
        {1, 0, 3, true, false},
        {2, 0, 2, false, true},
        {4, -97038, 0, false, true},
        {0x80000001, -97038, 0, false, true},
        {3, 0, 5, true, true},
    };
    // The rows depend on their order: the two refused ones expect the tape-only filter that flags
    // 2 set just before. Starting from 99 shows that a refusal still writes 0 to the count.
    for (const Case& c : cases) {
        uint32_t count = 99;
        EXPECT_EQ(Api::StorageDeviceCount(c.flags, &count), c.status) << c.flags;
        EXPECT_EQ(count, c.count) << c.flags;
        // Refused flags leave the filter of the last good count.
        EXPECT_EQ(Api::GetDeviceVisibility().optical, c.optical) << c.flags;
        EXPECT_EQ(Api::GetDeviceVisibility().tape, c.tape) << c.flags;
    }
    EXPECT_EQ(Api::StorageDeviceCount(0, nullptr), -97038);
}

TEST(DeviceCount, RescansAnExistingListAndReportsMissingDrives)
{
    apitest::FakeDriveList driveList;
    uint32_t count = 1;
    EXPECT_EQ(Api::StorageDeviceCount(0, &count), -97060);
    EXPECT_EQ(driveList.events, (std::vector<std::string>{"GetOrCreate"}));
    // The first call made the list, so this one finds it and rescans before using it. An empty
    // list is an error, not a successful count of 0.
    EXPECT_EQ(Api::StorageDeviceCount(0, &count), -97060);
    EXPECT_EQ(driveList.events, (std::vector<std::string>{"GetOrCreate", "Rescan", "GetOrCreate"}));
    EXPECT_EQ(count, 0u);

    driveList.exists = false;
    driveList.canCreate = false;
    EXPECT_EQ(Api::StorageDeviceCount(0, &count), -97011);
}
