// A set of image-file devices of which one cannot take the volume: its file system is full or
// read only. The flush fails with a status, no image is left that lists a volume it does not hold
// whole, a device that took no byte keeps the image it held, and once the cause is gone the next
// flush writes the whole volume to every device, as our mount and 7z read it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "DeviceSetTestSupport.h"

namespace {

using namespace voltest;

class DeviceSetFailures : public DeviceSetTest
{
protected:
    // An image of another tree at `image`, made by xorriso.
    TreeDigests OldImage(const fs::path& image)
    {
        const fs::path tree = root / "old";
        WriteFile(tree / "old.txt", "old\n");
        int status = 0;
        const std::string made =
            RunTool("xorriso -as mkisofs -quiet -J -o '" + image.string() + "' '" + tree.string() + "'", &status);
        EXPECT_EQ(status, 0) << made;
        return Digests({{"/old.txt", "old\n"}});
    }
};

// Whichever device fails, and however: the flush fails, every image holds what it held or does
// not mount, and the flush after the cause is gone reaches every device.
TEST_F(DeviceSetFailures, AFailingDeviceFailsTheFlushAndTheRetryReachesEveryDevice)
{
    enum class Cause { FullDisk, ReadOnly };
    struct Case
    {
        const char* name;
        Cause cause;
        size_t failing; // which device of the set lies on the small disk
        size_t count;
    };
    const Case cases[] = {
        {"SecondOnAFullDisk", Cause::FullDisk, 1, 2},
        {"ThirdOnAFullDisk", Cause::FullDisk, 2, 3},
        {"FirstOnAFullDisk", Cause::FullDisk, 0, 2},
        {"SecondReadOnly", Cause::ReadOnly, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disk = SmallDisk(c.name, c.cause == Cause::FullDisk ? "1m" : "16m");
        std::vector<fs::path> set;
        std::vector<std::optional<TreeDigests>> before;
        for (size_t i = 0; i < c.count; ++i) {
            set.push_back((i == c.failing ? disk : root) / (std::string(c.name) + std::to_string(i) + ".iso"));
            before.push_back(std::nullopt);
        }
        if (c.cause == Cause::ReadOnly) {
            before[c.failing] = OldImage(set[c.failing]);
            ASSERT_EQ(testsupport::SmallDisks::Remount(disk, MS_RDONLY, ""), 0) << std::strerror(errno);
        }
        QS_Volume& volume = VolumeOn(set[0]);
        ASSERT_EQ(SetDevices(volume, set), 0);
        EXPECT_EQ(FlushWith(volume, nullptr), QS_StorageError_ReadWriteError)
            << "a device of the set did not receive the volume";
        for (size_t i = 0; i < set.size(); ++i)
            EXPECT_EQ(MountedTree(set[i]), before[i]) << set[i] << " after the failed flush";

        ASSERT_EQ(testsupport::SmallDisks::Remount(disk, 0, "size=64m"), 0) << std::strerror(errno);
        ASSERT_EQ(FlushWith(volume, nullptr), 0) << "the flush once the cause is gone";
        for (const fs::path& image : set)
            EXPECT_EQ(ImageTree(image), Expected()) << image;
        CloseVolume(volume);
    }
}

} // namespace
