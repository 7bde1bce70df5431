#include "engine/DeviceList.h"

#include "engine/devices/OpticalDevice.h"

#include <cstring>

namespace {

constexpr uint64_t kFileDeviceMedia = 0x1FFFFF; // every medium kind

template <size_t N> void CopyText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

} // namespace

QorDevice* CreateFileDevice(uint32_t request)
{
    if (request != 0)
        return nullptr;
    OpticalDevice* device = NewDevice<OpticalDevice>();
    if (device == nullptr)
        return nullptr;
    device->kindFlags |= DeviceKind::NotTransported | DeviceKind::Optical;
    CopyText(device->vendor, "OPTICAL");
    CopyText(device->product, "FILE");
    device->deviceFlags |= DeviceFlag::Writer;
    device->cdTextFlags = 3;
    device->mediaCapabilities = kFileDeviceMedia;
    device->dvdDualLayerFlags = 3;
    device->spareValue = 0;
    device->loadingMechanism = 0;
    device->bufferSize = 0;
    device->deviceValue1 = 1;
    device->deviceValue2 = 0;
    device->underrunProtection = UnderrunProtection::None;
    device->driveModel = DriveModel::Generic;
    device->present = 1;
    return device;
}
