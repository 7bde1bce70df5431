// GetUnitState: the device manager's poll of a drive's readiness. It runs at every tick of the
// drive watcher, so it writes no call trace.
#include "engine/DeviceList.h"
#include "engine/Transport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/DeviceCalls.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/emulator/EmulatorDevice.h"

#include <cstring>

namespace Engine {
namespace {

constexpr uint32_t kOp = QorOp::DetectMedium;
constexpr uint8_t kNotReady = 2;
constexpr uint8_t kUnitAttention = 6;
constexpr uint8_t kAscBecomingReady = 0x04;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kMediaClass = 0x10;
constexpr uint8_t kTrayOpen = 0x1;
constexpr uint8_t kMediumPresent = 0x2;
constexpr uint32_t kNoState = 0;

uint32_t AskUnit(QorDevice& device, UnitSenseRecord* sense, EngineStatus* status)
{
    *status = QorStatus::Success;
    if ((device.kindFlags & DeviceKind::Emulated) != 0) {
        uint32_t state = UnitState::NotReady;
        *status = EmulatorMediumState(&device, &state);
        return state;
    }
    if ((device.kindFlags & DeviceKind::NotTransported) != 0)
        return UnitState::Ready; // the file device always holds its image
    auto* optical = dynamic_cast<OpticalDevice*>(&device);
    if (optical != nullptr && optical->coreFeatureFlag == 0) {
        uint8_t events[128] = {};
        if (IsSuccess(Cmd::GetEventStatus(&device, kMediaClass, sizeof(events), events, 1))) {
            if ((events[5] & kTrayOpen) != 0 || (events[5] & kMediumPresent) == 0)
                return UnitState::NotReady;
        } else {
            optical->coreFeatureFlag = 1;
        }
    }
    *status = Cmd::TestUnitReady(&device, 1);
    if (IsSuccess(*status))
        return UnitState::Ready;
    if (*status != QorStatus::CheckCondition)
        return kNoState;
    uint8_t key = device.LastSenseKey();
    uint8_t asc = device.LastAsc();
    uint8_t ascq = device.LastAscq();
    if (sense != nullptr && sense->size >= sizeof(UnitSenseRecord)) {
        sense->senseKey = key;
        sense->asc = asc;
        sense->ascq = ascq;
    }
    if ((key == kUnitAttention && asc == kAscMediumChanged && ascq == 0) ||
        (key == kNotReady && asc == kAscBecomingReady && ascq == 1))
        return UnitState::Changing;
    if (key == kNotReady)
        return UnitState::NotReady;
    return kNoState;
}

} // namespace

EngineStatus GetUnitState(uint32_t handle, uint32_t* state, UnitSenseRecord* sense)
{
    if (sense != nullptr && sense->size > 4) {
        uint32_t size = sense->size;
        std::memset(reinterpret_cast<uint8_t*>(sense) + 4, 0, std::min<size_t>(size, sizeof(*sense)) - 4);
    }
    if (state == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 3);
    QorDevice* device = LockDeviceByHandle(handle);
    if (device == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidHandle, kOp, 4);
    if (device->removed != 0) {
        UnlockDevice(device);
        return SetLastEngineStatus(QorStatus::NoDevice, kOp, 6);
    }
    EngineStatus status = QorStatus::Success;
    uint32_t found = AskUnit(*device, sense, &status);
    if (found == kNoState && status == QorStatus::ControllerError) {
        device->removed = 1;
        CountDeviceRemoval();
        UnlockDevice(device);
        return SetLastEngineStatus(QorStatus::NoDevice, kOp, 7);
    }
    UnlockDevice(device);
    if (found != kNoState) {
        *state = found;
        return QorStatus::Success;
    }
    if (IsSuccess(status))
        return SetLastEngineStatus(QorStatus::ControllerError, kOp, 5);
    return status;
}

} // namespace Engine
