// A command block of the client's own making, sent to a drive under its device mutex.
#include "engine/devices/DeviceCalls.h"

#include "engine/CallTrace.h"
#include "engine/CommandExecutor.h"
#include "engine/DeviceList.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/QorDevice.h"

#include <algorithm>
#include <cstring>

namespace Engine {
namespace {

constexpr uint32_t kReportedSenseLength = 18;

// Commands that only read: they leave the medium as it was.
bool LeavesMediumAlone(uint8_t opcode)
{
    static constexpr uint8_t kReadOnly[] = {0x00, 0x12, 0x25, 0x28, 0x43, 0x46, 0x4A,
                                            0x51, 0x52, 0x5A, 0xA8, 0xAC, 0xAD, 0xBE};
    return std::find(std::begin(kReadOnly), std::end(kReadOnly), opcode) != std::end(kReadOnly);
}

EngineStatus Fail(EngineStatus status, uint32_t site)
{
    return SetLastEngineStatus(status, QorOp::CdbPassthroughEx, site);
}

EngineStatus Send(QorDevice* device, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength, void* data,
                  uint8_t dataOut, uint32_t senseSize, uint8_t* sense, uint32_t* senseLength,
                  uint32_t timeoutMs)
{
    if ((device->kindFlags & DeviceKind::NotTransported) != 0) {
        return Fail(QorStatus::InvalidOperation, 1);
    }
    // A data length without a buffer would have the drive's data written to or read from nowhere.
    if (cdbLength == 0 || cdbLength > 16 || cdb == nullptr || (data == nullptr && dataLength != 0)) {
        return Fail(QorStatus::InvalidParameter, 3);
    }
    CommandBlock block;
    block.timeoutMs = timeoutMs;
    block.cdbLength = cdbLength;
    std::memcpy(block.cdb, cdb, cdbLength);
    block.direction = dataOut != 0 ? DataDirection::Out : DataDirection::In;
    block.dataLength = dataLength;
    block.data = static_cast<uint8_t*>(data);
    if (!LeavesMediumAlone(cdb[0])) {
        MediaHooks::MarkDeviceMediumNeedsRefresh(*device);
    }
    EngineStatus status = RunCommand(device, block, 1, 0, nullptr);
    if (status == QorStatus::CheckCondition && sense != nullptr) {
        std::memcpy(sense, block.sense, std::min<uint32_t>(senseSize, sizeof block.sense));
        if (senseLength != nullptr) {
            *senseLength = kReportedSenseLength;
        }
    }
    return status;
}

} // namespace

EngineStatus CdbPassthroughEx(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                              void* data, uint8_t dataOut, uint32_t senseSize, uint8_t* sense,
                              uint32_t* senseLength, uint32_t timeoutMs, uint32_t* inOut, uint32_t unused)
{
    (void)inOut; // no transport reports a value back
    (void)unused;
    CallTrace trace;
    trace.BeginFormatted(
        "CdbPassthroughEx(0x%08x, 0x%02x, 0x%08x, 0x%08x, 0x%08x, %d, 0x%08x, 0x%08x, 0x%08x, "
        "0x%08x)",
        handle, cdbLength, TraceArg(cdb), dataLength, TraceArg(data), int(dataOut), senseSize,
        TraceArg(sense), TraceArg(senseLength), timeoutMs);
    QorDevice* device = LockDeviceByHandle(handle);
    if (device == nullptr)
        return trace.Result(Fail(QorStatus::InvalidHandle, 2));
    EngineStatus status =
        Send(device, cdbLength, cdb, dataLength, data, dataOut, senseSize, sense, senseLength, timeoutMs);
    UnlockDevice(device);
    return trace.Result(status);
}

EngineStatus CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                            void* data, uint8_t dataOut, uint32_t senseSize, uint8_t* sense,
                            uint32_t* senseLength, uint32_t timeoutMs)
{
    return CdbPassthroughEx(handle, cdbLength, cdb, dataLength, data, dataOut, senseSize, sense, senseLength,
                            timeoutMs, nullptr, 0);
}

} // namespace Engine
