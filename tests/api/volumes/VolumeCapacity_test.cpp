// The capacity property is the volume's free-block count as an unsigned 32-bit value: an image
// file's track is nearly 2^32 sectors long, so a fresh image volume has more than 2^31 free blocks.
#include "VolumeTestSupport.h"

#include "imagefiles/QorFile.h"
#include "support/SparseHostFile.h"

namespace voltest {
namespace {

uint32_t VolumeProperty(QS_Volume& volume, uint32_t id)
{
    uint32_t value = 0;
    uint32_t length = 0;
    EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr), 0) << id;
    return value;
}

TEST(VolumeCapacity, ANewImageFileVolumeReportsItsFreeBlocksAsCapacity)
{
    // The library's own image-file devices, as a client opens them.
    InstallImageFileMedia();
    const fs::path root = testsupport::MakeUniqueTempFolder("volume_capacity");
    for (const char* name : {"new.iso", "new.gi"}) {
        SCOPED_TRACE(name);
        const std::string path = (root / name).string();
        QS_String text = Text(path);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &text), 0);
        QS_Volume volume{};
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        // A ".gi" is made for a medium type: a DVD-R, as the sample client makes it.
        const uint64_t dvdMinusR = 0x40;
        if (fs::path(name).extension() == ".gi") {
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof dvdMinusR, &dvdMinusR, 0), 0);
        }
        uint32_t bits = 0x22;
        uint32_t access = QS_VolumeAccess_Mode2;
        QS_String label = Text("CAPACITY");
        ASSERT_EQ(QS_Volume_Create(&volume, &bits, &label, &access, nullptr, nullptr), 0);
        const uint32_t capacity = VolumeProperty(volume, QS_VolumeProperty_Capacity);
        const uint32_t freeBlocks = VolumeProperty(volume, QS_VolumeProperty_FreeBlocks);
        // An image file's track holds 2^32 - 64 sectors; a ".gi" DVD-R, 2^31 - 64.
        EXPECT_GT(capacity, fs::path(name).extension() == ".gi" ? 0x7FF00000u : 0xFFF00000u);
        EXPECT_EQ(capacity, freeBlocks);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

TEST_F(VolumeTest, ANearlyFullVolumeReportsWhatIsLeftAsCapacity)
{
    // A medium of 100,000 sectors holding a file of 97,000 sectors: what is left is small and positive.
    fs::create_directories(root / "tree");
    ASSERT_TRUE(testsupport::MakeSparseHostFile(root / "tree" / "big.bin", 97000ull * 2048));
    QS_StorageDevice& device = OpenDevice(root / "small.iso", QS_DeviceKind_ImageFile, 0, true, 100000);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "SMALL"), 0);
    const uint32_t empty = VolumeProperty(volume, QS_VolumeProperty_Capacity);
    EXPECT_GT(empty, 98000u);
    EXPECT_LT(empty, 100000u);
    ASSERT_EQ(AddHost(volume, "/", root / "tree"), 0);
    const uint32_t left = VolumeProperty(volume, QS_VolumeProperty_Capacity);
    EXPECT_EQ(left, VolumeProperty(volume, QS_VolumeProperty_FreeBlocks));
    EXPECT_GT(left, 0u);
    EXPECT_LE(left, empty - 97000);
}

} // namespace
} // namespace voltest

namespace voltest {
namespace {

// Reading what is free plans the volume's metadata again, which a prepared plan holds: the flush
// after it must still write a whole image.
TEST_F(VolumeTest, FreeSpaceReadsBetweenPrepareAndFlushKeepTheImageWhole)
{
    for (const uint32_t id : {QS_VolumeProperty_Status, QS_VolumeProperty_Capacity, QS_VolumeProperty_FreeBlocks,
                              QS_VolumeProperty_UsedBlocks}) {
        SCOPED_TRACE(id);
        const std::string name = "v" + std::to_string(id);
        const std::map<std::string, std::string> files = {{"/a.txt", "alpha"}, {"/d/b.bin", Pattern(5000, id)}};
        for (const auto& [path, bytes] : files)
            WriteFile(root / name / "tree" / path.substr(1), bytes);
        QS_StorageDevice& device = OpenDevice(root / name / "v.iso", QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        ASSERT_EQ(Create(volume, 0x22, "PREPARED"), 0);
        ASSERT_EQ(AddHost(volume, "/", root / name / "tree"), 0);
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        ASSERT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags), 0);
        VolumeProperty(volume, id);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& again = OpenVolume(OpenDevice(root / name / "v.iso", QS_DeviceKind_ImageFile));
        ASSERT_EQ(Mount(again, 0x1), 0);
        std::map<std::string, std::string> expected = files;
        expected["/d/"] = "";
        EXPECT_EQ(ListTree(again, "/"), expected);
    }
}

} // namespace
} // namespace voltest
