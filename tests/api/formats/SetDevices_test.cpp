// Pointing a volume at a new set of devices: the refusals come before anything changes, each
// device is asked through the exported state and media queries (their lines in the API log), and
// a folder device cannot be a recorder.

#include "Planners/FileTarget.h"
#include "Planners/PlannerFactory.h"
#include "api/HandleRegistry.h"
#include "api/VolumeContext.h"
#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class SetDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        if (volume.handle != 0)
            Api::UnregisterVolumeHandle(&volume.handle);
        for (QS_StorageDevice& device : devices)
            if (device.handle != 0 && device.handle != 0xFFFFFFFF)
                QS_StorageDevice_Close(&device);
        FileSystem::Shutdown();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    void RegisterVolume(uint32_t state)
    {
        auto context = std::make_unique<Api::VolumeContext>();
        auto target = std::make_shared<FileTarget>((scratch / "old.iso").string());
        context->planner = std::shared_ptr<Planner>(CreatePlanner(0x2, 1, target.get()));
        context->target = target;
        context->state = state;
        context->handleNumber = Api::AllocateHandleId();
        volume.handle = context->handleNumber;
        oldTarget = target.get();
        Api::RegisterVolumeContext(std::move(context));
    }

    QS_StorageDevice& OpenFolderDevice()
    {
        paths.push_back(scratch.string());
        QS_String path{QS_StringType_Utf8, 0, paths.back().size() + 1, paths.back().data()};
        devices.push_back(QS_StorageDevice{});
        EXPECT_EQ(QS_OpenStorageDevice(0, &devices.back(), &path), 0);
        EXPECT_EQ(devices.back().kind, static_cast<uint32_t>(QS_DeviceKind_Folder));
        return devices.back();
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("api_setdevices");
    QS_Volume volume{0};
    FormatTarget* oldTarget = nullptr;
    std::vector<std::string> paths;
    std::vector<QS_StorageDevice> devices;
};

int32_t CountCalls(uint32_t*, uint32_t, void*, void* context)
{
    ++*static_cast<int*>(context);
    return 0;
}

TEST_F(SetDevicesTest, RefusalsLeaveTheVolumeAsItWas)
{
    RegisterVolume(Api::kVolumeStateCreated);
    QS_StorageDevice& folder = OpenFolderDevice();
    int calls = 0;
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 0, &folder, CountCalls, &calls), -97038);
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 1, nullptr, CountCalls, &calls), -97038);
    QS_Volume unknown{0x7777};
    EXPECT_EQ(QS_Volume_SetDevices(&unknown, 0, 1, &folder, CountCalls, &calls), -97038);
    // A folder is no recorder: its media query refuses.
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 1, &folder, CountCalls, &calls), -97038);
    // A closed device record fails its state query.
    QS_StorageDevice closed = folder;
    closed.handle = 0xFFFFFFFF;
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 1, &closed, CountCalls, &calls), -97038);
    EXPECT_EQ(calls, 0);
    Api::VolumeContext* context = Api::FindVolumeContext(static_cast<int32_t>(volume.handle));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->target.get(), oldTarget);
    EXPECT_FALSE(context->modified);
}

TEST_F(SetDevicesTest, AMountedVolumeKeepsItsDevices)
{
    RegisterVolume(Api::kVolumeStateMounted);
    QS_StorageDevice& folder = OpenFolderDevice();
    EXPECT_EQ(QS_Volume_SetDevices(&volume, 0, 1, &folder, nullptr, nullptr), -97037);
}

} // namespace
