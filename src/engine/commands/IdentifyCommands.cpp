// Identification, status and configuration commands (SPC-4 6.4 INQUIRY, MMC-6 6.x).
#include "engine/DeviceList.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>

namespace Cmd {

using namespace detail;

namespace {

constexpr uint32_t kConfigurationLimit = 2048;

// Opcode-only commands with a data-in phase into the caller's buffer.
EngineStatus SimpleIn(QorDevice* device, uint8_t cdbLength, uint8_t opcode, uint32_t length, uint8_t* buffer,
                      uint8_t recordSense)
{
    CommandBlock block = NewBlock(cdbLength, opcode, DataDirection::In, length, buffer);
    return Run(device, block, recordSense);
}

} // namespace

EngineStatus Inquiry(QorDevice* device, uint8_t* buffer36, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x12, DataDirection::In, kInquiryLength, buffer36);
    block.cdb[4] = kInquiryLength;
    if (device != nullptr) {
        block.pathId = device->path;
        block.targetId = device->target;
        block.lun = device->lun;
    }
    return Run(device, block, recordSense) != QorStatus::Success ? QorStatus::ControllerError
                                                                 : QorStatus::Success;
}

EngineStatus TestUnitReady(QorDevice* device, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x00, DataDirection::None, 0, nullptr);
    return Run(device, block, recordSense);
}

EngineStatus ReadCapacity(QorDevice* device, uint8_t* buffer8, uint8_t recordSense)
{
    return SimpleIn(device, 10, 0x25, 8, buffer8, recordSense);
}

EngineStatus ReadCapacityVendor(QorDevice* device, uint8_t* buffer8, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x25, DataDirection::In, 8, buffer8);
    block.cdb[9] = 0x80;
    return Run(device, block, recordSense);
}

EngineStatus ReadDiscInformation(QorDevice* device, uint8_t* buffer24, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x51, DataDirection::In, 24, buffer24);
    block.cdb[8] = 24;
    return Run(device, block, recordSense);
}

EngineStatus ReadTrackInformation(QorDevice* device, uint32_t track, uint32_t invisibleTrack,
                                  uint8_t* buffer48, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x52, DataDirection::In, 48, buffer48);
    block.cdb[1] = 1; // address is a track number
    PutBe32(&block.cdb[2], track);
    if (track < 256 && track == invisibleTrack) {
        block.cdb[5] = 0xFF; // the invisible (incomplete) track
    }
    block.cdb[8] = 48;
    return Run(device, block, recordSense);
}

EngineStatus ReadFormatCapacities(QorDevice* device, uint8_t* buffer, uint16_t length, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x23, DataDirection::In, length, buffer);
    PutBe16(&block.cdb[7], length);
    return Run(device, block, recordSense);
}

EngineStatus ReadToc(QorDevice* device, bool msf, uint8_t number, uint8_t format, uint16_t length,
                     uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x43, DataDirection::In, length, buffer);
    block.cdb[1] = msf ? 2 : 0;
    // Formats 0-3 also travel in the control byte, where older drives look for them.
    if (format > 3) {
        block.cdb[2] = format;
    }
    block.cdb[6] = number;
    PutBe16(&block.cdb[7], length);
    if (format <= 3) {
        block.cdb[9] = uint8_t(format * 64);
    }
    return Run(device, block, recordSense);
}

EngineStatus ReadTocFixed(QorDevice* device, bool msf, uint8_t number, uint8_t format, uint8_t* buffer768,
                          uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x43, DataDirection::In, 768, buffer768);
    block.cdb[1] = msf ? 2 : 0;
    block.cdb[2] = format;
    block.cdb[6] = number;
    PutBe16(&block.cdb[7], 768);
    return Run(device, block, recordSense);
}

EngineStatus ReadCdText(QorDevice* device, uint16_t length, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x43, DataDirection::In, length, buffer);
    block.cdb[2] = 5;
    PutBe16(&block.cdb[7], length);
    return Run(device, block, recordSense);
}

namespace {

EngineStatus ReadSubchannel(QorDevice* device, uint8_t b1, uint8_t format, uint8_t track, uint8_t length,
                            uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x42, DataDirection::In, length, buffer);
    block.cdb[1] = b1;
    block.cdb[2] = 0x40; // SubQ
    block.cdb[3] = format;
    block.cdb[6] = track;
    block.cdb[8] = length;
    return Run(device, block, recordSense);
}

} // namespace

EngineStatus ReadSubchannelPosition(QorDevice* device, uint8_t* buffer16, uint8_t recordSense)
{
    return ReadSubchannel(device, 2, 1, 0, 16, buffer16, recordSense);
}

EngineStatus ReadSubchannelMcn(QorDevice* device, uint8_t* buffer24, uint8_t recordSense)
{
    return ReadSubchannel(device, 0, 2, 0, 24, buffer24, recordSense);
}

EngineStatus ReadSubchannelIsrc(QorDevice* device, uint32_t trackIndex, uint8_t* buffer24,
                                uint8_t recordSense)
{
    return ReadSubchannel(device, 0, 3, uint8_t(trackIndex + 1), 24, buffer24, recordSense);
}

EngineStatus ReadBufferCapacity(QorDevice* device, uint32_t* blankLength, uint32_t* bufferLength,
                                uint8_t recordSense)
{
    uint8_t answer[12] = {};
    // Sent as a 12-byte CDB although READ BUFFER CAPACITY is a 10-byte command; drives accept it.
    CommandBlock block = NewBlock(12, 0x5C, DataDirection::In, sizeof answer, answer);
    block.cdb[8] = 12;
    EngineStatus status = Run(device, block, recordSense);
    bool ok = IsSuccess(status);
    if (bufferLength != nullptr) {
        *bufferLength = ok ? Be32(&answer[4]) : 0;
    }
    if (blankLength != nullptr) {
        *blankLength = ok ? Be32(&answer[8]) : 0;
    }
    return status;
}

EngineStatus GetConfiguration(QorDevice* device, uint16_t feature, uint8_t* buffer, uint8_t recordSense)
{
    uint32_t allocation = feature == 0x80 ? 16 : 128;
    CommandBlock block = NewBlock(10, 0x46, DataDirection::In, allocation, buffer);
    block.cdb[1] = 2; // the one feature named
    PutBe16(&block.cdb[2], feature);
    PutBe16(&block.cdb[7], allocation);
    EngineStatus status = Run(device, block, recordSense);
    if (!IsSuccess(status) || buffer == nullptr) {
        return status;
    }
    uint32_t length = Be32(buffer);
    if (length <= allocation) {
        return status;
    }
    if (length > kConfigurationLimit) {
        EngineLog::Line("QOR WARNING: Get Configuration reports value > 2048 bytes");
    }
    uint32_t again = std::min(length, kConfigurationLimit);
    block = NewBlock(10, 0x46, DataDirection::In, again, buffer);
    block.cdb[1] = 2;
    PutBe16(&block.cdb[2], feature);
    PutBe16(&block.cdb[7], again);
    return Run(device, block, recordSense);
}

EngineStatus GetEventStatus(QorDevice* device, uint8_t classMask, uint16_t length, uint8_t* buffer,
                            uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x4A, DataDirection::In, length, buffer);
    block.cdb[1] = 1; // polled
    block.cdb[4] = classMask;
    block.cdb[8] = uint8_t(length);
    EngineStatus status = Run(device, block, recordSense);
    // A media-class answer (class 4) with event code 1 is an eject request from the drive's button.
    if (IsSuccess(status) && device != nullptr && buffer != nullptr && classMask == 0x10 && length >= 5 &&
        (buffer[2] & 7) == 4 && (buffer[4] & 0x0F) == 1) {
        ++device->ejectRequests;
    }
    return status;
}

EngineStatus GetWriteSpeeds(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(12, 0xAC, DataDirection::In, length, buffer);
    PutBe16(&block.cdb[8], length >= 8 ? (length - 8) / 16 : 0);
    block.cdb[10] = 3; // write speed descriptors
    return Run(device, block, recordSense);
}

EngineStatus GetPerformance(QorDevice* device, uint32_t length, uint8_t* buffer, bool write,
                            uint8_t recordSense)
{
    CommandBlock block = NewBlock(12, 0xAC, DataDirection::In, length, buffer);
    block.timeoutMs = 10000;
    block.cdb[1] = write ? 0x14 : 0x10;
    PutBe16(&block.cdb[8], length >= 8 ? (length - 8) / 16 : 0);
    return Run(device, block, recordSense);
}

EngineStatus ReadDiscStructure(QorDevice* device, uint32_t address, uint8_t layer, uint8_t format,
                               uint16_t length, uint8_t grantId, uint8_t mediaType, uint8_t* buffer,
                               uint8_t recordSense)
{
    CommandBlock block = NewBlock(12, 0xAD, DataDirection::In, length, buffer);
    block.cdb[1] = mediaType & 0x0F;
    PutBe32(&block.cdb[2], address);
    block.cdb[6] = layer;
    block.cdb[7] = format;
    PutBe16(&block.cdb[8], length);
    block.cdb[10] = uint8_t(grantId * 64);
    return Run(device, block, recordSense);
}

EngineStatus ReadLayerBoundary(QorDevice* device, uint8_t layer, uint32_t* changeable, uint32_t* capacity,
                               uint8_t recordSense)
{
    uint8_t answer[12] = {};
    if (changeable != nullptr) {
        *changeable = 0;
    }
    EngineStatus status = ReadDiscStructure(device, 0, layer, 0x20, sizeof answer, 0, 0, answer, recordSense);
    if (IsSuccess(status)) {
        if (capacity != nullptr) {
            *capacity = Be32(&answer[8]);
        }
        if (changeable != nullptr) {
            *changeable = answer[4] == 0 ? 1 : 0;
        }
    }
    return status;
}

EngineStatus StartStopUnitByHandle(uint32_t handle, uint32_t action, uint8_t recordSense)
{
    return StartStopUnit(FindDeviceByHandle(handle), action, recordSense);
}

EngineStatus GetConfigurationByHandle(uint32_t handle, uint16_t feature, uint8_t* buffer, uint8_t recordSense)
{
    return GetConfiguration(FindDeviceByHandle(handle), feature, buffer, recordSense);
}

EngineStatus GetEventStatusByHandle(uint32_t handle, uint8_t classMask, uint16_t length, uint8_t* buffer,
                                    uint8_t recordSense)
{
    return GetEventStatus(FindDeviceByHandle(handle), classMask, length, buffer, recordSense);
}

EngineStatus InquiryByHandle(uint32_t handle, uint8_t* buffer36, uint8_t recordSense)
{
    QorDevice* device = FindDeviceByHandle(handle);
    if (device == nullptr) {
        return QorStatus::InvalidParameter;
    }
    return Inquiry(device, buffer36, recordSense);
}

} // namespace Cmd
