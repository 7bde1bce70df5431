// An MMC drive: the capability probe that decides which media the drive reads and writes, at which
// speeds, with which buffer and underrun protection.
#pragma once

#include "engine/devices/QorDevice.h"

#include <cstdint>

// The speed lists of an optical device, in hundredths of the base speed of their medium family.
enum class SpeedList : uint8_t {
    CdR,
    CdRw,
    DvdR,
    DvdRw,
    DvdRam,
    DvdPlusR,
    DvdPlusRw,
    BdR,
    BdRe,
    HdDvdR,
    HdDvdRam,
    Count
};

inline constexpr uint32_t kSpeedListEntries = 64;
inline constexpr uint32_t kProfileListBytes = 264;
inline constexpr uint32_t kCapabilitiesProbeBytes = 30;

// Drive model numbers kept by the probe.
namespace DriveModel {
inline constexpr uint32_t Unresponsive25 = 2000;
inline constexpr uint32_t Model2101 = 2101;
inline constexpr uint32_t Unresponsive26 = 3100;
inline constexpr uint32_t Generic = 8000;
inline constexpr uint32_t Fixed = 8001; // set by the drive tables; the probe leaves it alone
} // namespace DriveModel

namespace UnderrunProtection {
inline constexpr uint32_t None = 0;
inline constexpr uint32_t VendorPage30 = 0x4000;
inline constexpr uint32_t Standard = 0x200000;
} // namespace UnderrunProtection

class OpticalDevice : public QorDevice
{
public:
    explicit OpticalDevice(uint32_t* outHandle);
    ~OpticalDevice() override = default;

    bool Initialize(const uint8_t* identity) override;

    uint32_t* Speeds(SpeedList list) { return speedLists[static_cast<int>(list)]; }
    const uint32_t* Speeds(SpeedList list) const { return speedLists[static_cast<int>(list)]; }

    // Whether the profile list read at probe time names this profile.
    bool HasProfile(uint16_t profile) const;

    uint8_t profileList[kProfileListBytes] = {};
    uint32_t cdTextFlags = 0;
    uint32_t dvdDualLayerFlags = 0;
    uint32_t underrunProtection = UnderrunProtection::None;
    uint32_t maxReadSpeed = 0;
    uint32_t dvdRomReadSpeed = 0;
    uint32_t speedLists[static_cast<int>(SpeedList::Count)][kSpeedListEntries] = {};
    uint32_t quirks = 0;
    uint32_t driveModel = 0;
    uint8_t cdReadCommand = 0;
    uint32_t deviceValue1 = 0;
    uint32_t deviceValue2 = 0;
    uint32_t profileListValid = 0;
    uint32_t coreFeatureFlag = 0;
    uint32_t vendorFeatures = 0;
    uint32_t performanceUnreliable = 0;
    uint32_t pageSpeedUnreliable = 0;
    uint32_t subchannelFailure = 0;
    // The capabilities page as the probe read it, with the CD-TEXT bit the CD Read feature adds.
    uint8_t capabilitiesPage[kCapabilitiesProbeBytes] = {};

private:
    void ClearSpeeds();
    void ProbeVendorFeatures();
    void SetUnresponsive(const uint8_t* identity);
    void SetSpeedsFromPage(const uint8_t* page);
    void ProbeUnderrunProtection(const uint8_t* page);
};

// Device predicates over the media capability mask.
inline bool WritesCd(const QorDevice& d)
{
    return (d.mediaCapabilities & 0x6) != 0;
}
inline bool WritesDdcd(const QorDevice& d)
{
    return (d.mediaCapabilities & 0x30) != 0;
}
inline bool WritesDvdBdHdDvd(const QorDevice& d)
{
    return (d.mediaCapabilities & 0x16FF80) != 0;
}
inline bool HandlesDvdClass(const QorDevice& d)
{
    return (d.mediaCapabilities & 0x90040) != 0 || WritesDvdBdHdDvd(d);
}
