// The API log text of a scripted sequence of calls, compared whole: call and result lines with
// their numbers, thread identifiers and durations, the 64-byte dump lines, and the error lines
// of caught exceptions and translations.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "api/ExportFrame.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "platform/Clock.h"
#include "platform/Thread.h"

namespace {

// Exports of the script, each in the frame the real ones use.
int32_t DumpingExport(const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Test_Dump(0x%08x, %u)", 1u, inLength);
        Api::ApiDumpBuffer(Api::LogCategory::Device, inLength, in, Api::kDumpIn);
        for (uint32_t i = 0; i < outLength; ++i)
            out[i] = static_cast<uint8_t>(0xA0 + i);
        Api::ApiDumpBuffer(Api::LogCategory::Device, outLength, out, Api::kDumpOut);
        // A volume-family dump is not written while the level mask lacks 0x100.
        Api::ApiDumpBuffer(Api::LogCategory::Volume, outLength, out, Api::kDumpOut);
        return 0;
    });
}

template <class Throw> int32_t ThrowingExport(const char* name, Throw&& raise)
{
    return Api::RunExport([&]() -> int32_t {
        Api::ApiCallTrace("%s()", name);
        raise();
        return 0;
    });
}

int32_t StateExport(uint32_t* state)
{
    return Api::RunExportWith(
        [&] {
            Api::ApiCallTrace("QS_Test_GetState(0x%08x)", Api::Peek(state));
            return Api::TranslateQorError(0x20007);
        },
        [&](int32_t status) {
            Api::ApiLogResultFormat(status, "%d:%d", static_cast<int>(status), Api::Peek(state));
        });
}

// An entry of the full log: the log ends it with CR LF after whatever line end the text has.
std::string Line(uint32_t number, uint32_t thread, const std::string& text)
{
    return std::to_string(number) + ": " + std::to_string(thread) + ": " + text + "\r\n";
}

// Call, result and error lines bring their own CR LF, so an empty line follows each of them.
std::string Frame(uint32_t number, uint32_t thread, const std::string& text)
{
    return Line(number, thread, text + "\r\n");
}

// An export whose body calls another export, as some bodies do.
int32_t NestingExport(uint32_t* count)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Test_Outer(0x%08x)", Api::Peek(count));
        return QS_GetStorageDeviceCount(4, count);
    });
}

} // namespace

TEST(ApiLogGolden, ScriptedCallsInTheFullLog)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_full.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    ASSERT_TRUE(globals.apiLog->IsFullTrace());
    globals.clock = &apitest::SteppingClock;
    globals.apiLog->SetLevel(0x210);
    const uint32_t first = globals.apiLog->GetSequenceNumber() + 1;
    const uint32_t me = platform::CurrentThreadId();

    uint32_t count = 5;
    EXPECT_EQ(QS_GetStorageDeviceCount(4, &count), QS_StorageError_InvalidParameter);
    EXPECT_EQ(count, 0u);

    uint8_t in[70];
    for (uint32_t i = 0; i < sizeof in; ++i)
        in[i] = static_cast<uint8_t>(i);
    uint8_t out[3];
    EXPECT_EQ(DumpingExport(in, sizeof in, out, sizeof out), 0);
    EXPECT_EQ(ThrowingExport("QS_Test_Std", [] { throw std::runtime_error("disk on fire"); }), -3);
    EXPECT_EQ(ThrowingExport("QS_Test_Cancel", [] { throw TovinException(Messages::AuthUserCancelled); }),
              QS_StorageError_CancelledByUser);
    EXPECT_EQ(ThrowingExport("QS_Test_Foreign", [] { throw 42; }), QS_StorageError_FatalError);
    uint32_t state = 70;
    EXPECT_EQ(StateExport(&state), QS_StorageError_DeviceError);
    uint32_t other = 0;
    std::thread([&] {
        other = platform::CurrentThreadId();
        EXPECT_EQ(QS_GetStorageDeviceCount(0, nullptr), QS_StorageError_InvalidParameter);
    }).join();
    count = 2;
    EXPECT_EQ(NestingExport(&count), QS_StorageError_InvalidParameter);

    Api::StorageShutdown();
    globals.clock = &platform::ProcessClockMs;

    const std::string body = apitest::LogBody(folder / "QS_Storage_full.log", true);
    std::string expected;
    // The log's own lines end in a blank line too, as the log writes them.
    expected += Line(first - 1, me, "Logging Level: 528\r\n");
    expected += Frame(first, me, "QS_GetStorageDeviceCount(0x00000004, 5)");
    expected += Frame(first, me, "-97038::7");
    expected += Frame(first + 1, me, "QS_Test_Dump(0x00000001, 70)");
    expected +=
        std::to_string(first + 1) +
        "> 0x03020100 0x07060504 0x0b0a0908 0x0f0e0d0c 0x13121110 0x17161514 0x1b1a1918 0x1f1e1d1c"
        " 0x23222120 0x27262524 0x2b2a2928 0x2f2e2d2c 0x33323130 0x37363534 0x3b3a3938 0x3f3e3d3c\r\n";
    expected += std::to_string(first + 1) + "> 0x43424140 0x00004445\r\n";
    expected += std::to_string(first + 1) + "< 0x00a0a1a2\r\n";
    expected += Frame(first + 1, me, "0::7");
    expected += Frame(first + 2, me, "QS_Test_Std()");
    // The exception line is the frame's own and has no line end of its own; the log adds two.
    expected += Line(first + 2, me, "Error #-3: runtime error: disk on fire\r\n");
    expected += Frame(first + 2, me, "-3::7");
    expected += Frame(first + 3, me, "QS_Test_Cancel()");
    expected += Line(first + 3, me, "Error #-97120: cancelled by user\r\n");
    expected += Frame(first + 3, me, "-97120::7");
    expected += Frame(first + 4, me, "QS_Test_Foreign()");
    expected += Frame(first + 4, me, "-97011::7");
    expected += Frame(first + 5, me, "QS_Test_GetState(0x00000046)");
    // An error line gets CR LF from the API layer, another from the error entry, a third from the log.
    expected +=
        Frame(first + 5, me, "Qor Error [0x00020007] received, translating to QS_StorageError [-97060]\r\n");
    expected += Frame(first + 5, me, "-97060:70::7");
    expected += Frame(first + 6, other, "QS_GetStorageDeviceCount(0x00000000, 0)");
    expected += Frame(first + 6, other, "-97038::7");
    // The nested call takes the next number, and the outer result line is written under it; its
    // duration runs from the latest line.
    expected += Frame(first + 7, me, "QS_Test_Outer(0x00000002)");
    expected += Frame(first + 8, me, "QS_GetStorageDeviceCount(0x00000004, 2)");
    expected += Frame(first + 8, me, "-97038::7");
    expected += Frame(first + 8, me, "-97038::7");
    expected += Line(first + 8, me, "----------------- end trace -------------------\r\n\r\n");
    const size_t start = body.find(Line(first - 1, me, "Logging Level: 528"));
    ASSERT_NE(start, std::string::npos) << body;
    EXPECT_EQ(body.substr(start), expected);
}

// The plain log file neither times calls nor names threads, and takes no error lines. It is
// found in the module folder although the two other names are looked for elsewhere first.
TEST(ApiLogGolden, PlainLogHasBareResults)
{
    logtest::IsolatedFolders isolated;
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    ASSERT_TRUE(log.IsOpen());
    ASSERT_FALSE(log.IsApiTrace());
    const uint32_t first = log.GetSequenceNumber() + 1;
    uint32_t count = 9;
    EXPECT_EQ(QS_GetStorageDeviceCount(8, &count), QS_StorageError_InvalidParameter);
    EXPECT_EQ(ThrowingExport("QS_Test_Std", [] { throw std::runtime_error("x"); }), -3);
    Api::StorageShutdown();

    const std::string body = apitest::LogBody(folder / "QS_Storage.log", false);
    const std::string n1 = std::to_string(first), n2 = std::to_string(first + 1);
    const std::string expected = n1 + ": QS_GetStorageDeviceCount(0x00000008, 9)\r\n\r\n" + n1 +
                                 ": -97038\r\n\r\n" + n2 + ": QS_Test_Std()\r\n\r\n" + n2 + ": -3\r\n\r\n";
    EXPECT_NE(body.find(expected), std::string::npos) << body;
    EXPECT_EQ(body.find("Error #"), std::string::npos) << body;
}

// Lines longer than the line buffer are cut, never overrun; error lines obey their category.
TEST(ApiLogGolden, LongLinesAreCutAndCategoriesFilter)
{
    logtest::IsolatedFolders isolated;
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_api.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    const std::string longText(5000, 'x');
    EXPECT_EQ(Api::RunExport([&] {
                  Api::ApiCallTrace("QS_Test_Long(%s)", longText.c_str());
                  Api::ApiLogError(Api::LogCategory::File, "file line %d", 1);
                  Api::ApiLogError(Api::LogCategory::Always | 0x200, "stream line %d", 2);
                  return 0;
              }),
              0);
    Api::StorageShutdown();

    const std::string body = apitest::LogBody(folder / "QS_Storage_api.log", true);
    const size_t call = body.find("QS_Test_Long(");
    ASSERT_NE(call, std::string::npos);
    const size_t end = body.find("\r\n", call);
    EXPECT_LT(end - call, 2048u);
    EXPECT_GT(end - call, 1900u);
    EXPECT_EQ(body.find("file line 1"), std::string::npos) << body;
    EXPECT_NE(body.find("stream line 2"), std::string::npos) << body;
}

namespace {

std::string Hex(const void* pointer)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", Api::PointerArg(pointer));
    return text;
}

} // namespace

// The storage-wide property calls: the value behind the id pointer in the call line, the value
// dumped in before a set, the reply dumped out after a get (also when the body refused), and
// the lines the bodies write themselves.
TEST(ApiLogGolden, StoragePropertyCalls)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_full.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    globals.clock = &apitest::SteppingClock;
    const uint32_t first = globals.apiLog->GetSequenceNumber() + 1;
    const uint32_t me = platform::CurrentThreadId();

    uint32_t id = 4;
    const uint64_t level = 0x10;
    void* const marker = reinterpret_cast<void*>(uintptr_t(0x1234));
    EXPECT_EQ(QS_Storage_SetProperty(&id, sizeof level, &level, -1, 2, marker), 0);
    id = 6;
    uint16_t version[4] = {};
    uint32_t size = 0;
    EXPECT_EQ(QS_Storage_GetProperty(&id, sizeof version, version, &size, 5, 6, nullptr, marker), 0);
    uint32_t mode = 0x11223344;
    id = 5;
    EXPECT_EQ(QS_Storage_GetProperty(&id, sizeof mode, &mode, nullptr, 0, 0, nullptr, nullptr),
              QS_StorageError_NotInitialized);
    EXPECT_EQ(QS_Storage_GetProperty(nullptr, sizeof mode, &mode, nullptr, 0, 0, nullptr, nullptr),
              QS_StorageError_InvalidParameter);
    EXPECT_EQ(QS_Storage_SetProperty(&id, 2, &mode, 0, 0, nullptr), QS_StorageError_InvalidParameter);

    Api::StorageShutdown();
    globals.clock = &platform::ProcessClockMs;

    const std::string n0 = std::to_string(first), n1 = std::to_string(first + 1),
                      n2 = std::to_string(first + 2), n3 = std::to_string(first + 3),
                      n4 = std::to_string(first + 4);
    std::string expected;
    expected += Frame(first, me,
                      "QS_Storage_SetProperty(0x00000004, 0x00000008, " + Hex(&level) +
                          ", 0xffffffff, 0x00000002, 0x00001234)");
    // No in-dump: device dumps are off until this very call switches them on.
    expected += Line(first, me, "Logging Level: 16\r\n");
    expected += Frame(first, me, "0::7");
    expected += Frame(first + 1, me,
                      "QS_Storage_GetProperty(0x00000006, 0x00000008, " + Hex(version) + ", " + Hex(&size) +
                          ", 0x00000005, 0x00000006, 0x00000000, 0x00001234)");
    expected += n1 + "< 0x00010000 0x00000000\r\n";
    expected += Frame(first + 1, me, "0::7");
    expected += Frame(first + 2, me,
                      "QS_Storage_GetProperty(0x00000005, 0x00000004, " + Hex(&mode) +
                          ", 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000)");
    expected += n2 + "< 0x11223344\r\n";
    expected += Frame(first + 2, me, "-97014::7");
    expected += Frame(first + 3, me,
                      "QS_Storage_GetProperty(0x00000000, 0x00000004, " + Hex(&mode) +
                          ", 0x00000000, 0x00000000, 0x00000000, 0x00000000, 0x00000000)");
    expected += n3 + "< 0x11223344\r\n";
    expected += Frame(first + 3, me, "-97038::7");
    expected += Frame(first + 4, me,
                      "QS_Storage_SetProperty(0x00000005, 0x00000002, " + Hex(&mode) +
                          ", 0x00000000, 0x00000000, 0x00000000)");
    // A last run of fewer than four bytes is packed first byte first.
    expected += n4 + "> 0x00004433\r\n";
    expected += Frame(first + 4, me, "-97038::7");
    expected += Line(first + 4, me, "----------------- end trace -------------------\r\n\r\n");

    const std::string body = apitest::LogBody(folder / "QS_Storage_full.log", true);
    const size_t start = body.find(n0 + ": " + std::to_string(me) + ": QS_Storage_SetProperty(");
    ASSERT_NE(start, std::string::npos) << body;
    EXPECT_EQ(body.substr(start), expected);
}
