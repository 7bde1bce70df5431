// What the device manager reads of the C interface's handle registries: the mutex that guards
// them (and the drive list with them), the handle numbers of engine devices, the device context
// that a client's device record names, and the closing of a device handle. The registries belong
// to the interface, which installs this view of them when it is linked in; until it does there is
// no registry mutex, no handle number and no device context.
#pragma once

#include <cstdint>
#include <string>

class CommonMutex;
struct QS_StorageDevice;

namespace DeviceManager {

class DeviceRegistryHook
{
public:
    virtual ~DeviceRegistryHook() = default;

    virtual CommonMutex* GetRegistryMutex() = 0;
    // The handle number of the device context that holds the engine device; 0 when none does.
    virtual uint32_t FindHandleNumberByEngineDevice(uint32_t deviceHandle) = 0;
    // The engine device handle and the kind of the device context that the record names; false
    // when it names none.
    virtual bool FindDeviceContext(const QS_StorageDevice* device, uint32_t& engineDeviceHandle,
                                   uint32_t& kind) = 0;
    // Removes the record's device context from the registry; false when it names none.
    virtual bool UnregisterHandle(QS_StorageDevice* device) = 0;
    // The API log's line that names a transport mode.
    virtual std::string TransportModeLine(uint32_t mode) = 0;
};

// The installed view, or null.
DeviceRegistryHook* GetDeviceRegistryHook();
// Installs the C interface's view (null removes it); the caller keeps ownership.
void SetDeviceRegistryHook(DeviceRegistryHook* hook);

} // namespace DeviceManager
