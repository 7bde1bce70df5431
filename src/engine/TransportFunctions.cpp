/*
 * Supplies the behaviour a transport inherits unless it overrides it: drive names stay as they
 * are, transport data goes back through std::free, and a device check probes the capabilities
 * page.
 */
#include "engine/TransportFunctions.h"

#include "core/Locks.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"

#include <cstdlib>

EngineStatus TransportFunctions::RefreshDriveLetters(QorDevice*, void*, uint32_t*)
{
    return QorStatus::Success;
}

bool TransportFunctions::CheckDevice(QorDevice* device, uint8_t* buffer)
{
    return DefaultCheckDevice(device, buffer);
}

void TransportFunctions::FreeDeviceData(void* data)
{
    std::free(data);
}

bool DefaultCheckDevice(QorDevice* device, uint8_t* buffer)
{
    if (device == nullptr)
        return false;
    bool locked = device->mutex != nullptr && device->mutex->TryLock() == 1;
    // The second probe runs only when the first fails; present is cleared only after both fail.
    if (!IsSuccess(Cmd::ProbeCapabilitiesPage(device, buffer, 1)) &&
        !IsSuccess(Cmd::ProbeCapabilitiesPage(device, buffer, 1)))
        device->present = 0;
    if (!locked)
        return true;
    device->mutex->Unlock();
    return device->present != 0;
}
