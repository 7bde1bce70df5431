// Bringing the library up and down: what start-up produces, the order of the shutdown, start-up
// called again, lazy start-up by an export, and the version numbers.
#include <string>

#include <gtest/gtest.h>

#include "ApiTestSupport.h"
#include "FakeDriveList.h"
#include "core/DebugTrace.h"
#include "filesystem/FileSystemStartup.h"
#include "platform/Paths.h"

using apitest::FakeDriveList;

namespace {

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// in "aaa" gives 2.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(StorageInit, BringsUpFileSystemLogAndTrace)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_full.log");
    apitest::ResetLibrary(folder.path);
    // ResetLibrary leaves the library down with its module path set to the given folder; the test
    // needs this start to show that StorageInit is what makes it ready.
    EXPECT_FALSE(Api::IsLibraryReady());
    ASSERT_TRUE(Api::StorageInit());

    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    EXPECT_TRUE(Api::IsLibraryReady());
    EXPECT_TRUE(FileSystem::IsInitialized());
    EXPECT_EQ(globals.modulePath, folder.path.string() + "/");
    // No configuration file: the log lives in the module folder.
    EXPECT_EQ(globals.logFolder, folder.path.string() + "/");
    EXPECT_EQ(globals.configFolder, folder.path.string() + "/");
    EXPECT_TRUE(globals.apiLog->IsOpen());
    EXPECT_TRUE(globals.apiLog->IsTraceEchoOn());
    EXPECT_TRUE(IsDebugTraceStarted());
    EXPECT_EQ(GetDebugTraceLevel(), 4);
    EXPECT_EQ(GetDebugTraceModule(), "Quillora Advanced Data");

    // Called again while ready, it changes nothing.
    ASSERT_TRUE(Api::StorageInit());
    // The log is read back only after the shutdown, which closes it.
    Api::StorageShutdown();
    const std::string body = logtest::ReadUnscrambled(folder / "QS_Storage_full.log");
    // An exact count is needed here: a plain find would also pass if the second StorageInit had
    // started the trace again.
    EXPECT_EQ(Count(body, "Debug output started"), 1u) << body;
    EXPECT_EQ(Count(body, "QS_Storage Version: 0.1.0.0"), 1u) << body;
}

TEST(StorageShutdown, TakesTheLayersDownInOrder)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_full.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    FakeDriveList driveList;
    driveList.exists = true;
    driveList.callback = true;
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    // The drive list goes before the log, the ready flag and the file-system layer.
    bool logOpen = false, ready = false, fileSystem = false;
    // Runs inside the shutdown, at the moment the list is destroyed, and records which layers
    // still stand. The flags begin as false, so a Destroy that never comes fails the expectations
    // as well.
    driveList.onDestroy = [&] {
        logOpen = globals.apiLog->IsOpen();
        ready = globals.ready;
        fileSystem = FileSystem::IsInitialized();
    };

    // The answer is false although the shutdown runs through, as the checks below show. Don't read
    // it as a sign that a layer stayed up.
    EXPECT_FALSE(Api::StorageShutdown());
    EXPECT_EQ(driveList.events, (std::vector<std::string>{"StopNotifying", "Destroy"}));
    EXPECT_TRUE(logOpen);
    EXPECT_TRUE(ready);
    EXPECT_TRUE(fileSystem);
    driveList.onDestroy = nullptr;
    EXPECT_FALSE(globals.ready);
    EXPECT_FALSE(FileSystem::IsInitialized());
    EXPECT_FALSE(globals.apiLog->IsOpen());
    EXPECT_FALSE(globals.apiLog->IsTraceEchoOn());
    EXPECT_FALSE(IsDebugTraceStarted());
    EXPECT_NE(logtest::ReadUnscrambled(folder / "QS_Storage_full.log").find("end trace"), std::string::npos);

    // A list without a callback is only destroyed; no list, nothing is asked of it.
    driveList.events.clear();
    // Only `exists` is set again. The callback flag from the top of the test is not, so a lone
    // "Destroy" relies on the first shutdown having ended the notification. The library is already
    // down here, yet the shutdown still deals with the list.
    driveList.exists = true;
    Api::StorageShutdown();
    EXPECT_EQ(driveList.events, (std::vector<std::string>{"Destroy"}));
    driveList.events.clear();
    Api::StorageShutdown();
    EXPECT_TRUE(driveList.events.empty());
}

TEST(StorageInit, ModuleFolderFromPathOrCurrentFolder)
{
    // A full path is cut after its last slash, so "/opt/qs/lib/libqs_storage.so" gives
    // "/opt/qs/lib/". A name without a slash stays as it is, and an empty path becomes the current
    // folder.
    struct Case
    {
        std::string modulePath;
        std::string expected;
    } cases[] = {
        {"/opt/qs/lib/libqs_storage.so", "/opt/qs/lib/"},
        {"libqs_storage.so", "libqs_storage.so"},
        {"", platform::CurrentFolder()},
    };
    for (const Case& c : cases) {
        logtest::TempFolder folder;
        apitest::ResetLibrary(folder.path);
        Api::StorageGlobals& globals = Api::GetStorageGlobals();
        // modulePath is both input and result: StorageInit replaces the path by its folder. It
        // must therefore be set after ResetLibrary, which sets its own, and before StorageInit.
        globals.modulePath = c.modulePath;
        Api::StorageInit();
        EXPECT_EQ(globals.modulePath, c.expected);
        Api::StorageShutdown();
    }
}

// The configuration file of the module folder chooses the log folder.
TEST(StorageInit, ConfigurationChoosesTheLogFolder)
{
    logtest::TempFolder folder;
    // The log gets a folder apart from the module folder, so finding it there proves that the
    // configuration was read and not the default taken.
    logtest::TempFolder logs("_logs");
    logtest::Touch(logs / "QS_Storage_full.log");
    logtest::Touch(folder / "QS_Storage.ini",
                   "[QSAD]\nLOG_FILEPATH=" + logs.path.string() + "\nLOG_LEVEL=16\n");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    // The folder is kept exactly as the configuration gives it, without the trailing slash that
    // the default log folder has.
    EXPECT_EQ(globals.logFolder, logs.path.string());
    EXPECT_TRUE(globals.apiLog->IsOpen());
    EXPECT_EQ(globals.apiLog->GetLevel(), 16u);
    Api::StorageShutdown();
    EXPECT_NE(logtest::ReadUnscrambled(logs / "QS_Storage_full.log").find("Logging Level: 16"),
              std::string::npos);
}

TEST(LazyStartup, DeviceCountBringsTheLibraryUpAgain)
{
    logtest::TempFolder folder;
    logtest::Touch(folder / "QS_Storage_full.log");
    apitest::ResetLibrary(folder.path);
    ASSERT_TRUE(Api::StorageInit());
    Api::StorageShutdown();
    ASSERT_FALSE(Api::IsLibraryReady());

    // A value other than 0 serves two checks: the failing call must set it to 0, and the trace
    // line must show the 3 that was passed in, so the call is logged before the count is cleared.
    uint32_t count = 3;
    // A drive list that cannot be made.
    apitest::FakeDriveList driveList;
    // The export first brings the library up and then fails on the drive list. The failure does
    // not undo the start-up, so the library is ready afterwards and the test has to shut it down
    // itself.
    driveList.canCreate = false;
    EXPECT_EQ(QS_GetStorageDeviceCount(0, &count), QS_StorageError_FatalError);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(Api::IsLibraryReady());
    EXPECT_NE(Api::GetRegistryMutex(), nullptr);
    Api::StorageShutdown();
    const std::string body = logtest::ReadUnscrambled(folder / "QS_Storage_full.log");
    // The second start-up opened the log anew.
    EXPECT_EQ(Count(body, "Debug output started"), 1u) << body;
    EXPECT_NE(body.find("QS_GetStorageDeviceCount(0x00000000, 3)"), std::string::npos) << body;
}

TEST(DllMain, AttachAndDetach)
{
    // The address of a static object serves as the module handle. The same address goes to
    // ModuleFolder below, so both must arrive at the same folder.
    static const char marker = 0;
    // The folder set here must be replaced on attach; if it stayed, the comparison of modulePath
    // below would fail.
    apitest::ResetLibrary("/nonexistent");
    // Reason 2, a thread attach in the Windows convention, is answered with true but starts
    // nothing.
    EXPECT_TRUE(Api::DllMain(&marker, 2, nullptr));
    EXPECT_FALSE(Api::IsLibraryReady());
    EXPECT_TRUE(Api::DllMain(&marker, Api::kProcessAttach, nullptr));
    EXPECT_TRUE(Api::IsLibraryReady());
    EXPECT_EQ(Api::GetStorageGlobals().modulePath, platform::ModuleFolder(&marker));
    EXPECT_TRUE(Api::DllMain(&marker, Api::kProcessDetach, nullptr));
    EXPECT_FALSE(Api::IsLibraryReady());
}

TEST(StorageGlobals, VersionNumbers)
{
    // Missing fields are 0 and a fifth one is ignored. In "65536.10..x" the first number does not
    // fit 16 bits and gives 0, 10 is kept, and the empty and the non-numeric field give 0.
    struct Case
    {
        std::string text;
        uint16_t expected[4];
    } cases[] = {
        {"1.2.3.4", {1, 2, 3, 4}},
        {"7.8", {7, 8, 0, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"65536.10..x", {0, 10, 0, 0}},
    };
    for (const Case& c : cases) {
        uint16_t numbers[4] = {};
        Api::ParseVersionNumbers(c.text, numbers);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(numbers[i], c.expected[i]) << c.text << " field " << i;
    }
    Api::StorageGlobals& globals = Api::GetStorageGlobals();
    EXPECT_EQ(globals.versionText, "0.1.0.0");
    EXPECT_EQ(globals.versionTextCommas, "0,1,0,0");
    EXPECT_EQ(globals.versionNumbers[1], 1);
}
