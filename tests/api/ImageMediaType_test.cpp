// The media type of an image-file device (media property 30): set, read back, switched, and kept
// when the device is opened again, on plain images and on a structured one. (What a format on
// such a device then makes of the medium is judged in the BD planner tests.)
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

class ImageMediaType : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("image_media_type");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static uint64_t MediaType(QS_StorageDevice& device)
    {
        uint64_t type = 0xDEAD;
        uint32_t length = 0;
        EXPECT_EQ(QS_StorageDevice_GetMediaProperty(&device, 30, sizeof type, &type, &length, 0, 0, nullptr), 0);
        EXPECT_EQ(length, sizeof type);
        return type;
    }

    fs::path folder;
};

TEST_F(ImageMediaType, SetReadBackSwitchAndReopen)
{
    constexpr uint64_t kBdR = 0x4000, kDvdPlusRDl = 0x1000, kDvdR = 0x80;
    for (const char* name : {"plain.iso", "plain.img", "structured.gi"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        QS_String pathText = Text(path);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &pathText), 0);
        for (const uint64_t type : {kBdR, kDvdPlusRDl, kDvdR, kBdR}) {
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof type, &type, 0), 0) << type;
            EXPECT_EQ(MediaType(device), type);
        }
        ASSERT_EQ(QS_StorageDevice_Close(&device), 0);

        QS_StorageDevice again{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &again, &pathText), 0);
        EXPECT_EQ(MediaType(again), kBdR) << "the type given stays with the image";
        ASSERT_EQ(QS_StorageDevice_Close(&again), 0);
    }
}

} // namespace
