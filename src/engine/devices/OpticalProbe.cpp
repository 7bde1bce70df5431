// The capability probe of an MMC drive: GET CONFIGURATION features (MMC-6 5.3) and the
// capabilities and mechanical status page 2Ah (MMC-6 7.4.2) decide the media, speeds, buffer
// and underrun protection the engine assumes.
#include "engine/Transport.h"
#include "engine/TransportFunctions.h"
#include "engine/commands/Commands.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>

namespace {

constexpr uint32_t kFeatureBuffer = 2048;
constexpr uint32_t kAtapiBus = 25;
constexpr uint32_t kScsiBus = 26;

uint32_t Be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t Be32(const uint8_t* p)
{
    return Be16(p) << 16 | Be16(p + 2);
}

// One GET CONFIGURATION answer for a single feature: data length in bytes 0-3, the feature
// descriptor from byte 8 (code 8-9, version and flags 10, additional length 11, data from 12).
struct FeatureAnswer
{
    uint8_t bytes[kFeatureBuffer] = {};
    EngineStatus status = QorStatus::Success;

    bool ok() const { return IsSuccess(status); }
    uint32_t length() const { return Be32(bytes); }
    uint32_t code() const { return Be16(&bytes[8]); }
    uint8_t flags() const { return bytes[10]; }
    uint8_t additional() const { return bytes[11]; }
    uint8_t data(uint32_t i) const { return bytes[12 + i]; }
};

FeatureAnswer RequestFeature(QorDevice* device, uint16_t feature, uint8_t recordSense = 0)
{
    FeatureAnswer answer;
    answer.status = Cmd::GetConfiguration(device, feature, answer.bytes, recordSense);
    return answer;
}

// Whether the drive can write with a DVD+ feature (2Ah DVD+RW, 2Bh DVD+R, 3Bh DVD+R DL).
bool FeatureWrites(QorDevice* device, uint16_t feature)
{
    FeatureAnswer a = RequestFeature(device, feature);
    return a.ok() && a.length() + 4 >= 13 && (a.data(0) & 1) != 0;
}

// Two page layouts that virtual CD-ROMs of USB sticks answer with.
bool MatchesPatternA(const uint8_t* page)
{
    return page[2] == 5 && page[3] < 64 && (page[3] & 0x04) != 0 && (page[3] & 0x38) == 0 &&
           (page[4] & 0xF0) == 0xF0;
}

bool MatchesPatternB(const uint8_t* page)
{
    return page[2] == 0 && page[3] < 64 && (page[3] & 0x3C) == 0 && (page[4] & 0xE0) == 0 &&
           (page[4] & 0x10) != 0;
}

uint64_t MediaForProfile(QorDevice* device, uint16_t profile, uint32_t& dualLayerFlags, uint32_t& deviceFlags)
{
    using namespace MediaType;
    switch (profile) {
    case 0x08:
        return CdRom;
    case 0x09:
        return CdR;
    case 0x0A:
        return CdRw;
    case 0x10:
        return DvdRom;
    case 0x11:
        return DvdR;
    case 0x12:
        return DvdRam;
    case 0x13:
    case 0x14:
    case 0x17:
        return DvdRw;
    case 0x15:
        return DvdRDl;
    case 0x16:
        dualLayerFlags |= 3;
        return DvdRDl;
    case 0x1A:
    case 0x2A:
        return FeatureWrites(device, 0x2A) ? DvdPlusRw : 0;
    case 0x1B:
        return FeatureWrites(device, 0x2B) ? DvdPlusR : 0;
    case 0x2B:
        return FeatureWrites(device, 0x3B) ? DvdPlusRDl : 0;
    case 0x20:
        return DdcdRom;
    case 0x21:
        return DdcdR;
    case 0x22:
        return DdcdRw;
    case 0x40:
        return BdRom;
    case 0x41:
    case 0x42:
        deviceFlags |= DeviceFlag::BdRProfile;
        return BdR;
    case 0x43:
        return BdRe;
    case 0x50:
        return HdDvdRom;
    case 0x51:
    case 0x58:
        return HdDvdR;
    case 0x52:
        return HdDvdRam;
    case 0x53:
    case 0x5A:
        return HdDvdRw;
    default:
        return 0;
    }
}

// A "U3 System" virtual CD-ROM carries an ISO 9660 primary volume descriptor (ECMA-119 8.4) whose
// system identifier names it; such drives are not recorders and are left out.
bool IsU3VirtualCd(QorDevice* device)
{
    if (!IsSuccess(Cmd::TestUnitReady(device, 0)) && !IsSuccess(Cmd::TestUnitReady(device, 0))) {
        return false;
    }
    uint8_t block[2048] = {};
    if (!IsSuccess(Cmd::Read10(device, 16, 1, 2048, block, 1))) {
        return false;
    }
    return block[0] == 1 && std::memcmp(&block[1], "CD001", 5) == 0 &&
           std::memcmp(&block[40], "U3 System", 9) == 0;
}

uint32_t LoadingMechanism(uint8_t pageByte6)
{
    switch (pageByte6 >> 5) {
    case 0:
        return 60; // caddy
    case 1:
        return 50; // tray
    case 2:
        return 40; // pop-up
    default:
        return 1;
    }
}

bool CheckThroughTransport(QorDevice* device, uint8_t* page)
{
    TransportFunctions* transport = CurrentTransport();
    return transport != nullptr ? transport->CheckDevice(device, page) : DefaultCheckDevice(device, page);
}

} // namespace

bool OpticalDevice::Initialize(const uint8_t* identity)
{
    using namespace MediaType;
    QorDevice::Initialize(identity);
    kindFlags = (kindFlags & ~DeviceKind::NotTransported) | DeviceKind::Optical;
    deviceFlags |= DeviceFlag::Probing;

    FeatureAnswer profiles = RequestFeature(this, 0);
    profileListValid = profiles.ok() && profiles.length() >= 8 ? 1 : 0;
    if (profileListValid != 0) {
        std::memcpy(profileList, profiles.bytes, kProfileListBytes);
    }

    coreFeatureFlag = 1;
    FeatureAnswer core = RequestFeature(this, 1);
    if (core.ok() && core.length() >= 7 && core.code() == 0x0001 && (core.flags() & 1) != 0) {
        coreFeatureFlag = 0;
    }

    ProbeVendorFeatures();
    if (driveModel != DriveModel::Fixed) {
        quirks = 0;
    }

    uint8_t page[kCapabilitiesProbeBytes] = {};
    if (!CheckThroughTransport(this, page)) {
        return false;
    }
    std::memcpy(capabilitiesPage, page, sizeof page);
    bufferSize = 0;
    if (present == 0) {
        SetUnresponsive(identity);
        return true;
    }

    if (driveModel != DriveModel::Fixed) {
        deviceFlags &= ~DeviceFlag::Probing;
        driveModel = DriveModel::Generic;
    }
    bufferSize = Be16(&page[12]) * 1024;
    if ((page[7] & 0x80) != 0) {
        deviceValue1 = 1;
    }
    mediaCapabilities |= CdRom;
    if (page[2] & 0x08) {
        mediaCapabilities |= DvdRom;
    }
    if (page[3] & 0x10) {
        mediaCapabilities |= DvdR;
    }
    if (page[3] & 0x20) {
        mediaCapabilities |= DvdRam;
    }

    bool patternA = false;
    bool patternB = false;
    if (profileListValid != 0) {
        mediaCapabilities &= ~CdRom;
        uint32_t count = profileList[11] / 4;
        for (uint32_t i = 0; i < count && 12 + 4 * i + 2 <= kProfileListBytes; ++i) {
            uint16_t profile = uint16_t(Be16(&profileList[12 + 4 * i]));
            mediaCapabilities |= MediaForProfile(this, profile, dvdDualLayerFlags, deviceFlags);
        }
        patternA = mediaCapabilities == 0 && MatchesPatternA(page);
        patternB = !patternA && mediaCapabilities == CdRom && MatchesPatternB(page);
    } else {
        patternA = profiles.ok() && MatchesPatternA(page);
    }

    if (page[3] & 0x01) {
        mediaCapabilities |= CdRom | CdR;
    }
    if (page[3] & 0x02) {
        mediaCapabilities |= CdRom | CdRw;
    }
    cdReadCommand = 0xBE;

    if (((patternA && mediaCapabilities == (CdRom | CdR)) || patternB) && IsU3VirtualCd(this)) {
        return false;
    }

    if ((mediaCapabilities & DvdRom) != 0 && (dvdDualLayerFlags & 1) == 0) {
        FeatureAnswer dvdRead = RequestFeature(this, 0x1F);
        if (dvdRead.length() >= 12 && dvdRead.code() == 0x1F && ((dvdRead.flags() >> 2) & 0x0F) >= 1 &&
            (dvdRead.data(2) & 1) != 0) {
            dvdDualLayerFlags |= 1;
        }
    }

    bool writer = WritesCd(*this) || WritesDdcd(*this) || WritesDvdBdHdDvd(*this);
    deviceFlags = writer ? deviceFlags | DeviceFlag::Writer : deviceFlags & ~DeviceFlag::Writer;

    if (driveModel != DriveModel::Fixed) {
        SetSpeedsFromPage(page);
    }

    FeatureAnswer cdRead = RequestFeature(this, 0x1E);
    if (cdRead.ok() && cdRead.code() == 0x001E) {
        if (cdRead.data(0) & 0x01) {
            capabilitiesPage[7] |= 0x20; // CD-TEXT
        }
        if (cdRead.data(0) & 0x80) {
            deviceFlags |= DeviceFlag::DigitalAudioPlay;
        }
    }
    cdTextFlags &= ~3u;
    if (capabilitiesPage[7] & 0x20) {
        cdTextFlags |= writer ? 3 : 1;
    }
    loadingMechanism = LoadingMechanism(page[6]);

    if (!writer) {
        present = 1;
    } else if (underrunProtection == UnderrunProtection::None) {
        ProbeUnderrunProtection(page);
    }
    return true;
}

void OpticalDevice::ProbeVendorFeatures()
{
    vendorFeatures = 0;
    FeatureAnswer ff00 = RequestFeature(this, 0xFF00);
    if (ff00.length() == 12 && ff00.code() == 0xFF00 && (ff00.flags() & 0x3F) == 3 &&
        ff00.additional() == 4) {
        vendorFeatures |= (ff00.data(0) & 1) ? 0x01 : 0;
        vendorFeatures |= (ff00.data(1) & 1) ? 0x02 : 0;
        vendorFeatures |= (ff00.data(1) & 2) ? 0x04 : 0;
        vendorFeatures |= (ff00.data(2) & 1) ? 0x08 : 0;
        if (ff00.data(3) & 2) {
            vendorFeatures |= 0x10;
            deviceFlags |= DeviceFlag::VendorFF00Second;
        }
    }
    FeatureAnswer ff12 = RequestFeature(this, 0xFF12);
    if (ff12.length() == 12 && ff12.code() == 0xFF12 && ff12.additional() == 4) {
        vendorFeatures |= 0x20;
        deviceFlags |= DeviceFlag::VendorFF12;
    }
}

void OpticalDevice::SetUnresponsive(const uint8_t* identity)
{
    deviceFlags &= ~(DeviceFlag::Writer | DeviceFlag::Probing);
    mediaCapabilities |= MediaType::CdRom;
    cdTextFlags &= ~3u;
    driveModel = busType == kAtapiBus ? DriveModel::Unresponsive25 : DriveModel::Unresponsive26;
    ClearSpeeds();
    if (busType == kAtapiBus) {
        cdReadCommand = 0xBE;
    } else if (busType == kScsiBus && std::memcmp(identity + 8, "TOSHIBA", 7) == 0) {
        cdReadCommand = 0x28;
    } else {
        cdReadCommand = 0xD8;
    }
}

void OpticalDevice::SetSpeedsFromPage(const uint8_t* page)
{
    using namespace MediaType;
    // The page gives kB/s; the device keeps hundredths of the 176.4 kB/s CD base speed.
    maxReadSpeed = (Be16(&page[8]) + 1) * 100 / 176;
    uint32_t write = (Cmd::CurrentWriteSpeed(page) + 1) * 100 / 176;
    if (mediaCapabilities & (CdR | DdcdR)) {
        Speeds(SpeedList::CdR)[0] = write;
    }
    if (mediaCapabilities & (CdRw | DdcdRw)) {
        Speeds(SpeedList::CdRw)[0] = write;
    }
    if (mediaCapabilities & DvdRom) {
        dvdRomReadSpeed = 100;
    }
    struct
    {
        uint64_t kind;
        SpeedList list;
    } const oneX[] = {
        {DvdR, SpeedList::DvdR},           {DvdPlusR, SpeedList::DvdPlusR}, {DvdRw, SpeedList::DvdRw},
        {DvdPlusRw, SpeedList::DvdPlusRw}, {DvdRam, SpeedList::DvdRam},     {BdR, SpeedList::BdR},
        {BdRe, SpeedList::BdRe},           {HdDvdR, SpeedList::HdDvdR},     {HdDvdRam, SpeedList::HdDvdRam}};
    for (const auto& entry : oneX) {
        if (mediaCapabilities & entry.kind) {
            Speeds(entry.list)[0] = 100;
        }
    }
}

void OpticalDevice::ProbeUnderrunProtection(const uint8_t* page)
{
    FeatureAnswer tao = RequestFeature(this, 0x2D);
    if (tao.length() + 4 > 8 && (tao.data(0) & 0x40) != 0) {
        underrunProtection = UnderrunProtection::Standard;
        return;
    }
    if ((page[4] & 0x80) != 0) {
        underrunProtection = UnderrunProtection::Standard; // BUF
        return;
    }
    uint8_t sense[100] = {};
    if (!IsSuccess(Cmd::ModeSense10(this, 0x30, sense, sizeof sense, 1))) {
        return;
    }
    uint32_t at = 8 + Be16(&sense[6]) + 2;
    if (at < sizeof sense && (sense[at] & 1) != 0) {
        underrunProtection = UnderrunProtection::VendorPage30;
    }
}
