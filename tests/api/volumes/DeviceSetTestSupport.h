// The fixture of the device-set tests: a volume on a first image, pointed at a set of image-file
// devices, flushed, and each image judged afterwards by a fresh mount of our own (and by 7z where
// the image must hold the volume).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "LibraryImageVolumeTest.h"
#include "support/MidWriteCancel.h"
#include "support/SmallDisks.h"

namespace voltest {

// Path -> size and digest of each file of a tree.
using TreeDigests = std::map<std::string, std::pair<size_t, size_t>>;

class DeviceSetTest : public LibraryImageVolumeTest
{
protected:
    void TearDown() override
    {
        disks.UnmountAll();
        LibraryImageVolumeTest::TearDown();
    }

    // /a is larger than the buffers a set's write keeps in flight, so that the write reports
    // progress many times while the devices are still being written.
    static constexpr size_t kLargeFileBytes = 12000000;

    // A new Joliet volume on the first of the images holding /a and /b.
    QS_Volume& VolumeOn(const fs::path& first)
    {
        QS_Volume& volume = OpenVolume(OpenImageDevice(first));
        EXPECT_EQ(Create(volume, 0x22, "SETRETRY"), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/a", Pattern(kLargeFileBytes, 3)), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/b", "bee\n"), 0);
        return volume;
    }

    static TreeDigests Expected() { return Digests({{"/a", Pattern(kLargeFileBytes, 3)}, {"/b", "bee\n"}}); }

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

    static TreeDigests Digests(const std::map<std::string, std::string>& listed)
    {
        TreeDigests tree;
        for (const auto& [path, bytes] : listed)
            tree[path] = {bytes.size(), std::hash<std::string>{}(bytes)};
        return tree;
    }

    // What our mount of a copy of the image lists, or nothing when it refuses the image.
    std::optional<TreeDigests> MountedTree(const fs::path& image)
    {
        const fs::path copy = root / ("copy" + std::to_string(copies++) + ".iso");
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        QS_Volume& volume = OpenVolume(OpenImageDevice(copy));
        std::optional<TreeDigests> tree;
        if (Mount(volume, 0x1) == 0)
            tree = Digests(ListTree(volume, "/"));
        CloseVolume(volume);
        return tree;
    }

    // The tree of an image that must hold a volume: whole sectors, 7z tests it, our mount lists it
    // (empty when it refuses the image).
    TreeDigests ImageTree(const fs::path& image)
    {
        SCOPED_TRACE(image.string());
        EXPECT_EQ(fs::file_size(image) % 2048, 0u);
        int status = 0;
        const std::string test = RunTool("7z t '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << test;
        return MountedTree(image).value_or(TreeDigests{});
    }

    // A tmpfs of `size` at root/name, unmounted at the end of the test.
    fs::path SmallDisk(const std::string& name, const std::string& size) { return disks.Mount(root / name, size); }

    int copies = 0;
    testsupport::SmallDisks disks;
};

} // namespace voltest
