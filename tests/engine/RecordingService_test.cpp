// The recording-service transport against a fake service whose recorders are simulated drives.
#include "RecordingServiceFake.h"
#include "SimulatedDriveFixture.h"

#include "engine/CommandExecutor.h"
#include "engine/DeviceList.h"
#include "engine/Transport.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Imapi2.h"
#include "platform/ProcessInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace enginetest;
using rstest::RecorderModel;

namespace {

struct LastStatus
{
    uint32_t status = 0, operation = 0, site = 0;
};

LastStatus Last()
{
    LastStatus s;
    GetLastEngineStatus(&s.status, &s.operation, &s.site);
    return s;
}

// Waits (bounded, so that a fault shows as a failure rather than a hang) until `ready` holds.
template <class Predicate> bool Eventually(Predicate ready)
{
    for (int i = 0; i < 20000; ++i) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

Imapi2Worker* WorkerOf(QorDevice* device)
{
    return static_cast<Imapi2Worker*>(device->transportData);
}

uint32_t QueuedRequests(Imapi2Worker* worker)
{
    std::lock_guard lock(worker->state);
    uint32_t n = 0;
    for (Imapi2RequestNode* node = worker->queue; node != nullptr; node = node->next)
        ++n;
    return n;
}

class RecordingServiceEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EngineGuard::Release();
        RecordedPauses().clear();
        Cmd::SetPauseFunction(&RecordPause);
        service = std::make_shared<rstest::FakeRecordingService>();
        platform::InstallRecordingServicePort(service);
    }
    void TearDown() override
    {
        EngineGuard::Release();
        Cmd::SetPauseFunction(nullptr);
        platform::InstallRecordingServicePort(nullptr);
    }

    RecorderModel Recorder(std::vector<std::u16string> paths = {u"E:\\"})
    {
        RecorderModel model;
        model.paths = std::move(paths);
        model.drive = std::make_shared<sim::SimulatedDrive>(CdWriterConfig());
        return model;
    }

    uint32_t StartEngine()
    {
        EXPECT_EQ(Engine::Start(92, 0), 0u);
        uint32_t count = 0;
        EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
        return count;
    }

    QorDevice* DeviceAtTarget(uint8_t target)
    {
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            if (device->IsTransported() && device->target == target)
                return device;
        }
        return nullptr;
    }

    TransportFunctions& Transport() { return *CurrentTransport(); }

    std::shared_ptr<rstest::FakeRecordingService> service;
};

CommandBlock Block(uint8_t opcode, uint8_t cdbLength = 6)
{
    CommandBlock block;
    block.cdbLength = cdbLength;
    block.cdb[0] = opcode;
    block.timeoutMs = kLongestTimeout;
    return block;
}

} // namespace

TEST_F(RecordingServiceEngine, WithoutRecordersOneRoundFindsNothing)
{
    EXPECT_EQ(StartEngine(), 0u);
    EXPECT_EQ(service->Opened(), std::vector<uint32_t>{0});
    EXPECT_EQ(service->liveRecorders, 0);
    EXPECT_EQ(DeviceCount(), 1u) << "only the file device";
    EXPECT_NE(service->startThread, platform::CurrentThreadId()) << "the service belongs to the master thread";
}

TEST_F(RecordingServiceEngine, RecordersAreIdentifiedThroughTheService)
{
    RecorderModel lettered = Recorder({u"E:\\", u"C:\\mnt\\disc\\"});
    lettered.maxTransfer = 0x20000;
    RecorderModel numbered = Recorder({});
    numbered.legacyNumber = 1;
    numbered.descriptor = rstest::Descriptor(5, 3);
    numbered.maxTransfer.reset();
    RecorderModel unnamed = Recorder({u"\\\\?\\Volume{1}\\"});
    unnamed.descriptor = rstest::Descriptor(5, 1, 20); // too short to hold a bus type
    unnamed.maxTransfer = 4096;
    unnamed.vendor = u"A VERY LONG VENDOR NAME";
    RecorderModel noDescriptor = Recorder({u"G:\\"});
    noDescriptor.descriptor.reset();
    for (const RecorderModel& m : {lettered, numbered, unnamed, noDescriptor})
        service->Add(m);

    EXPECT_EQ(StartEngine(), 3u);
    const struct
    {
        uint8_t target;
        const char16_t* name;
        uint32_t busType, transfer;
        const char* vendor;
    } expected[] = {
        {0, u"E", 26, 65536, "SERVICE"},
        {1, u"CdRom1", 25, 32768, "SERVICE"},
        {2, u"", 25, 32768, "A VERY L"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(int(e.target));
        QorDevice* device = DeviceAtTarget(e.target);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(std::u16string(device->name), e.name);
        EXPECT_EQ(std::u16string(WorkerOf(device)->volumeName), e.name);
        EXPECT_EQ(device->busType, e.busType);
        EXPECT_EQ(device->maxTransferLength, e.transfer);
        EXPECT_EQ(device->path, 0u);
        EXPECT_STREQ(device->vendor, e.vendor);
        EXPECT_STREQ(device->product, "RECORDER");
        EXPECT_STREQ(device->revision, "2.00");
    }
    EXPECT_EQ(DeviceAtTarget(3), nullptr) << "no descriptor: no device type, the merge passes it over";
    EXPECT_EQ(service->liveRecorders, 3) << "the passed-over recorder's worker was stopped";
}

TEST_F(RecordingServiceEngine, ARecorderThatDoesNotOpenEndsTheScanAtItsIndex)
{
    service->Add(Recorder({u"E:\\"}));
    RecorderModel closed = Recorder({u"F:\\"});
    closed.opens = false;
    service->Add(closed);
    service->Add(Recorder({u"G:\\"}));
    EXPECT_EQ(StartEngine(), 1u);
    EXPECT_EQ(service->Opened(), (std::vector<uint32_t>{0, 1}));
}

TEST_F(RecordingServiceEngine, RecordersBeyondSixtyFourGoOnTheNextPath)
{
    for (int i = 0; i < 66; ++i) {
        RecorderModel m = Recorder({});
        m.legacyNumber = uint32_t(i);
        service->Add(m);
    }
    EXPECT_EQ(StartEngine(), 66u);
    DeviceListLock lock;
    bool found = false;
    for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
        if (std::u16string(device->name) == u"CdRom65") {
            found = true;
            EXPECT_EQ(device->path, 1u);
            EXPECT_EQ(device->target, 1u);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(RecordingServiceEngine, CommandsGoOutInWholeSecondsAndInTheirForm)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    service->Model(0).drive->medium.present = true;
    service->Model(0).drive->medium.blockCount = 100;
    const struct
    {
        uint32_t timeoutMs, seconds;
    } timeouts[] = {{2000, 2}, {kLongestTimeout, 60}, {999, 0}, {60000, 60}, {61999, 60}, {3500, 3}};
    for (const auto& t : timeouts) {
        SCOPED_TRACE(t.timeoutMs);
        service->ClearLogs();
        CommandBlock block = Block(0x00);
        block.timeoutMs = t.timeoutMs;
        EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), 0u);
        std::vector<rstest::CommandSent> sent = service->Commands();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutSeconds, t.seconds);
        EXPECT_EQ(sent[0].form, 'n');
        EXPECT_EQ(sent[0].thread, WorkerOf(device)->thread->Id()) << "the worker carries out the command";
    }

    service->ClearLogs();
    uint8_t inquiry[36] = {};
    CommandBlock in = Block(0x12);
    in.cdb[4] = sizeof(inquiry);
    in.direction = DataDirection::In;
    in.data = inquiry;
    in.dataLength = sizeof(inquiry);
    EXPECT_EQ(RunCommand(device, in, 1, 0, nullptr), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 9), "CD WRITER");

    uint8_t page[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x02, 0x41, 0x00};
    CommandBlock out = Block(0x55, 10);
    out.cdb[8] = sizeof(page);
    out.direction = DataDirection::Out;
    out.data = page;
    out.dataLength = sizeof(page);
    RunCommand(device, out, 1, 0, nullptr);
    std::vector<rstest::CommandSent> sent = service->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].form, 'i');
    EXPECT_EQ(sent[1].form, 'o');
    std::vector<sim::CommandRecord> selects = service->Model(0).drive->Commands(0x55);
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0].dataOut, std::vector<uint8_t>(page, page + sizeof(page)));
}

TEST_F(RecordingServiceEngine, SenseAndRefusalsComeBackFromTheWorker)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    // No medium: TEST UNIT READY ends with 2/3A.
    CommandBlock block = Block(0x00);
    EXPECT_EQ(RunCommand(device, block, 1, 0, nullptr), QorStatus::CheckCondition);
    EXPECT_EQ(block.SenseKey(), 2);
    EXPECT_EQ(block.Asc(), 0x3A);
    EXPECT_EQ(device->LastSenseKey(), 2);
    EXPECT_EQ(device->LastAsc(), 0x3A);
    EXPECT_EQ(device->lastCommand[0], 0x00);

    sim::Fault fault;
    fault.kind = sim::FaultKind::TransportError;
    service->Model(0).drive->InjectFault(fault);
    block = Block(0x00);
    EXPECT_EQ(Transport().ExecuteCommand(device, block, 1, 0, nullptr), QorStatus::ControllerError);
}

TEST_F(RecordingServiceEngine, LockCountsNestWithoutRequests)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    Imapi2Worker* worker = WorkerOf(device);
    char client[40];
    std::snprintf(client, sizeof(client), "QOR %08x", platform::CurrentProcessId());

    EXPECT_EQ(Transport().LockDevice(device, 1, 0, 0), 0u);
    EXPECT_EQ(Transport().LockDevice(device, 1, 0, 0), 0u);
    EXPECT_EQ(worker->lockCount, 2u);
    std::vector<rstest::AccessCall> access = service->Access();
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].what, "acquire");
    EXPECT_TRUE(access[0].force);
    EXPECT_EQ(access[0].name, std::u16string(client, client + 12));

    EXPECT_EQ(Transport().LockDevice(device, 0, 0, 0), 0u);
    EXPECT_EQ(service->Access().size(), 1u) << "the inner unlock asks nothing";
    EXPECT_EQ(Transport().LockDevice(device, 0, 0, 0), 0u);
    access = service->Access();
    ASSERT_EQ(access.size(), 3u);
    EXPECT_EQ(access[1].what, "release");
    EXPECT_EQ(access[2].what, "mcn");
    EXPECT_EQ(worker->lockCount, 0u);
    EXPECT_EQ(Transport().LockDevice(device, 0, 0, 0), 0u);
    EXPECT_EQ(service->Access().size(), 3u) << "an unlock without a lock asks nothing";

    service->Model(0).acquireResult = -5;
    EXPECT_EQ(Transport().LockDevice(device, 1, 0, 0), QorStatus::ControllerError);
    EXPECT_EQ(worker->lockCount, 0u);
}

TEST_F(RecordingServiceEngine, ARescanGivesUpExclusiveAccessAndTakesItAgain)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    uint32_t handle = device->handle;
    ASSERT_EQ(Transport().LockDevice(device, 1, 0, 0), 0u);
    ASSERT_EQ(Transport().LockDevice(device, 1, 0, 0), 0u);
    service->ClearLogs();
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    ASSERT_EQ(DeviceAtTarget(0), device);
    EXPECT_EQ(device->handle, handle);
    std::vector<rstest::AccessCall> access = service->Access();
    ASSERT_EQ(access.size(), 3u);
    EXPECT_EQ(access[0].what, "release");
    EXPECT_EQ(access[1].what, "mcn");
    EXPECT_EQ(access[2].what, "acquire");
    EXPECT_EQ(WorkerOf(device)->lockCount, 2u);
}

TEST_F(RecordingServiceEngine, AnotherOwnerMarksTheRecorderAbsentButAnswering)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    uint8_t page[kCheckDeviceBytes] = {};
    EXPECT_TRUE(Transport().CheckDevice(device, page));
    EXPECT_EQ(device->present, 1u);
    EXPECT_EQ(page[0] & 0x3F, 0x2A);

    service->Model(0).owner = u"another client";
    uint32_t probes = uint32_t(service->Model(0).drive->Commands(0x5A).size());
    EXPECT_TRUE(Transport().CheckDevice(device, page));
    EXPECT_EQ(device->present, 0u);
    EXPECT_EQ(service->Model(0).drive->Commands(0x5A).size(), probes) << "no probe while another owns it";
}

TEST_F(RecordingServiceEngine, AnArrivalDuringAScanMakesTheScanStartAgain)
{
    service->Add(Recorder({u"E:\\"}));
    bool arrived = false;
    bool taken = false;
    service->onOpen = [&](uint32_t index) {
        if (index != 1 || arrived)
            return;
        arrived = true;
        service->Arrive(Recorder({u"F:\\"}));
        // The master thread takes the notification while it waits for this worker.
        taken = Eventually([&] { return service->NotificationTaken(); });
    };
    EXPECT_EQ(StartEngine(), 2u);
    EXPECT_TRUE(taken);
    EXPECT_EQ(service->Opened(), (std::vector<uint32_t>{0, 1, 0, 1, 2}));
    EXPECT_EQ(DeviceChangeCount(), 1u);
    EXPECT_EQ(std::u16string(DeviceAtTarget(1)->name), u"F");

    service->onOpen = nullptr;
    service->Remove(1);
    ASSERT_TRUE(Eventually([&] { return service->NotificationTaken(); }));
    EXPECT_EQ(DeviceChangeCount(), 2u);
    uint32_t count = 0;
    EXPECT_EQ(Engine::RefreshDevices(&count), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(service->liveRecorders, 1);
}

TEST_F(RecordingServiceEngine, AThreadPostsAgainWhileItWaitsForAnAnswer)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    Imapi2Worker* worker = WorkerOf(device);
    const uint32_t self = platform::CurrentThreadId();

    uint8_t inquiry[36] = {};
    EngineStatus nestedResult = 0xFFFFFFFF;
    uint32_t nestedThread = 0;
    bool queuedWhileBusy = false;
    service->onCommand = [&](uint32_t, uint8_t opcode) {
        if (opcode != 0x00)
            return;
        // While the worker serves this command, the waiting poster is asked to send another.
        platform::PostThreadCallback(self, [&] {
            nestedThread = platform::CurrentThreadId();
            CommandBlock block = Block(0x12);
            block.cdb[4] = sizeof(inquiry);
            block.direction = DataDirection::In;
            block.data = inquiry;
            block.dataLength = sizeof(inquiry);
            nestedResult = RunCommand(device, block, 1, 0, nullptr);
        });
        queuedWhileBusy = Eventually([&] { return QueuedRequests(worker) == 1; });
    };
    service->ClearLogs();
    service->Model(0).drive->medium.present = true;
    service->Model(0).drive->medium.blockCount = 100;
    CommandBlock outer = Block(0x00);
    EXPECT_EQ(RunCommand(device, outer, 1, 0, nullptr), 0u);
    service->onCommand = nullptr;

    EXPECT_TRUE(queuedWhileBusy) << "the second request waited in the worker's queue";
    EXPECT_EQ(nestedThread, self) << "the callback ran on the waiting thread";
    EXPECT_EQ(nestedResult, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 9), "CD WRITER");
    std::vector<rstest::CommandSent> sent = service->Commands();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].opcode, 0x00);
    EXPECT_EQ(sent[1].opcode, 0x12);
    EXPECT_EQ(QueuedRequests(worker), 0u);
    EXPECT_EQ(worker->kind, 0u);
}

TEST_F(RecordingServiceEngine, TwoRequestsPostedAgainBeforeTheWorkerLooksAreBothServed)
{
    service->Add(Recorder());
    ASSERT_EQ(StartEngine(), 1u);
    QorDevice* device = DeviceAtTarget(0);
    Imapi2Worker* worker = WorkerOf(device);
    const uint32_t self = platform::CurrentThreadId();
    service->Model(0).owner = u"someone";

    uint8_t first = 0xEE, second = 0xEE;
    bool firstAnswered = false, secondAnswered = false;
    service->onCommand = [&](uint32_t, uint8_t) {
        // The second nested request is posted from within the wait for the first.
        platform::PostThreadCallback(self, [&] {
            platform::PostThreadCallback(self, [&] {
                secondAnswered = PostRequest(worker, Imapi2Kind::Owner, &second);
            });
            firstAnswered = PostRequest(worker, Imapi2Kind::Owner, &first);
        });
        Eventually([&] { return QueuedRequests(worker) == 2; });
    };
    CommandBlock outer = Block(0x00);
    RunCommand(device, outer, 1, 0, nullptr);
    service->onCommand = nullptr;
    EXPECT_TRUE(firstAnswered);
    EXPECT_TRUE(secondAnswered);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST_F(RecordingServiceEngine, ShutdownStopsEveryThreadAndTheTransportCanStartAgain)
{
    service->Add(Recorder({u"E:\\"}));
    service->Add(Recorder({u"F:\\"}));
    ASSERT_EQ(StartEngine(), 2u);
    EXPECT_EQ(service->liveRecorders, 2);

    // One transport at a time: a second one does not start while the first runs.
    Imapi2 second;
    SetLastEngineStatus(0, 0, 0);
    EXPECT_EQ(second.Initialize(), QorStatus::InvalidSequence);
    EXPECT_EQ(Last().site, 768u);

    uint32_t master = service->startThread;
    ASSERT_EQ(Engine::Stop(), 0u);
    EXPECT_EQ(service->liveRecorders, 0);
    EXPECT_EQ(service->stopThread, master) << "the service is stopped on the thread that started it";
    EXPECT_EQ(DeviceCount(), 0u);

    EXPECT_EQ(StartEngine(), 2u);
    EXPECT_NE(service->startThread, master);
}

TEST_F(RecordingServiceEngine, AServiceThatDoesNotStartLeavesTheMasterThreadUnready)
{
    service->starts = false;
    SetLastEngineStatus(0, 0, 0);
    EXPECT_EQ(Engine::Start(92, 0), QorStatus::NoTransport);
    EXPECT_EQ(Last().operation, QorOp::TransportInitialize);
    EXPECT_EQ(Last().site, 769u);
    EXPECT_NE(service->startThread, 0u);
    // Nothing is left running: the next start works.
    service->starts = true;
    EXPECT_EQ(Engine::Start(92, 0), 0u);
}

TEST(RecordingServicePump, WaitsRunTheCallbacksQueuedForTheWaitingThread)
{
    PumpEvent event;
    const uint32_t self = platform::CurrentThreadId();
    bool ran = false;
    platform::PostThreadCallback(self, [&] {
        ran = true;
        event.Set();
    });
    // A timeout of 0 only tests: nothing is dispatched.
    EXPECT_FALSE(WaitPumping(event, 0));
    EXPECT_FALSE(ran);
    // A real wait dispatches, and the callback is what ends it.
    EXPECT_TRUE(WaitPumping(event, kPumpNoLimit));
    EXPECT_TRUE(ran);

    // Callbacks of other threads stay theirs; a finite wait ends unanswered.
    PumpEvent other;
    bool otherRan = false;
    std::thread([&] {
        platform::PostThreadCallback(self + 1000, [&] { otherRan = true; });
    }).join();
    EXPECT_EQ(WaitPumpingAny({&other}, 5), kPumpTimeout);
    EXPECT_FALSE(otherRan);
    PumpEvent second;
    second.Set();
    EXPECT_EQ(WaitPumpingAny({&other, &second}, kPumpNoLimit), 1u);
}
