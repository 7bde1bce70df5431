/*
 * Carries one SCSI command from its device address to a final engine status. RunCommand fills the
 * address, logs the command bytes, calls the current transport and then reads the sense bytes left
 * in the block to refine a check condition; other results pass through unchanged. The block is the
 * shared state: the transport and the refusal path report through its sense field, and the trace
 * helpers print from it.
 */
#include "engine/CommandExecutor.h"

#include "engine/QorHandle.h"
#include "engine/Transport.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/MediaHooks.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint8_t kOpInquiry = 0x12;
constexpr uint32_t kMaxTracedBytes = 40;
constexpr uint8_t kSenseIllegalRequest = 5;
constexpr uint8_t kSenseBlankCheck = 8;
constexpr uint8_t kAscInvalidField = 0x26;

// Not ready, becoming ready by a medium change; medium may have changed; medium not present.
bool ReportsMediumChange(const CommandBlock& block)
{
    // The first two conditions need an exact qualifier, while 0x3A counts with any: 04/01 and
    // 3A/02 match, 04/02 does not.
    uint8_t asc = block.Asc();
    uint8_t ascq = block.Ascq();
    return (asc == 0x04 && ascq == 0x01) || (asc == 0x28 && ascq == 0x00) || asc == 0x3A;
}

void RefuseUntransported(CommandBlock& block)
{
    // Old sense is wiped first because a block may be reused. The result is key 5 with 26/00, so a
    // caller that decodes sense handles this like a refusal by a drive.
    std::memset(block.sense, 0, sizeof(block.sense));
    block.sense[2] = kSenseIllegalRequest;
    block.sense[12] = kAscInvalidField;
    block.sense[13] = 0;
}

const char* DirectionMarker(DataDirection direction)
{
    // In and Out leave the log line open, and TraceData continues it with the bytes.
    switch (direction) {
    case DataDirection::In:
        return "<- ";
    case DataDirection::Out:
        return "-> ";
    default:
        return "\r\n";
    }
}

void TraceData(const CommandBlock& block, EngineStatus result)
{
    std::string data;
    // A failed read has no dependable data to show, whereas a failed write still lists what was
    // sent. The cast of dataLength makes a copy, since std::min takes references and a reference
    // cannot bind to a packed field.
    if (result == QorStatus::CheckCondition && block.direction == DataDirection::In)
        data = "(no data)";
    else if (block.direction != DataDirection::None && block.data != nullptr)
        FormatCommandBytes(block, block.data, data,
                           std::min<uint32_t>(uint32_t(block.dataLength), kMaxTracedBytes));
    EngineLog::Raw("%s\r\n", data.c_str());
    if (result == QorStatus::Success || result == QorStatus::FilemarkMet)
        return;
    if (result == QorStatus::CheckCondition) {
        std::string sense;
        FormatCommandBytes(block, block.sense, sense, sizeof(block.sense));
        EngineLog::Line("Ryx::Cmd Sense Error = (SC/SQ=%.2x/%.2x) %s", block.Asc(), block.Ascq(),
                        sense.c_str());
    } else {
        EngineLog::Line("Ryx::Cmd Error = %x", result);
    }
}

} // namespace

void FormatCommandBytes(const CommandBlock& block, const uint8_t* bytes, std::string& out, uint32_t count)
{
    count = std::min(count, kMaxTracedBytes);
    bool inquiry = block.cdb[0] == kOpInquiry;
    for (uint32_t i = 0; i < count; ++i) {
        char piece[5];
        if (inquiry && i >= 5)
            std::snprintf(piece, sizeof(piece), "%c ", bytes[i]);
        else
            std::snprintf(piece, sizeof(piece), "%.2x ", bytes[i]);
        out += piece;
    }
}

EngineStatus RunCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t value,
                        uint8_t* byte)
{
    // Such a device is answered before any tracing or transport call. A null device skips this
    // test and the address copy, so the command goes out with the address already in the block.
    if (device != nullptr && (device->kindFlags & DeviceKind::NotTransported) != 0) {
        RefuseUntransported(block);
        return QorStatus::CheckCondition;
    }
    if (device != nullptr) {
        block.pathId = device->path;
        block.targetId = device->target;
        block.lun = device->lun;
    }
    bool trace = EngineLog::CommandTraceOn();
    if (trace) {
        std::string cdb;
        FormatCommandBytes(block, block.cdb, cdb, std::min<uint32_t>(block.cdbLength, sizeof(block.cdb)));
        EngineLog::Raw("Ryx::Cmd (%x)[%s] %s", block.targetId, cdb.c_str(), DirectionMarker(block.direction));
    }
    // Gives the caller a defined value even when there is no transport to write one.
    if (byte != nullptr)
        *byte = 0;
    TransportFunctions* transport = CurrentTransport();
    EngineStatus result = transport != nullptr
                              ? transport->ExecuteCommand(device, block, recordSense, value, byte)
                              : QorStatus::NoTransport;
    if (result == QorStatus::CheckCondition) {
        // Key 0 with code 0 is no error, so it becomes success, or FilemarkMet when bit 7 is set:
        // a sense byte 2 of 0x80 has key 0 and the filemark bit. A byte of 0x08 fails this test
        // and becomes BlankArea below.
        if (block.SenseKey() == 0 && block.Asc() == 0) {
            result = QorStatus::Success;
            if (block.Filemark()) {
                result = QorStatus::FilemarkMet;
                if (trace)
                    EngineLog::Raw("Ryx::Cmd Filemark encountered\r\n");
            }
        } else if (block.SenseKey() == kSenseBlankCheck) {
            result = QorStatus::BlankArea;
            if (trace)
                EngineLog::Raw("Ryx::Cmd Sense Key = Blank Check\r\n");
        } else if (device != nullptr && ReportsMediumChange(block)) {
            // The result stays CheckCondition, so the caller still sees the failure; the mark only
            // makes the stored medium state due for a refresh.
            MediaHooks::MarkDeviceMediumNeedsRefresh(*device);
        }
    }
    // Runs after the translation, so a condition turned into success or a filemark logs no sense
    // line.
    if (trace)
        TraceData(block, result);
    return result;
}
