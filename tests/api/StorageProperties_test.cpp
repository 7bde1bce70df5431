// The storage-wide properties: sizes and overflow, the log settings and their effect on the log,
// the configuration folder, the transport mode with its drive-list rebuild, and the refusals.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "FakeDriveList.h"
#include "devicemanager/DriveListHook.h"
#include "api/StorageProperties.h"
#include "core/TextConversion.h"
#include "engine/Engine.h"
#include "filesystem/StreamTrace.h"

using apitest::FakeDriveList;

namespace {

// Drives StorageGetProperty and StorageSetProperty by numeric id and checks both the returned
// status and the effect on the log, the engine and the drive list. Each fixture test starts with a
// freshly reset and initialised library in its own temporary folder and shuts it down afterwards.
// The Get and Set helpers take the id by value and pass its address on, so the null-id cases call
// the interface directly. Changes are confirmed through the shared storage globals, engine
// properties or a fake drive list, not just by reading the property back.
class StorageProperties : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logtest::Touch(folder / "QS_Storage_full.log");
        apitest::ResetLibrary(folder.path);
        // If this fails, GoogleTest skips the test body but still runs TearDown, so the shutdown
        // must cope with a library that did not come up.
        ASSERT_TRUE(Api::StorageInit());
    }
    void TearDown() override { Api::StorageShutdown(); }

    static int32_t Get(uint32_t id, uint32_t size, void* buffer, uint32_t* sizeOut)
    {
        return Api::StorageGetProperty(&id, size, buffer, sizeOut);
    }
    static int32_t Set(uint32_t id, uint32_t size, const void* value)
    {
        return Api::StorageSetProperty(&id, size, value);
    }
    static std::string GetText(uint32_t id)
    {
        char text[4096] = {};
        uint32_t size = 0;
        EXPECT_EQ(Get(id, sizeof text, text, &size), 0);
        // The reported size counts the terminator, so a folder text of 10 characters reports 11.
        EXPECT_EQ(size, std::strlen(text) + 1);
        return text;
    }
    // The record points into the caller's string, which must stay alive and unchanged while the
    // record is in use. The non-const reference gives a writable data() and keeps temporaries out.
    static QS_String Utf8(std::string& text)
    {
        return QS_String{QS_StringType_Utf8, 0, text.size() + 1, text.data()};
    }

    // As a member, the folder is destroyed after TearDown, so the library is shut down while its
    // log folder still exists.
    logtest::TempFolder folder;
};

} // namespace

TEST_F(StorageProperties, FolderTextsNeedLengthPlusOne)
{
    for (uint32_t id : {1u, 2u}) {
        const std::string text = GetText(id);
        ASSERT_FALSE(text.empty());
        // For a text of 10 characters, a size of 10 overflows and reports 11, and a size of 11
        // succeeds and leaves buffer[11] untouched.
        const uint32_t length = static_cast<uint32_t>(text.size());
        std::string buffer(length + 8, '#');
        uint32_t size = 0;
        EXPECT_EQ(Get(id, length, buffer.data(), &size), QS_StorageError_BufferOverflow) << id;
        EXPECT_EQ(size, length + 1);
        EXPECT_EQ(buffer, std::string(length + 8, '#')) << "nothing written on overflow";
        // Cleared so that the successful call has to write the size itself and cannot pass on the
        // value left by the overflow.
        size = 0;
        EXPECT_EQ(Get(id, length + 1, buffer.data(), &size), 0) << id;
        EXPECT_EQ(size, length + 1);
        EXPECT_EQ(buffer.substr(0, length + 1), text + '\0');
        EXPECT_EQ(buffer[length + 1], '#');
        // The size-out pointer is optional.
        EXPECT_EQ(Get(id, length + 1, buffer.data(), nullptr), 0);
    }
    EXPECT_EQ(GetText(1), Api::GetStorageGlobals().logFolder);
}

TEST_F(StorageProperties, FixedSizeValues)
{
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    // Set on the log object and not through the property, so the getter is tested on its own. The
    // number needs more than 32 bits: cut to 32 it would read back as 0x23456789.
    log.SetMaxFileSize(0x123456789);
    log.SetLevel(0x210);
    struct Case
    {
        uint32_t id, size;
        uint64_t value;
    } cases[] = {
        {3, 8, 0x123456789},
        {4, 8, 0x210},
        {6, 8, 0x0000000000010000}, // version 0.1.0.0 as four 16-bit numbers
        {7, 4, 1},
    };
    for (const Case& c : cases) {
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        uint32_t size = 99;
        // One byte short is refused. Unlike the folder texts, a fixed-size value does not report
        // the size it needs: the 99 stays.
        EXPECT_EQ(Get(c.id, c.size - 1, buffer, &size), QS_StorageError_BufferOverflow) << c.id;
        EXPECT_EQ(size, 99u);
        EXPECT_EQ(buffer[0], 0xEE);
        EXPECT_EQ(Get(c.id, sizeof buffer, buffer, &size), 0) << c.id;
        EXPECT_EQ(size, c.size);
        // Zeroed first because id 7 copies just four bytes; the upper half must be 0 for the
        // 64-bit comparison.
        uint64_t value = 0;
        std::memcpy(&value, buffer, c.size);
        EXPECT_EQ(value, c.value) << c.id;
        EXPECT_EQ(buffer[c.size], 0xEE) << c.id;
    }
    uint16_t version[4];
    ASSERT_EQ(Get(6, sizeof version, version, nullptr), 0);
    EXPECT_EQ(std::memcmp(version, Api::GetStorageGlobals().versionNumbers, sizeof version), 0);
}

TEST_F(StorageProperties, RefusedIdsSizesAndPointers)
{
    uint64_t value = 1;
    uint8_t buffer[32] = {};
    struct Case
    {
        // The first six entries are one byte short of what the id takes, such as 23 for the
        // 24-byte QS_String record. The others have room enough but name an id that cannot be set;
        // 6, the version, can still be read.
        uint32_t id, size;
    } tooSmall[] = {{1, 23}, {2, 23}, {3, 7}, {4, 7}, {5, 3}, {7, 3}, {6, 8}, {0, 8}, {8, 8}, {99, 32}};
    for (const Case& c : tooSmall)
        EXPECT_EQ(Set(c.id, c.size, buffer), QS_StorageError_InvalidParameter) << c.id << "/" << c.size;
    // 0x101 has the low byte of a valid id, so it would slip through if the id were cut to 8 bits.
    for (uint32_t id : {0u, 8u, 0x101u})
        EXPECT_EQ(Get(id, sizeof buffer, buffer, nullptr), QS_StorageError_InvalidParameter) << id;
    EXPECT_EQ(Get(4, 8, nullptr, nullptr), QS_StorageError_InvalidParameter);
    EXPECT_EQ(Set(4, 8, nullptr), QS_StorageError_InvalidParameter);
    EXPECT_EQ(Api::StorageGetProperty(nullptr, 8, &value, nullptr), QS_StorageError_InvalidParameter);
    EXPECT_EQ(Api::StorageSetProperty(nullptr, 8, &value), QS_StorageError_InvalidParameter);
    // Nothing changed on the way.
    EXPECT_EQ(Api::GetStorageGlobals().apiLog->GetLevel(), Storage::StorageLog::kDefaultLevelMask);
}

TEST_F(StorageProperties, LogSettingsTakeEffect)
{
    Storage::StorageLog& log = *Api::GetStorageGlobals().apiLog;
    const uint64_t size = 0x40000;
    ASSERT_EQ(Set(3, 8, &size), 0);
    EXPECT_EQ(log.GetMaxFileSize(), size);
    EXPECT_TRUE(log.IsOpen()) << "reopened";
    uint64_t engineSize = 0;
    // The new size must reach the engine as well, which keeps its own copy under property 9.
    ASSERT_EQ(Engine::GetEngineProperty(9, sizeof engineSize, &engineSize, nullptr), 0u);
    EXPECT_EQ(engineSize, size);

    // The stream file-system trace follows bit 0x200 of the level, both ways.
    ASSERT_EQ(GetStreamTraceLog(), &log);
    const uint64_t quiet = 0x10;
    ASSERT_EQ(Set(4, 8, &quiet), 0);
    EXPECT_EQ(log.GetLevel(), quiet);
    EXPECT_EQ(GetStreamTraceLog(), nullptr);
    const uint64_t tracing = 0x210;
    ASSERT_EQ(Set(4, 8, &tracing), 0);
    EXPECT_EQ(GetStreamTraceLog(), &log);

    // Any non-zero value switches wrapping on and reads back as 1, so 7 does not survive the round
    // trip.
    for (uint32_t wrap : {0u, 7u}) {
        ASSERT_EQ(Set(7, 4, &wrap), 0);
        EXPECT_EQ(log.GetWrap(), wrap != 0);
        EXPECT_TRUE(log.IsOpen());
        uint32_t read = 99;
        ASSERT_EQ(Get(7, 4, &read, nullptr), 0);
        EXPECT_EQ(read, wrap != 0 ? 1u : 0u);
    }
}

TEST_F(StorageProperties, LogFolderMustExistAndMovesTheLogs)
{
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    // Taken as a copy, so that it still holds the old folder when the global is compared after the
    // refusal.
    const std::string before = globals.logFolder;
    std::string missing = (folder / "no such folder").string();
    QS_String record = Utf8(missing);
    EXPECT_EQ(Set(1, sizeof record, &record), QS_StorageError_FolderNotFound);
    EXPECT_EQ(globals.logFolder, before);

    const std::filesystem::path moved = folder / "moved";
    std::filesystem::create_directory(moved);
    logtest::Touch(moved / "QS_Storage_full.log");
    std::string target = moved.string();
    record = Utf8(target);
    ASSERT_EQ(Set(1, sizeof record, &record), 0);
    EXPECT_EQ(GetText(1), target);
    EXPECT_TRUE(globals.apiLog->IsOpen());
    EXPECT_GT(std::filesystem::file_size(moved / "QS_Storage_full.log"), 0u);
    // The engine keeps the folder as UTF-16, and the size passed is in bytes, 2048 for these 1024
    // units. The text is converted to UTF-8 before the comparison.
    char16_t engineFolder[1024] = {};
    ASSERT_EQ(Engine::GetEngineProperty(8, sizeof engineFolder, engineFolder, nullptr), 0u);
    EXPECT_EQ(WideToUtf8(engineFolder), target);

    // A record with a size but no buffer cannot be read.
    QS_String broken{QS_StringType_Utf8, 0, 10, nullptr};
    // The value pointer and the record size are both acceptable, so the call gets as far as
    // reading the text. That failure comes back as FatalError, where a null value pointer gives
    // InvalidParameter.
    EXPECT_EQ(Set(1, sizeof broken, &broken), QS_StorageError_FatalError);
}

TEST_F(StorageProperties, ConfigFolderIsReadAgain)
{
    const std::filesystem::path config = folder / "config";
    std::filesystem::create_directory(config);
    // The level is read as decimal: 4112 is 0x1010. Seeing it in the log proves that setting the
    // folder loads the file there at once.
    logtest::Touch(config / "QS_Storage.ini", "[QSAD]\r\nLOG_LEVEL=4112\r\n");
    std::string text = config.string();
    QS_String record = Utf8(text);
    ASSERT_EQ(Set(2, sizeof record, &record), 0);
    EXPECT_EQ(GetText(2), text);
    EXPECT_EQ(Api::GetStorageGlobals().apiLog->GetLevel(), 4112u);
}

TEST_F(StorageProperties, TransportInUseNeedsARunningEngine)
{
    ASSERT_FALSE(Engine::IsStarted());
    uint32_t mode = 0xEEEE;
    uint32_t size = 99;
    EXPECT_EQ(Get(5, 4, &mode, &size), QS_StorageError_NotInitialized);
    EXPECT_EQ(mode, 0xEEEEu);
    EXPECT_EQ(size, 99u);
    // The size is checked before the engine's state: with the engine still stopped, three bytes
    // give BufferOverflow and not NotInitialized.
    EXPECT_EQ(Get(5, 3, &mode, &size), QS_StorageError_BufferOverflow);

    ASSERT_EQ(Engine::Start(86, 0), 0u);
    // An EXPECT and not an ASSERT, so that a failure still reaches Engine::Stop and leaves no
    // running engine to later tests.
    EXPECT_EQ(Get(5, 4, &mode, &size), 0);
    Engine::Stop();
    EXPECT_EQ(mode, 86u);
    EXPECT_EQ(size, 4u);
    // Shut down early so that the log can be read afterwards; TearDown calls it a second time,
    // which therefore has to be harmless.
    Api::StorageShutdown();
    const std::string body = logtest::ReadUnscrambled(folder / "QS_Storage_full.log");
    EXPECT_NE(body.find("Using SPTI (86) Transport mode"), std::string::npos) << body;
}

TEST_F(StorageProperties, TransportChangeRebuildsTheDriveList)
{
    FakeDriveList driveList;
    driveList.exists = true;
    driveList.openDevices = 1;
    const uint32_t spti = 86;
    // An open device blocks the change before anything is touched: the list sees no event and the
    // mode keeps its default.
    EXPECT_EQ(Set(5, 4, &spti), QS_StorageError_DeviceAlreadySelected);
    EXPECT_TRUE(driveList.events.empty());
    EXPECT_EQ(Api::GetTransportMode(), Api::kDefaultTransportMode);

    struct Case
    {
        uint32_t mode;
        bool callback;
        // The order counts: the old list goes before the new one is made, and notifying starts on
        // the new list.
        std::vector<std::string> events;
    } cases[] = {
        {86, false, {"Destroy", "GetOrCreate"}},
        // The same mode again still makes a new list.
        {86, false, {"Destroy", "GetOrCreate"}},
        // A registered device callback goes on hearing from the new list.
        {4, true, {"Destroy", "GetOrCreate", "StartNotifying"}},
    };
    driveList.openDevices = 0;
    for (const Case& c : cases) {
        driveList.events.clear();
        driveList.callback = c.callback;
        EXPECT_EQ(Set(5, 4, &c.mode), 0);
        EXPECT_EQ(driveList.events, c.events) << c.mode;
        EXPECT_EQ(driveList.createdWithMode, c.mode);
        EXPECT_EQ(Api::GetTransportMode(), c.mode);
    }

    // No list yet: one is made with the mode; a list that cannot be made is no failure here.
    driveList.exists = false;
    driveList.callback = false;
    driveList.events.clear();
    EXPECT_EQ(Set(5, 4, &spti), 0);
    EXPECT_EQ(driveList.events, (std::vector<std::string>{"GetOrCreate"}));
    driveList.exists = false;
    // Even when no list can be made, the call returns 0 and the mode is kept.
    driveList.canCreate = false;
    const uint32_t automatic = 4;
    EXPECT_EQ(Set(5, 4, &automatic), 0);
    EXPECT_EQ(Api::GetTransportMode(), automatic);
}

// Does without the fixture, whose SetUp would already have initialised the library.
TEST(StoragePropertiesLazy, BringTheLibraryUp)
{
    logtest::TempFolder folder;
    apitest::ResetLibrary(folder.path);
    ASSERT_FALSE(Api::IsLibraryReady());
    uint64_t level = 0;
    uint32_t id = 4;
    EXPECT_EQ(Api::StorageGetProperty(&id, 8, &level, nullptr), 0);
    EXPECT_TRUE(Api::IsLibraryReady());
    EXPECT_EQ(level, Storage::StorageLog::kDefaultLevelMask);
    // Shut down in between so that the setter, like the getter before it, has to bring the library
    // up by itself.
    Api::StorageShutdown();
    const uint64_t quiet = 0x10;
    EXPECT_EQ(Api::StorageSetProperty(&id, 8, &quiet), 0);
    EXPECT_TRUE(Api::IsLibraryReady());
    Api::StorageShutdown();
}
