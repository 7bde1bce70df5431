// The registry entry behind a device handle number. The device operations add what they keep
// per device; the registry needs only the number and the context's own mutex.
#pragma once

#include <cstdint>

#include "api/ContextMutex.h"

class CommonMutex;

namespace Api {

class DeviceContext
{
public:
    DeviceContext() = default;
    virtual ~DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // The context's mutex, made on first use; with no context, the registry mutex.
    static CommonMutex* GetMutex(DeviceContext* context);

    uint32_t handleNumber = 0;
    // The engine media handle by which the engine's progress records name this device;
    // 0xFFFFFFFF while it has none.
    uint32_t mediaHandle = 0xFFFFFFFF;
    // What the handle stands for: 0 a drive of the drive list, any other value an image file.
    uint32_t kind = 0;
    // The engine device handle of the drive; 0xFFFFFFFF while the context has none.
    uint32_t engineDeviceHandle = 0xFFFFFFFF;

private:
    ContextMutex mutex;
};

} // namespace Api
