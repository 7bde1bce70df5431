// A set of image-file devices after a flush that failed while it wrote, and a set made after a
// flush: the next flush writes the whole volume to every device of the set, as our mount and 7z
// read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DeviceSetTestSupport.h"

namespace {

namespace fs = std::filesystem;

using DeviceSetRetry = voltest::DeviceSetTest;

// Cancelled while it writes, the set's flush is retried: every device receives the whole volume.
TEST_F(DeviceSetRetry, TheRetryAfterAFailedWriteReachesEveryDevice)
{
    const fs::path first = root / "first.iso";
    const fs::path second = root / "second.iso";
    QS_Volume& volume = VolumeOn(first);
    ASSERT_EQ(SetDevices(volume, {first, second}), 0);
    testsupport::MidWriteCancel client;
    ASSERT_EQ(FlushWith(volume, &client), QS_StorageError_CancelledByUser);
    ASSERT_TRUE(client.cancelled);
    ASSERT_EQ(FlushWith(volume, nullptr), 0) << "the retry after the failed flush";
    for (const fs::path& image : {first, second})
        EXPECT_EQ(ImageTree(image), Expected()) << image;
}

// A set made after the volume was flushed, of the same image, of a blank one or of both (the blank
// one joined to an image that holds the volume already): the next flush writes the whole volume to
// every device.
TEST_F(DeviceSetRetry, ASetMadeAfterAFlushIsFlushed)
{
    struct Case
    {
        const char* name;
        bool withFirst;
        bool withBlank;
    };
    for (const Case c :
         {Case{"SameImage", true, false}, Case{"BlankOnly", false, true}, Case{"FirstAndBlank", true, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path first = root / (std::string(c.name) + "_first.iso");
        const fs::path blank = root / (std::string(c.name) + "_blank.iso");
        QS_Volume& volume = VolumeOn(first);
        ASSERT_EQ(FlushWith(volume, nullptr), 0);
        std::vector<fs::path> set;
        if (c.withFirst)
            set.push_back(first);
        if (c.withBlank)
            set.push_back(blank);
        ASSERT_EQ(SetDevices(volume, set), 0);
        EXPECT_EQ(FlushWith(volume, nullptr), 0);
        for (const fs::path& image : set)
            EXPECT_EQ(ImageTree(image), Expected()) << image;
        CloseVolume(volume);
    }
}

} // namespace
