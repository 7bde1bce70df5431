#include "EngineTestSupport.h"

#include "engine/DeviceList.h"
#include "engine/EngineStatus.h"
#include "engine/QorHandle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace enginetest;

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

uint32_t ModeInUse()
{
    uint32_t mode = 0xdead;
    EXPECT_EQ(Engine::GetEngineProperty(6, sizeof(mode), &mode, nullptr), 0u);
    return mode;
}

class EngineStart : public ::testing::Test
{
protected:
    void SetUp() override { EngineGuard::Release(); }
    void TearDown() override { EngineGuard::Release(); }
};

} // namespace

TEST_F(EngineStart, LaterStartsOnlyCountAndNeedACompatibleMode)
{
    SetTransportFactory(TransportMode::RecordingService, &ScriptedTransport::Make);
    ASSERT_EQ(Engine::Start(92, 0), 0u);
    EXPECT_EQ(ModeInUse(), 92u);

    EXPECT_EQ(Engine::Start(86, 0), QorStatus::InvalidSequence);
    LastStatus last = Last();
    EXPECT_EQ(last.operation, QorOp::Start);
    EXPECT_EQ(last.site, 2u);

    EXPECT_EQ(Engine::Start(4, 0), 0u);
    EXPECT_EQ(Engine::Start(1, 0), 0u);
    EXPECT_EQ(Engine::Start(92, 0), 0u);
    ScriptedTransport* transport = ScriptedTransport::Current();
    ASSERT_NE(transport, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Engine::Stop(), 0u);
    EXPECT_TRUE(Engine::IsStarted());
    EXPECT_EQ(transport->shutdowns, 0u);
    EXPECT_EQ(Engine::Stop(), 0u);
    EXPECT_FALSE(Engine::IsStarted());
    EXPECT_EQ(ModeInUse(), 0u);
}

TEST_F(EngineStart, StopWithoutStartIsAnInvalidSequence)
{
    EXPECT_EQ(Engine::Stop(), QorStatus::InvalidSequence);
    LastStatus last = Last();
    EXPECT_EQ(last.status, QorStatus::InvalidSequence);
    EXPECT_EQ(last.operation, QorOp::Stop);
    EXPECT_EQ(last.site, 2u);
}

TEST_F(EngineStart, TransportSelectionByMode)
{
    struct Case
    {
        const char* what;
        bool scriptedFilter, scriptedService, failingPassThrough;
        uint32_t mode;
        EngineStatus status;
        uint32_t inUse;
    };
    const Case cases[] = {
        {"automatic without driver or service reaches the pass-through", false, false, false, 4, 0, 86},
        {"automatic prefers the filter driver", true, true, false, 4, 0, 2},
        {"automatic then the recording service", false, true, false, 4, 0, 92},
        {"automatic where nothing works", false, false, true, 4, QorStatus::NoTransport, 0},
        {"filter-driver modes record 2", true, false, false, 0, 0, 2},
        {"missing filter driver", false, false, false, 2, QorStatus::NoTransport, 0},
        {"missing recording service", false, false, false, 92, QorStatus::NoTransport, 0},
        {"mode 3 makes no transport", false, false, false, 3, QorStatus::OutOfMemory, 0},
        {"unknown mode makes no transport", false, false, false, 77, QorStatus::OutOfMemory, 0},
        {"pass-through", false, false, false, 86, 0, 86},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.scriptedFilter)
            SetTransportFactory(TransportMode::FilterDriver, &ScriptedTransport::Make);
        if (c.scriptedService)
            SetTransportFactory(TransportMode::RecordingService, &ScriptedTransport::Make);
        if (c.failingPassThrough) {
            SetTransportFactory(TransportMode::PassThrough, &ScriptedTransport::Make);
            ScriptedTransport::NextInitialize() = QorStatus::NoTransport;
        }
        EXPECT_EQ(Engine::Start(c.mode, 0), c.status);
        EXPECT_EQ(ModeInUse(), c.inUse);
        EXPECT_EQ(Engine::IsStarted(), c.status == 0);
        EngineGuard::Release();
    }
}

TEST_F(EngineStart, AMissingFilterDriverOrRecordingServiceFailsItsInitialisation)
{
    const struct
    {
        uint32_t mode, site;
    } cases[] = {{1, 257}, {92, 769}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(Engine::Start(c.mode, 0), QorStatus::NoTransport);
        uint32_t status = 0, operation = 0, site = 0;
        GetLastEngineStatus(&status, &operation, &site);
        EXPECT_EQ(status, QorStatus::NoTransport);
        EXPECT_EQ(operation, QorOp::TransportInitialize);
        EXPECT_EQ(site, c.site);
    }
}

namespace {
uint32_t g_startCalls = 0;
uint32_t g_stopCalls = 0;
EngineStatus g_startResult = 0;
EngineStatus OnStart(uint32_t mode, uint32_t zero)
{
    EXPECT_EQ(mode, 86u);
    EXPECT_EQ(zero, 0u);
    ++g_startCalls;
    return g_startResult;
}
void OnStop(uint32_t zero)
{
    EXPECT_EQ(zero, 0u);
    ++g_stopCalls;
}
void SetCallbacks(Engine::StartCallback start, Engine::StopCallback stop)
{
    uint8_t data[16];
    std::memcpy(data, &start, 8);
    std::memcpy(data + 8, &stop, 8);
    ASSERT_EQ(Engine::SetEngineProperty(7, sizeof(data), data), 0u);
}
} // namespace

TEST_F(EngineStart, CallbacksRunAtFirstStartAndLastStopAndAFailingStartIsUndone)
{
    g_startCalls = g_stopCalls = 0;
    g_startResult = 0;
    SetCallbacks(&OnStart, &OnStop);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    EXPECT_EQ(g_startCalls, 1u);
    Engine::Stop();
    EXPECT_EQ(g_stopCalls, 0u);
    Engine::Stop();
    EXPECT_EQ(g_stopCalls, 1u);

    g_startResult = QorStatus::NoTransport;
    EXPECT_EQ(Engine::Start(86, 0), QorStatus::NoTransport);
    EXPECT_FALSE(Engine::IsStarted());
    EXPECT_FALSE(IsTransportActive());
    // Any other length leaves the callbacks alone.
    uint8_t shortData[8] = {};
    EXPECT_EQ(Engine::SetEngineProperty(7, sizeof(shortData), shortData), 0u);
    EXPECT_EQ(Engine::Start(86, 0), QorStatus::NoTransport);
    SetCallbacks(nullptr, nullptr);
    // The engine mutex was released on the failing paths: the next start works.
    EXPECT_EQ(Engine::Start(86, 0), 0u);
}

TEST_F(EngineStart, LastStopDisablesHandleLookupsAndDeletesTheDevices)
{
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    uint32_t count = 0;
    ASSERT_EQ(Engine::RefreshDevices(&count), 0u);
    uint32_t fileDevice = DeviceHandleFromIndex(0);
    ASSERT_NE(FindDeviceByHandle(fileDevice), nullptr);
    Engine::Stop();
    EXPECT_EQ(FindDeviceByHandle(fileDevice), nullptr);
    EXPECT_TRUE(GetHandleTableStats().lookupsDisabled);
    EXPECT_EQ(DeviceCount(), 0u);
}

TEST_F(EngineStart, RefreshDevicesNeedsAStartedEngineAndAnOutPointer)
{
    EXPECT_EQ(Engine::RefreshDevices(nullptr), QorStatus::InvalidParameter);
    EXPECT_EQ(Last().operation, QorOp::RefreshDevices);
    EXPECT_EQ(Last().site, 1u);
    uint32_t count = 7;
    EXPECT_EQ(Engine::RefreshDevices(&count), QorStatus::InvalidSequence);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(Last().site, 3u);

    SetTransportFactory(TransportMode::PassThrough, &ScriptedTransport::Make);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    ScriptedTransport::Current()->scanStatus = QorStatus::OutOfMemory;
    EXPECT_EQ(Engine::RefreshDevices(&count), QorStatus::OutOfMemory);
}

TEST_F(EngineStart, DeviceChangeCountAddsTheEnginesOwnRemovals)
{
    SetTransportFactory(TransportMode::PassThrough, &ScriptedTransport::Make);
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    ScriptedTransport::Current()->changeCounter = 5;
    EXPECT_EQ(DeviceChangeCount(), 5u);
    CountDeviceRemoval();
    CountDeviceRemoval();
    EXPECT_EQ(DeviceChangeCount(), 7u);
    Engine::Stop();
    // A new selection starts the engine's own count again.
    ASSERT_EQ(Engine::Start(86, 0), 0u);
    ScriptedTransport::Current()->changeCounter = 5;
    EXPECT_EQ(DeviceChangeCount(), 5u);
    Engine::Stop();
    uint32_t counter = 9;
    EXPECT_EQ(DeviceChangeCount(&counter), QorStatus::InvalidSequence); // no transport runs
    EXPECT_EQ(counter, 0u);
}

TEST(EngineFreshProcessDeathTest, LookupsAreDisabledAtLoadAndTheFirstHandleIsZero)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the table starts empty with lookups switched off.
    EXPECT_EXIT(
        {
            HandleTableStats before = GetHandleTableStats();
            bool ok = before.capacity == 0 && before.lookupsDisabled;
            ok = ok && Engine::Start(86, 0) == 0;
            uint32_t count = 0;
            ok = ok && Engine::RefreshDevices(&count) == 0;
            // The file device is the first handle object ever made.
            ok = ok && DeviceHandleFromIndex(0) == 0 && GetHandleTableStats().capacity == kHandleTableGrowth;
            ok = ok && !GetHandleTableStats().lookupsDisabled;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
