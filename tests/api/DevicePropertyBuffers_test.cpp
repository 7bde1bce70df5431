// Device, media and track property reads into buffers shorter than the value: refused with the
// size the value needs, and the client's buffer keeps what it held (no cut value).
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Getter = std::function<int32_t(QS_StorageDevice&, uint32_t size, void* buffer, uint32_t* length)>;

// One property read as a table row. A list may be delivered in part, as whole 32-bit entries; any
// other value comes complete or not at all.
struct Read
{
    const char* name;
    Getter get;
    bool list;
};

// The three makers bind the ids and leave only size, buffer and length open, so one loop can check
// device, media and track reads alike.
Getter DeviceProperty(uint32_t id)
{
    return [id](QS_StorageDevice& device, uint32_t size, void* buffer, uint32_t* length) {
        return QS_StorageDevice_GetDeviceProperty(&device, id, size, buffer, length, 0, 0, nullptr, nullptr);
    };
}

Getter MediaProperty(uint32_t id)
{
    return [id](QS_StorageDevice& device, uint32_t size, void* buffer, uint32_t* length) {
        return QS_StorageDevice_GetMediaProperty(&device, id, size, buffer, length, 0, 0, nullptr);
    };
}

// Track properties need the track number bound as well as the id.
Getter TrackProperty(uint32_t track, uint32_t id)
{
    return [track, id](QS_StorageDevice& device, uint32_t size, void* buffer, uint32_t* length) {
        return QS_StorageDevice_GetTrackProperty(&device, track, id, size, buffer, length, 0, 0, nullptr);
    };
}

class DevicePropertyBuffers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        folder = testsupport::MakeUniqueTempFolder("device_property_buffers");
        // An image with a written track, so that track 1 has its properties.
        const std::string path = (folder / "image.iso").string();
        {
            const std::vector<char> sectors(64 * 2048, 'x');
            FILE* file = std::fopen(path.c_str(), "wb");
            // A fatal failure in SetUp skips the test body but not TearDown, which is why TearDown
            // looks at the handle before closing.
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(std::fwrite(sectors.data(), 1, sectors.size(), file), sectors.size());
            // Closing flushes the 131072 bytes to disk before the open below looks at the file.
            std::fclose(file);
        }
        QS_String text{QS_StringType_Utf8, 0, path.size(), const_cast<char*>(path.data())};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &text), 0);
    }
    void TearDown() override
    {
        if (device.handle != 0)
            QS_StorageDevice_Close(&device);
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of TearDown.
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    QS_StorageDevice device{};
};

TEST_F(DevicePropertyBuffers, AShortBufferIsRefusedAndKeepsItsBytes)
{
    const Read reads[] = {
        {"device 0 (full name)", DeviceProperty(0), false},
        {"media 30 (media type)", MediaProperty(30), false},
        {"track 1 property 9 (recorded length)", TrackProperty(1, 9), false},
        {"track 1 property 7 (extent starts, a list)", TrackProperty(1, 7), true},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        std::vector<uint8_t> whole(512, 0);
        uint32_t needed = 0;
        // The first read, with ample room, gives the reference bytes and the needed size for all
        // that follows.
        ASSERT_EQ(read.get(device, uint32_t(whole.size()), whole.data(), &needed), 0);
        ASSERT_GT(needed, 1u);
        ASSERT_LE(needed, whole.size());
        // Every size short of the value; a list only short of its first 32-bit value.
        const uint32_t refusedUpTo = read.list ? 3 : needed - 1;
        for (uint32_t size = 1; size <= refusedUpTo; ++size) {
            // The 8 spare bytes also catch a write past the value's end.
            std::vector<uint8_t> buffer(needed + 8, 0xA5);
            uint32_t length = 0;
            EXPECT_EQ(read.get(device, size, buffer.data(), &length), QS_StorageError_InvalidParameter)
                << "size " << size;
            EXPECT_EQ(length, needed) << "size " << size;
            EXPECT_EQ(buffer, std::vector<uint8_t>(needed + 8, 0xA5)) << "size " << size << ": a cut value";
        }
        if (read.list) {
            uint32_t first = 0, length = 0;
            // Room for one entry is enough for a list: the first entry arrives, and the length
            // still tells the size of the whole.
            ASSERT_EQ(read.get(device, sizeof first, &first, &length), 0);
            EXPECT_EQ(std::memcmp(&first, whole.data(), sizeof first), 0);
            EXPECT_EQ(length, needed);
        }
        std::vector<uint8_t> again(512, 0);
        uint32_t length = 0;
        // The refused reads must not have changed the value.
        ASSERT_EQ(read.get(device, uint32_t(again.size()), again.data(), &length), 0);
        EXPECT_EQ(length, needed);
        EXPECT_EQ(again, whole);
    }
}

} // namespace
