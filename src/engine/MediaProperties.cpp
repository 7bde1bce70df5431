// The media properties every medium answers.
#include "engine/PropertyCopy.h"
#include "engine/QorMedia.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/OpticalDevice.h"

#include <algorithm>
#include <cstring>

namespace {

// Answers a numeric property id with data held by the medium, copied to the caller as a 32-bit
// value, a 64-bit value or a list of 32-bit values. GetMediaPropertyEx loads the speeds first when
// the id depends on them, then picks the answer in one switch. Ids that need a vendor command go
// on to VendorProperty, which asks the drive at the time of the call. SpeedToFactor serves both
// paths, turning a speed into a rounded multiple of the medium's speed unit.
constexpr uint32_t kOp = QorOp::GetMediaProperty;

// The site number tells apart refusals that share a status; site 3 stands for a zero speed unit
// under both 0x10000 and 0x10001.
EngineStatus Fail(EngineStatus status, uint32_t site)
{
    return SetLastEngineStatus(status, kOp, site);
}

EngineStatus CopyU64(uint64_t value, uint32_t size, void* buffer, uint32_t* outLength)
{
    return CopyPropertyToCaller(sizeof(value), &value, size, buffer, outLength);
}

// A list of 32-bit values: written while the buffer lasts, the rest cleared, the size of the whole
// list reported.
EngineStatus CopyList(const uint32_t* values, uint32_t count, uint32_t size, void* buffer,
                      uint32_t* outLength)
{
    // Widened before multiplying, since a count of 2^30 or more would wrap in 32 bits.
    uint64_t total = uint64_t(count) * 4;
    if (outLength != nullptr)
        *outLength = uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
    // A null buffer makes this a size query: only the length is written.
    if (buffer == nullptr)
        return QorStatus::Success;
    // Clears the tail too, including bytes beyond the last whole value. With three values and a
    // size of 10, two values (8 bytes) are copied, the last 2 bytes stay zero and the reported
    // length is 12. Truncation still returns Success, so a caller detects it by comparing that
    // length with its size.
    std::memset(buffer, 0, size);
    // An empty list may come without storage behind it.
    const size_t bytes = size_t(std::min<uint64_t>(size / 4 * 4, total));
    if (bytes != 0)
        std::memcpy(buffer, values, bytes);
    return QorStatus::Success;
}

// An id whose case reads readSpeed, writeSpeed or speeds belongs here; otherwise it could answer
// before LoadSpeeds has run.
bool NeedsSpeeds(uint32_t id)
{
    return id == 23 || id == 24 || id == 26 || id == 0x10000 || id == 0x10001 || id == 0x10003;
}

// Folds two mask bits into others and keeps the rest: 0x3000 becomes 0x280. Id 10 reports this
// folded mask, id 30 the stored one.
uint64_t ReportedMediaType(uint64_t mask)
{
    if ((mask & 0x1000) != 0)
        mask = (mask & ~uint64_t(0x1000)) | 0x200;
    if ((mask & 0x2000) != 0)
        mask = (mask & ~uint64_t(0x2000)) | 0x80;
    return mask;
}

} // namespace

// The quotient is rounded to the nearest multiple of 5. With a unit of 1000, 42 gives 40, 43 and
// 46 give 45, and 48 gives 50. A quotient of 1 or 2 becomes 0, the same result as a zero unit.
uint32_t SpeedToFactor(uint32_t kilobytesPerSecond, uint32_t unit)
{
    if (unit == 0)
        return 0;
    // 64 bits: a speed of a few MB/s times 1000 already passes 2^32.
    uint64_t x = uint64_t(kilobytesPerSecond) * 1000 / unit;
    switch (x % 10) {
    case 1:
    case 6:
        x -= 1;
        break;
    case 2:
    case 7:
        x -= 2;
        break;
    case 3:
    case 8:
        x += 2;
        break;
    case 4:
    case 9:
        x += 1;
        break;
    default:
        break;
    }
    return uint32_t(std::min<uint64_t>(x, 0xFFFFFFFFu));
}

EngineStatus QorMedia::VendorProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength)
{
    auto* optical = dynamic_cast<OpticalDevice*>(device);
    // Id 39 answers 0 when the feature bit is absent or the command fails, while the other vendor
    // ids return an error.
    if (id == 39) {
        if ((device->deviceFlags & DeviceFlag::VendorFF00Second) == 0)
            return Fail(QorStatus::InvalidProperty, 9);
        uint32_t answer = 0;
        if (optical != nullptr && (optical->vendorFeatures & 0x10) != 0) {
            // Preset outside the accepted range, so a value left unwritten answers 0. Values 0 to
            // 4 map to 1 to 5, which keeps a reported 0 distinct from no answer.
            uint8_t v = 0xFF;
            if (IsSuccess(Cmd::VendorModeE9(device, &v, (mediaFlags & 0x1000) != 0, false, false, 0, 1)))
                answer = v == 0 ? 1 : v <= 4 ? v + 1u : 0;
        }
        return CopyU32PropertyToCaller(answer, size, buffer, outLength);
    }
    if (optical == nullptr || optical->vendorFeatures == 0)
        return QorStatus::InvalidProperty;
    uint16_t a = 0;
    uint16_t b = 0;
    EngineStatus status = Cmd::VendorQueryEB(device, &a, &b, nullptr, nullptr, nullptr, 1);
    if (!IsSuccess(status))
        return status;
    uint32_t value = id == 40        ? a
                     : id == 41      ? b
                     : id == 0x10004 ? SpeedToFactor(a, speedUnit)
                                     : SpeedToFactor(b, speedUnit);
    // Also reached for the two factor ids when speedUnit is 0, because SpeedToFactor then returns
    // 0.
    if (value == 0)
        return QorStatus::InvalidProperty;
    return CopyU32PropertyToCaller(value, size, buffer, outLength);
}

EngineStatus QorMedia::GetMediaPropertyEx(uint32_t id, uint32_t size, void* buffer, uint32_t* outLength,
                                          uint32_t, uint64_t)
{
    if (NeedsSpeeds(id) && speedsLoaded == 0)
        LoadSpeeds();
    bool writable = (mediaFlags & MediaFlag::Writable) != 0;
    auto u32 = [&](uint32_t value) { return CopyU32PropertyToCaller(value, size, buffer, outLength); };
    switch (id) {
    case 1:
        return u32(mediaValue1);
    case 2:
        return u32(mediaValue2);
    case 3:
        return u32(tableValid);
    case 4: {
        uint32_t count = TrackCount();
        // The count check keeps an empty medium at 0 instead of wrapping to 0xFFFFFFFF.
        if ((mediaFlags & MediaFlag::LastTrackIncomplete) != 0 && count > 0)
            --count;
        return u32(count);
    }
    case 5:
        return u32(uint32_t(layers.size()));
    case 6:
        return u32(layerMode);
    case 7:
        return u32(layerFlags);
    case 8:
    case 9: {
        if (layers.empty())
            return Fail(QorStatus::OutOfMemory, 6);
        std::vector<uint32_t> values;
        for (const LayerEntry& layer : layers)
            values.push_back(id == 8 ? layer.size : layer.start);
        return CopyList(values.data(), uint32_t(values.size()), size, buffer, outLength);
    }
    case 10:
        return CopyU64(ReportedMediaType(mediaType), size, buffer, outLength);
    case 11:
        return u32(GetMediumClass());
    case 12:
        return u32(mediaFlags);
    case 13:
        return u32(mediaFlags2);
    case 14:
        return u32(mediaValue14);
    case 15:
        return u32(formatState);
    case 16:
        // The clamp bounds the read from the fixed array whatever count is stored; ids 34 and 36
        // do the same.
        return CopyList(formatKinds, std::min(formatCount, kMaxFormatKinds), size, buffer, outLength);
    case 17:
        return u32(backgroundFormat);
    case 18:
        return CopyU64(recordedBytes, size, buffer, outLength);
    case 19:
        return CopyU64(writableBytes, size, buffer, outLength);
    case 20:
    // Recognised ids without an answer, kept distinct from the unknown ids that end in
    // InvalidProperty.
    case 22:
        return Fail(QorStatus::NotImplemented, 7);
    case 21:
        return u32(mediaValue21);
    case 23:
        return u32(readSpeed);
    case 24:
        if (!writable)
            return Fail(QorStatus::InvalidProperty, 1);
        return u32(writeSpeed);
    case 26:
        if (!writable)
            return Fail(QorStatus::InvalidProperty, 4);
        return CopyList(speeds.data(), uint32_t(speeds.size()), size, buffer, outLength);
    case 27:
        return u32(defaultDataMode);
    case 28:
        return u32(mediaValue28);
    case 29:
        return u32(defectManagement);
    case 30:
        return CopyU64(mediaType, size, buffer, outLength);
    case 32:
        return u32(mediaValue32);
    case 33:
        return u32(writeTypeCount);
    case 34:
        return CopyList(writeTypes, std::min<uint32_t>(writeTypeCount, 8), size, buffer, outLength);
    case 35:
        return u32(dataModeCount);
    case 36:
        return CopyList(dataModes, std::min<uint32_t>(dataModeCount, 3), size, buffer, outLength);
    case 39:
    case 40:
    case 41:
    case 0x10004:
    case 0x10005:
        return VendorProperty(id, size, buffer, outLength);
    case 43:
        return u32(mediaValue43);
    case 44:
        return u32(mediaValue44);
    case 45:
        return u32(mediaValue45);
    case 46:
        return u32(spareSize);
    case 50:
        return u32(spareUsed);
    case 51:
        return u32(writeProtectCaps);
    case 52:
        return u32(persistentWriteProtect);
    case 0x10000:
        if (speedUnit == 0)
            return Fail(QorStatus::InvalidProperty, 3);
        return u32(SpeedToFactor(readSpeed, speedUnit));
    case 0x10001:
        if (!writable)
            return Fail(QorStatus::InvalidProperty, 2);
        if (speedUnit == 0)
            return Fail(QorStatus::InvalidProperty, 3);
        return u32(SpeedToFactor(writeSpeed, speedUnit));
    case 0x10003: {
        if (!writable || speedUnit == 0)
            return Fail(QorStatus::InvalidProperty, 5);
        // Converted one by one, so the list matches id 26 in order and length; speeds that round
        // alike stay as duplicates.
        std::vector<uint32_t> factors;
        for (uint32_t speed : speeds)
            factors.push_back(SpeedToFactor(speed, speedUnit));
        return CopyList(factors.data(), uint32_t(factors.size()), size, buffer, outLength);
    }
    default:
        return Fail(QorStatus::InvalidProperty, 8);
    }
}
