#include "engine/devices/DeviceCalls.h"

#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/QorHandle.h"
#include "engine/commands/Commands.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/emulator/EmulatorDevice.h"

namespace Engine {
namespace {

// Holds the engine mutex for the length of a call.
class EngineLock
{
public:
    EngineLock() : locked_(LockEngine()) {}
    ~EngineLock()
    {
        if (locked_) {
            UnlockEngine();
        }
    }
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;
    bool Locked() const { return locked_; }

private:
    bool locked_;
};

// An emulated recorder is taken only when the mask asks for one: an image path opened on it would
// land in the recorder's own image instead of the file the caller named.
bool IsFileLike(const QorDevice& device, uint32_t kindMask)
{
    if ((device.kindFlags & DeviceKind::Emulated) != 0 && (kindMask & DeviceKind::Emulated) == 0)
        return false;
    return (device.kindFlags & DeviceKind::NotTransported) != 0 && (device.kindFlags & kindMask) == kindMask;
}

EngineStatus OpenByIndex(uint32_t index, uint32_t* handle)
{
    if (handle == nullptr) {
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::OpenDevice, 4);
    }
    EngineLock engine;
    if (!engine.Locked()) {
        return SetLastEngineStatus(QorStatus::InternalError, QorOp::OpenDevice, 2);
    }
    DeviceListLock list;
    *handle = DeviceHandleFromIndex(index);
    if (*handle == kInvalidHandle) {
        return SetLastEngineStatus(QorStatus::NoDevice, QorOp::OpenDevice, 1);
    }
    QorDevice* device = FindDeviceByHandle(*handle);
    if (device == nullptr || device->removed != 0) {
        return SetLastEngineStatus(QorStatus::NoDevice, QorOp::OpenDevice, 3);
    }
    ++device->openCount;
    return QorStatus::Success;
}

EngineStatus OpenFileLike(uint32_t kindMask, uint32_t* handle)
{
    if (handle == nullptr) {
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::OpenDevice, 1);
    }
    EngineLock engine;
    if (!engine.Locked()) {
        return SetLastEngineStatus(QorStatus::InternalError, QorOp::OpenDevice, 2);
    }
    DeviceListLock list;
    for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
        if (IsFileLike(*device, kindMask)) {
            *handle = device->handle;
            ++device->openCount;
            return QorStatus::Success;
        }
    }
    return SetLastEngineStatus(QorStatus::NoDevice, QorOp::OpenDevice, 3);
}

EngineStatus CloseByHandle(uint32_t handle)
{
    EngineLock engine;
    if (!engine.Locked()) {
        return SetLastEngineStatus(QorStatus::InternalError, QorOp::CloseDevice, 2);
    }
    DeviceListLock list;
    QorDevice* device = FindDeviceByHandle(handle);
    if (device == nullptr || device->openCount == 0) {
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::CloseDevice, 3);
    }
    if (--device->openCount == 0) {
        uint32_t type = 0;
        if (LookupHandle(device->mediaHandle, &type, true) != nullptr && type != kSlotIdleMedia) {
            return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::CloseDevice, 4);
        }
    }
    return QorStatus::Success;
}

EngineStatus MoveTray(QorDevice* device, uint32_t operation)
{
    if ((device->kindFlags & DeviceKind::Emulated) != 0)
        return EmulatorTrayControl(device, operation);
    if ((device->kindFlags & DeviceKind::NotTransported) != 0) {
        // The file device has no tray.
        return SetLastEngineStatus(QorStatus::InvalidOperation, QorOp::TrayControl, 2);
    }
    EngineStatus status = QorStatus::Success;
    switch (operation) {
    case TrayOperation::PreventRemoval:
    case TrayOperation::AllowRemoval:
        status = Cmd::PreventAllowRemoval(device, operation == TrayOperation::PreventRemoval, 1);
        if (!IsSuccess(status)) {
            SetLastEngineStatus(status, QorOp::TrayControl,
                                operation == TrayOperation::PreventRemoval ? 3 : 4);
        }
        return status;
    case TrayOperation::EjectImmediate:
    case TrayOperation::LoadImmediate:
    case TrayOperation::Eject:
    case TrayOperation::Load: {
        uint32_t action = operation;
        // Model 2101 drives do not finish an immediate tray movement; they get the waiting form.
        auto* optical = dynamic_cast<OpticalDevice*>(device);
        if (optical != nullptr && optical->driveModel == DriveModel::Model2101 && operation <= 3) {
            action = operation + 2;
        }
        status = Cmd::StartStopUnit(device, action, 1);
        SetLastEngineStatus(status, QorOp::TrayControl, 5);
        if (IsSuccess(status)) {
            MediaHooks::MarkDeviceMediumNeedsRefresh(*device);
        }
        return status;
    }
    default:
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::TrayControl, 6);
    }
}

} // namespace

EngineStatus OpenDevice(uint32_t index, uint32_t* handle)
{
    CallTrace trace("OpenDevice", {index, TraceArg(handle)});
    EngineStatus status = OpenByIndex(index, handle);
    return trace.ResultWithHandle(status, handle);
}

EngineStatus OpenFileDevice(uint32_t kindMask, uint32_t ignored, uint32_t* handle)
{
    CallTrace trace("OpenFileDevice", {kindMask, ignored, TraceArg(handle)});
    EngineStatus status = OpenFileLike(kindMask, handle);
    return trace.ResultWithHandle(status, handle);
}

EngineStatus CloseDevice(uint32_t handle)
{
    CallTrace trace("CloseDevice", {handle});
    return trace.Result(CloseByHandle(handle));
}

void OpenFileDeviceWithRescan(uint32_t* handle)
{
    uint32_t found = QorStatus::InvalidHandle;
    EngineStatus status = OpenFileDevice(0, 0, &found);
    if (status == QorStatus::NoDevice) {
        uint32_t count = 0;
        RefreshDevices(&count);
        status = OpenFileDevice(0, 0, &found);
    }
    if (handle != nullptr) {
        *handle = IsSuccess(status) ? found : QorStatus::InvalidHandle;
    }
}

EngineStatus TrayControl(uint32_t handle, uint32_t operation)
{
    CallTrace trace("TrayControl", {handle, operation});
    QorDevice* device = LockDeviceByHandle(handle);
    if (device == nullptr) {
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::TrayControl, 1));
    }
    EngineStatus status = MoveTray(device, operation);
    UnlockDevice(device);
    return trace.Result(status);
}

} // namespace Engine
