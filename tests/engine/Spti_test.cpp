// The pass-through transport, alone and end to end against simulated drives.
#include "EngineTestSupport.h"

#include "engine/CommandExecutor.h"
#include "engine/DeviceList.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Spti.h"
#include "support/SimulatedDrive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace enginetest;

// The function both returns the length and rewrites the adapter, so each row checks the result
// together with the alignment mask and page count left behind.
TEST(SptiTransferLength, FromTheAdapterLimits)
{
    struct Case
    {
        uint32_t pages, transfer, mask;
        uint32_t expect, expectMask, expectPages;
    };
    // The rows fit 4096-byte pages and a cap of 65536. A buffer that starts inside a page touches
    // one page more, so 17 pages carry 16 x 4096 = 65536 at the given alignment. 16 pages reach
    // 65536 only when the buffer starts on a page, so the mask is raised to 0xFFF; a stricter mask
    // such as 0x1FFF is kept. A page count of 0 becomes 1 and leaves a length of 0.
    const Case cases[] = {
        {16, 0x20000, 0, 65536, 0xFFF, 16}, {17, 0x10000, 0, 65536, 0, 17},
        {8, 0x8000, 0, 0x8000, 0xFFF, 8},   {33, 0x20000, 0, 65536, 0, 33},
        {0, 0x20000, 0, 0, 0, 1},           {16, 0x20000, 0x1FFF, 65536, 0x1FFF, 16},
        {2, 0x1000, 3, 0x1000, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pages << " pages, " << c.transfer);
        SptiAdapter adapter;
        adapter.maxPhysicalPages = c.pages;
        adapter.maxTransferLength = c.transfer;
        adapter.alignmentMask = c.mask;
        EXPECT_EQ(SptiMaxTransferLength(adapter), c.expect);
        EXPECT_EQ(adapter.alignmentMask, c.expectMask);
        EXPECT_EQ(adapter.maxPhysicalPages, c.expectPages);
    }
}

TEST(SptiAddresses, ARepeatedAddressWithLunZeroMovesToAFreeTarget)
{
    auto record = [](uint8_t path, uint8_t target, uint8_t lun) {
        ScanRecord r;
        r.path = path;
        r.target = target;
        r.lun = lun;
        return r;
    };
    ScanRecord first = record(1, 0, 0), second = record(1, 1, 0);
    ScanRecord clash = record(1, 0, 0);
    // Targets 0 and 1 of path 1 are both taken, so the clashing record ends at target 2. The
    // earlier records are passed by pointer, and only the first argument is the one to be moved.
    SptiMakeAddressUnique(clash, {&first, &second});
    EXPECT_EQ(clash.path, 1);
    EXPECT_EQ(clash.target, 2);

    ScanRecord lun = record(1, 0, 3), lunEarlier = record(1, 0, 3);
    SptiMakeAddressUnique(lun, {&lunEarlier});
    EXPECT_EQ(lun.target, 0); // records with a logical unit are left alone

    // Every target of path 1 taken: the search moves on to the next path.
    std::vector<ScanRecord> all;
    for (uint8_t t = 0; t <= 63; ++t)
        all.push_back(record(1, t, 0));
    // The pointers are collected in a second loop, once the vector has its final size: a push_back
    // that reallocates would leave pointers taken earlier dangling.
    std::vector<const ScanRecord*> earlier;
    for (const ScanRecord& r : all)
        earlier.push_back(&r);
    ScanRecord last = record(1, 63, 0);
    SptiMakeAddressUnique(last, earlier);
    // Targets 0 to 63 are all used on path 1. The record moves to path 2 and is expected to have
    // target 63 there, not to start again at 0.
    EXPECT_EQ(last.path, 2);
    EXPECT_EQ(last.target, 63);
}

namespace {

// Runs a started engine over one simulated writer. The bus is a member, so it exists before SetUp
// scans it, and TearDown releases the engine before the members are destroyed.
class SptiDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Engine state left by an earlier test is dropped first, so that the start and the scan
        // below begin afresh and index 0 is this drive.
        EngineGuard::Release();
        sim::DriveConfig config;
        config.vendor = "SIMUL";
        config.product = "WRITER";
        config.profiles = {0x08, 0x09, 0x0A};
        config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = 1000;
        drive = simulated.bus().AddDrive("/dev/sr0", std::make_shared<sim::SimulatedDrive>(config, medium), 2,
                                         0, 0);
        ASSERT_EQ(Engine::Start(86, 0), 0u);
        uint32_t count = 0;
        ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
        ASSERT_EQ(count, 1u);
        device = FindDeviceByHandle(DeviceHandleFromIndex(0));
        ASSERT_NE(device, nullptr);
        ASSERT_STREQ(device->product, "WRITER");
        // The scan sends commands of its own, so the history is emptied to let the tests count
        // only what they send.
        drive->ClearHistory();
    }
    void TearDown() override { EngineGuard::Release(); }

    // The command bytes stay zero, which is TEST UNIT READY, opcode 0x00. Tests take a new block
    // between most commands because running one writes back into it, for example the timeout.
    CommandBlock TestUnitReady()
    {
        CommandBlock block;
        block.cdbLength = 6;
        block.timeoutMs = kLongestTimeout;
        return block;
    }

    sim::ScopedSimulatedBus simulated;
    std::shared_ptr<sim::SimulatedDrive> drive;
    // Belongs to the engine's device list and is not freed here. It must not be used after a
    // refresh that drops the drive or after the engine is released.
    QorDevice* device = nullptr;
};

} // namespace

TEST_F(SptiDrive, TheScanIdentifiesTheDriveAndNamesItByItsNode)
{
    EXPECT_EQ(std::u16string(device->name), u"/dev/sr0");
    EXPECT_EQ(device->path, 2);
    EXPECT_EQ(device->busType, 25u);
    EXPECT_EQ(device->maxTransferLength, 65536u);
    EXPECT_STREQ(device->vendor, "SIMUL");
    EXPECT_EQ(device->present, 1u);
    // Commands open and close the node one at a time while the drive is not locked.
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 0u);
}

TEST_F(SptiDrive, TheLongestTimeoutIsThirtyHoursInWholeSeconds)
{
    CommandBlock block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    // The limit is written back into the caller's block, so the block no longer holds the value it
    // was given.
    EXPECT_EQ(uint32_t(block.timeoutMs), kSptiLongestTimeoutMs);
    block.timeoutMs = 2500;
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    std::vector<sim::CommandRecord> sent = drive->Commands(0x00);
    ASSERT_EQ(sent.size(), 2u);
    // 30 x 3600 x 1000 = 108000000 ms. The second command's 2500 ms is cut down to 2 whole
    // seconds, not rounded up to 3.
    EXPECT_EQ(sent[0].timeoutMs, 108000000u);
    EXPECT_EQ(sent[1].timeoutMs, 2000u);
}

namespace {

// A drive that moves four bytes and then ends the command with a check condition.
class DataThenSensePort : public platform::ScsiPort
{
public:
    // The port itself reports Ok because the request was carried out; the command's failure shows
    // only in the SCSI status and the sense bytes. The data counts up from 1, so a test can tell
    // copied bytes from a zeroed buffer.
    platform::ScsiResult Execute(platform::ScsiRequest& request) override
    {
        for (uint32_t i = 0; i < request.dataLength; ++i)
            request.data[i] = uint8_t(i + 1);
        request.scsiStatus = 2;
        // Fixed-format sense: the key is in byte 2, the additional code in byte 12 and its
        // qualifier in byte 13, all within the 18 bytes reported.
        request.sense[0] = 0x70;
        request.sense[2] = 3;
        request.sense[12] = 0x11;
        request.sense[13] = 0x05;
        request.senseLength = 18;
        return platform::ScsiResult::Ok;
    }
    uint32_t MaxTransferLength() const override { return 65536; }
};

class DataThenSenseBus : public platform::ScsiBus
{
public:
    std::vector<platform::ScsiDeviceInfo> Scan() override
    {
        platform::ScsiDeviceInfo info;
        info.node = "/dev/sr7";
        info.kind = platform::ScsiDeviceKind::Optical;
        info.inquiry.assign(36, ' ');
        info.inquiry[0] = 5;
        return {info};
    }
    // Node and exclusive flag are ignored: an open always succeeds and hands the caller a port of
    // its own.
    std::unique_ptr<platform::ScsiPort> Open(const std::string&, bool) override
    {
        return std::make_unique<DataThenSensePort>();
    }
};

} // namespace

TEST(SptiTransport, ACheckConditionReturnsTheSenseAndStillCopiesTheData)
{
    // The installed bus is global to the process, so the test has to take it out again at its end
    // or later tests would run against it.
    platform::InstallScsiBus(std::make_shared<DataThenSenseBus>());
    Spti spti;
    SptiDeviceData* data = new SptiDeviceData();
    data->node = "/dev/sr7";
    QorDevice* device = NewDevice<QorDevice>();
    ASSERT_NE(device, nullptr);
    device->transportData = data;
    uint8_t buffer[4] = {};
    CommandBlock block;
    block.cdbLength = 6;
    block.cdb[0] = 0xF1;
    block.direction = DataDirection::In;
    block.data = buffer;
    block.dataLength = sizeof(buffer);
    // The third argument, 1, asks for the command and its sense to be recorded in the device.
    // Opcode 0xF1 is not zero, so finding it in the device proves that it was written.
    EXPECT_EQ(spti.ExecuteCommand(device, block, 1, 0, nullptr), QorStatus::CheckCondition);
    EXPECT_EQ(block.SenseKey(), 3);
    EXPECT_EQ(block.Asc(), 0x11);
    EXPECT_EQ(device->lastCommand[0], 0xF1);
    EXPECT_EQ(device->LastSenseKey(), 3);
    EXPECT_EQ(device->LastAscq(), 0x05);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[3], 4);
    // Without the record-sense flag the device's fields stay as they were.
    device->lastCommand[0] = 0;
    // The recorded opcode was zeroed beforehand because the same block is sent again: a second
    // recording of 0xF1 could not be told from the first.
    EXPECT_EQ(spti.ExecuteCommand(device, block, 0, 0, nullptr), QorStatus::CheckCondition);
    EXPECT_EQ(device->lastCommand[0], 0);
    // The transport data goes first, while the device that holds the pointer to it still exists.
    spti.FreeDeviceData(device->transportData);
    FreeDevice(device);
    platform::InstallScsiBus(nullptr);
}

TEST_F(SptiDrive, TimeoutsAndVanishedDrives)
{
    // No opcode is named, so the fault hits the next command of whatever kind, and only once.
    drive->InjectFault({sim::FaultKind::Timeout, std::nullopt, 1, {}});
    CommandBlock block = TestUnitReady();
    block.cdb[0] = 0x00;
    // The filler makes the check below meaningful: opcode 0x00 can only be there if the command
    // was recorded although it timed out.
    std::memset(device->lastCommand, 0xEE, sizeof(device->lastCommand));
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::DeviceTimeout);
    EXPECT_EQ(device->lastCommand[0], 0x00);

    drive->InjectFault({sim::FaultKind::TransportError, std::nullopt, 1, {}});
    block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);

    drive->InjectFault({sim::FaultKind::Vanish, std::nullopt, 1, {}});
    block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
    block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError); // cannot reopen
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 0u);

    // The next scan no longer finds it; nobody has it open, so it goes.
    uint32_t count = 9;
    // The count starts at 9, so reading 0 shows that the refresh wrote it. The device pointer of
    // the fixture is no longer valid after this call.
    EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
    EXPECT_EQ(count, 0u);
    // One entry remains that the refresh did not count, so the length of the list and the refresh
    // count are not interchangeable.
    EXPECT_EQ(DeviceCount(), 1u);
}

TEST_F(SptiDrive, LockingHoldsAnExclusiveOpenAndKeepsTheCommandHandle)
{
    EXPECT_EQ(LockDeviceNested(device, 1), 0u);
    EXPECT_EQ(LockDeviceNested(device, 1), 0u); // nested: no second exclusive open
    EXPECT_TRUE(simulated.bus().HeldExclusively("/dev/sr0"));
    // One handle for two nested locks. The first command then adds its own handle, which makes 2,
    // and that one is kept for as long as the drive is locked.
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 1u);
    CommandBlock block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 2u); // the command handle stays open
    // Another exclusive user is kept out meanwhile.
    EXPECT_EQ(simulated.bus().Open("/dev/sr0", true), nullptr);

    // The first unlock only lowers the count from 2 to 1. The second reaches 0 and closes both the
    // exclusive handle and the command handle.
    EXPECT_EQ(LockDeviceNested(device, 0), 0u);
    EXPECT_TRUE(simulated.bus().HeldExclusively("/dev/sr0"));
    EXPECT_EQ(LockDeviceNested(device, 0), 0u);
    EXPECT_FALSE(simulated.bus().HeldExclusively("/dev/sr0"));
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 0u);
    EXPECT_EQ(LockDeviceNested(device, 0), 0u); // unlocking at count 0 does nothing
}

TEST_F(SptiDrive, ALockWhoseExclusiveOpenIsRefusedStillHoldsTheDrive)
{
    // As a refused volume lock is not an error, a drive held exclusively elsewhere is still locked,
    // through an ordinary handle.
    auto other = simulated.bus().Open("/dev/sr0", true);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(LockDeviceNested(device, 1), 0u);
    // One handle is the other user's and one is the lock's. After the unlock only the other user's
    // is left.
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 2u);
    CommandBlock block = TestUnitReady();
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    EXPECT_EQ(LockDeviceNested(device, 0), 0u);
    EXPECT_EQ(simulated.bus().OpenCount("/dev/sr0"), 1u);
}

TEST_F(SptiDrive, ALockOnADriveThatCannotBeOpenedFails)
{
    drive->InjectFault({sim::FaultKind::Vanish, std::nullopt, 1, {}});
    CommandBlock block = TestUnitReady();
    // The fault takes effect when a command is sent, so this one is needed to make the drive
    // vanish before the lock is tried.
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
    EXPECT_EQ(LockDeviceNested(device, 1), QorStatus::ControllerError);
    // A failed lock must not raise the count, or the next attempt would pass as a nested lock and
    // open nothing.
    EXPECT_EQ(device->lockCount, 0u);
}

TEST(SptiTransport, ANullDeviceIsAControllerError)
{
    Spti spti;
    CommandBlock block;
    EXPECT_EQ(spti.ExecuteCommand(nullptr, block, 0, 0, nullptr), QorStatus::ControllerError);
    // Starting from 5 shows that the counter is set to 0, not merely left alone.
    uint32_t counter = 5;
    EXPECT_EQ(spti.GetChangeCounter(&counter, 0, 0), 0u);
    EXPECT_EQ(counter, 0u);
    spti.FreeDeviceData(nullptr);
}

namespace {

// A drive that reads CDs and writes nothing.
sim::DriveConfig CdReader()
{
    sim::DriveConfig config;
    config.profiles = {0x08};
    config.modePages[0x2A] = sim::CapabilitiesPage(7056, 0, 512);
    return config;
}

} // namespace

TEST(SptiScan, DrivesOnOneAdapterShareItsLimitsAndGetDistinctAddresses)
{
    EngineGuard::Release();
    sim::ScopedSimulatedBus simulated;
    // One configuration serves all three drives, with the product name changed before each is
    // built. The first two are given the same path, target and logical unit on purpose.
    sim::DriveConfig config = CdReader();
    config.product = "FIRST";
    simulated.bus().AddDrive("/dev/sr0", std::make_shared<sim::SimulatedDrive>(config), 1, 0, 0);
    config.product = "SECOND";
    simulated.bus().AddDrive("/dev/sr1", std::make_shared<sim::SimulatedDrive>(config), 1, 0, 0);
    config.product = "THIRD";
    simulated.bus().AddDrive("/dev/sr2", std::make_shared<sim::SimulatedDrive>(config), 2, 0, 0);
    // Limits must be in place before the scan reads them. The first drive's 8 segments of 4096
    // bytes give 0x8000. The second drive's own figures would allow 65536, so a result of 0x8000
    // for it can only come from the shared adapter.
    simulated.bus().Info("/dev/sr0").maxSegments = 8;
    simulated.bus().Info("/dev/sr0").maxTransferLength = 0x8000;
    simulated.bus().Info("/dev/sr0").initiatorId = 7;
    simulated.bus().Info("/dev/sr1").maxSegments = 128;
    simulated.bus().Info("/dev/sr1").maxTransferLength = 0x100000;

    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    ASSERT_EQ(count, 3u);
    std::map<std::string, QorDevice*> byProduct;
    {
        // The list is locked just for the walk, which ends at the first null entry. Drives are
        // looked up by product so that the test does not depend on their order.
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* d = DeviceAt(i); ++i)
            byProduct[d->product] = d;
    }
    // Checked before the lookups below, since operator[] on a missing product would insert a null
    // pointer that is then dereferenced.
    ASSERT_EQ(byProduct.count("FIRST") + byProduct.count("SECOND") + byProduct.count("THIRD"), 3u);
    QorDevice* first = byProduct["FIRST"];
    QorDevice* second = byProduct["SECOND"];
    QorDevice* third = byProduct["THIRD"];
    EXPECT_EQ(first->maxTransferLength, 0x8000u);
    EXPECT_EQ(second->maxTransferLength, 0x8000u); // the adapter's, as the first drive reported it
    // The initiator id was set on the first drive alone, yet the second has the same bus type,
    // taken from their common adapter. The drive on path 2 keeps 25.
    EXPECT_EQ(first->busType, 26u);
    EXPECT_EQ(second->busType, 26u);
    EXPECT_EQ(third->busType, 25u);
    EXPECT_EQ(third->maxTransferLength, 65536u);
    EXPECT_EQ(first->path, second->path);
    EXPECT_NE(first->target, second->target);
    EngineGuard::Release();
}

TEST(SptiBuffers, AlignedToTheMaskAtLeastSixteenBytesIntoTheBlock)
{
    for (uint32_t mask : {0u, 1u, 3u, 0x1FFu, 0xFFFu}) {
        SCOPED_TRACE(mask);
        AlignedBuffer* buffer = AllocateAlignedBuffer(100, mask);
        ASSERT_NE(buffer, nullptr);
        uintptr_t data = reinterpret_cast<uintptr_t>(buffer->data);
        uintptr_t block = reinterpret_cast<uintptr_t>(buffer->block);
        // Masks are a power of two less one, so mask + 1 is the alignment. Rounding up from block
        // + 16 skips at most mask bytes: with 0xFFF and a block ending in 0x010, data moves from
        // 0x020 to the next 0x1000, 4064 bytes on.
        EXPECT_EQ(data % (uintptr_t(mask) + 1), 0u);
        EXPECT_GE(data, block + 16);
        EXPECT_LE(data, block + 16 + mask);
        if (mask == 0) {
            EXPECT_EQ(data, block + 16);
        }
        // Freed through the wrapper, because data points inside the allocation and not at its
        // start.
        FreeAlignedBuffer(buffer);
    }
    FreeAlignedBuffer(nullptr);
}

TEST_F(SptiDrive, DataInWithoutABufferMovesNothing)
{
    // No data to move: the command goes out and nothing is copied anywhere.
    CommandBlock block = TestUnitReady();
    block.cdb[0] = 0x00;
    block.direction = DataDirection::In;
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
    drive->medium.present = false;
    block = TestUnitReady();
    block.direction = DataDirection::In;
    // Without a medium the same empty transfer ends in a check condition, so the drive's answer
    // still comes back when no data is moved.
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::CheckCondition);
    EXPECT_EQ(drive->Commands(0x00).size(), 2u);

    // A length without a buffer is refused before anything is sent.
    drive->ClearHistory();
    block = TestUnitReady();
    block.cdb[0] = 0x25;
    block.cdbLength = 10;
    block.direction = DataDirection::In;
    block.dataLength = 8;
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
    EXPECT_TRUE(drive->History().empty());
}

TEST(SptiScan, TheIdentificationIsAskedThroughTheTransport)
{
    EngineGuard::Release();
    sim::ScopedSimulatedBus simulated;
    sim::DriveConfig config = CdReader();
    config.product = "ANSWERS";
    auto answers = simulated.bus().AddDrive("/dev/sr0", std::make_shared<sim::SimulatedDrive>(config), 0, 0);
    config.product = "SILENT";
    auto silent = simulated.bus().AddDrive("/dev/sr1", std::make_shared<sim::SimulatedDrive>(config), 0, 1);
    // Refuses a single INQUIRY, opcode 0x12, as an illegal request. One refusal is enough to keep
    // the drive out of the list.
    silent->InjectFault({sim::FaultKind::CheckCondition, 0x12, 1, {5, 0x24, 0}});

    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    std::vector<sim::CommandRecord> inquiries = answers->Commands(0x12);
    ASSERT_FALSE(inquiries.empty());
    // Byte 4 of the INQUIRY is the allocation length. It has to agree with the transfer length,
    // here the 36 bytes of the standard answer.
    EXPECT_EQ(inquiries[0].cdb[4], 36);
    EXPECT_EQ(inquiries[0].dataLength, 36u);
    // The drive that did not answer has no identification and is left out.
    EXPECT_EQ(count, 1u);
    QorDevice* device = FindDeviceByHandle(DeviceHandleFromIndex(0));
    ASSERT_NE(device, nullptr);
    EXPECT_STREQ(device->product, "ANSWERS");
    EngineGuard::Release();
}
