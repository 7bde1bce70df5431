// The typed lookup of an opened medium with its device's mutex taken. The media base keeps the
// medium's device in its `device` field; the lookup notes it under the table mutex and takes the
// device mutex only after that mutex is released (the engine's lock order).
#pragma once

#include "core/Locks.h"
#include "engine/DeviceList.h"
#include "engine/QorHandle.h"
#include "engine/devices/QorDevice.h"

#include <cstdint>

// The medium of `handle` (slot types 2, 3 and 4 only, `type` receiving the type) with its device's
// mutex held, or null: while lookups are disabled, for any other slot, a medium without a device,
// or when the slot was closed while the device mutex was awaited. The caller releases the device
// with UnlockDevice.
template <class Media> Media* LockMediaByHandle(uint32_t handle, uint32_t* type)
{
    QorDevice* device = nullptr;
    auto note = [](QorHandle* media, void* context) {
        *static_cast<QorDevice**>(context) = static_cast<Media*>(media)->device;
    };
    QorHandle* object = LookupOpenMediaLocked(handle, type, note, &device);
    if (object == nullptr || device == nullptr || device->mutex == nullptr || !device->mutex->Lock())
        return nullptr;
    if (IsHandleOf(handle, object) == nullptr) {
        UnlockDevice(device);
        return nullptr;
    }
    return static_cast<Media*>(object);
}
