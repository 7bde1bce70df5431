// Sources of 4 to 8 TiB: ISO 9660 (a file in pieces of under 4 GiB, each at a 32-bit sector) and
// UDF both address 2^32 sectors of 2,048 bytes, so an image file takes such a source. The source
// is a sparse host file and the volume is only planned (QS_Volume_Prepare): the test reads and
// writes none of its terabytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imagefiles/QorFile.h"
#include "VolumeTestSupport.h"
#include "qs_storage.h"
#include "support/SparseHostFile.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::Text;

constexpr uint64_t kTiB = 1ull << 40;

class HugeSource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_huge_source");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // A tree of one sparse file of `size` bytes.
    fs::path MakeTree(uint64_t size)
    {
        const fs::path tree = folder / "tree";
        fs::create_directories(tree);
        EXPECT_TRUE(testsupport::MakeSparseHostFile(tree / "huge.bin", size));
        return tree;
    }

    fs::path folder;
};

struct SizeCase
{
    const char* name;
    uint32_t fileSystems;
    uint64_t size;
    int32_t status;
};

TEST_F(HugeSource, SourcesUpTo8TiBArePlannedAndLargerOnesAreRefused)
{
    // The image addresses 2^32 - 64 sectors: 8 TiB less 128 KiB, the volume's metadata included.
    const uint64_t under8 = 8 * kTiB - (64ull << 20);
    const SizeCase cases[] = {
        {"iso and joliet, 5 TiB", QS_FileSystem_IsoJoliet, 5 * kTiB, 0},
        {"iso and udf, 5 TiB", QS_FileSystem_IsoUdfBridge, 5 * kTiB, 0},
        {"udf 2.01, 5 TiB", QS_FileSystem_Udf201, 5 * kTiB, 0},
        {"iso and joliet, just under 8 TiB", QS_FileSystem_IsoJoliet, under8, 0},
        {"udf 2.01, just under 8 TiB", QS_FileSystem_Udf201, under8, 0},
        {"iso and joliet, 8 TiB", QS_FileSystem_IsoJoliet, 8 * kTiB, QS_StorageError_NotEnoughFreeStorage},
        {"udf 2.01, 9 TiB", QS_FileSystem_Udf201, 9 * kTiB, QS_StorageError_NotEnoughFreeStorage},
    };
    for (const SizeCase& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path tree = MakeTree(test.size);
        const std::string image = (folder / "huge.iso").string();
        const std::string host = tree.string();
        QS_String imageText = Text(image);
        QS_String label = Text("HUGE");
        QS_String root = Text("/");
        QS_String hostText = Text(host);
        QS_StorageDevice device{};
        QS_Volume volume{};
        uint32_t found = 0;
        uint32_t fileSystems = test.fileSystems;
        uint32_t access = QS_VolumeAccess_Mode2;
        uint32_t flags = 0;
        uint32_t closeMode = 1;
        uint32_t flushFlags = 0;
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        ASSERT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
        const int32_t added = QS_Volume_CreateEntryFromHD(&volume, &root, &hostText, &flags);
        EXPECT_EQ(added, test.status);
        if (added == 0) {
            // Planned, never written: a flush would write the whole source.
            EXPECT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
            uint32_t id = QS_VolumeProperty_UsedBlocks;
            uint32_t used = 0;
            uint32_t length = 0;
            EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof used, &used, &length, 0, 0, nullptr, nullptr), 0);
            EXPECT_GT(used, test.size / 2048);
            EXPECT_LT(used, test.size / 2048 + 65536);
        }
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        std::error_code error;
        EXPECT_EQ(fs::file_size(image, error), 0u);
        fs::remove(image, error);
    }
}

} // namespace
