// GetDeviceProperty: identity, address and capability values of a device, copied out by the
// engine's property rule (size reported, larger buffers cleared, short buffers truncated).
#include "engine/devices/DeviceCalls.h"

#include "core/TextConversion.h"
#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/PropertyCopy.h"
#include "engine/Transport.h"
#include "engine/TransportFunctions.h"
#include "engine/commands/Commands.h"
#include "engine/devices/MediaTypeMask.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/emulator/EmulatorDevice.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Engine {
namespace {

constexpr uint32_t kSerialLimit = 512;
constexpr uint32_t kEjectPolls = 16;
constexpr uint8_t kMediaClass = 0x10;

EngineStatus Fail(EngineStatus status, uint32_t site)
{
    return SetLastEngineStatus(status, QorOp::GetDeviceProperty, site);
}

// Wide zero-terminated text: the full size is reported; a short buffer still ends in a zero.
EngineStatus CopyText(const std::u16string& text, uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    uint32_t size = uint32_t((text.size() + 1) * sizeof(char16_t));
    CopyPropertyToCaller(size, text.c_str(), bufferSize, buffer, outLength);
    if (bufferSize < size && bufferSize >= sizeof(char16_t)) {
        char16_t zero = 0;
        std::memcpy(static_cast<uint8_t*>(buffer) + (bufferSize / 2 - 1) * 2, &zero, sizeof zero);
    }
    return QorStatus::Success;
}

std::u16string Widen(const std::string& text)
{
    return AnsiToWide(text);
}

std::string Underscored(const char* revision)
{
    std::string text = revision;
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

std::u16string NameText(const QorDevice& device)
{
    size_t length = 0;
    while (length < std::size(device.name) && device.name[length] != 0) {
        ++length;
    }
    return std::u16string(device.name, length);
}

// The entries up to the first 0 and a terminating 0; only whole entries are copied.
EngineStatus CopySpeedList(const uint32_t* list, uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < kSpeedListEntries && list[i] != 0; ++i) {
        entries.push_back(list[i]);
    }
    entries.push_back(0);
    uint32_t size = uint32_t(entries.size() * sizeof(uint32_t));
    uint32_t whole = std::min(size, bufferSize / uint32_t(sizeof(uint32_t)) * uint32_t(sizeof(uint32_t)));
    CopyPropertyToCaller(whole, entries.data(), bufferSize, buffer, nullptr);
    if (outLength != nullptr) {
        *outLength = size;
    }
    return QorStatus::Success;
}

bool IsPlainOptical(const QorDevice& device)
{
    return device.kindFlags == DeviceKind::Optical;
}

uint32_t TrayState(QorDevice& device)
{
    if ((device.kindFlags & DeviceKind::Emulated) != 0) {
        return EmulatorTrayState(device);
    }
    if (!IsPlainOptical(device)) {
        return 1;
    }
    uint8_t answer[8] = {};
    if (!IsSuccess(Cmd::GetEventStatusByHandle(device.handle, kMediaClass, sizeof answer, answer, 0))) {
        return 1;
    }
    return answer[5] == 1 ? 2 : 3;
}

EngineStatus SerialNumber(QorDevice& device, uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    if (!IsPlainOptical(device)) {
        std::memset(buffer, 0, bufferSize);
        if (outLength != nullptr) {
            *outLength = bufferSize;
        }
        return QorStatus::InvalidProperty;
    }
    uint8_t answer[2048] = {};
    if (!IsSuccess(Cmd::GetConfigurationByHandle(device.handle, 0x0108, answer, 0))) {
        std::memset(buffer, 0, bufferSize);
        return QorStatus::InvalidOperation;
    }
    std::string serial;
    uint32_t length =
        uint32_t(answer[0]) << 24 | uint32_t(answer[1]) << 16 | uint32_t(answer[2]) << 8 | answer[3];
    if (length > 4 && (uint32_t(answer[8]) << 8 | answer[9]) == 0x0108) {
        // MMC-6 5.3.12: the serial number fills the feature's additional length.
        uint32_t available = std::min<uint32_t>(answer[11], sizeof answer - 12);
        serial.assign(reinterpret_cast<const char*>(&answer[12]), available);
        serial = serial.substr(0, serial.find('\0'));
        size_t first = serial.find_first_not_of(' ');
        size_t last = serial.find_last_not_of(' ');
        serial = first == std::string::npos ? std::string() : serial.substr(first, last - first + 1);
    }
    std::u16string wide = Widen(serial);
    if (wide.size() > kSerialLimit) {
        wide.resize(kSerialLimit);
    }
    return CopyText(wide, bufferSize, buffer, outLength);
}

// Property 20: how the device handles one medium kind (an 8-byte media-type bit).
EngineStatus MediumSupport(QorDevice& device, uint32_t extendedLength, const void* extended,
                           uint32_t bufferSize, void* buffer, uint32_t* outLength)
{
    using namespace MediaType;
    uint64_t kind = 0;
    EngineStatus status = CopyPropertyFromCaller(sizeof kind, &kind, extendedLength, extended);
    if (!IsSuccess(status)) {
        return status;
    }
    bool notTransported = (device.kindFlags & DeviceKind::NotTransported) != 0;
    const uint32_t pair[2] = {2, 1};
    auto copyPair = [&] { return CopyPropertyToCaller(sizeof pair, pair, bufferSize, buffer, outLength); };
    auto copyValue = [&](uint32_t v) { return CopyU32PropertyToCaller(v, bufferSize, buffer, outLength); };

    if (kind == BdRe || kind == BdR) {
        return copyPair();
    }
    if (kind == DvdPlusRDl || kind == DvdRDl) {
        return copyValue(2);
    }
    if (kind == CdRom) {
        return copyValue(notTransported ? 1 : 0);
    }
    if (kind == DvdRom || kind == BdRom || kind == HdDvdRom) {
        return notTransported ? copyPair() : copyValue(0);
    }
    struct
    {
        uint64_t kind;
        uint16_t profile;
    } const rewritable[] = {{DvdRw, 0x17}, {DvdPlusRw, 0x2A}, {HdDvdR, 0x58}, {HdDvdRw, 0x5A}};
    for (const auto& r : rewritable) {
        if (kind != r.kind) {
            continue;
        }
        if (notTransported) {
            return copyPair();
        }
        auto* optical = dynamic_cast<OpticalDevice*>(&device);
        if (optical != nullptr && optical->HasProfile(r.profile)) {
            return copyPair();
        }
        return copyValue(1);
    }
    return copyValue(1);
}

uint32_t EjectRequests(QorDevice& device)
{
    if (IsPlainOptical(device)) {
        for (uint32_t i = 0; i < kEjectPolls; ++i) {
            uint8_t answer[8] = {};
            if (!IsSuccess(
                    Cmd::GetEventStatusByHandle(device.handle, kMediaClass, sizeof answer, answer, 0)) ||
                (answer[4] & 0x0F) == 0) {
                break;
            }
        }
    }
    return device.ejectRequests;
}

// Speed lists by property id.
const uint32_t* SpeedListFor(const OpticalDevice& d, uint32_t id)
{
    switch (id) {
    case 0x20002:
        return d.Speeds(SpeedList::CdR);
    case 0x20003:
        return d.Speeds(SpeedList::CdRw);
    case 0x20005:
        return d.Speeds(SpeedList::DvdR);
    case 0x20006:
        return d.Speeds(SpeedList::DvdRw);
    case 0x20007:
        return d.Speeds(SpeedList::DvdPlusR);
    case 0x20008:
        return d.Speeds(SpeedList::DvdPlusRw);
    case 0x20009:
        return d.Speeds(SpeedList::DvdRam);
    case 0x2000A:
        return d.Speeds(SpeedList::BdR);
    case 0x2000B:
        return d.Speeds(SpeedList::BdRe);
    default:
        return nullptr;
    }
}

// A drive that did not answer its last identification is asked again before its capabilities
// are reported.
EngineStatus EnsurePresent(QorDevice& device, uint32_t handle)
{
    if (device.present != 0) {
        return QorStatus::Success;
    }
    if (!device.IsOptical()) {
        return Fail(QorStatus::DeviceNotReady, 5);
    }
    if (QorDevice* locked = LockDeviceByHandle(handle)) {
        uint8_t identity[kInquiryLength] = {};
        // The device pointer, not the handle: a lookup would take the list mutex under the device's.
        if (IsSuccess(Cmd::Inquiry(locked, identity, 0))) {
            locked->Initialize(identity);
        }
        UnlockDevice(locked);
    }
    return device.present != 0 ? QorStatus::Success : Fail(QorStatus::DeviceNotReady, 6);
}

EngineStatus IdentityProperty(QorDevice& device, uint32_t id, uint32_t bufferSize, void* buffer,
                              uint32_t* outLength, bool& handled)
{
    handled = true;
    std::string vendor = device.vendor;
    std::string product = device.product;
    switch (id) {
    case 0:
        return CopyText(Widen(vendor + " " + product + " " + Underscored(device.revision)), bufferSize,
                        buffer, outLength);
    case 1:
        return CopyText(Widen(vendor), bufferSize, buffer, outLength);
    case 2:
        return CopyText(Widen(product), bufferSize, buffer, outLength);
    case 3:
        return CopyText(Widen(Underscored(device.revision)), bufferSize, buffer, outLength);
    case 4:
        return CopyText(Widen(vendor + " " + product), bufferSize, buffer, outLength);
    case 5:
        return CopyU32PropertyToCaller(device.busType, bufferSize, buffer, outLength);
    case 6:
        if (device.IsOptical() && device.IsTransported() && CurrentTransport() != nullptr) {
            CurrentTransport()->RefreshDriveLetters(&device, buffer, outLength);
        }
        return CopyText(NameText(device), bufferSize, buffer, outLength);
    case 7: {
        uint32_t kind = device.kindFlags;
        if (kind & DeviceKind::Emulated) {
            kind &= ~(DeviceKind::Emulated | DeviceKind::NotTransported);
        }
        return CopyU32PropertyToCaller(kind, bufferSize, buffer, outLength);
    }
    case 17:
        if (bufferSize == 3) {
            const uint8_t address[3] = {device.path, device.target, device.lun};
            return CopyPropertyToCaller(3, address, bufferSize, buffer, outLength);
        }
        break;
    case 18:
        return CopyU32PropertyToCaller(device.maxTransferLength, bufferSize, buffer, outLength);
    default:
        break;
    }
    handled = false;
    return QorStatus::Success;
}

EngineStatus OpticalProperty(OpticalDevice& d, uint32_t id, uint32_t bufferSize, void* buffer,
                             uint32_t* outLength)
{
    switch (id) {
    case 15: {
        bool writesCd = WritesCd(d) && (d.quirks & 0x29) == 0;
        return CopyU32PropertyToCaller(writesCd ? 1 : 0, bufferSize, buffer, outLength);
    }
    case 16:
        return CopyU32PropertyToCaller(d.dvdDualLayerFlags, bufferSize, buffer, outLength);
    case 0x10000:
        return CopyU32PropertyToCaller(d.underrunProtection, bufferSize, buffer, outLength);
    case 0x10001:
        return CopyU32PropertyToCaller(d.deviceValue2, bufferSize, buffer, outLength);
    case 0x10003:
        return CopyU32PropertyToCaller(d.cdTextFlags, bufferSize, buffer, outLength);
    case 0x20001:
        return CopyU32PropertyToCaller(d.maxReadSpeed, bufferSize, buffer, outLength);
    case 0x20004:
        return CopyU32PropertyToCaller(d.dvdRomReadSpeed, bufferSize, buffer, outLength);
    default:
        if (const uint32_t* list = SpeedListFor(d, id)) {
            return CopySpeedList(list, bufferSize, buffer, outLength);
        }
        return Fail(QorStatus::InvalidProperty, 8);
    }
}

bool NeedsOptical(uint32_t id)
{
    return id >= 15 && !(id >= 19 && id <= 23);
}

EngineStatus PresentProperty(QorDevice& device, uint32_t id, uint32_t bufferSize, void* buffer,
                             uint32_t* outLength, uint32_t extendedLength, const void* extended)
{
    switch (id) {
    case 10:
        return CopyU32PropertyToCaller(device.deviceFlags, bufferSize, buffer, outLength);
    case 11:
        return CopyPropertyToCaller(sizeof device.mediaCapabilities, &device.mediaCapabilities, bufferSize,
                                    buffer, outLength);
    case 12:
        return CopyU32PropertyToCaller(TrayState(device), bufferSize, buffer, outLength);
    case 13:
        return CopyU32PropertyToCaller(device.loadingMechanism, bufferSize, buffer, outLength);
    case 14:
        return CopyU32PropertyToCaller(device.spareValue, bufferSize, buffer, outLength);
    case 19:
        return SerialNumber(device, bufferSize, buffer, outLength);
    case 20:
        return MediumSupport(device, extendedLength, extended, bufferSize, buffer, outLength);
    case 21:
        CopyU32PropertyToCaller(device.bufferSize, bufferSize, buffer, outLength);
        return device.bufferSize == 0 ? Fail(QorStatus::InvalidProperty, 7) : QorStatus::Success;
    case 23:
        return CopyU32PropertyToCaller(EjectRequests(device), bufferSize, buffer, outLength);
    default:
        break;
    }
    if (NeedsOptical(id)) {
        auto* optical = dynamic_cast<OpticalDevice*>(&device);
        if (optical == nullptr) {
            return QorStatus::PropertyUnavailable;
        }
        return OpticalProperty(*optical, id, bufferSize, buffer, outLength);
    }
    return Fail(QorStatus::InvalidProperty, 8);
}

EngineStatus ReadProperty(uint32_t handle, uint32_t id, uint32_t bufferSize, void* buffer,
                          uint32_t* outLength, uint32_t extendedLength, const void* extended)
{
    QorDevice* device = FindDeviceByHandle(handle);
    if (device == nullptr) {
        return Fail(QorStatus::InvalidHandle, 3);
    }
    if (buffer == nullptr) {
        return Fail(QorStatus::InvalidParameter, 4);
    }
    bool handled = false;
    EngineStatus status = IdentityProperty(*device, id, bufferSize, buffer, outLength, handled);
    if (handled) {
        return status;
    }
    status = EnsurePresent(*device, handle);
    if (!IsSuccess(status)) {
        return status;
    }
    return PresentProperty(*device, id, bufferSize, buffer, outLength, extendedLength, extended);
}

} // namespace

EngineStatus GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t bufferSize, void* buffer,
                               uint32_t* outLength, uint32_t extendedLength, const void* extended)
{
    CallTrace trace("GetDeviceProperty", {handle, id, bufferSize, TraceArg(buffer), TraceArg(outLength),
                                          extendedLength, TraceArg(extended)});
    EngineStatus status = ReadProperty(handle, id, bufferSize, buffer, outLength, extendedLength, extended);
    trace.Result(status);
    trace.DumpOutput(outLength != nullptr ? std::min(bufferSize, *outLength) : bufferSize, buffer);
    return status;
}

EngineStatus GetDevicePropertyBasic(uint32_t handle, uint32_t id, uint32_t bufferSize, void* buffer,
                                    uint32_t* outLength)
{
    return GetDeviceProperty(handle, id, bufferSize, buffer, outLength, 0, nullptr);
}

} // namespace Engine
