// The device engine calls end to end: simulated drives on the bus, the pass-through transport,
// and the calls that open, close, describe and move them.
#include "SimulatedDriveFixture.h"

#include "engine/QorHandle.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/MediaTypeMask.h"

#include <cstring>
#include <string>

namespace enginetest {
namespace {

using Engine::CloseDevice;
using Engine::GetDeviceProperty;
using Engine::GetDevicePropertyBasic;
using Engine::OpenDevice;
using Engine::OpenFileDevice;

// Bundles the three numbers that GetLastEngineStatus fills, so that one EXPECT_EQ checks them
// together against a braced triple. In the tests below the second number goes with the call: 6
// after opening, 7 after closing, 8 after a property query and 14 after tray control. The third
// tells apart the places within a call that set the status.
struct LastStatus
{
    uint32_t status, operation, site;
    bool operator==(const LastStatus&) const = default;
};

// Has to run right after the call under test, because a later engine call may replace the triple.
// Success is recorded as well: an eject that works leaves {0, 14, 5}.
LastStatus Last()
{
    LastStatus last{};
    GetLastEngineStatus(&last.status, &last.operation, &last.site);
    return last;
}

// A stand-in for a medium object: it only occupies a handle slot of the given type.
class FakeMedium : public QorHandle
{
public:
    FakeMedium(uint32_t* handle, uint32_t type) : QorHandle(handle) { SetSlotType(type); }

    // Builds the object by placement new in memory taken from AllocateHandle. The caller owns the
    // result and ends it with delete, once the device's mediaHandle no longer names it.
    static FakeMedium* Make(uint32_t type)
    {
        void* memory = AllocateHandle(sizeof(FakeMedium));
        uint32_t handle = 0;
        return new (memory) FakeMedium(&handle, type);
    }
};

// Copies up to the first zero unit, so the buffer must hold a terminated text and be aligned for
// char16_t.
std::u16string WideText(const void* buffer)
{
    return std::u16string(static_cast<const char16_t*>(buffer));
}

class DeviceCalls : public SimulatedDriveTest
{
protected:
    // One writer on the bus, the engine started and the writer opened.
    uint32_t OpenWriter(sim::DriveConfig config = CdWriterConfig(), sim::Medium medium = {})
    {
        // The drive goes on the bus before the engine starts, so that it is already listed when
        // IndexOf looks for it below.
        drive_ = AddDrive(std::move(config), std::move(medium));
        StartEngine();
        uint32_t handle = kInvalidHandle;
        // This open counts: the device comes back with openCount 1, and the test owes one
        // CloseDevice to bring it to 0.
        EXPECT_EQ(OpenDevice(IndexOf(DeviceFor()), &handle), 0u);
        return handle;
    }

    // Turns a device object into the list index that OpenDevice takes. A scan can reorder the
    // list, so the tests look the index up again for each open instead of keeping it. Null or an
    // unlisted device gives kInvalidHandle.
    static uint32_t IndexOf(const QorDevice* device)
    {
        DeviceListLock lock;
        // DeviceAt gives null past the last device, which ends the loop without a separate count.
        for (uint32_t i = 0; QorDevice* d = DeviceAt(i); ++i) {
            if (d == device) {
                return i;
            }
        }
        return kInvalidHandle;
    }

    uint32_t U32(uint32_t handle, uint32_t id, EngineStatus expected = 0)
    {
        // The preset shows whether a failing call touched the buffer: 0xDEADBEEF survives a device
        // that is not ready, while a buffer size of 0 fails with InvalidProperty and still writes
        // 0.
        uint32_t value = 0xDEADBEEF;
        uint32_t length = 0;
        EXPECT_EQ(GetDevicePropertyBasic(handle, id, sizeof value, &value, &length), expected) << id;
        return value;
    }

    std::u16string Text(uint32_t handle, uint32_t id)
    {
        char16_t text[64];
        uint32_t length = 0;
        EXPECT_EQ(GetDevicePropertyBasic(handle, id, sizeof text, text, &length), 0u) << id;
        // The reported length is in bytes and includes the terminator: "ACME" gives (4 + 1) * 2 =
        // 10. A text too long for the 64 units would be cut and fail here, since the length tells
        // the full size.
        EXPECT_EQ(length, (WideText(text).size() + 1) * 2);
        return WideText(text);
    }
};

TEST_F(DeviceCalls, OpenByIndexAndCloseCountOpens)
{
    uint32_t handle = OpenWriter();
    OpticalDevice* device = DeviceFor();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(handle, device->handle);
    EXPECT_EQ(device->openCount, 1u);
    uint32_t again = 0;
    EXPECT_EQ(OpenDevice(IndexOf(device), &again), 0u);
    // Opening twice hands out the same handle, the device's own; only the count grows, so one
    // client's close does not end the other's use.
    EXPECT_EQ(again, handle);
    EXPECT_EQ(device->openCount, 2u);
    EXPECT_EQ(CloseDevice(handle), 0u);
    EXPECT_EQ(CloseDevice(handle), 0u);
    // Two opens allow two closes. The third finds the count at 0 and is refused, with the same
    // status as the unknown handle further down.
    EXPECT_EQ(CloseDevice(handle), QorStatus::InvalidSequence);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidSequence, 7, 3}));
    EXPECT_EQ(CloseDevice(0xFFFF0), QorStatus::InvalidSequence);
}

TEST_F(DeviceCalls, OpenFailures)
{
    StartEngine();
    uint32_t handle = 0;
    // DeviceCount() is one past the last index and so the smallest index that must fail. The
    // handle starts at 0, which proves that the failing call itself stores kInvalidHandle.
    EXPECT_EQ(OpenDevice(DeviceCount(), &handle), QorStatus::NoDevice);
    EXPECT_EQ(handle, kInvalidHandle);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::NoDevice, 6, 1}));
    EXPECT_EQ(OpenDevice(0, nullptr), QorStatus::InvalidParameter);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidParameter, 6, 4}));
    // Places are numbered separately in each function: a null output is place 4 in OpenDevice but
    // place 1 here, although both report operation 6.
    EXPECT_EQ(OpenFileDevice(0, 0, nullptr), QorStatus::InvalidParameter);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidParameter, 6, 1}));
}

TEST_F(DeviceCalls, ADriveThatVanishedWhileOpenCannotBeOpenedAgain)
{
    // The open must come before the drive leaves the bus. It keeps the device listed with its
    // removed mark after the scan, which keeps the device pointer usable below.
    uint32_t handle = OpenWriter();
    OpticalDevice* device = DeviceFor();
    Bus().RemoveDrive("/dev/sr0");
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    ASSERT_EQ(device->removed, 1u);
    uint32_t again = 0;
    EXPECT_EQ(OpenDevice(IndexOf(device), &again), QorStatus::NoDevice);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::NoDevice, 6, 3}));
    // The removed mark blocks new opens but not the close, so a client can still give back the
    // open it holds.
    EXPECT_EQ(CloseDevice(handle), 0u);
}

TEST_F(DeviceCalls, ClosingTheLastOpenWhileAMediumIsOpenIsReportedButCloses)
{
    uint32_t handle = OpenWriter();
    OpticalDevice* device = DeviceFor();
    FakeMedium* medium = FakeMedium::Make(kSlotMediaMode1);
    device->mediaHandle = medium->handle;
    // The status is a warning rather than a refusal: the count still drops from 1 to 0, as the
    // check below shows. A caller must not repeat the close because of it.
    EXPECT_EQ(CloseDevice(handle), QorStatus::InvalidSequence);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidSequence, 7, 4}));
    EXPECT_EQ(device->openCount, 0u);

    // An idle medium kept by the device is no reason to complain.
    SetHandleType(medium->handle, medium, kSlotIdleMedia);
    EXPECT_EQ(OpenDevice(IndexOf(device), &handle), 0u);
    EXPECT_EQ(CloseDevice(handle), 0u);
    // The device's reference goes before the object does, so that the device is not left naming a
    // deleted medium.
    device->mediaHandle = kNoMediaHandle;
    delete medium;
}

TEST_F(DeviceCalls, TheFileDeviceIsFoundByKindAndAfterARescan)
{
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t handle = 0;
    Engine::OpenFileDeviceWithRescan(&handle);
    ASSERT_NE(handle, QorStatus::InvalidHandle);
    QorDevice* file = FindDeviceByHandle(handle);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kindFlags, DeviceKind::NotTransported | DeviceKind::Optical);
    EXPECT_EQ(file->openCount, 1u);

    uint32_t byMask = 0;
    // A mask of kinds finds the same device and counts a second open, which is why two closes
    // follow at the end. The Tape mask matches no listed device and adds no open.
    EXPECT_EQ(OpenFileDevice(DeviceKind::Optical, 0, &byMask), 0u);
    EXPECT_EQ(byMask, handle);
    EXPECT_EQ(OpenFileDevice(DeviceKind::Tape, 0, &byMask), QorStatus::NoDevice);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::NoDevice, 6, 3}));
    EXPECT_EQ(CloseDevice(handle), 0u);
    EXPECT_EQ(CloseDevice(handle), 0u);
}

TEST_F(DeviceCalls, IdentityTextsAreWideAndZeroTerminated)
{
    sim::DriveConfig config = CdWriterConfig();
    config.vendor = "ACME";
    config.product = "BURNER";
    // The trailing blank matters: the engine shows it as an underscore, both in the revision alone
    // and in the joined text of property 0.
    config.revision = "1.0 ";
    uint32_t handle = OpenWriter(config);
    EXPECT_EQ(Text(handle, 0), u"ACME BURNER 1.0_");
    EXPECT_EQ(Text(handle, 1), u"ACME");
    EXPECT_EQ(Text(handle, 2), u"BURNER");
    EXPECT_EQ(Text(handle, 3), u"1.0_");
    EXPECT_EQ(Text(handle, 4), u"ACME BURNER");
    EXPECT_EQ(Text(handle, 6), u"/dev/sr0");

    // Four units take three characters and the terminator, so the text is cut to "ACM" and the
    // call still succeeds. The length stays that of the whole text: 16 characters plus the
    // terminator, 17 * 2 = 34 bytes. A caller can compare it with its buffer size to notice the
    // cut.
    char16_t shortBuffer[4];
    uint32_t length = 0;
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0, sizeof shortBuffer, shortBuffer, &length), 0u);
    EXPECT_EQ(length, 17u * 2);
    EXPECT_EQ(std::u16string(shortBuffer), u"ACM");
}

TEST_F(DeviceCalls, NumericPropertiesOfAProbedWriter)
{
    sim::DriveConfig config = CdWriterConfig();
    // These profiles feed the mask checked below. CdRom is expected there as well, although the
    // plain CD-ROM profile 0x08 is not in the list.
    config.profiles = {0x09, 0x0A, 0x10, 0x43};
    uint32_t handle = OpenWriter(config);
    OpticalDevice* device = DeviceFor();
    EXPECT_EQ(U32(handle, 5), 25u);
    EXPECT_EQ(U32(handle, 7), DeviceKind::Optical);
    EXPECT_EQ(U32(handle, 10), device->deviceFlags);
    EXPECT_EQ(U32(handle, 13), 50u);
    EXPECT_EQ(U32(handle, 14), 0u);
    EXPECT_EQ(U32(handle, 15), 1u);
    EXPECT_EQ(U32(handle, 16), 0u);
    EXPECT_EQ(U32(handle, 18), device->maxTransferLength);
    EXPECT_EQ(U32(handle, 21), 2048u * 1024);
    EXPECT_EQ(U32(handle, 0x10001), 1u);
    EXPECT_EQ(U32(handle, 0x20001), 4009u);
    EXPECT_EQ(U32(handle, 0x20004), 100u);

    uint64_t mask = 0;
    uint32_t length = 0;
    EXPECT_EQ(GetDevicePropertyBasic(handle, 11, sizeof mask, &mask, &length), 0u);
    EXPECT_EQ(mask,
              MediaType::CdR | MediaType::CdRw | MediaType::CdRom | MediaType::DvdRom | MediaType::BdRe);
    EXPECT_EQ(length, 8u);

    // Filled with 9 so that the 0 expected in the first byte must have been written by the call.
    uint8_t address[3] = {9, 9, 9};
    EXPECT_EQ(GetDevicePropertyBasic(handle, 17, 3, address, &length), 0u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(address[0], 0);

    // Property 15 is worked out at each query and not stored at the probe: setting this bit on the
    // open device turns the answer from 1 to 0.
    device->quirks = 0x08; // a drive table entry that says it must not write CD
    EXPECT_EQ(U32(handle, 15), 0u);
    // An unknown buffer size is reported as an error, not as a buffer of 0 bytes. Place 7 sets
    // this apart from an unknown property id, which fails at place 8.
    device->bufferSize = 0;
    EXPECT_EQ(U32(handle, 21, QorStatus::InvalidProperty), 0u);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidProperty, 8, 7}));
}

TEST_F(DeviceCalls, SpeedListsEndWithZeroAndReportTheirSize)
{
    sim::DriveConfig config = CdWriterConfig();
    config.profiles = {0x09, 0x43};
    uint32_t handle = OpenWriter(config);
    OpticalDevice* device = DeviceFor();
    // Writes straight into the device's own list and leaves entry 0 as the probe set it, 4009. The
    // reader stops at the first zero, so three speeds and the terminator make 4 * 4 = 16 bytes.
    uint32_t* list = device->Speeds(SpeedList::CdR);
    list[1] = 2000;
    list[2] = 1000;
    uint32_t speeds[8];
    // The 0xFF fill proves that the call clears the rest of the buffer: entries 4 to 7 lie behind
    // the terminator and still come back as 0.
    std::memset(speeds, 0xFF, sizeof speeds);
    uint32_t length = 0;
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x20002, sizeof speeds, speeds, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(std::vector<uint32_t>(speeds, speeds + 8),
              (std::vector<uint32_t>{4009, 2000, 1000, 0, 0, 0, 0, 0}));

    // Eight bytes hold two speeds and no terminator. The call succeeds all the same, so a caller
    // has to compare the length of 16 with its buffer before it searches for the final zero.
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x20002, 8, speeds, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(speeds[1], 2000u);
    // Only whole entries are copied into a buffer that ends inside one.
    std::memset(speeds, 0xFF, sizeof speeds);
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x20002, 6, speeds, &length), 0u);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(speeds[0], 4009u);
    // Six bytes end in the middle of entry 1. On a little-endian machine a bytewise copy would
    // have put the low half of 2000 there, so the low 16 bits must differ from it.
    EXPECT_NE(speeds[1] & 0xFFFF, 2000u & 0xFFFF);

    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x2000B, sizeof speeds, speeds, &length), 0u);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(speeds[0], 100u);
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x20006, sizeof speeds, speeds, &length), 0u);
    EXPECT_EQ(length, 4u); // no DVD-RW: only the terminator
}

TEST_F(DeviceCalls, PropertyFailures)
{
    uint32_t handle = OpenWriter();
    uint32_t value = 0;
    // The unknown handle is reported although the length pointer is null too; the null value
    // buffer in the next call gets a status of its own.
    EXPECT_EQ(GetDevicePropertyBasic(0xFFFF0, 5, 4, &value, nullptr), QorStatus::InvalidHandle);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidHandle, 8, 3}));
    EXPECT_EQ(GetDevicePropertyBasic(handle, 5, 4, nullptr, nullptr), QorStatus::InvalidParameter);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidParameter, 8, 4}));
    EXPECT_EQ(GetDevicePropertyBasic(handle, 22, 4, &value, nullptr), QorStatus::InvalidProperty);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidProperty, 8, 8}));
    EXPECT_EQ(GetDevicePropertyBasic(handle, 0x30000, 4, &value, nullptr), QorStatus::InvalidProperty);
}

TEST_F(DeviceCalls, TrayStateAndEjectRequestsComeFromMediaEvents)
{
    sim::Medium medium;
    medium.present = true;
    uint32_t handle = OpenWriter(CdWriterConfig(), medium);
    EXPECT_EQ(U32(handle, 12), 3u);
    drive_->medium.trayOpen = true;
    EXPECT_EQ(U32(handle, 12), 2u);
    // The fault hits one command with opcode 0x4A and is then used up. A drive that cannot report
    // its tray gives state 1 with status 0, not an error, and the queries after it get normal
    // answers again.
    drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x4A, 1, {5, 0x20, 0}});
    EXPECT_EQ(U32(handle, 12), 1u);

    // One query of property 23 drains the whole queue and counts the events with code 1, so these
    // three events give 2. The code 2 event is read and dropped.
    drive_->QueueMediaEvent(1);
    drive_->QueueMediaEvent(1);
    drive_->QueueMediaEvent(2);
    EXPECT_EQ(U32(handle, 23), 2u);
    EXPECT_EQ(drive_->Commands(0x4A).size(), 3u + 4u); // three tray states; three events, then none
}

TEST_F(DeviceCalls, SerialNumberIsTrimmedWideText)
{
    sim::DriveConfig config = CdWriterConfig();
    sim::Feature serial;
    // The blanks on both sides must go: eight bytes come back as the five characters of "SN123".
    serial.data = {' ', 'S', 'N', '1', '2', '3', ' ', ' '};
    config.features[0x0108] = serial;
    uint32_t handle = OpenWriter(config);
    EXPECT_EQ(Text(handle, 19), u"SN123");

    // The serial number is asked of the drive at each query, so failing one 0x46 command is enough
    // to make a second query fail after the first one worked.
    drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x46, 1, {5, 0x24, 0}});
    char16_t text[16] = {u'x'};
    EXPECT_EQ(GetDevicePropertyBasic(handle, 19, sizeof text, text, nullptr), QorStatus::InvalidOperation);
    EXPECT_EQ(text[0], 0);

    uint32_t file = 0;
    Engine::OpenFileDeviceWithRescan(&file);
    uint32_t length = 0;
    text[0] = u'x';
    EXPECT_EQ(GetDevicePropertyBasic(file, 19, sizeof text, text, &length), QorStatus::InvalidProperty);
    // Without a serial number there is no text length to tell: length comes back as the 32 bytes
    // of the buffer, and the text is emptied.
    EXPECT_EQ(length, sizeof text);
    EXPECT_EQ(text[0], 0);
}

TEST_F(DeviceCalls, MediumKindSupport)
{
    using namespace MediaType;
    sim::DriveConfig config = CdWriterConfig();
    config.profiles = {0x09, 0x0A, 0x2A};
    uint32_t handle = OpenWriter(config);
    uint32_t file = 0;
    Engine::OpenFileDeviceWithRescan(&file);

    // One medium kind, handed to the call as 8 bytes of input, with the list of 32-bit answers
    // expected from the writer and from the file device. The lists hold one or two entries, so the
    // reported length is 4 or 8.
    struct Case
    {
        uint64_t kind;
        std::vector<uint32_t> drive;
        std::vector<uint32_t> fileDevice;
    };
    // The two devices need separate columns because they differ for several kinds: CdRom gives 0
    // for the drive but 1 for the file device, and DvdRom gives 0 against {2, 1}.
    const Case cases[] = {
        {BdR, {2, 1}, {2, 1}}, {BdRe, {2, 1}, {2, 1}}, {DvdPlusRDl, {2}, {2}}, {DvdRDl, {2}, {2}},
        {CdRom, {0}, {1}},     {DvdRom, {0}, {2, 1}},  {BdRom, {0}, {2, 1}},   {DvdPlusRw, {2, 1}, {2, 1}},
        {DvdRw, {1}, {2, 1}},  {HdDvdR, {1}, {2, 1}},  {CdR, {1}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        for (auto [device, expected] : {std::pair{handle, c.drive}, std::pair{file, c.fileDevice}}) {
            uint32_t answer[2] = {7, 7};
            uint32_t length = 0;
            EXPECT_EQ(GetDeviceProperty(device, 20, sizeof answer, answer, &length, 8, &c.kind), 0u);
            EXPECT_EQ(length, expected.size() * 4);
            EXPECT_EQ(std::vector<uint32_t>(answer, answer + expected.size()), expected);
        }
    }
    uint32_t answer = 0;
    uint64_t kind = BdR;
    // The same question with an input size of 0 is refused although the pointer is valid, so the
    // size has to be given.
    EXPECT_EQ(GetDeviceProperty(handle, 20, 4, &answer, nullptr, 0, &kind), QorStatus::InvalidParameter);
}

TEST_F(DeviceCalls, TrayControlMovesTheTrayAndMarksTheMedium)
{
    // The handler is a lambda without captures, so what it writes must have static storage. The
    // value outlives a single call and is set back by hand before the refused eject.
    static QorHandle* marked = nullptr;
    MediaHooks::SetNeedsRefreshHandler([](QorHandle* media) { marked = media; });
    sim::Medium medium;
    medium.present = true;
    uint32_t handle = OpenWriter(CdWriterConfig(), medium);
    OpticalDevice* device = DeviceFor();
    FakeMedium* fake = FakeMedium::Make(kSlotMediaMode2);
    device->mediaHandle = fake->handle;

    EXPECT_EQ(Engine::TrayControl(handle, 2), 0u);
    EXPECT_TRUE(drive_->medium.trayOpen);
    EXPECT_EQ(marked, fake);
    EXPECT_EQ(Last(), (LastStatus{0, 14, 5}));
    // Code 5 closes the tray that code 2 opened. The recorded commands differ in CDB byte 1: the
    // eject returns at once, while the close waits until the tray has moved.
    EXPECT_EQ(Engine::TrayControl(handle, 5), 0u);
    EXPECT_FALSE(drive_->medium.trayOpen);
    auto ssu = drive_->Commands(0x1B);
    ASSERT_EQ(ssu.size(), 2u);
    EXPECT_EQ(ssu[0].cdb[1], 1); // immediate
    EXPECT_EQ(ssu[1].cdb[1], 0);

    // Set on the open device, so the model is looked at for each command: the same code 2 now
    // waits for the tray.
    device->driveModel = DriveModel::Model2101;
    EXPECT_EQ(Engine::TrayControl(handle, 2), 0u);
    ASSERT_FALSE(drive_->Commands(0x1B).empty());
    EXPECT_EQ(drive_->Commands(0x1B).back().cdb[1], 0); // eject without the immediate bit

    EXPECT_EQ(Engine::TrayControl(handle, 0), 0u);
    EXPECT_TRUE(drive_->preventRemoval);
    // Cleared so that a null afterwards proves that an eject the drive refuses does not mark the
    // medium.
    marked = nullptr;
    EXPECT_EQ(Engine::TrayControl(handle, 4), QorStatus::CheckCondition); // removal prevented
    EXPECT_EQ(Last(), (LastStatus{QorStatus::CheckCondition, 14, 5}));
    EXPECT_EQ(marked, nullptr);
    EXPECT_EQ(Engine::TrayControl(handle, 1), 0u);
    EXPECT_FALSE(drive_->preventRemoval);

    // Opcode 0x1E is the command behind codes 0 and 1. Its failure is recorded at place 4, a
    // failed tray movement at place 5, although both return CheckCondition.
    drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x1E, 1, {5, 0x24, 0}});
    EXPECT_EQ(Engine::TrayControl(handle, 1), QorStatus::CheckCondition);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::CheckCondition, 14, 4}));
    EXPECT_EQ(Engine::TrayControl(handle, 6), QorStatus::InvalidParameter);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidParameter, 14, 6}));
    EXPECT_EQ(Engine::TrayControl(0xFFFF0, 2), QorStatus::InvalidSequence);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidSequence, 14, 1}));

    uint32_t file = 0;
    Engine::OpenFileDeviceWithRescan(&file);
    EXPECT_EQ(Engine::TrayControl(file, 2), QorStatus::InvalidOperation);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::InvalidOperation, 14, 2}));

    device->mediaHandle = kNoMediaHandle;
    delete fake;
    // The handler is engine-wide and would otherwise stay set for the tests that run later.
    MediaHooks::SetNeedsRefreshHandler(nullptr);
}

TEST_F(DeviceCalls, ADriveThatStoppedAnsweringIsProbedAgainBeforeItsCapabilities)
{
    uint32_t handle = OpenWriter();
    OpticalDevice* device = DeviceFor();
    // Set by hand as if the drive had gone silent. The next property that needs the drive sends an
    // INQUIRY (0x12) first, and the fault below makes that one fail.
    device->present = 0;
    drive_->InjectFault(sim::Fault{sim::FaultKind::CheckCondition, 0x12, 1, {4, 0x44, 0}});
    EXPECT_EQ(U32(handle, 10, QorStatus::DeviceNotReady), 0xDEADBEEF);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::DeviceNotReady, 8, 6}));
    EXPECT_EQ(U32(handle, 5), 25u); // identity values need no answer

    // Drops the commands sent so far, so that the counts below belong to the second attempt. The
    // fault is used up by then: the INQUIRY succeeds, present returns to 1 and the probe runs
    // again.
    drive_->ClearHistory();
    EXPECT_EQ(U32(handle, 13), 50u);
    EXPECT_EQ(device->present, 1u);
    EXPECT_EQ(drive_->Commands(0x12).size(), 1u);
    EXPECT_FALSE(drive_->Commands(0x5A).empty()); // probed again
}

TEST_F(DeviceCalls, DevicesThatAreNotOpticalLackTheOpticalValues)
{
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    QorDevice* tape = NewDevice<QorDevice>();
    ASSERT_NE(tape, nullptr);
    tape->kindFlags = DeviceKind::Tape;
    tape->present = 1;
    uint32_t handle = tape->handle;
    EXPECT_EQ(U32(handle, 7), DeviceKind::Tape);
    EXPECT_EQ(U32(handle, 12), 1u); // no tray state to ask for
    // Optical values fail with PropertyUnavailable here, not with InvalidProperty as unknown ids
    // do, and leave the buffer untouched.
    EXPECT_EQ(U32(handle, 0x20001, QorStatus::PropertyUnavailable), 0xDEADBEEF);
    EXPECT_EQ(U32(handle, 16, QorStatus::PropertyUnavailable), 0xDEADBEEF);
    // A silent device that is not optical fails at place 5, before the INQUIRY that an optical
    // drive gets a chance to answer; that one fails at place 6.
    tape->present = 0;
    EXPECT_EQ(U32(handle, 10, QorStatus::DeviceNotReady), 0xDEADBEEF);
    EXPECT_EQ(Last(), (LastStatus{QorStatus::DeviceNotReady, 8, 5}));
    FreeDevice(tape);
}

TEST_F(DeviceCalls, OpenWritesItsHandleBelowTheResultLine)
{
    // Has to exist before the engine starts and opens the drive, since the text read below must
    // contain that OpenDevice call.
    CapturedLog log("tovin_ryxapi.log");
    uint32_t handle = OpenWriter();
    std::string text = log.Text();
    char expected[64];
    std::snprintf(expected, sizeof expected, "< 0x%08x\r\n", handle);
    size_t call = text.find(": OpenDevice(0x");
    ASSERT_NE(call, std::string::npos);
    // Searching from the call onwards skips the results of earlier calls. The blank after the
    // zeros belongs to the result line; the handle line ends in CR LF right after its digits.
    size_t result = text.find("< 0x00000000 ", call);
    ASSERT_NE(result, std::string::npos);
    // The offset moves the search past the "<" of the result line, so the match must be a later
    // line.
    EXPECT_NE(text.find(expected, result + 10), std::string::npos) << text;
}

} // namespace
} // namespace enginetest
