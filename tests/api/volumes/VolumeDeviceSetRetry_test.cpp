// A set of image-file devices after a flush that failed while it wrote, and a set made after a
// flush: the next flush writes the whole volume to every device of the set, as our mount and 7z
// read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LibraryImageVolumeTest.h"
#include "support/MidWriteCancel.h"

namespace {

namespace fs = std::filesystem;
using voltest::Pattern;
using voltest::RunTool;
using Tree = std::map<std::string, std::pair<size_t, size_t>>;

class DeviceSetRetry : public voltest::LibraryImageVolumeTest
{
protected:
    // A new Joliet volume on the first of the images holding /a (large enough that its write
    // reports progress many times) and /b.
    QS_Volume& VolumeOn(const fs::path& first)
    {
        QS_Volume& volume = OpenVolume(OpenImageDevice(first));
        EXPECT_EQ(Create(volume, 0x22, "SETRETRY"), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/a", Pattern(3000000, 3)), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/b", "bee\n"), 0);
        return volume;
    }

    // Points the volume at image devices over the paths (a device of its own for each).
    int32_t SetDevices(QS_Volume& volume, const std::vector<fs::path>& paths)
    {
        std::vector<QS_StorageDevice> records;
        for (const fs::path& path : paths)
            records.push_back(OpenImageDevice(path));
        return QS_Volume_SetDevices(&volume, 0, static_cast<uint32_t>(records.size()), records.data(), nullptr,
                                    nullptr);
    }

    int32_t FlushWith(QS_Volume& volume, testsupport::MidWriteCancel* client)
    {
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        return QS_Volume_Flush(&volume, client != nullptr ? testsupport::MidWriteCancel::Callback : nullptr, client,
                               &closeMode, &flags);
    }

    // What our mount of a copy of the image lists, as path -> size and digest (empty when it refuses
    // the image); 7z tests it too.
    static Tree Digests(const std::map<std::string, std::string>& listed)
    {
        Tree tree;
        for (const auto& [path, bytes] : listed)
            tree[path] = {bytes.size(), std::hash<std::string>{}(bytes)};
        return tree;
    }

    Tree ImageTree(const fs::path& image)
    {
        SCOPED_TRACE(image.string());
        const fs::path copy = root / ("copy" + std::to_string(copies++) + ".iso");
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        EXPECT_EQ(fs::file_size(copy) % 2048, 0u);
        int status = 0;
        const std::string test = RunTool("7z t '" + copy.string() + "'", &status);
        EXPECT_EQ(status, 0) << test;
        QS_Volume& volume = OpenVolume(OpenImageDevice(copy));
        Tree tree;
        if (Mount(volume, 0x1) == 0)
            tree = Digests(ListTree(volume, "/"));
        CloseVolume(volume);
        return tree;
    }

    static Tree Expected() { return Digests({{"/a", Pattern(3000000, 3)}, {"/b", "bee\n"}}); }

    int copies = 0;
};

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
