#include "engine/tape/TapeDevice.h"

namespace {

// Device flags bit 3 marks a sequential device next to the writer bit.
constexpr uint32_t kTapeDeviceFlags = DeviceFlag::Writer | 0x8;
constexpr uint32_t kTapeLoadingMechanism = 60;

} // namespace

TapeDevice::TapeDevice(uint32_t* outHandle) : QorDevice(outHandle)
{
    kindFlags |= DeviceKind::Tape;
}

bool TapeDevice::Initialize(const uint8_t* identity)
{
    QorDevice::Initialize(identity);
    kindFlags = (kindFlags & ~DeviceKind::NotTransported) | DeviceKind::Tape;
    deviceFlags |= kTapeDeviceFlags;
    present = 1;
    mediaCapabilities |= kTapeMediaBit;
    loadingMechanism |= kTapeLoadingMechanism;
    return true;
}
