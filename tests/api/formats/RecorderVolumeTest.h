// A volume through the C interface on simulated recorders over the real engine: a private folder,
// up to two device records and the volume handle, all closed again after the test.
#pragma once

#include "engine/RecorderFixture.h"

#include "filesystem/FileSystemStartup.h"
#include "devicemanager/DriveListManager.h"
#include "qs_storage.h"

#include <filesystem>
#include <system_error>

class RecorderVolumeTest : public enginetest::RecorderTest
{
protected:
    void SetUp() override
    {
        RecorderTest::SetUp();
        FileSystem::Initialize(nullptr);
    }
    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        for (QS_StorageDevice& record : records)
            if (record.handle != 0 && record.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        FileSystem::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        RecorderTest::TearDown();
    }

    // Starts the engine over the drives added so far and opens the first `count` of them (at most
    // two) as devices of the C interface, in `records`.
    void OpenRecorderDevices(uint32_t count)
    {
        StartEngine();
        uint32_t found = 0;
        ASSERT_EQ(QS_GetStorageDeviceCount(0, &found), 0);
        ASSERT_EQ(found, count);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(QS_OpenStorageDevice(i + 1, &records[i], nullptr), 0);
    }

    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("api_recorder_volume");
    QS_Volume volume{0};
    QS_StorageDevice records[2] = {};
};
