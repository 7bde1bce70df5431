// An image-file open that fails after it made the image file takes the file away again; an
// existing file is never removed or changed by a failed open. The open is made to fail where the
// medium is first opened: the engine seam in front of the real engine throws there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "api/HandleRegistry.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/EngineCalls.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

// The real engine, except that opening a medium runs out of memory.
class FailingMediaOpen final : public DeviceManager::EngineCalls
{
public:
    FailingMediaOpen() : real(DeviceManager::GetEngineCalls()) { previous = DeviceManager::SetEngineCalls(this); }
    ~FailingMediaOpen() override { DeviceManager::SetEngineCalls(previous); }

    uint32_t Start(uint32_t mode) override { return real.Start(mode); }
    uint32_t Stop() override { return real.Stop(); }
    uint32_t RefreshDevices(uint32_t* count) override { return real.RefreshDevices(count); }
    uint32_t GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length) override
    {
        return real.GetEngineProperty(id, size, buffer, length);
    }
    uint32_t SetEngineProperty(uint32_t id, uint32_t size, const void* data) override
    {
        return real.SetEngineProperty(id, size, data);
    }
    uint32_t GetDeviceChangeCounter(uint32_t* counter) override { return real.GetDeviceChangeCounter(counter); }
    uint32_t OpenDevice(uint32_t index, uint32_t* handle) override { return real.OpenDevice(index, handle); }
    uint32_t CloseDevice(uint32_t handle) override { return real.CloseDevice(handle); }
    uint32_t GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                               uint32_t extendedSize, const void* extended) override
    {
        return real.GetDeviceProperty(handle, id, size, buffer, length, extendedSize, extended);
    }
    uint32_t GetUnitState(uint32_t handle, uint32_t* state, DeviceManager::UnitSense* sense) override
    {
        return real.GetUnitState(handle, state, sense);
    }
    uint32_t TrayControl(uint32_t handle, uint32_t action) override { return real.TrayControl(handle, action); }
    uint32_t CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength,
                            void* buffer, bool dataOut, uint32_t senseLength, uint8_t* sense,
                            uint32_t timeoutMs) override
    {
        return real.CdbPassthrough(handle, cdbLength, cdb, transferLength, buffer, dataOut, senseLength, sense,
                                   timeoutMs);
    }
    uint32_t OpenFileDevice(uint32_t* handle) override { return real.OpenFileDevice(handle); }
    uint32_t OpenMedia(uint32_t, uint32_t, const char16_t*, uint32_t*) override { throw std::bad_alloc(); }

private:
    DeviceManager::EngineCalls& real;
    DeviceManager::EngineCalls* previous = nullptr;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct LeftoverCase
{
    const char* name;
    const char* file;
    bool exists;         // the file is there before the open
    const char* content; // what it holds then
};

class FailedImageOpen : public ::testing::TestWithParam<LeftoverCase>
{
protected:
    void TearDown() override
    {
        DeviceManager::DestroyDriveList();
        std::error_code error;
        fs::remove_all(folder, error);
    }
    fs::path folder = testsupport::MakeUniqueTempFolder("qs_failed_open");
};

TEST_P(FailedImageOpen, LeavesTheFolderAsItWas)
{
    const LeftoverCase& row = GetParam();
    const fs::path image = folder / row.file;
    if (row.exists)
        std::ofstream(image, std::ios::binary) << row.content;
    const std::string path = image.string();
    QS_String text{QS_StringType_Utf8, 0, path.size(), const_cast<char*>(path.c_str())};
    QS_StorageDevice record{};
    {
        FailingMediaOpen engine;
        EXPECT_EQ(QS_OpenStorageDevice(0, &record, &text), QS_StorageError_FatalError);
        // The drive list's watcher asks the engine on a thread of its own: it ends before the stand-in.
        DeviceManager::DestroyDriveList();
    }
    EXPECT_EQ(record.handle, 0xFFFFFFFFu);
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 0u);
    if (row.exists) {
        ASSERT_TRUE(fs::is_regular_file(image));
        EXPECT_EQ(ReadAll(image), row.content);
    } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(image))) << "the failed open left " << image;
    }
    // Nothing else was made beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, row.exists ? 1u : 0u);
}

const LeftoverCase kLeftoverCases[] = {
    {"NewPlainImage", "new.iso", false, ""},
    {"NewGiImage", "new.GI", false, ""},
    {"ExistingImage", "old.iso", true, "an old image's bytes"},
    {"ExistingEmptyFile", "empty.iso", true, ""},
};

INSTANTIATE_TEST_SUITE_P(Paths, FailedImageOpen, ::testing::ValuesIn(kLeftoverCases),
                         [](const ::testing::TestParamInfo<LeftoverCase>& info) { return info.param.name; });

} // namespace
