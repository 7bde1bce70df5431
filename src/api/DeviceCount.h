// Which drives the client sees: the device-class filter that the device count sets and the
// device open reads, and the body of the device count.
#pragma once

#include <cstdint>

namespace Api {

inline constexpr uint32_t kOpticalDeviceClass = 2;
inline constexpr uint32_t kTapeDeviceClass = 4;

// Guarded by the registry mutex.
struct DeviceVisibility
{
    bool optical = true;
    bool tape = true;

    bool IsVisible(uint32_t deviceClass) const
    {
        return (deviceClass == kOpticalDeviceClass && optical) || (deviceClass == kTapeDeviceClass && tape);
    }
};

DeviceVisibility& GetDeviceVisibility();

// The body of QS_GetStorageDeviceCount: bit 0 of `flags` shows optical drives, bit 1 tape drives,
// 0 both. 0; -97038 for other bits or no count; -97011 without a drive list; -97060 without drives.
int32_t StorageDeviceCount(uint32_t flags, uint32_t* count);

} // namespace Api
