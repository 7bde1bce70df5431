// Recording a DVD+ disc with the DVD-ROM book type (or its own back): the request test, the property
// that keeps the request, and the three vendor command families that carry it to the drive.
#include "engine/optical/Optical.h"

#include "engine/PropertyCopy.h"
#include "engine/commands/VendorCommands.h"
#include "engine/devices/QorDevice.h"

#include <cstring>

namespace {

constexpr uint64_t kDvdPlusR = 0x200;
constexpr uint64_t kDvdPlusRw = 0x400;
constexpr uint64_t kDvdPlusRDl = 0x1000;
constexpr uint32_t kOpSet = QorOp::SetMediaProperty;

bool InvalidFieldInCdb(const QorDevice* device)
{
    return device->LastSenseKey() == 5 && device->LastAsc() == 0x24 && device->LastAscq() == 0;
}

} // namespace

bool Optical::CanSetBookType(uint32_t value) const
{
    bool blank = (mediaFlags & MediaFlag::Blank) != 0;
    bool open = tableValid != 0 && !tracks.empty() && (tracks.back().flags & TrackFlag::Reserved) != 0;
    if (!blank && !open)
        return false;
    if (value == 0)
        return (mediaType & (kDvdPlusR | kDvdPlusRDl | kDvdPlusRw)) != 0;
    if ((mediaType & kDvdPlusR) != 0)
        return value == 10;
    if ((mediaType & kDvdPlusRDl) != 0)
        return value == 14;
    if ((mediaType & kDvdPlusRw) != 0)
        return value == 9;
    return false;
}

EngineStatus Optical::SetBookTypeProperty(uint32_t length, const void* data)
{
    if (length < 4 || data == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, kOpSet, 1);
    auto clear = [this] {
        bookType = 255;
        bookTypeRequested = 0;
        bookTypeToApply = 0;
        bookTypeMode = 0;
    };
    if ((mediaType & (kDvdPlusR | kDvdPlusRDl | kDvdPlusRw)) == 0) {
        clear();
        return QorStatus::InvalidProperty;
    }
    uint32_t value = 0;
    std::memcpy(&value, data, 4);
    bookType = value;
    if (!CanSetBookType(value)) {
        clear();
        return QorStatus::InvalidParameter;
    }
    bookTypeRequested = 1;
    bookTypeToApply = 1;
    bookTypeMode = 2;
    return QorStatus::Success;
}

EngineStatus Optical::SetBookType(uint32_t mode, uint32_t value)
{
    bool dl = (mediaType & kDvdPlusRDl) != 0;
    bool plusR = (mediaType & kDvdPlusR) != 0;
    bool rw = (mediaType & kDvdPlusRw) != 0;

    // First family: one vendor mode command, queried then set; no sense kept.
    auto first = [&](uint32_t m) -> EngineStatus {
        if (m != 1 && m != 2)
            return QorStatus::InvalidOperation;
        uint8_t own = dl ? 14 : 10;
        uint8_t kindBit = dl ? 0x1 : 0x2;
        auto query = [&](uint8_t b3, uint8_t& bits) {
            bits = 0;
            return Cmd::VendorModeE9(device, &bits, false, false, false, b3, 0);
        };
        uint8_t bits = 0;
        if (value == 0) {
            EngineStatus status = query(own, bits);
            if (!IsSuccess(status) || (bits & kindBit) != 0)
                return status;
            return Cmd::VendorModeE9(device, nullptr, true, false, true, own, 0);
        }
        if ((value == 10 && plusR) || (value == 14 && dl)) {
            EngineStatus status = query(uint8_t(value), bits);
            if (!IsSuccess(status) || (bits & kindBit) == 0)
                return status;
            return Cmd::VendorModeE9(device, nullptr, true, false, false, uint8_t(value), 0);
        }
        return QorStatus::Success;
    };

    // Second family: the "BTYPE" commands.
    auto second = [&](uint32_t m) -> EngineStatus {
        if (m != 2)
            return QorStatus::InvalidOperation;
        uint8_t selector = 0;
        uint8_t code = 0;
        uint32_t accepted = 0;
        if (value == 0 && (plusR || dl)) {
            selector = dl ? 2 : 0;
            code = 0x01;
        } else if (value == 10 && plusR) {
            code = 0xA1;
        } else if (value == 14 && dl) {
            selector = 2;
            code = 0xE1;
        } else {
            return QorStatus::InvalidOperation;
        }
        uint8_t kind = 0;
        EngineStatus status = Cmd::GetBookType(device, nullptr, &kind, true, selector, nullptr, nullptr, true, 1);
        if (IsSuccess(status)) {
            uint32_t current = kind >> 4;
            bool goOn = value == 0 ? (current == 10 || current == 14) : current == accepted;
            if (!goOn)
                return status;
        } else if (!InvalidFieldInCdb(device)) {
            return status;
        }
        status = Cmd::SetBookType(device, 3, selector, code, 1);
        if (!IsSuccess(status))
            return status;
        return Cmd::SetBookTypeFlag(device, 4, selector, true, 1);
    };

    // Third family: a vendor read of the setting and vendor FE commands; sense kept.
    auto third = [&](uint32_t m) -> EngineStatus {
        if (m != 2)
            return QorStatus::InvalidOperation;
        auto query = [&](bool b1Flag, uint8_t b2, uint8_t& setting) {
            uint8_t answer[2] = {};
            EngineStatus status = Cmd::BenqVendorRead(device, answer, b1Flag, b2, sizeof answer, 1, 1);
            setting = answer[0];
            return status;
        };
        uint8_t setting = 0;
        if (value == 0) {
            if (!plusR && !dl && !rw)
                return QorStatus::InvalidOperation;
            EngineStatus status = query(plusR || dl, dl ? 1 : 0, setting);
            if (IsSuccess(status) && setting == 1)
                return status;
            if (!IsSuccess(status) && !InvalidFieldInCdb(device))
                return status;
            if (plusR || dl)
                return Cmd::BenqVendorFE(device, true, false, false, 1, dl ? 1 : 0, 1);
            status = Cmd::BenqVendorFE(device, false, false, false, 1, 0, 1);
            return Cmd::BenqVendorFE(device, false, false, true, 1, 0, 1);
        }
        bool allowed = (value == 10 && plusR) || (value == 14 && dl) || (value == 9 && rw);
        if (!allowed)
            return value == 10 || value == 14 || value == 9 ? QorStatus::InvalidOperation : QorStatus::Success;
        EngineStatus status = query(value != 9, dl ? 1 : 0, setting);
        if (IsSuccess(status) && setting != 1)
            return status;
        if (!IsSuccess(status) && !InvalidFieldInCdb(device))
            return status;
        if (value == 10)
            return Cmd::BenqVendorFE(device, true, false, false, 0xA1, 0, 1);
        if (value == 14)
            return Cmd::BenqVendorFE(device, true, false, false, 0xE1, 1, 1);
        Cmd::BenqVendorFE(device, false, false, false, 0x92, 0, 1);
        return Cmd::BenqVendorFE(device, false, false, true, 0x92, 0, 1);
    };

    if (rw)
        return third(mode);
    if (plusR || dl) {
        EngineStatus status = first(mode == 2 ? 1 : mode);
        if (status < 0x10000)
            return status;
        status = second(mode);
        if (status < 0x10000)
            return status;
        return third(mode);
    }
    return QorStatus::InvalidOperation;
}
