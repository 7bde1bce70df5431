// The volume fixture over the library's own image-file devices, opened by path as a client opens
// them (the plain fixture's devices are the tests' own doubles): several devices may name one file.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <string>

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"

namespace voltest {

class LibraryImageVolumeTest : public VolumeTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        InstallImageFileMedia();
        SetRecorderDevices({});
    }
    void TearDown() override
    {
        for (QS_Volume& volume : volumes)
            if (volume.handle != 0)
                QS_Volume_Close(&volume);
        volumes.clear();
        for (QS_StorageDevice& device : imageDevices)
            if (device.handle != 0)
                QS_StorageDevice_Close(&device);
        VolumeTest::TearDown();
    }

    QS_StorageDevice& OpenImageDevice(const fs::path& path)
    {
        paths.push_back(std::make_unique<std::string>(path.string()));
        QS_String text = Text(*paths.back());
        imageDevices.push_back(QS_StorageDevice{});
        EXPECT_EQ(QS_OpenStorageDevice(0, &imageDevices.back(), &text), 0);
        return imageDevices.back();
    }

    static void CloseVolume(QS_Volume& volume)
    {
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        volume = QS_Volume{0};
    }

    std::deque<QS_StorageDevice> imageDevices;
};

} // namespace voltest
