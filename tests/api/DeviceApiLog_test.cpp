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

// The tests run device calls through the C interface against a library started in a private
// folder, shut it down, and compare its log file with text built beforehand from the same
// arguments. The sequence number read just before the calls ties each expected entry to its call.
// Handles and addresses change from run to run, so they are formatted at run time in the log's own
// form of 0x and eight digits, as in 0x00004444.
std::string Hex(uint32_t value)
{
    // A value needs 11 bytes here: 0x, eight digits and the terminating null.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace

TEST(DeviceApiLog, ScriptedDeviceCalls)
{
    logtest::IsolatedFolders isolated;
    logtest::TempFolder folder;
    // The log file is put in place before StorageInit runs, since the test goes on only if the API
    // log is open after the start.
    logtest::Touch(folder / "QS_Storage.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    ASSERT_TRUE(log.IsOpen());
    Testing::FakeEngine engine;
    {
        devicetest::ImageDevice image;
        // Read once the image device is set up, so numbers used up to then do not shift the
        // expected entries.
        const uint32_t first = log.GetSequenceNumber() + 1;
        QS_StorageDevice unknown{};
        unknown.handle = 0x4444;
        unknown.kind = 7;

        uint32_t state = 0;
        EXPECT_EQ(QS_StorageDevice_GetState(&unknown, &state), QS_StorageError_InvalidParameter);
        EXPECT_EQ(QS_StorageDevice_SetReadFlags(&image.record, 1), 0);
        // The 5 is a marker. The log prints what the out parameter held when the call came in, so
        // the expected line ends in 0x00000005 whatever the call stores there.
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
        // As with the flags, the 9 must come back on the call line as 0x00000009; the state found
        // is on the result line.
        state = 9;
        EXPECT_EQ(QS_StorageDevice_GetState(&image.record, &state), 0);
        // Handle and name address are taken before the close, because closing a handle can
        // overwrite the record's number with 0xFFFFFFFF while the expected lines need the one used
        // by the calls.
        const uint32_t handle = image.record.handle;
        const std::string name = Hex(Api::PointerArg(&image.record.name));
        EXPECT_EQ(QS_StorageDevice_Close(&image.record), 0);
        Api::StorageShutdown();

        const std::string body = apitest::LogBody(folder / "QS_Storage.log", false);
        const std::string h = Hex(handle);
        // One call makes two records under the same number, each followed by a blank line: the
        // call with its arguments, then its result. Number 12 gives "12: call", a blank line, "12:
        // result" and another blank line.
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
        // SetMode follows GetReadMode directly at first + 3, although GetBuffer and SendCommand
        // ran between them: those two use up no sequence number.
        expected += entry(first + 3, "QS_StorageDevice_SetMode(" + h + ", 0x00000002)", "-97013");
        // The 3 and the 2 are printed in decimal here, unlike the other calls' numbers.
        expected += entry(first + 4, "QS_StorageDevice_Write(" + h + ", 3, 2, " + Hex(Api::PointerArg(data)) + ")", "0");
        expected += entry(first + 5, "QS_StorageDevice_GetState(" + h + ", 0x00000001, " + name + ", 0x00000009)",
                          "0:17");
        expected += entry(first + 6, "QS_StorageDevice_Close(" + h + ", 0x00000001, " + name + ")", "0");
        const size_t start = body.find(std::to_string(first) + ": QS_StorageDevice_GetState");
        ASSERT_NE(start, std::string::npos) << body;
        // One unbroken stretch of expected.size() characters is compared, so a stray line between
        // the calls fails the test, while text before the first call or after the close does not
        // matter.
        EXPECT_EQ(body.substr(start, expected.size()), expected) << body;
    }
    // Runs after the block has ended, when the image device is already gone.
    DeviceManager::DestroyDriveList();
}

// The copy and the image write print their arguments on their call lines; a drive record of
// kind 0 has no name text to dump and no targets are given.
TEST(DeviceApiLog, CopyAndImageWriteCallLines)
{
    logtest::IsolatedFolders isolated;
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    ASSERT_TRUE(log.IsOpen());
    Testing::FakeEngine engine;
    const uint32_t first = log.GetSequenceNumber() + 1;
    QS_StorageDevice unknown{};
    unknown.handle = 0x4444;
    // Only the address of this variable matters: it is passed as the client's context and must
    // show up on both call lines.
    int marker = 0;
    EXPECT_EQ(QS_StorageDevice_Copy(&unknown, 2, 1, 0, 0, nullptr, nullptr, &marker), QS_StorageError_InvalidParameter);
    QS_String path{QS_StringType_Utf8, 0, 0, nullptr};
    EXPECT_EQ(QS_StorageDevice_WriteImage(&unknown, 0, 3, path, nullptr, &marker), QS_StorageError_NotImplemented);
    Api::StorageShutdown();

    const std::string body = apitest::LogBody(folder / "QS_Storage.log", false);
    auto entry = [&](uint32_t number, const std::string& call, const std::string& result) {
        const std::string n = std::to_string(number);
        return n + ": " + call + "\r\n\r\n" + n + ": " + result + "\r\n\r\n";
    };
    const std::string context = Hex(Api::PointerArg(&marker));
    // The record contributes its handle and kind, and the call's seven further arguments follow in
    // order, with null pointers printed as 0x00000000.
    std::string expected = entry(first,
                                 "QS_StorageDevice_Copy(0x00004444, 0x00000000, 0x00000002, 0x00000001, 0x00000000, "
                                 "0x00000000, 0x00000000, 0x00000000, " + context + ")",
                                 "-97038");
    const size_t start = body.find(std::to_string(first) + ": QS_StorageDevice_Copy");
    ASSERT_NE(start, std::string::npos) << body;
    EXPECT_EQ(body.substr(start, expected.size()), expected) << body;
    // The string record is the export's own copy: its address is not the caller's.
    const std::string n = std::to_string(first + 1);
    // The search text stops at the 0x of the path's address, which the test cannot know. The next
    // check continues from this position with the null argument, the context and the result.
    const size_t write = body.find(n + ": QS_StorageDevice_WriteImage(0x00004444, 0x00000000, 0x00000003, 0x");
    ASSERT_NE(write, std::string::npos) << body;
    EXPECT_NE(body.find(", 0x00000000, " + context + ")\r\n\r\n" + n + ": -97013\r\n", write), std::string::npos)
        << body;
    DeviceManager::DestroyDriveList();
}
