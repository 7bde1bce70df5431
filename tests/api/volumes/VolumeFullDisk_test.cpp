// An image written onto a file system that runs out of space fails with the library's write
// status, and the API log says why in the system's words, naming the image file. The file system
// is a small tmpfs mounted for the test in a private folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>

#include "../ApiTestSupport.h"
#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::Text;

class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_full_disk");
        small = folder / "small";
        fs::create_directories(small);
        ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0)
            << "a small tmpfs could not be mounted: " << std::strerror(errno);
        mounted = true;
        logtest::Touch(folder / "QS_Storage_api.log");
        apitest::ResetLibrary(folder);
        ASSERT_TRUE(Api::StorageInit());
    }
    void TearDown() override
    {
        Api::StorageShutdown();
        if (mounted) {
            EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
        std::error_code error;
        fs::remove_all(folder, error);
    }

    fs::path folder;
    fs::path small;
    bool mounted = false;
};

TEST_F(FullDisk, FlushNamesTheSystemsReason)
{
    // Three megabytes of data for a file system of one.
    const fs::path tree = folder / "tree";
    fs::create_directories(tree);
    std::ofstream(tree / "big.bin", std::ios::binary) << voltest::Pattern(3 << 20, 7);
    const std::string image = (small / "full.iso").string();
    const std::string host = tree.string();
    const std::string labelText = "FULL";
    const std::string rootText = "/";
    QS_String imageText = Text(image);
    QS_String label = Text(labelText);
    QS_String root = Text(rootText);
    QS_String hostText = Text(host);
    QS_StorageDevice device{};
    QS_Volume volume{};
    uint32_t found = 0;
    uint32_t fileSystems = 0x22;
    uint32_t access = QS_VolumeAccess_Mode2;
    uint32_t flags = 0;
    uint32_t closeMode = 1;
    uint32_t flushFlags = 0;
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
    ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &hostText, &flags), 0);
    EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), QS_StorageError_ReadWriteError);
    EXPECT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    Api::StorageShutdown();

    const std::string log = apitest::LogBody(folder / "QS_Storage_api.log", true);
    const size_t reason = log.find("No space left on device");
    ASSERT_NE(reason, std::string::npos) << log;
    // The line that gives the reason names the file it could not write.
    const size_t lineStart = log.rfind('\n', reason) + 1;
    const std::string line = log.substr(lineStart, log.find('\n', reason) - lineStart);
    EXPECT_NE(line.find(image), std::string::npos) << line;
}

} // namespace
