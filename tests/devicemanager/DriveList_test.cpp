#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "PausePlan.h"
#include "devicemanager/DriveListHook.h"
#include "api/HandleRegistry.h"
#include "devicemanager/DriveList.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"

using namespace DeviceManager;
using Testing::FakeUnitAnswer;

namespace {

template <class Condition> bool WaitFor(Condition condition)
{
    for (int i = 0; i < 20000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// What the client callback saw, and a gate that can keep a delivery inside the callback.
struct ClientLog
{
    struct Entry
    {
        uint32_t event;
        uint32_t handle;
        void* context;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Entry> entries;
    std::vector<std::string> order;
    bool blockNext = false;
    bool inside = false;
    bool proceed = false;

    static ClientLog*& Current()
    {
        static ClientLog* current = nullptr;
        return current;
    }
    static void Callback(uint32_t event, uint32_t handle, void* context)
    {
        ClientLog& log = *Current();
        std::unique_lock<std::mutex> lock(log.mutex);
        log.entries.push_back({event, handle, context});
        if (log.blockNext) {
            log.blockNext = false;
            log.inside = true;
            log.changed.notify_all();
            log.changed.wait(lock, [&] { return log.proceed; });
            log.proceed = false;
            log.inside = false;
        }
        log.order.push_back("callback ended");
        log.changed.notify_all();
    }
    size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }
    void WaitInside()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        proceed = true;
        changed.notify_all();
    }
};

int32_t Register(DeviceCallback callback, void* context)
{
    const uint32_t command = kRegisterCallback;
    return SetStorageDeviceCallbackBody(&command, nullptr, callback, context);
}

int32_t Unregister()
{
    const uint32_t command = kUnregisterCallback;
    return SetStorageDeviceCallbackBody(&command, nullptr, nullptr, nullptr);
}

struct DriveListTest : ::testing::Test
{
    Testing::FakeEngine engine;
    Testing::PausePlan pauses;
    ClientLog client;

    // Registers and waits until the watcher has taken its first counter reading, so that a
    // change made afterwards is one it sees.
    void RegisterSettled(DeviceCallback callback, void* context)
    {
        ASSERT_EQ(Register(callback, context), 0);
        const uint32_t reads = engine.ChangeCounterReads();
        ASSERT_TRUE(WaitFor([&] { return engine.ChangeCounterReads() >= reads + 1 && engine.ChangeCounterReads() >= 2; }));
    }

    void SetUp() override { ClientLog::Current() = &client; }
    void TearDown() override
    {
        pauses.Release();
        StopClientNotifications();
        DestroyDriveList();
        // A list destroyed by one of its own threads goes on a thread of its own.
        WaitFor([&] { return engine.StopCount() == engine.StartCount(); });
        ClientLog::Current() = nullptr;
    }
};

TEST_F(DriveListTest, TransportModesAndEngineSettings)
{
    struct Case
    {
        uint32_t mode;
        const char* start;
    };
    for (const Case& c : std::vector<Case>{{7, "Start(4)"}, {0, "Start(4)"}, {86, "Start(86)"}, {92, "Start(92)"}, {3, "Start(3)"}}) {
        Testing::FakeEngine local;
        local.AddDevice(u"/dev/sr0");
        {
            DriveScanner scanner(c.mode);
            EXPECT_EQ(local.Calls().at(0), c.start);
            EXPECT_EQ(local.EngineSettings() & 0x5, 0x5u);
            EXPECT_EQ(scanner.GetDrives().size(), 1u);
        }
        EXPECT_EQ(local.StopCount(), 1);
    }
    // An engine that does not start: no drives, and no stop for a start that never happened.
    Testing::FakeEngine failing;
    failing.AddDevice(u"/dev/sr0");
    failing.SetStartStatus(0x20001);
    {
        DriveList list(4);
        EXPECT_TRUE(list.CopyDrives().empty());
        EXPECT_TRUE(list.FindDrive(0x100).IsNull());
    }
    EXPECT_EQ(failing.StopCount(), 0);
}

TEST_F(DriveListTest, RescanDropsVanishedDrivesAndAppendsNewOnes)
{
    engine.AddDevice(u"/dev/sr0");
    engine.AddDevice(u"/dev/sr1");
    DriveList list(86);
    ASSERT_EQ(list.CopyDrives().size(), 2u);
    std::vector<CountedPtr<Drive>> dropped;
    EXPECT_FALSE(list.Rescan(dropped));
    dropped.clear();

    engine.SetPresent(0, false);
    engine.AddDevice(u"/dev/sr2");
    EXPECT_TRUE(list.Rescan(dropped));
    const auto drives = list.CopyDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_EQ(drives[0]->GetDevicePath(), "/dev/sr1");
    EXPECT_EQ(drives[1]->GetDevicePath(), "/dev/sr2");
    EXPECT_TRUE(list.FindDrive(0x100).IsNull());
    // The dropped drive lives on in the caller's hands until it lets go.
    bool droppedHeld = false;
    for (const auto& drive : dropped)
        droppedHeld = droppedHeld || (drive && drive->GetEngineDeviceHandle() == 0x100);
    EXPECT_TRUE(droppedHeld);
}

TEST_F(DriveListTest, FindDriveByDeviceHandle)
{
    engine.AddDevice(u"/dev/sr0", 2, 0x500);
    engine.AddDevice(u"/dev/sr1", 2, 0x500); // two drives with one handle
    engine.AddDevice(u"/dev/sr2", 2, 0x600);
    {
        DriveList list(86);
        CountedPtr<Drive> result = list.FindDrive(0x600);
        ASSERT_FALSE(result.IsNull());
        // The scanner's, the list's and ours; the watcher thread may hold a passing copy of the list.
        const uint32_t shares = result.UseCount();
        EXPECT_GE(shares, 3u);

        CountedPtr<Drive> held = result;
        list.FindDriveByDeviceHandle(0x777, held);
        EXPECT_TRUE(held.IsNull());
        EXPECT_LE(result.UseCount(), shares); // the earlier share was let go all the same

        list.FindDriveByDeviceHandle(0x500, held);
        ASSERT_FALSE(held.IsNull());
        EXPECT_EQ(held->GetDevicePath(), "/dev/sr0");
        held.Reset(nullptr);
        EXPECT_EQ(list.CopyDrives().size(), 3u);
    }

    // The first list and its drive threads are gone before another engine stands in for the fixture's.
    Testing::FakeEngine empty;
    DriveList none(86);
    EXPECT_TRUE(none.FindDrive(0x500).IsNull());
    EXPECT_TRUE(none.FindDrive(0x500).IsNull()); // the list mutex is free again
}

struct ScannerCallbacks
{
    static std::atomic<int>& Hits(int which)
    {
        static std::atomic<int> hits[3];
        return hits[which];
    }
    static void* lastContext;
    static void First(uint32_t, Drive*, void* context)
    {
        ++Hits(1);
        lastContext = context;
    }
    static void Second(uint32_t, Drive*, void* context)
    {
        ++Hits(2);
        lastContext = context;
    }
};
void* ScannerCallbacks::lastContext = nullptr;

TEST_F(DriveListTest, NotificationSwitch)
{
    DriveList list(86);
    DriveScanner& scanner = list.GetScanner();
    int a = 0, b = 0;
    list.StopDeviceNotifications(); // without a start: flag clear, nothing installed
    EXPECT_FALSE(list.NotificationsEnabled());
    scanner.Notify(ScannerEvent::MediumGone, nullptr);
    EXPECT_EQ(ScannerCallbacks::Hits(1) + ScannerCallbacks::Hits(2), 0);

    list.StartDeviceNotifications(&ScannerCallbacks::First, &a);
    list.StartDeviceNotifications(&ScannerCallbacks::Second, &b);
    EXPECT_TRUE(list.NotificationsEnabled());
    scanner.Notify(ScannerEvent::MediumGone, nullptr);
    EXPECT_EQ(ScannerCallbacks::Hits(1), 0);
    EXPECT_EQ(ScannerCallbacks::Hits(2), 1);
    EXPECT_EQ(ScannerCallbacks::lastContext, &b);

    list.StopDeviceNotifications();
    EXPECT_FALSE(list.NotificationsEnabled());
    scanner.Notify(ScannerEvent::MediumArrived, nullptr);
    EXPECT_EQ(ScannerCallbacks::Hits(2), 1);
}

// A callback changed on another thread while a delivery runs: the change does not wait, the
// running delivery ends with the old callback, and the next event reaches the new one.
std::mutex gateMutex;
std::condition_variable gate;
bool deliveryInside = false;
bool deliveryGo = false;
std::vector<std::string> seen;

void Blocking(uint32_t, Drive*, void* context)
{
    std::unique_lock<std::mutex> lock(gateMutex);
    seen.push_back(std::string("old ") + static_cast<const char*>(context));
    deliveryInside = true;
    gate.notify_all();
    gate.wait(lock, [] { return deliveryGo; });
}

void Replacement(uint32_t, Drive*, void* context)
{
    std::lock_guard<std::mutex> lock(gateMutex);
    seen.push_back(std::string("new ") + static_cast<const char*>(context));
}

TEST_F(DriveListTest, CallbackChangedWhileADeliveryRunsElsewhere)
{
    DriveList list(86);
    DriveScanner& scanner = list.GetScanner();
    static char oldContext[] = "A";
    static char newContext[] = "B";
    list.StartDeviceNotifications(&Blocking, oldContext);
    std::thread delivery([&] { scanner.Notify(ScannerEvent::MediumGone, nullptr); });
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gate.wait(lock, [] { return deliveryInside; });
    }
    // Returns while the delivery is still inside the old callback.
    list.StartDeviceNotifications(&Replacement, newContext);
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        deliveryGo = true;
        gate.notify_all();
    }
    delivery.join();
    scanner.Notify(ScannerEvent::MediumArrived, nullptr);
    std::lock_guard<std::mutex> lock(gateMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"old A", "new B"}));
}

TEST_F(DriveListTest, WatcherWithCallbackSeesAChangeWithinOneCycle)
{
    pauses.HoldAt(300, 3);
    ASSERT_EQ(Register(&ClientLog::Callback, &client), 0);
    pauses.WaitHeld();
    engine.BumpChangeCounter();
    pauses.HoldAt(300, 4);
    pauses.WaitHeld();
    ASSERT_EQ(client.Size(), 1u);
    EXPECT_EQ(client.entries[0].event, 6u);
    EXPECT_EQ(client.entries[0].handle, 0u);
    EXPECT_EQ(client.entries[0].context, &client);
}

TEST_F(DriveListTest, WatcherWithoutCallbackAsksEveryTwentyFirstCycle)
{
    pauses.HoldAt(300, 20);
    ASSERT_NE(GetDriveList(), nullptr);
    pauses.WaitHeld();
    EXPECT_EQ(engine.ChangeCounterReads(), 1u); // the first read, before the cycles
    pauses.HoldAt(300, 21);
    pauses.WaitHeld();
    EXPECT_EQ(engine.ChangeCounterReads(), 2u);
    pauses.HoldAt(300, 41);
    pauses.WaitHeld();
    EXPECT_EQ(engine.ChangeCounterReads(), 2u);
    pauses.HoldAt(300, 42);
    pauses.WaitHeld();
    EXPECT_EQ(engine.ChangeCounterReads(), 3u);

    // A failing read is repeated in the next cycle.
    engine.SetChangeCounterStatus(0x20001);
    pauses.HoldAt(300, 63);
    pauses.WaitHeld();
    pauses.HoldAt(300, 64);
    pauses.WaitHeld();
    EXPECT_EQ(engine.ChangeCounterReads(), 5u);
}

TEST_F(DriveListTest, UnregistrationWaitsForADeliveryOnAnotherThread)
{
    CountOpenedDevice(); // the list stays, so only the callback record is let go
    RegisterSettled(&ClientLog::Callback, &client);
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        client.blockNext = true;
    }
    engine.BumpChangeCounter();
    client.WaitInside();
    std::atomic<bool> returned{false};
    std::thread unregistering([&] {
        EXPECT_EQ(Unregister(), 0);
        std::lock_guard<std::mutex> lock(client.mutex);
        client.order.push_back("unregistered");
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned.load());
    client.LetGo();
    unregistering.join();
    std::lock_guard<std::mutex> lock(client.mutex);
    EXPECT_EQ(client.order, (std::vector<std::string>{"callback ended", "unregistered"}));
}

void UnregisterFromInside(uint32_t, uint32_t, void* context)
{
    auto* done = static_cast<std::atomic<int>*>(context);
    if (done->fetch_add(1) == 0) {
        EXPECT_EQ(Unregister(), 0);
    }
}

TEST_F(DriveListTest, UnregistrationFromInsideTheCallbackDoesNotWait)
{
    std::atomic<int> calls{0};
    RegisterSettled(&UnregisterFromInside, &calls);
    engine.BumpChangeCounter();
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
    // No device is open, so the list went with the callback, on a thread of its own.
    EXPECT_TRUE(WaitFor([&] { return engine.StopCount() == 1; }));
    EXPECT_FALSE(DriveListExists());
    engine.BumpChangeCounter();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(DriveListTest, ReplacedClientCallbackGetsTheNextEvent)
{
    RegisterSettled(&ClientLog::Callback, &client);
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        client.blockNext = true;
    }
    engine.BumpChangeCounter();
    client.WaitInside();
    // Replacing does not wait for the delivery that is inside the old callback.
    int marker = 0;
    ASSERT_EQ(Register(&ClientLog::Callback, &marker), 0);
    client.LetGo();
    engine.BumpChangeCounter();
    ASSERT_TRUE(WaitFor([&] { return client.Size() == 2; }));
    EXPECT_EQ(client.entries[0].context, &client);
    EXPECT_EQ(client.entries[1].context, &marker);
    EXPECT_EQ(client.entries[1].event, 6u);
}

TEST_F(DriveListTest, CallbackCommands)
{
    const uint32_t other = 3;
    EXPECT_EQ(SetStorageDeviceCallbackBody(&other, nullptr, &ClientLog::Callback, nullptr), -97038);
    EXPECT_EQ(SetStorageDeviceCallbackBody(nullptr, nullptr, &ClientLog::Callback, nullptr), -97038);
    EXPECT_EQ(Unregister(), 0); // nothing registered: nothing done
    EXPECT_FALSE(DriveListExists());
    EXPECT_EQ(Register(&ClientLog::Callback, nullptr), 0);
    EXPECT_TRUE(DriveListExists());
    EXPECT_TRUE(Api::GetDriveListHook()->HasDeviceCallback());
    EXPECT_EQ(Unregister(), 0);
    EXPECT_FALSE(DriveListExists());
    EXPECT_EQ(engine.StopCount(), 1);
}

std::unique_ptr<Api::DeviceContext> DriveContext(uint32_t engineHandle, QS_StorageDevice& record)
{
    auto context = std::make_unique<Api::DeviceContext>();
    context->handleNumber = Api::AllocateDeviceHandleId();
    context->engineDeviceHandle = engineHandle;
    record = QS_StorageDevice{};
    record.handle = context->handleNumber;
    return context;
}

TEST_F(DriveListTest, ClosingDevices)
{
    const size_t index = engine.AddDevice(u"/dev/sr0");
    engine.SetUnit(index, FakeUnitAnswer{0, 17});
    QS_StorageDevice first{}, second{}, stale{}, unknown{};
    unknown.handle = 0x4242;
    EXPECT_EQ(CloseStorageDeviceBody(&unknown), -97038);

    ASSERT_NE(GetDriveList(), nullptr);
    Api::RegisterDeviceContext(DriveContext(0x100, first));
    CountOpenedDevice();
    Api::RegisterDeviceContext(DriveContext(0x100, second));
    CountOpenedDevice();
    Api::RegisterDeviceContext(DriveContext(0x999, stale)); // its drive is not in the list
    CountOpenedDevice();
    EXPECT_EQ(GetDriveForHandle(&first)->GetDevicePath(), "/dev/sr0");
    EXPECT_EQ(CloseStorageDeviceBody(&stale), -97038);
    EXPECT_NE(Api::FindDeviceContextForHandle(&stale), nullptr);

    // Drive events name the first open handle of the drive.
    ASSERT_EQ(Register(&ClientLog::Callback, nullptr), 0);
    // The drive's first poll (which found the medium) is followed by its 1 ms pause.
    ASSERT_TRUE(WaitFor([&] { return pauses.Count(1) >= 1; }));
    engine.SetUnit(index, FakeUnitAnswer{0, 70, 2, 0x3A, 0});
    ASSERT_TRUE(WaitFor([&] { return client.Size() >= 1; }));
    EXPECT_EQ(client.entries[0].event, 1u);
    EXPECT_EQ(client.entries[0].handle, first.handle);

    EXPECT_EQ(CloseStorageDeviceBody(&first), 0);
    EXPECT_EQ(first.handle, 0xFFFFFFFFu);
    EXPECT_EQ(CloseStorageDeviceBody(&second), 0);
    // Two of three counted handles are closed; the registered callback keeps the list either way.
    EXPECT_TRUE(DriveListExists());
    Api::UnregisterHandle(&stale);
    EXPECT_EQ(GetOpenDeviceCount(), 1u);
}

TEST_F(DriveListTest, LastCloseDeletesTheListOnlyWithoutCallback)
{
    engine.AddDevice(u"/dev/sr0");
    QS_StorageDevice device{}, another{};
    ASSERT_NE(GetDriveList(), nullptr);
    Api::RegisterDeviceContext(DriveContext(0x100, device));
    CountOpenedDevice();
    ASSERT_EQ(Register(&ClientLog::Callback, nullptr), 0);
    EXPECT_EQ(CloseStorageDeviceBody(&device), 0);
    EXPECT_TRUE(DriveListExists()); // the callback keeps it and its thread
    EXPECT_EQ(Unregister(), 0);
    EXPECT_FALSE(DriveListExists());
    EXPECT_EQ(engine.StopCount(), 1);

    ASSERT_NE(GetDriveList(), nullptr);
    Api::RegisterDeviceContext(DriveContext(0x100, another));
    CountOpenedDevice();
    EXPECT_EQ(CloseStorageDeviceBody(&another), 0);
    EXPECT_FALSE(DriveListExists());
    EXPECT_EQ(engine.StopCount(), 2);
}

TEST_F(DriveListTest, HookReachesTheList)
{
    engine.AddDevice(u"/dev/sr0", 2);
    engine.AddDevice(u"/dev/st0", 4);
    Api::DriveListHook* hook = Api::GetDriveListHook();
    ASSERT_NE(hook, nullptr);
    EXPECT_FALSE(hook->Exists());
    EXPECT_TRUE(hook->GetOrCreate());
    EXPECT_EQ(hook->CopyDriveClasses(), (std::vector<uint32_t>{2, 4}));
    engine.SetPresent(1, false);
    hook->Rescan();
    EXPECT_EQ(hook->CopyDriveClasses(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(hook->OpenDeviceCount(), 0u);
    hook->Destroy();
    EXPECT_FALSE(hook->Exists());
    EXPECT_EQ(engine.StopCount(), 1);

    // The first lookup that makes the list names the engine's log folder and transport.
    EXPECT_TRUE(GetDriveForDeviceHandle(0x100));
    EXPECT_EQ(GetDeviceChangeCounter(2, 0, nullptr), 0x20003u);
    uint32_t counter = 0;
    EXPECT_EQ(GetDeviceChangeCounter(1, 0, &counter), 0u);
    EXPECT_EQ(counter, 1u);
}

} // namespace

namespace {

std::atomic<int> stressCalls{0};

void CountingCallback(uint32_t, uint32_t, void* context)
{
    // The context is the test's own record: reading it after an unregistration returned would
    // be a use after free, which the address sanitizer reports.
    auto* counter = static_cast<int*>(context);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++*counter;
    ++stressCalls;
}

TEST_F(DriveListTest, RegistrationsRacingDeliveries)
{
    CountOpenedDevice(); // keeps the list between registrations
    std::atomic<bool> done{false};
    std::thread changes([&] {
        while (!done) {
            engine.BumpChangeCounter();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int round = 0; round < 100; ++round) {
        auto context = std::make_unique<int>(0);
        ASSERT_EQ(Register(&CountingCallback, context.get()), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        ASSERT_EQ(Unregister(), 0);
        context.reset(); // the client frees its context as soon as the unregistration returns
    }
    done = true;
    changes.join();
    EXPECT_GT(stressCalls.load(), 0);
    EXPECT_TRUE(DriveListExists());
}

} // namespace
