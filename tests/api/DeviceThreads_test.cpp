// Device calls from several threads: a handle closed by one client thread while another runs a
// call on it, and device callbacks delivered by the watcher and drive threads while the client
// registers and unregisters. Nothing hangs, nothing is used after it was freed (ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DeviceTestSupport.h"
#include "devicemanager/DriveListManager.h"
#include "support/FakeEngine.h"

namespace {

// A stream whose finish waits, inside its progress report, until the test lets it go on.
class GatedStream : public devicetest::MemoryDeviceStream
{
public:
    int32_t FinishWrite(DeviceManager::FinishWriteCallback callback, void* context) override
    {
        callback(10, 0, context);
        callback(60, 0, context);
        return 0;
    }
};

struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    int calls = 0;

    static int32_t Callback(uint32_t*, uint32_t, void*, void* context)
    {
        Gate& gate = *static_cast<Gate*>(context);
        std::unique_lock<std::mutex> lock(gate.mutex);
        ++gate.calls;
        gate.inside = true;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return gate.release; });
        return QS_StorageError_CancelledByUser;
    }
};

} // namespace

TEST(DeviceThreads, CloseWhileACallbackCancelsOnAnotherThread)
{
    Testing::FakeEngine engine;
    auto mediaInfo = std::make_unique<DeviceManager::MediaInfo>(0xFFFFFFFF);
    QS_StorageDevice record{};
    {
        auto context = std::make_unique<Api::DeviceContext>();
        context->rawAccessStream = CountedPtr<DeviceManager::media_rt_stream>(new GatedStream);
        context->mediaInfo = mediaInfo.get();
        context->kind = record.kind = Api::DeviceKind::ImageFile;
        context->mediaHandle = 0x2000;
        context->handleNumber = record.handle = Api::AllocateDeviceHandleId();
        Api::RegisterDeviceContext(std::move(context));
    }
    Gate gate;
    QS_StorageDevice closing = record;
    int32_t closeStatus = 1;
    std::thread worker([&] { closeStatus = QS_StorageDevice_CloseRawAccess(&record, &Gate::Callback, &gate); });
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.inside; });
    }
    uint32_t state = 0;
    EXPECT_EQ(QS_StorageDevice_GetState(&closing, &state), 0);
    EXPECT_EQ(state, 17u);
    EXPECT_EQ(QS_StorageDevice_Close(&closing), 0);
    EXPECT_EQ(Api::GetHandleRegistries().DeviceCount(), 0u);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.release = true;
        gate.changed.notify_all();
    }
    worker.join();
    // The cancel silenced the reporter; the body ran to its end on the closed context.
    EXPECT_EQ(closeStatus, 0);
    EXPECT_EQ(gate.calls, 1);
    EXPECT_EQ(QS_StorageDevice_GetState(&closing, &state), QS_StorageError_InvalidParameter);
    DeviceManager::DestroyDriveList();
}

namespace {

struct DeviceEvents
{
    std::atomic<int> inside{0};
    std::atomic<int> delivered{0};

    static void Callback(uint32_t event, uint32_t, void* context)
    {
        auto& events = *static_cast<DeviceEvents*>(context);
        EXPECT_TRUE(event == 1 || event == 2 || event == 6) << event;
        events.inside.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        events.delivered.fetch_add(1);
        events.inside.fetch_sub(1);
    }
};

} // namespace

TEST(DeviceThreads, DeviceCallbacksWhileTheClientUnregisters)
{
    Testing::FakeEngine engine;
    const size_t index = engine.AddDevice(u"/dev/sr0");
    // Media come and go, and the set of devices changes, while the client switches its callback.
    // The thread is stopped and joined on every way out of the test, also a failed assertion.
    std::jthread churn([&](std::stop_token stop) {
        for (uint32_t i = 0; !stop.stop_requested(); ++i) {
            engine.SetUnit(index, i % 2 == 0 ? Testing::FakeUnitAnswer{0, 17}
                                             : Testing::FakeUnitAnswer{0, 70, 2, 0x3A, 0});
            engine.BumpChangeCounter();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QS_StorageDevice record{};
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);
    DeviceEvents events;
    // A test that stops early leaves no delivery running towards its events, and no watcher.
    struct StopNotifications
    {
        ~StopNotifications()
        {
            DeviceManager::StopClientNotifications();
            DeviceManager::DestroyDriveList();
        }
    } stopNotifications;
    for (int round = 0; round < 8; ++round) {
        ASSERT_EQ(QS_SetStorageDeviceCallback(1, nullptr, &DeviceEvents::Callback, &events), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(QS_SetStorageDeviceCallback(2, nullptr, nullptr, nullptr), 0);
        // Unregistration returns once no delivery of the old callback runs.
        EXPECT_EQ(events.inside.load(), 0) << round;
    }
    const int afterLast = events.delivered.load();
    // The watcher polls the change counter every 300 ms while a callback is registered.
    EXPECT_GT(afterLast, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.delivered.load(), afterLast);
    EXPECT_EQ(QS_SetStorageDeviceCallback(3, nullptr, nullptr, nullptr), QS_StorageError_InvalidParameter);
    churn.request_stop();
    churn.join();
    EXPECT_EQ(QS_StorageDevice_Close(&record), 0);
    DeviceManager::StopClientNotifications();
    DeviceManager::DestroyDriveList();
}
