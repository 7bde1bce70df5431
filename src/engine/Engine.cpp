// Start, stop and rescan of the engine.
#include "engine/Engine.h"

#include "core/Locks.h"
#include "core/StorageLog.h"
#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/QorHandle.h"
#include "engine/Transport.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/EngineLog.h"
#include "engine/internal/EngineState.h"

#include <cstdio>

namespace {

const char* TransportName(uint32_t mode, char (&buffer)[16])
{
    switch (mode) {
    case TransportMode::FilterDriver:
        return "DARIRER";
    case TransportMode::PassThrough:
        return "SPTI";
    case TransportMode::RecordingService:
        return "IMAPI2";
    default:
        std::snprintf(buffer, sizeof(buffer), "%u", mode);
        return buffer;
    }
}

// Kind flags f count under the mask when f admits untransported devices and the mask does, or
// when every bit of f is in the mask; emulated devices count as the kind they emulate.
bool CountsUnderMask(uint32_t flags, uint32_t mask)
{
    if ((flags & DeviceKind::Emulated) != 0)
        flags &= ~(DeviceKind::NotTransported | DeviceKind::Emulated);
    if ((flags & DeviceKind::NotTransported) != 0 && (mask & DeviceKind::NotTransported) != 0)
        return true;
    return (flags & ~mask) == 0;
}

// First start: the log, then the transport, then the client's callback.
EngineStatus FirstStart(EngineState& state, uint32_t mode)
{
    if (!EngineLog::IsOpen())
        EngineLog::Open();
    if (EngineLog::IsOpen())
        EngineLog::Line("// QOR Version: %s", Engine::VersionText());
    EngineStatus status = SelectTransport(mode);
    if (!IsSuccess(status)) {
        --state.startCount;
        return status;
    }
    if (EngineLog::IsOpen()) {
        char buffer[16];
        EngineLog::Line("// Using %s Transport", TransportName(TransportModeInUse(), buffer));
    }
    return QorStatus::Success;
}

} // namespace

namespace Engine {

EngineStatus Start(uint32_t mode, uint32_t ignored)
{
    EngineState& state = EngineState::Get();
    CallTrace trace;
    EngineStatus status = QorStatus::Success;
    if (!LockEngine()) {
        status = SetLastEngineStatus(QorStatus::InternalError, QorOp::Start, 1);
        trace.Begin("Start", {mode, ignored});
        return trace.Result(status);
    }
    uint32_t inUse = TransportModeInUse();
    if (state.startCount == 0xFFFFFFFFu ||
        (state.startCount != 0 && mode != 1 && mode != TransportMode::Automatic && mode != inUse)) {
        status = SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::Start, 2);
    } else if (++state.startCount == 1) {
        status = FirstStart(state, mode);
        StartCallback callback = state.startCallback.load();
        if (IsSuccess(status) && callback != nullptr) {
            EngineStatus result = callback(mode, 0);
            if (!IsSuccess(result)) {
                --state.startCount;
                ShutdownTransport();
                status = result;
            }
        }
    }
    UnlockEngine();
    trace.Begin("Start", {mode, ignored});
    return trace.Result(status);
}

EngineStatus Stop()
{
    EngineState& state = EngineState::Get();
    CallTrace trace("Stop", {});
    if (!LockEngine())
        return trace.Result(SetLastEngineStatus(QorStatus::InternalError, QorOp::Stop, 1));
    EngineStatus status = QorStatus::Success;
    if (state.startCount == 0) {
        status = SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::Stop, 2);
    } else if (--state.startCount == 0) {
        DisableHandleLookups();
        WaitForIdleDevices();
        if (StopCallback callback = state.stopCallback.load())
            callback(0);
        ShutdownTransport();
        EngineLog::EndTrace(false);
    }
    UnlockEngine();
    return trace.Result(status);
}

EngineStatus RefreshDevices(uint32_t* count)
{
    EngineState& state = EngineState::Get();
    CallTrace trace("RefreshDevices", {TraceArg(count)});
    if (count == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::RefreshDevices, 1));
    *count = 0;
    if (!LockEngine())
        return trace.Result(SetLastEngineStatus(QorStatus::InternalError, QorOp::RefreshDevices, 2));
    EngineStatus status = QorStatus::Success;
    TransportFunctions* transport = CurrentTransport();
    if (state.startCount == 0 || transport == nullptr) {
        status = SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::RefreshDevices, 3);
    } else {
        uint32_t scanned = 0;
        status = transport->ScanDevices(&scanned);
        if (IsSuccess(status)) {
            DeviceListLock lock;
            uint32_t mask = state.deviceKindMask.load();
            for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
                if (CountsUnderMask(device->kindFlags, mask))
                    ++*count;
            }
        }
    }
    UnlockEngine();
    trace.Result(status);
    if (trace.Enabled()) {
        DeviceListLock lock;
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i)
            EngineLog::Line("%u< %u(%u) %s %s %s", trace.Number(), i, device->handle, device->vendor,
                            device->product, device->revision);
    }
    return status;
}

const char* VersionText()
{
    // The library and the engine carry the same version text.
    return Storage::kLibraryVersionText;
}

uint32_t DeviceKindMask()
{
    return EngineState::Get().deviceKindMask.load();
}

uint32_t ImageWriterSwitch()
{
    return EngineState::Get().imageWriterSwitch.load();
}

bool IsStarted()
{
    return EngineState::Get().startCount != 0;
}

bool LockEngine()
{
    EngineState& state = EngineState::Get();
    return state.mutexCreated && state.mutex.Lock();
}

void UnlockEngine()
{
    EngineState::Get().mutex.Unlock();
}

} // namespace Engine

EngineState& EngineState::Get()
{
    static EngineState* state = new EngineState();
    return *state;
}

EngineState::EngineState()
{
    mutexCreated = mutex.Create(nullptr);
}
