// A volume property set that is refused leaves the property as it was: read back, and written by
// the next flush. A file's size is refused past the file's data, whose bytes would come from nowhere.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LibraryImageVolumeTest.h"
#include "qs_storage.h"

namespace {

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::VolumeTest;
using voltest::VolumeTree;

class PropertySets : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    static uint32_t FileSystems(QS_Volume& volume)
    {
        uint32_t id = 1, value = 0, length = 0;
        EXPECT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof value, &value, &length, 0, 0, nullptr, nullptr), 0);
        return value;
    }
    static int32_t SetFileSystems(QS_Volume& volume, uint32_t value)
    {
        uint32_t id = 1;
        return QS_Volume_SetProperty(&volume, &id, sizeof value, &value, 0, 0, nullptr);
    }
};

TEST_P(PropertySets, ARefusedFileSystemSetKeepsTheOldOne)
{
    QS_StorageDevice& device = OpenDevice(root / "v.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, GetParam().bits, "SETS"), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/a", Pattern(3000, 1)), 0);
    const uint32_t before = FileSystems(volume);
    ASSERT_NE(before, 0u);
    for (const uint32_t refused : {0x40000000u, 1u}) {
        EXPECT_EQ(SetFileSystems(volume, refused), QS_StorageError_InvalidParameter) << refused;
        EXPECT_EQ(FileSystems(volume), before) << "after the refused " << refused;
    }
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(FileSystems(volume), before);

    // The image holds the file systems the volume kept.
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    volume = QS_Volume{0};
    QS_StorageDevice& again = OpenDevice(root / "v.iso", QS_DeviceKind_ImageFile);
    uint32_t found = 0;
    QS_Volume& mounted = OpenVolume(again, &found);
    EXPECT_EQ(found & before, before);
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    EXPECT_EQ(ReadVolumeFile(mounted, "/a"), Pattern(3000, 1));
}

INSTANTIATE_TEST_SUITE_P(Trees, PropertySets, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

class SizeSets : public voltest::LibraryImageVolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
};

// A size past a file's data is refused at the set, whatever the access: no write through a
// handle has yet put bytes there, so a flush would have none to write. A smaller size is taken.
// The flush then writes the files as they are, and the image lists only what it holds.
TEST_P(SizeSets, ASizePastTheDataIsRefused)
{
    for (const uint32_t access : {0x2u, 0x4u, 0x8u}) {
        SCOPED_TRACE("access " + std::to_string(access));
        const fs::path image = root / ("s" + std::to_string(access) + ".iso");
        QS_Volume& volume = OpenVolume(OpenImageDevice(image));
        ASSERT_EQ(Create(volume, GetParam().bits, "SIZES", access), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/s", Pattern(3000, 1)), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/t", Pattern(2000, 2)), 0);
        QS_File file{0};
        ASSERT_EQ(OpenFile(volume, "/s", QS_FileMode_Read, file), 0);
        uint32_t id = QS_FileProperty_Size;
        for (const uint64_t refused : {uint64_t{10000000}, uint64_t{3001}}) {
            uint64_t size = refused;
            EXPECT_EQ(QS_File_SetProperty(&file, &id, sizeof size, &size, 0, 0, nullptr),
                      QS_StorageError_InvalidParameter)
                << refused;
        }
        uint64_t size = 0;
        uint32_t got = 0;
        ASSERT_EQ(QS_File_GetProperty(&file, &id, sizeof size, &size, &got, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(size, 3000u) << "the refused size was kept";
        uint64_t smaller = 1000;
        EXPECT_EQ(QS_File_SetProperty(&file, &id, sizeof smaller, &smaller, 0, 0, nullptr), 0);
        QS_File_Close(&file);
        ASSERT_EQ(Flush(volume), 0);
        CloseVolume(volume);

        QS_Volume& mounted = OpenVolume(OpenImageDevice(image));
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        EXPECT_EQ(ListTree(mounted, "/"), (std::map<std::string, std::string>{
                                              {"/s", Pattern(3000, 1).substr(0, 1000)}, {"/t", Pattern(2000, 2)}}));
        CloseVolume(mounted);

        // A recorded file mounted for writing grows no more than a new one.
        QS_Volume& writable = OpenVolume(OpenImageDevice(image));
        ASSERT_EQ(Mount(writable, access), 0);
        QS_File recorded{0};
        ASSERT_EQ(OpenFile(writable, "/t", QS_FileMode_Read, recorded), 0);
        uint64_t larger = 10000000;
        EXPECT_EQ(QS_File_SetProperty(&recorded, &id, sizeof larger, &larger, 0, 0, nullptr),
                  QS_StorageError_InvalidParameter);
        QS_File_Close(&recorded);
        EXPECT_EQ(Flush(writable), 0);
        CloseVolume(writable);
        QS_Volume& again = OpenVolume(OpenImageDevice(image));
        ASSERT_EQ(Mount(again, 0x1), 0);
        EXPECT_EQ(ReadVolumeFile(again, "/t"), Pattern(2000, 2));
        CloseVolume(again);
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, SizeSets, ::testing::ValuesIn(voltest::kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
