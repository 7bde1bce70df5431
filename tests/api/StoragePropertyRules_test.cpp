// Storage-wide settings the library cannot honour are refused through the C interface and leave
// the setting as it was: a transport mode the engine does not know, one whose transport this
// platform lacks (image-file devices keep opening), a log folder that is a file and a
// configuration folder that does not exist.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "devicemanager/DriveListHook.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"

namespace {

namespace fs = std::filesystem;

class StoragePropertyRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logtest::Touch(folder / "QS_Storage_full.log");
        apitest::ResetLibrary(folder.path);
        ASSERT_TRUE(Api::StorageInit());
    }
    void TearDown() override { Api::StorageShutdown(); }

    static int32_t Set(uint32_t id, uint32_t size, const void* value)
    {
        return QS_Storage_SetProperty(&id, size, value, 0, 0, nullptr);
    }
    static std::string GetText(uint32_t id)
    {
        char text[4096] = {};
        uint32_t size = 0;
        EXPECT_EQ(QS_Storage_GetProperty(&id, sizeof text, text, &size, 0, 0, nullptr, nullptr), 0);
        return text;
    }
    static int32_t SetFolder(uint32_t id, std::string text)
    {
        QS_String record{QS_StringType_Utf8, 0, text.size() + 1, text.data()};
        return Set(id, sizeof record, &record);
    }

    logtest::TempFolder folder;
};

TEST_F(StoragePropertyRules, TransportModesWithoutATransportAreRefused)
{
    InstallImageFileMedia();
    const uint32_t before = Api::GetTransportMode();
    struct Case
    {
        uint32_t mode;
        int32_t status;
    } cases[] = {
        {3, QS_StorageError_InvalidParameter},
        {0, QS_StorageError_InvalidParameter},
        {0xFFFFFFFF, QS_StorageError_InvalidParameter},
        {1, QS_StorageError_NotSupported},
        {2, QS_StorageError_NotSupported},
        {92, QS_StorageError_NotSupported},
    };
    const std::string image = (folder / "after.iso").string();
    for (const Case& c : cases) {
        EXPECT_EQ(Set(QS_StorageProperty_TransportMode, sizeof c.mode, &c.mode), c.status) << c.mode;
        EXPECT_EQ(Api::GetTransportMode(), before) << c.mode;
        // Image-file devices go on opening.
        QS_String path{QS_StringType_Utf8, 0, image.size() + 1, const_cast<char*>(image.c_str())};
        QS_StorageDevice device{};
        EXPECT_EQ(QS_OpenStorageDevice(0, &device, &path), 0) << c.mode;
        if (device.handle != 0 && device.handle != 0xFFFFFFFF) {
            EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        }
    }
    // The modes this platform has are still taken.
    for (const uint32_t mode : {86u, 4u}) {
        EXPECT_EQ(Set(QS_StorageProperty_TransportMode, sizeof mode, &mode), 0) << mode;
        EXPECT_EQ(Api::GetTransportMode(), mode);
    }
}

TEST_F(StoragePropertyRules, FoldersThatAreNoneAreRefused)
{
    const fs::path file = folder / "plain.txt";
    std::ofstream(file) << "not a folder";
    struct Case
    {
        uint32_t id;
        fs::path path;
    } cases[] = {
        {QS_StorageProperty_LogFolder, file},
        {QS_StorageProperty_LogFolder, folder / "missing"},
        {QS_StorageProperty_ConfigFolder, folder / "missing"},
        {QS_StorageProperty_ConfigFolder, file},
    };
    for (const Case& c : cases) {
        const std::string before = GetText(c.id);
        EXPECT_EQ(SetFolder(c.id, c.path.string()), QS_StorageError_FolderNotFound) << c.id << " " << c.path;
        EXPECT_EQ(GetText(c.id), before) << c.id << " " << c.path;
    }
    // A real folder is taken by both.
    const fs::path real = folder / "real";
    fs::create_directories(real);
    for (const uint32_t id : {uint32_t(QS_StorageProperty_LogFolder), uint32_t(QS_StorageProperty_ConfigFolder)}) {
        EXPECT_EQ(SetFolder(id, real.string()), 0) << id;
        EXPECT_EQ(GetText(id), real.string()) << id;
    }
}

} // namespace
