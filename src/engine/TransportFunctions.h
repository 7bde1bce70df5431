// The engine reaches drives through exactly one transport at a time; this is the interface every
// transport implements.
#pragma once

#include "engine/CommandBlock.h"
#include "engine/EngineStatus.h"

#include <cstdint>

class QorDevice;

// Size of the capabilities probe CheckDevice reads (mode page 0x2A, MMC-6 7.4.2).
inline constexpr uint32_t kCheckDeviceBytes = 30;

class TransportFunctions
{
public:
    virtual ~TransportFunctions() = default;

    virtual EngineStatus Initialize() = 0;
    // Releases the transport's resources and deletes every device (FreeAllDevices).
    virtual EngineStatus Shutdown() = 0;
    // One scan record per drive, then MergeScannedDevices; reports the engine's device count.
    virtual EngineStatus ScanDevices(uint32_t* count) = 0;
    // Carries out one command block. On failure with `recordSense` set the CDB and the first 18
    // sense bytes go to the device's last-command and last-sense fields.
    virtual EngineStatus ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense,
                                        uint32_t value, uint8_t* byte) = 0;
    // Takes (lock non-zero) or gives up exclusive use of the drive.
    virtual EngineStatus LockDevice(QorDevice* device, uint32_t lock, uint32_t reserved1,
                                    uint32_t reserved2) = 0;
    // The counter changes whenever the set of drives may have changed.
    virtual EngineStatus GetChangeCounter(uint32_t* counter, uint32_t value1, uint32_t value2) = 0;
    // Brings the device's name up to date; the default keeps it.
    virtual EngineStatus RefreshDriveLetters(QorDevice* device, void* buffer, uint32_t* length);
    // True when the device answers; `buffer` receives kCheckDeviceBytes of the capabilities page.
    virtual bool CheckDevice(QorDevice* device, uint8_t* buffer);
    // Frees the transport data of a device or scan record. The default releases a block from
    // std::malloc.
    virtual void FreeDeviceData(void* data);
};

// The default CheckDevice, for transports that override it and still want it.
bool DefaultCheckDevice(QorDevice* device, uint8_t* buffer);
