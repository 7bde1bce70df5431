// A volume property set that is refused leaves the property as it was: read back, and written by
// the next flush.
#include <gtest/gtest.h>

#include "VolumeTestSupport.h"
#include "qs_storage.h"

namespace {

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
