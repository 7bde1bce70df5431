// A volume written through a set of image-file devices: every device of the set receives the whole
// volume whatever it held before, a device closed before the flush is refused there with a status
// (never read after it is gone), a set above the limit is refused, and the images end on whole
// sectors. Judged by our own mount and by 7z.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "HostTreeVolume.h"
#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::ReadFile;
using voltest::RunTool;
using voltest::Text;
using voltest::WriteFile;

class VolumeDeviceSets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("qs_device_sets");
        WriteFile(folder / "tree" / "a.dat", voltest::Pattern(70000, 1));
        WriteFile(folder / "tree" / "sub" / "b.txt", "bee\n");
    }
    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        for (QS_StorageDevice& device : devices)
            if (device.handle != 0)
                QS_StorageDevice_Close(&device);
        std::error_code error;
        fs::remove_all(folder, error);
    }

    // Image-file devices over folder/<name>.iso, opened through the C interface.
    void OpenDevices(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) {
            images.push_back((folder / (name + ".iso")).string());
            devices.push_back(QS_StorageDevice{});
        }
        for (size_t i = 0; i < names.size(); ++i) {
            QS_String path = Text(images[i]);
            ASSERT_EQ(QS_OpenStorageDevice(0, &devices[i], &path), 0) << images[i];
        }
    }

    // A new Joliet volume of the tree on the first device.
    void CreateOnFirst() { EXPECT_EQ(voltest::CreateHostTreeVolume(devices[0], "SET", folder / "tree", volume), 0); }

    // That volume, pointed at all the devices.
    int32_t CreateOnSet()
    {
        CreateOnFirst();
        return QS_Volume_SetDevices(&volume, 0, static_cast<uint32_t>(devices.size()), devices.data(), nullptr,
                                    nullptr);
    }

    int32_t Flush()
    {
        uint32_t closeMode = 1;
        uint32_t flushFlags = 0;
        return QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags);
    }

    void CloseAll()
    {
        if (volume.handle != 0) {
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
        }
        volume.handle = 0;
        for (QS_StorageDevice& device : devices) {
            if (device.handle != 0) {
                EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
            }
            device.handle = 0;
        }
    }

    // An image that holds the tree: whole sectors, our mount lists it, 7z tests and extracts it.
    void ExpectHoldsTree(const std::string& image)
    {
        SCOPED_TRACE(image);
        ASSERT_TRUE(fs::exists(image));
        EXPECT_EQ(fs::file_size(image) % 2048, 0u) << fs::file_size(image);
        QS_String path = Text(image);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &path), 0);
        QS_Volume mounted{0};
        uint32_t found = 0;
        EXPECT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &mounted), 0);
        uint32_t access = 0x1;
        EXPECT_EQ(QS_Volume_Mount(&mounted, &access, nullptr, nullptr), 0);
        EXPECT_EQ(mounted.handle != 0 ? QS_Volume_Close(&mounted) : 0, 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        int status = 0;
        const std::string test = RunTool("7z t '" + image + "'", &status);
        EXPECT_EQ(status, 0) << test;
        const fs::path out = folder / ("x_" + fs::path(image).stem().string());
        const std::string extract = RunTool("7z x -y -o'" + out.string() + "' '" + image + "'", &status);
        EXPECT_EQ(status, 0) << extract;
        const std::string diff = RunTool("diff -r '" + (folder / "tree").string() + "' '" + out.string() + "'", &status);
        EXPECT_EQ(status, 0) << diff;
    }

    fs::path folder;
    std::vector<std::string> images;
    std::vector<QS_StorageDevice> devices;
    QS_Volume volume{0};
};

// Whatever each device held before, each receives the whole volume.
TEST_F(VolumeDeviceSets, EveryDeviceReceivesTheWholeVolume)
{
    struct Case
    {
        const char* name;
        bool firstHoldsImage;
        bool secondHoldsImage;
    };
    const Case cases[] = {
        {"Single", false, false},
        {"BothBlank", false, false},
        {"FirstHoldsAnImage", true, false},
        {"SecondHoldsAnImage", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        images.clear();
        devices.clear();
        const std::string prefix = c.name;
        // An earlier image of another tree on the devices that hold one.
        for (int i = 0; i < 2; ++i) {
            if (!(i == 0 ? c.firstHoldsImage : c.secondHoldsImage))
                continue;
            const fs::path old = folder / (prefix + std::to_string(i) + ".iso");
            const std::string oldText = old.string();
            const std::string mkisofs =
                "xorriso -as mkisofs -quiet -J -o '" + oldText + "' '" + (folder / "tree" / "sub").string() + "'";
            int status = 0;
            ASSERT_EQ((RunTool(mkisofs, &status), status), 0);
        }
        if (prefix == "Single")
            OpenDevices({prefix + "0"});
        else
            OpenDevices({prefix + "0", prefix + "1"});
        ASSERT_EQ(CreateOnSet(), 0);
        EXPECT_EQ(Flush(), 0);
        CloseAll();
        for (const std::string& image : images)
            ExpectHoldsTree(image);
    }
}

// Flushed, then flushed again with one more file: each flush reaches every device.
TEST_F(VolumeDeviceSets, EveryFlushReachesEveryDevice)
{
    OpenDevices({"again0", "again1"});
    ASSERT_EQ(CreateOnSet(), 0);
    ASSERT_EQ(Flush(), 0);
    WriteFile(folder / "tree" / "c.txt", "sea\n");
    const std::string host = (folder / "tree" / "c.txt").string();
    QS_String path = Text("/c.txt");
    QS_String hostText = Text(host);
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &path, &hostText, &flags), 0);
    ASSERT_EQ(Flush(), 0);
    CloseAll();
    for (const std::string& image : images)
        ExpectHoldsTree(image);
}

// A device of the set closed before the flush: the flush refuses with a status.
TEST_F(VolumeDeviceSets, AClosedDeviceIsRefusedAtTheFlush)
{
    for (const size_t closed : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(closed);
        images.clear();
        devices.clear();
        OpenDevices({"c" + std::to_string(closed) + "a", "c" + std::to_string(closed) + "b"});
        ASSERT_EQ(CreateOnSet(), 0);
        ASSERT_EQ(QS_StorageDevice_Close(&devices[closed]), 0);
        devices[closed].handle = 0;
        EXPECT_EQ(Flush(), QS_StorageError_InvalidHandle);
        CloseAll();
        // Refused before anything was written.
        for (const std::string& image : images) {
            std::error_code error;
            EXPECT_EQ(fs::file_size(image, error), 0u) << image;
        }
    }
}

// The set goes without a flush, then one of its devices is closed: the other, written on its
// own, reaches no stream of the closed one.
TEST_F(VolumeDeviceSets, ADeviceClosedAfterItsSetWentIsNeverReached)
{
    OpenDevices({"left", "right"});
    ASSERT_EQ(CreateOnSet(), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    volume.handle = 0;
    ASSERT_EQ(QS_StorageDevice_Close(&devices[1]), 0);
    devices[1].handle = 0;
    devices.resize(1);
    const std::string left = images[0];
    images.resize(1);
    CreateOnFirst();
    EXPECT_EQ(Flush(), 0);
    CloseAll();
    ExpectHoldsTree(left);
}

// Seventeen devices are one more than a set holds.
TEST_F(VolumeDeviceSets, ASetAboveSixteenDevicesIsRefused)
{
    std::vector<std::string> names;
    for (int i = 0; i < 17; ++i)
        names.push_back("many" + std::to_string(i));
    OpenDevices(names);
    EXPECT_EQ(CreateOnSet(), QS_StorageError_InvalidParameter);
}

} // namespace
