// How the C interface reaches the device manager's drive list. The drive list belongs to the
// device manager, which installs its implementation here; until it does, there is no drive list
// and the interface answers as it does when the list cannot be created.
#pragma once

#include <cstdint>
#include <vector>

namespace Api {

class DriveListHook
{
public:
    virtual ~DriveListHook() = default;

    // Whether the drive list has been created.
    virtual bool Exists() = 0;
    // Replaces the list's drives by a fresh scan of the engine's devices.
    virtual void Rescan() = 0;
    // Creates the list when it does not exist (which starts the engine); false when there is none.
    virtual bool GetOrCreate() = 0;
    // The device class (engine device property 7) of each drive of the list, in list order.
    virtual std::vector<uint32_t> CopyDriveClasses() = 0;
    // Whether a client device callback is registered with the list.
    virtual bool HasDeviceCallback() = 0;
    // Starts the list's device notifications for the registered client callback.
    virtual void StartNotifying() = 0;
    // Stops the device notifications and frees the callback record.
    virtual void StopNotifying() = 0;
    // The number of device handles opened and not yet closed.
    virtual uint32_t OpenDeviceCount() = 0;
    // Destroys the list (which stops the engine) and forgets it.
    virtual void Destroy() = 0;
};

inline constexpr uint32_t kDefaultTransportMode = 4;

// The transport mode a new drive list starts the engine with; 4 (automatic) until a client
// chooses another. Read and written under the registry mutex.
uint32_t GetTransportMode();
void SetTransportMode(uint32_t mode);

// The installed drive list, or null.
DriveListHook* GetDriveListHook();
// Installs the device manager's drive list (null removes it); the caller keeps ownership.
void SetDriveListHook(DriveListHook* hook);

} // namespace Api
