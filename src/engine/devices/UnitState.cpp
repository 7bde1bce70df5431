// GetUnitState: the device manager's poll of a drive's readiness.
#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/commands/Commands.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/devices/QorDevice.h"

namespace Engine {
namespace {

constexpr uint8_t kNotReady = 2;
constexpr uint8_t kUnitAttention = 6;
constexpr uint8_t kAscBecomingReady = 0x04;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kAscNoMedium = 0x3A;

EngineStatus AskUnit(QorDevice& device, uint32_t* state, UnitSenseRecord* sense)
{
    if (device.removed != 0)
        return QorStatus::NoDevice;
    EngineStatus status = Cmd::TestUnitReady(&device, 1);
    if (IsSuccess(status)) {
        *state = UnitState::Ready;
        return QorStatus::Success;
    }
    if (status != QorStatus::CheckCondition)
        return status;
    uint8_t key = device.LastSenseKey();
    uint8_t asc = device.LastAsc();
    uint8_t ascq = device.LastAscq();
    if (sense != nullptr && sense->size >= sizeof(UnitSenseRecord)) {
        sense->senseKey = key;
        sense->asc = asc;
        sense->ascq = ascq;
    }
    if ((key == kUnitAttention && asc == kAscMediumChanged && ascq == 0) ||
        (key == kNotReady && asc == kAscBecomingReady && ascq == 1)) {
        *state = UnitState::Changing;
        return QorStatus::Success;
    }
    if (key == kNotReady || asc == kAscNoMedium) {
        *state = UnitState::NotReady;
        return QorStatus::Success;
    }
    return status;
}

} // namespace

EngineStatus GetUnitState(uint32_t handle, uint32_t* state, UnitSenseRecord* sense)
{
    CallTrace trace("GetUnitState", {handle, TraceArg(state), TraceArg(sense)});
    if (state == nullptr)
        return trace.Result(QorStatus::InvalidParameter);
    QorDevice* device = LockDeviceByHandle(handle);
    if (device == nullptr)
        return trace.Result(QorStatus::InvalidHandle);
    EngineStatus status = AskUnit(*device, state, sense);
    UnlockDevice(device);
    return trace.Result(status);
}

} // namespace Engine
