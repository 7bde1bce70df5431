/*
 * Keeps the one installed hook in an atomic pointer, so threads can read or replace it without a
 * lock.
 */
#include "devicemanager/DeviceRegistryHook.h"

#include <atomic>

namespace DeviceManager {

namespace {
std::atomic<DeviceRegistryHook*> installedHook{nullptr};
} // namespace

DeviceRegistryHook* GetDeviceRegistryHook()
{
    return installedHook.load();
}

void SetDeviceRegistryHook(DeviceRegistryHook* hook)
{
    installedHook.store(hook);
}

} // namespace DeviceManager
