#include "engine/devices/QorDevice.h"
#include "engine/DeviceList.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>

namespace {

// Copies `width` identity bytes into a zero-terminated field.
template <size_t N> void CopyIdentity(char (&field)[N], const uint8_t* from)
{
    static_assert(N >= 2);
    std::memcpy(field, from, N - 1);
    field[N - 1] = 0;
}

template <size_t N> void TrimBlanks(char (&field)[N])
{
    size_t length = std::strlen(field);
    while (length > 0 && field[length - 1] == ' ') {
        field[--length] = 0;
    }
    size_t lead = 0;
    while (field[lead] == ' ') {
        ++lead;
    }
    std::memmove(field, field + lead, length - lead + 1);
}

} // namespace

QorDevice::QorDevice(uint32_t* outHandle) : QorHandle(outHandle)
{
    SetSlotType(kSlotDevice);
}

QorDevice::~QorDevice()
{
    ForgetListedDevice(this);
}

bool QorDevice::Initialize(const uint8_t* identity)
{
    kindFlags = 0;
    deviceFlags = (deviceFlags | DeviceFlag::Writer) & ~0x2u;
    peripheralType = identity[0] & 0x1F;
    CopyIdentity(vendor, identity + 8);
    CopyIdentity(product, identity + 16);
    CopyIdentity(revision, identity + 32);
    TrimBlanks(vendor);
    TrimBlanks(product);
    present = 1;
    return true;
}

OpticalDevice::OpticalDevice(uint32_t* outHandle) : QorDevice(outHandle)
{
    kindFlags |= DeviceKind::Optical;
    deviceValue2 = 1;
}

bool OpticalDevice::HasProfile(uint16_t profile) const
{
    if (profileListValid == 0) {
        return false;
    }
    uint32_t count = profileList[11] / 4;
    uint32_t fit = (kProfileListBytes - 12) / 4;
    for (uint32_t i = 0; i < count && i < fit; ++i) {
        const uint8_t* d = &profileList[12 + 4 * i];
        if ((uint32_t(d[0]) << 8 | d[1]) == profile) {
            return true;
        }
    }
    return false;
}

void OpticalDevice::ClearSpeeds()
{
    maxReadSpeed = 0;
    dvdRomReadSpeed = 0;
    std::memset(speedLists, 0, sizeof speedLists);
}
