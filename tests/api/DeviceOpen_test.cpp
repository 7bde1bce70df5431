// Opening devices (drives through the class filter, folders and image files by path), their
// state, tray, exclusive access, device properties and client command blocks, over the scripted
// engine's drives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "DeviceTestSupport.h"
#include "api/DeviceOperations.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/FakeMekBlock.h"
#include "support/FakeEngine.h"
#include "support/UniqueTempPath.h"

namespace {

// The record over a text that outlives it.
QS_String Utf8(const char* text)
{
    // The size counts the characters without the terminating NUL, while a name the library hands
    // back counts it (FolderDevice expects path.size() + 1). The record only borrows the text, so
    // passing the c_str() of a temporary string would leave it dangling.
    QS_String record{};
    record.type = QS_StringType_Utf8;
    record.size = std::strlen(text);
    record.buffer = const_cast<char*>(text);
    return record;
}

// Each test starts with a scripted engine that has no drives until AddDevice is called, and with a
// folder of its own. The members outlive TearDown, so the engine is still there while the drive
// list is taken down.
struct DeviceOpenTest : ::testing::Test
{
    Testing::FakeEngine engine;
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("qs_device_open");

    void TearDown() override
    {
        // Notifications stop before the drive list they could refer to is destroyed, and the
        // folder goes last.
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        std::filesystem::remove_all(folder);
    }

    // Drive indexes start at 1 and count within the current class filter; index 0 is used with a
    // path instead. EXPECT is needed here because gtest's ASSERT macros only work in functions
    // returning void, so after a failed open the test goes on with the record as the open left it.
    QS_StorageDevice OpenDrive(int32_t index)
    {
        QS_StorageDevice record{};
        EXPECT_EQ(QS_OpenStorageDevice(index, &record, nullptr), 0);
        return record;
    }
};

} // namespace

// The count call does more than count: its flags become the filter that later opens use to number
// the drives. The two drives get different classes and engine handles, so the handle behind index
// 1 tells which filter was in force.
TEST_F(DeviceOpenTest, ClassFilterChoosesTheDrive)
{
    engine.AddDevice(u"/dev/st0", 4, 0x100);
    engine.AddDevice(u"/dev/sr0", 2, 0x101);
    uint32_t count = 9;
    // Filter 4 is refused and the count is zeroed; the preset 9 shows that the call wrote it.
    EXPECT_EQ(QS_GetStorageDeviceCount(4, &count), -97038);
    EXPECT_EQ(count, 0u);
    struct Case
    {
        uint32_t flags;
        uint32_t count;
        uint32_t firstHandle;
    };
    // Flag 1 selects the class 2 drive (0x101) and flag 2 the class 4 drive (0x100). Flags 0 and 3
    // both give the two drives in the order they were added, so index 1 is 0x100 again.
    for (const Case& c : {Case{1, 1, 0x101}, Case{2, 1, 0x100}, Case{0, 2, 0x100}, Case{3, 2, 0x100}}) {
        ASSERT_EQ(QS_GetStorageDeviceCount(c.flags, &count), 0);
        EXPECT_EQ(count, c.count) << c.flags;
        // Index 1 resolves against the filter set just above. With flags 1 it must reach 0x101
        // although that drive was added second.
        QS_StorageDevice record = OpenDrive(1);
        EXPECT_EQ(record.kind, 0u);
        EXPECT_EQ(record.name.size, 0u);
        EXPECT_EQ(record.name.buffer, nullptr);
        EXPECT_EQ(Api::FindDeviceContextForHandle(&record)->engineDeviceHandle, c.firstHandle) << c.flags;
        QS_StorageDevice beyond{};
        // One past the filtered count has its own error, -97032, unlike the -97038 for a bad
        // argument. With flags 1 the index 2 is already beyond the end, although two drives exist.
        EXPECT_EQ(QS_OpenStorageDevice(int32_t(c.count) + 1, &beyond, nullptr), -97032);
        EXPECT_EQ(QS_StorageDevice_Close(&record), 0);
        // A close overwrites the handle in the client's record, so the record cannot reach a
        // device by its old number.
        EXPECT_EQ(record.handle, 0xFFFFFFFFu);
    }
    EXPECT_EQ(QS_OpenStorageDevice(1, nullptr, nullptr), -97038);
    // Neither the refused opens nor the closed ones may stay in the open count, which would
    // otherwise keep growing over the four filters.
    EXPECT_EQ(DeviceManager::GetOpenDeviceCount(), 0u);
}

// Index 0 with a path opens by path. An existing folder becomes a device of kind 4 that works
// without any engine drive.
TEST_F(DeviceOpenTest, FolderDevice)
{
    const std::string path = folder.string();
    QS_String text = Utf8(path.c_str());
    QS_StorageDevice record{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &record, &text), 0);
    EXPECT_EQ(record.kind, 4u);
    ASSERT_NE(record.name.buffer, nullptr);
    // The returned name is a NUL-terminated text and its size includes the terminator, one more
    // than the size that was passed in.
    EXPECT_EQ(record.name.size, path.size() + 1);
    EXPECT_STREQ(static_cast<const char*>(record.name.buffer), path.c_str());
    EXPECT_EQ(record.jobPath.size, 0u);

    uint32_t state = 0;
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    // A folder answers 17 by itself, the value a drive gives for engine state 4. The call count of
    // 0 below proves that the engine was not asked.
    EXPECT_EQ(state, 17u);
    EXPECT_EQ(engine.CountCalls("GetUnitState"), 0u);
    // Tray, exclusive access and erase need a drive behind the handle, so a folder gets the
    // bad-argument error for all three.
    EXPECT_EQ(QS_StorageDevice_TrayControl(&record, 2), -97038);
    QS_String name = Utf8("client");
    EXPECT_EQ(QS_StorageDevice_ExclusiveAccess(&record, 1, &name, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_EraseMedia(&record, 0, nullptr, nullptr), -97038);

    uint32_t kind = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 99, 4, &kind, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kind, 4u);
    // Property 6 is refused for a folder, although an image-file device answers it with its path.
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 6, 4, &kind, &length, 0, 0, nullptr, nullptr), -97038);
    // The same kind again changes nothing.
    const uint32_t sameKind = 4;
    const uint32_t handle = record.handle;
    // A real change of kind replaces the device and its handle, as
    // KindSwitchTurnsAFileIntoAFolderAndBack shows. Setting the current kind must not, or clients
    // would lose a handle for nothing.
    ASSERT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 99, 4, &sameKind, 0, 0, nullptr), 0);
    EXPECT_EQ(record.handle, handle);
    EXPECT_EQ(QS_StorageDevice_Close(&record), 0);
    // The first close has already reset the handle, so the second finds no device and is refused
    // instead of closing something twice.
    EXPECT_EQ(QS_StorageDevice_Close(&record), -97038);
}

// Neither file exists in the fresh folder. The open has to fail with the general engine error and
// leave the record as after a close, not half filled with the path.
TEST_F(DeviceOpenTest, ImageFileWithoutTheEnginesFileDeviceFailsAndResetsTheRecord)
{
    for (const char* name : {"new.iso", "NEW.GI"}) {
        const std::string path = (folder / name).string();
        QS_String text = Utf8(path.c_str());
        QS_StorageDevice record{};
        EXPECT_EQ(QS_OpenStorageDevice(0, &record, &text), -97060) << name;
        EXPECT_EQ(record.handle, 0xFFFFFFFFu);
        EXPECT_EQ(record.name.size, 0u);
        EXPECT_EQ(record.name.buffer, nullptr);
    }
    // A failed open must leave no context registered and nothing counted as open; otherwise later
    // checks that need zero open devices would fail.
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 0u);
    EXPECT_EQ(DeviceManager::GetOpenDeviceCount(), 0u);
}

TEST_F(DeviceOpenTest, StatesOfADrive)
{
    struct Case
    {
        uint32_t driveState, client;
    };
    // Engine states 2 and 3 become 71 and state 4 becomes 17; the rest of the table falls to 70.
    // The mapping is called directly, so no drive has to be scripted into each state.
    for (const Case& c : {Case{0, 70}, Case{1, 70}, Case{2, 71}, Case{3, 71}, Case{4, 17}, Case{5, 70}, Case{6, 70},
                          Case{7, 70}, Case{8, 70}, Case{9, 70}})
        EXPECT_EQ(Api::ClientDriveState(c.driveState), c.client) << c.driveState;

    const size_t index = engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record = OpenDrive(1);
    uint32_t state = 0;
    // The scripted answer takes effect at the next query, so one open handle can be seen changing
    // from 71 to 70 without being reopened.
    engine.SetUnit(index, Testing::FakeUnitAnswer{0, 71});
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    EXPECT_EQ(state, 71u);
    engine.SetUnit(index, Testing::FakeUnitAnswer{0, 70, 2, 0x3A, 0});
    ASSERT_EQ(QS_StorageDevice_GetState(&record, &state), 0);
    EXPECT_EQ(state, 70u);

    QS_StorageDevice unknown{};
    // An unknown handle is refused before the output is touched: the state keeps the 70 of the
    // previous read.
    unknown.handle = 0x4444;
    EXPECT_EQ(QS_StorageDevice_GetState(&unknown, &state), -97038);
    EXPECT_EQ(state, 70u);
    EXPECT_EQ(QS_StorageDevice_GetState(&record, nullptr), -97038);

    // An engine failure during the tray command comes back as -97060, which lets a client tell it
    // from a call refused for its arguments (-97038). With the status back at 0 the same call
    // succeeds.
    engine.SetTrayStatus(0x60002);
    EXPECT_EQ(QS_StorageDevice_TrayControl(&record, 2), -97060);
    engine.SetTrayStatus(0);
    EXPECT_EQ(QS_StorageDevice_TrayControl(&record, 2), 0);
}

TEST_F(DeviceOpenTest, ExclusiveAccessModesAndTheOwnersName)
{
    // The helper double records the lock requests and lets the test script their result and the
    // name of the current owner.
    Testing::FakeMekBlock helper;
    engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record = OpenDrive(1);
    QS_String name = Utf8("My Burner");
    // Counts the recorded calls that begin with "LockUnlock("; rfind with position 0 can only
    // match at the start. Other helper calls may come and go without disturbing the count.
    auto lockCalls = [&] {
        size_t n = 0;
        for (const std::string& call : helper.Calls())
            n += call.rfind("LockUnlock(", 0) == 0 ? 1 : 0;
        return n;
    };
    // Modes outside the accepted range are refused before the helper is asked, so the lock count
    // must still be 0 afterwards.
    for (uint32_t mode : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_EQ(QS_StorageDevice_ExclusiveAccess(&record, mode, &name, nullptr), -97038) << mode;
    EXPECT_EQ(lockCalls(), 0u);

    // Modes 2 and 3 each cost exactly one helper call, so the count goes from 0 to 1 to 2.
    ASSERT_EQ(QS_StorageDevice_ExclusiveAccess(&record, 2, &name, nullptr), 0);
    EXPECT_EQ(lockCalls(), 1u);
    ASSERT_EQ(QS_StorageDevice_ExclusiveAccess(&record, 3, &name, nullptr), 0);
    EXPECT_EQ(lockCalls(), 2u);

    // From here on the helper reports that someone else holds the drive.
    helper.lockResult = DeviceManager::kMekBlockDeviceLocked;
    helper.owner = "Other Application";
    char ownerText[64] = {};
    // On input the size is the room in the client's buffer, here 64 bytes; the owner's name needs
    // 18 with its terminator.
    QS_String owner{QS_StringType_Utf8, 0, sizeof ownerText, ownerText};
    // A drive held by another owner has its own error, -97065, and the holder's name is delivered
    // although the call fails.
    EXPECT_EQ(QS_StorageDevice_ExclusiveAccess(&record, 1, &name, &owner), -97065);
    EXPECT_STREQ(ownerText, "Other Application");
}

TEST_F(DeviceOpenTest, DriveProperties)
{
    engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record = OpenDrive(1);
    uint32_t length = 0;
    uint32_t word = 0;

    // The copy option words.
    for (uint32_t id : {100u, 1000u, 1001u}) {
        // Each id gets a different value (105, 1005 and 1006), and reading back waits for a second
        // loop. If two ids shared one storage word, the later write would show up under the
        // earlier id.
        const uint32_t value = id + 5;
        ASSERT_EQ(QS_StorageDevice_SetDeviceProperty(&record, id, 4, &value, 0, 0, nullptr), 0);
        // A size other than 4 is refused; the second loop then shows that the stored word survived
        // the refusal.
        EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, id, 2, &value, 0, 0, nullptr), -97038);
    }
    for (uint32_t id : {100u, 1000u, 1001u}) {
        ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, id, 4, &word, &length, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(word, id + 5);
        EXPECT_EQ(length, 4u);
    }
    const uint32_t kind = 1;
    // A drive cannot be switched to another kind; only path devices can. The calls below fail for
    // other reasons: a zero size, a null value, id 7, which can be read but not set, and id 101,
    // which is not settable on a drive.
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 99, 4, &kind, 0, 0, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 100, 0, &kind, 0, 0, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 100, 4, nullptr, 0, 0, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 7, 4, &kind, 0, 0, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 101, 4, &kind, 0, 0, nullptr), -97038);
    // The refused switch left the kind at 0, the value for a drive.
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 99, 4, &word, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(word, 0u);
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 99, 2, &word, &length, 0, 0, nullptr, nullptr), -97038);
    // Property 20 needs its extra arguments.
    uint8_t extra[8] = {};
    // Each call supplies only half of what is needed: first a pointer with 4 bytes, then 8 bytes
    // without a pointer.
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 20, 4, &word, &length, 0, 4, extra, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 20, 4, &word, &length, 0, 8, nullptr, nullptr), -97038);
    // Any other id goes to the engine: the device class.
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 7, 4, &word, &length, 0, 0, nullptr, nullptr), 0);
    // AddDevice was given no class, and the scripted device then reports 2.
    EXPECT_EQ(word, 2u);
    // An id the engine does not answer fails as an engine error, -97060, not as a bad argument,
    // because the export passes it on instead of judging it.
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 0x4000, 4, &word, &length, 0, 0, nullptr, nullptr), -97060);
}

TEST_F(DeviceOpenTest, SerialNumberText)
{
    engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record = OpenDrive(1);
    // The scripted engine has no serial number for the device: the text is empty.
    uint32_t length = 0;
    // Size 0 with a null buffer asks for the length alone. The empty text still needs 1 byte for
    // its terminator.
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 0x30005, 0, nullptr, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(length, 1u);
    char text[4] = {'x', 'x', 'x', 'x'};
    // Only the pair of size 0 and null buffer counts as a length query. A buffer with size 0, or a
    // size without a buffer, is refused.
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 0x30005, 0, text, &length, 0, 0, nullptr, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 0x30005, 4, nullptr, &length, 0, 0, nullptr, nullptr),
              -97038);
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 0x30005, 4, text, &length, 0, 0, nullptr, nullptr), 0);
    // The buffer was filled with 'x', so a NUL here must have been written by the call.
    EXPECT_EQ(text[0], '\0');
}

// The sense outputs are taken from the client's own sense buffer, and how much of it may be read
// depends on the length the client gave.
TEST_F(DeviceOpenTest, SendCommandSenseOutputs)
{
    engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice record = OpenDrive(1);
    // Operation code 0x00 is SCSI's TEST UNIT READY: six bytes and no data phase, hence the zero
    // length and null data pointer in the calls below.
    const uint8_t cdb[6] = {0x00};
    struct Case
    {
        Testing::FakeCdbAnswer answer;
        uint32_t senseLength;
        int32_t status;
        uint32_t asc, ascq;
    };
    const Testing::FakeCdbAnswer check{0x60002, 5, 0x24, 0x01, {}};
    // The second code sits in byte 13 and needs a length of 14; the first sits in byte 12 and
    // needs 13. So 18 and 14 give 0x24 and 0x01, 13 gives 0x24 and 0, and 12 gives two zeros. The
    // statuses 0x10001 and 0 count as success, 0x60002 and 0x30002 as failure.
    for (const Case& c : {Case{check, 18, -97060, 0x24, 0x01}, Case{check, 14, -97060, 0x24, 0x01},
                          Case{check, 13, -97060, 0x24, 0}, Case{check, 12, -97060, 0, 0},
                          Case{{0x30002, 0, 0, 0, {}}, 18, -97060, 0, 0}, Case{{0x10001, 0, 0, 0, {}}, 18, 0, 0, 0},
                          Case{{0, 0, 0, 0, {}}, 18, 0, 0, 0}}) {
        engine.SetCdbAnswer(c.answer);
        uint8_t sense[18] = {};
        // The engine fills what it has; the export reads only what the client's length covers.
        if (c.answer.status == 0x60002) {
            // Fixed-format SCSI sense data keeps the additional sense code in byte 12 and its
            // qualifier in byte 13.
            sense[12] = 0x24;
            sense[13] = 0x01;
        }
        // The preset 9s show that both outputs are written on every path: they must read 0, not 9,
        // when there is no sense to report.
        uint32_t asc = 9, ascq = 9;
        EXPECT_EQ(QS_StorageDevice_SendCommand(&record, 6, cdb, 0, nullptr, 0, 1000, c.senseLength, sense, &asc, &ascq),
                  c.status)
            << c.answer.status << " " << c.senseLength;
        EXPECT_EQ(asc, c.asc) << c.senseLength;
        EXPECT_EQ(ascq, c.ascq) << c.senseLength;
    }
    // The command block is required, whereas the calls here leave out the sense buffer and both
    // outputs.
    EXPECT_EQ(QS_StorageDevice_SendCommand(&record, 6, nullptr, 0, nullptr, 0, 1000, 0, nullptr, nullptr, nullptr),
              -97038);
    QS_StorageDevice unknown{};
    unknown.handle = 0x999;
    EXPECT_EQ(QS_StorageDevice_SendCommand(&unknown, 6, cdb, 0, nullptr, 0, 1000, 0, nullptr, nullptr, nullptr),
              -97038);
}

// Setting property 99 on a path device converts what lies on disk and reopens it, so the client's
// record gets a new handle and name.
TEST_F(DeviceOpenTest, KindSwitchTurnsAFileIntoAFolderAndBack)
{
    // An image-file device on an existing file (registered as its open would leave it).
    const std::string path = (folder / "disc.iso").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // switch looks at the path.
    std::ofstream(path) << "image";
    QS_StorageDevice record{};
    {
        // The context is registered by hand because an image-file open fails without the engine's
        // file device. Its handleNumber and the record's handle must be the same number, or no
        // lookup would find it. The registry owns the context after the move.
        auto context = std::make_unique<Api::DeviceContext>();
        context->kind = record.kind = Api::DeviceKind::ImageFile;
        context->path = path;
        context->handleNumber = record.handle = Api::AllocateDeviceHandleId();
        Api::RegisterDeviceContext(std::move(context));
    }
    const uint32_t oldHandle = record.handle;
    const uint32_t toFolder = 4;
    // The file gives way to a directory of the same path. Copies of the old record are dead from
    // here on; only the record passed in is updated.
    ASSERT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 99, 4, &toFolder, 0, 0, nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_NE(record.handle, oldHandle);
    EXPECT_EQ(record.kind, 4u);
    EXPECT_STREQ(static_cast<const char*>(record.name.buffer), path.c_str());
    // The old number names nothing; only the new context is registered.
    QS_StorageDevice old{};
    old.handle = oldHandle;
    EXPECT_EQ(Api::FindDeviceContextForHandle(&old), nullptr);
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 1u);

    // Back to an image file: the folder becomes an empty file; without the engine's file device
    // the reopen fails and resets the record.
    const uint32_t toFile = 1;
    // The conversion on disk happens before the reopen, so a failing call still leaves a new empty
    // file behind. The 5 bytes written at the start are not brought back.
    EXPECT_EQ(QS_StorageDevice_SetDeviceProperty(&record, 99, 4, &toFile, 0, 0, nullptr), -97060);
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(record.handle, 0xFFFFFFFFu);
    EXPECT_EQ(record.name.buffer, nullptr);
    // The folder's context was dropped for the switch and the failed reopen registered no other.
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 0u);
}

TEST_F(DeviceOpenTest, ClosingADriveThatVanishedStillClosesTheHandle)
{
    const size_t index = engine.AddDevice(u"/dev/sr0");
    engine.AddDevice(u"/dev/sr1");
    QS_StorageDevice record = OpenDrive(1);
    EXPECT_EQ(DeviceManager::GetOpenDeviceCount(), 1u);
    // The drive disappears while its handle is open. The count call below refreshes the list,
    // after which only the second drive remains and the handle has no drive.
    engine.SetPresent(index, false);
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_FALSE(DeviceManager::GetDriveForHandle(&record));

    // The error tells of the missing drive, yet the handle is released and the open count falls to
    // 0. A caller must not take the failure as a reason to close again.
    EXPECT_EQ(QS_StorageDevice_Close(&record), -97038);
    EXPECT_EQ(record.handle, 0xFFFFFFFFu);
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 0u);
    EXPECT_EQ(DeviceManager::GetOpenDeviceCount(), 0u);
    // With nothing open the transport may change again.
    uint32_t id = QS_StorageProperty_TransportMode;
    const uint32_t mode = 86;
    EXPECT_EQ(QS_Storage_SetProperty(&id, sizeof mode, &mode, 0, 0, nullptr), 0);
}

TEST_F(DeviceOpenTest, PathOfAnImageFileDeviceAsWideText)
{
    // The image-file device's drive is the engine's pseudo device, here a scripted one.
    engine.AddDevice(u"", 0, 0x300);
    const std::string path = "/tmp/disc\xC3\xA9.iso"; // "disc" + e acute: 14 UTF-16 units
    QS_StorageDevice record{};
    {
        auto context = std::make_unique<Api::DeviceContext>();
        context->kind = record.kind = Api::DeviceKind::ImageFile;
        context->path = path;
        context->engineDeviceHandle = 0x300;
        context->handleNumber = record.handle = Api::AllocateDeviceHandleId();
        Api::RegisterDeviceContext(std::move(context));
    }
    char16_t text[16] = {};
    uint32_t length = 0;
    // The text needs 14 units and a terminator, 15 times 2 = 30 bytes, so 29 is one byte short. It
    // gets -97010 together with the needed length; a missing buffer is a bad argument instead.
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 6, 29, text, &length, 0, 0, nullptr, nullptr), -97010);
    EXPECT_EQ(length, 30u);
    EXPECT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 6, 30, nullptr, &length, 0, 0, nullptr, nullptr), -97038);
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 6, 30, text, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(text), u"/tmp/disc\u00e9.iso");
    uint32_t kind = 0;
    ASSERT_EQ(QS_StorageDevice_GetDeviceProperty(&record, 99, 4, &kind, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(kind, 1u);
    // Exclusive access, tray and erase are for drives.
    QS_String name = Utf8("client");
    EXPECT_EQ(QS_StorageDevice_ExclusiveAccess(&record, 1, &name, nullptr), -97038);
    EXPECT_EQ(QS_StorageDevice_TrayControl(&record, 2), -97038);
    EXPECT_EQ(QS_StorageDevice_EraseMedia(&record, 0, nullptr, nullptr), -97038);
    // The context was registered directly and is taken out the same way; left behind, it would
    // still be counted when another test checks DeviceCount().
    Api::UnregisterHandle(&record);
}
