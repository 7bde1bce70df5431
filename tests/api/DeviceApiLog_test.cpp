// The API log of a scripted run of device calls, compared whole: every call line with the
// values it prints, the state result line, the read-mode names, and no line at all for the
// buffer request and the client's command block.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ApiTestSupport.h"
#include "DeviceTestSupport.h"
#include "api/ExportFrame.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace

TEST(DeviceApiLog, ScriptedDeviceCalls)
{
    logtest::IsolatedFolders isolated;
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    ASSERT_TRUE(log.IsOpen());
    Testing::FakeEngine engine;
    {
        devicetest::ImageDevice image;
        const uint32_t first = log.GetSequenceNumber() + 1;
        QS_StorageDevice unknown{};
        unknown.handle = 0x4444;
        unknown.kind = 7;

        uint32_t state = 0;
        EXPECT_EQ(QS_StorageDevice_GetState(&unknown, &state), QS_StorageError_InvalidParameter);
        EXPECT_EQ(QS_StorageDevice_SetReadFlags(&image.record, 1), 0);
        uint32_t flags = 5;
        EXPECT_EQ(QS_StorageDevice_GetReadFlags(&image.record, &flags), 0);
        void* buffer = nullptr;
        EXPECT_EQ(QS_StorageDevice_GetBuffer(&image.record, &buffer), 0);
        const uint8_t cdb[6] = {};
        EXPECT_EQ(QS_StorageDevice_SendCommand(&unknown, 6, cdb, 0, nullptr, 0, 100, 0, nullptr, nullptr, nullptr),
                  QS_StorageError_InvalidParameter);
        EXPECT_EQ(QS_StorageDevice_SetMode(&image.record, 2), QS_StorageError_NotImplemented);
        uint8_t data[2 * 2048] = {};
        EXPECT_EQ(QS_StorageDevice_Write(&image.record, 3, 2, data, nullptr), 0);
        state = 9;
        EXPECT_EQ(QS_StorageDevice_GetState(&image.record, &state), 0);
        const uint32_t handle = image.record.handle;
        const std::string name = Hex(Api::PointerArg(&image.record.name));
        EXPECT_EQ(QS_StorageDevice_Close(&image.record), 0);
        Api::StorageShutdown();

        const std::string body = apitest::LogBody(folder / "QS_Storage.log", false);
        const std::string h = Hex(handle);
        auto entry = [&](uint32_t number, const std::string& call, const std::string& result) {
            const std::string n = std::to_string(number);
            return n + ": " + call + "\r\n\r\n" + n + ": " + result + "\r\n\r\n";
        };
        std::string expected;
        expected += entry(first,
                          "QS_StorageDevice_GetState(0x00004444, 0x00000007, " +
                              Hex(Api::PointerArg(&unknown.name)) + ", 0x00000000)",
                          "-97038:70");
        expected += entry(first + 1, "QS_StorageDevice_SetReadMode(" + h + ", 0x00000001)", "0");
        expected += entry(first + 2, "QS_StorageDevice_GetReadMode(" + h + ", 0x00000005)", "0");
        expected += entry(first + 3, "QS_StorageDevice_SetMode(" + h + ", 0x00000002)", "-97013");
        expected += entry(first + 4, "QS_StorageDevice_Write(" + h + ", 3, 2, " + Hex(Api::PointerArg(data)) + ")", "0");
        expected += entry(first + 5, "QS_StorageDevice_GetState(" + h + ", 0x00000001, " + name + ", 0x00000009)",
                          "0:17");
        expected += entry(first + 6, "QS_StorageDevice_Close(" + h + ", 0x00000001, " + name + ")", "0");
        const size_t start = body.find(std::to_string(first) + ": QS_StorageDevice_GetState");
        ASSERT_NE(start, std::string::npos) << body;
        EXPECT_EQ(body.substr(start, expected.size()), expected) << body;
    }
    DeviceManager::DestroyDriveList();
}
