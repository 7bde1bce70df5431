/*
 * Finds the SCSI drives of the system and sends commands to them through the platform's SCSI port.
 * A scan gives each drive that opens a record with its own SptiDeviceData, and commands and locks
 * later reach that data through the device's transportData. A command has its timeout capped,
 * takes the device's mutex and moves its data through an aligned copy of the caller's buffer. The
 * lock count decides whether the port a command opened stays open for the next one.
 */
#include "engine/transports/Spti.h"

#include "engine/DeviceList.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/EngineLog.h"
#include "platform/ScsiPort.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kTransferCeiling = 0x10000;
constexpr uint32_t kPageAlignment = 0xFFF;
constexpr uint32_t kBusTypeNoInitiator = 25;
constexpr uint32_t kBusTypeInitiator = 26;
constexpr uint8_t kMaxTarget = 63;
constexpr size_t kSenseKept = 18;

// Each byte of the node name becomes one UTF-16 unit without decoding. A name too long for the
// field is cut so that the closing zero fits.
void SetName(ScanRecord& record, const std::string& node)
{
    size_t count = std::min(node.size(), std::size(record.name) - 1);
    for (size_t i = 0; i < count; ++i)
        record.name[i] = static_cast<unsigned char>(node[i]);
    record.name[count] = u'\0';
}

bool SameAddress(const ScanRecord& a, const ScanRecord& b)
{
    return a.path == b.path && a.target == b.target && a.lun == b.lun;
}

struct AlignedBufferDeleter
{
    void operator()(AlignedBuffer* buffer) const { FreeAlignedBuffer(buffer); }
};
using AlignedBufferPtr = std::unique_ptr<AlignedBuffer, AlignedBufferDeleter>;

// While the device is locked the lock's own open may be the only one the node admits (an
// exclusive open of a SCSI generic node refuses every other); commands then go through it.
platform::ScsiPort* CommandPort(SptiDeviceData& data)
{
    // A port is still here only if an earlier command ran under the lock and did not fail in
    // transport; otherwise the node is opened anew.
    if (!data.commandPort)
        data.commandPort = platform::CurrentScsiBus().Open(data.node, false);
    if (data.commandPort)
        return data.commandPort.get();
    return data.lockPort.get();
}

// Keeps the CDB and the first 18 sense bytes of a failed command on the device. With a null sense,
// as after a timeout, the sense of an earlier failure stays in place.
void RecordFailedCommand(QorDevice& device, const CommandBlock& block, const uint8_t* sense)
{
    // The block's CDB bytes beyond its length are zero, so no byte of an earlier command stays.
    static_assert(sizeof(device.lastCommand) == sizeof(block.cdb));
    if (block.cdbLength <= sizeof(device.lastCommand))
        std::memcpy(device.lastCommand, block.cdb, sizeof(device.lastCommand));
    if (sense != nullptr)
        std::memcpy(device.lastSense, sense, kSenseKept);
}

platform::ScsiDirection PortDirection(DataDirection direction)
{
    switch (direction) {
    case DataDirection::In:
        return platform::ScsiDirection::In;
    case DataDirection::Out:
        return platform::ScsiDirection::Out;
    default:
        return platform::ScsiDirection::None;
    }
}

// ExecuteCommand calls this with the device's mutex held, if the mutex could be created. The
// block's sense is written only when the drive answered with a nonzero status; the other failures
// leave it untouched.
EngineStatus Execute(SptiDeviceData& data, QorDevice& device, CommandBlock& block, uint8_t recordSense)
{
    platform::ScsiPort* port = CommandPort(data);
    if (port == nullptr) {
        EngineLog::Line("CreateFile returned INVALID_HANDLE_VALUE");
        return QorStatus::ControllerError;
    }
    bool locked = data.lockCount != 0;
    // A command without data gets a buffer too: the allocation adds 16 bytes to any size, so null
    // here means that memory ran out.
    AlignedBufferPtr buffer(AllocateAlignedBuffer(block.dataLength, data.alignmentMask));
    if (!buffer) {
        data.commandPort.reset();
        EngineLog::Line("AllocateAlignedBuffer return NULL");
        return QorStatus::ControllerError;
    }
    // Only a buffer that exists is copied: a zero-length transfer may come without one.
    bool moves = block.dataLength != 0 && block.data != nullptr;
    if (block.direction == DataDirection::Out && moves)
        std::memcpy(buffer->data, block.data, block.dataLength);

    platform::ScsiRequest request;
    request.cdbLength = std::min<uint8_t>(block.cdbLength, sizeof(request.cdb));
    std::memcpy(request.cdb, block.cdb, request.cdbLength);
    request.direction = PortDirection(block.direction);
    request.data = buffer->data;
    request.dataLength = block.dataLength;
    // Integer division drops the fraction: 2500 ms becomes 2000.
    request.timeoutMs = block.timeoutMs / 1000 * 1000; // the request carries whole seconds
    platform::ScsiResult result = port->Execute(request);

    // The port is dropped even while the device is locked, so that the next command tries a fresh
    // open instead of reusing a handle that has just failed.
    if (result == platform::ScsiResult::TransportError || result == platform::ScsiResult::DeviceGone) {
        data.commandPort.reset();
        EngineLog::Line("IOCTL_SCSI_PASSTHROUGH_DIRECT failed, GetLastError = %d", request.osError);
        return QorStatus::ControllerError;
    }
    if (result == platform::ScsiResult::Timeout) {
        // A timeout brings no sense data, so only the CDB is recorded.
        if (recordSense != 0)
            RecordFailedCommand(device, block, nullptr);
        data.commandPort.reset();
        return QorStatus::DeviceTimeout;
    }
    // Under a lock the port stays for the next command, which saves an open per command.
    if (!locked)
        data.commandPort.reset();
    // Data in is copied back even when the command ended with a check condition.
    if (block.direction == DataDirection::In && moves)
        std::memcpy(block.data, buffer->data, block.dataLength);
    // Every nonzero status ends as CheckCondition, whatever its value, so the caller has to look
    // at the sense bytes to tell the causes apart.
    if (request.scsiStatus == 0)
        return QorStatus::Success;
    static_assert(sizeof(block.sense) == sizeof(request.sense));
    std::memcpy(block.sense, request.sense, sizeof(block.sense));
    if (recordSense != 0)
        RecordFailedCommand(device, block, block.sense);
    return QorStatus::CheckCondition;
}

// The identification of a scanned drive, asked through the transport like any command.
void InquireRecord(ScanRecord& record)
{
    // A temporary device borrows the record's address, name and transport data, because the
    // inquiry needs a device and the scanned drive has none yet. The pointer is cleared afterwards
    // so that the data keeps a single owner.
    QorDevice probe{QorHandle::Unregistered{}};
    probe.transportData = record.transportData;
    probe.path = record.path;
    probe.target = record.target;
    probe.lun = record.lun;
    std::memcpy(probe.name, record.name, sizeof(probe.name));
    Cmd::Inquiry(&probe, record.inquiry, 1);
    probe.transportData = nullptr; // the record keeps it
}

} // namespace

// The mask is the alignment unit minus one, and 0 asks for no alignment. Rounding up moves the
// start by at most mask bytes, which the extra room in the block covers, so size bytes always fit
// behind data. The caller releases the result with FreeAlignedBuffer.
AlignedBuffer* AllocateAlignedBuffer(uint32_t size, uint32_t mask)
{
    auto* buffer = new (std::nothrow) AlignedBuffer();
    if (buffer == nullptr)
        return nullptr;
    // Zeroed, so that a short transfer hands no stale heap bytes to the caller.
    buffer->block = new (std::nothrow) uint8_t[size_t(size) + mask + 16]();
    if (buffer->block == nullptr) {
        delete buffer;
        return nullptr;
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(buffer->block) + 16;
    if (mask != 0) {
        uintptr_t unit = uintptr_t(mask) + 1;
        // With mask 0xFFF and a block at 0x1008, start is 0x1018; adding the mask gives 0x2017,
        // which rounds down to 0x2000.
        start = (start + mask) / unit * unit;
    }
    buffer->data = reinterpret_cast<uint8_t*>(start);
    return buffer;
}

void FreeAlignedBuffer(AlignedBuffer* buffer)
{
    if (buffer == nullptr)
        return;
    // The block is what was allocated; data points inside it and must not be deleted.
    delete[] buffer->block;
    delete buffer;
}

SptiDeviceData::SptiDeviceData()
{
    // Creation can fail, so the result is kept: the scan leaves out a drive whose mutex was not
    // created.
    mutexCreated = mutex.Create(nullptr);
}

SptiDeviceData::~SptiDeviceData() = default;

// Works out the largest transfer for an adapter and may raise its alignment mask. One page is held
// back because a buffer that starts inside a page touches one page more than its size suggests.
uint32_t SptiMaxTransferLength(SptiAdapter& adapter)
{
    if (adapter.maxPhysicalPages == 0)
        adapter.maxPhysicalPages = 1;
    uint32_t pages = adapter.maxPhysicalPages;
    uint64_t limit = uint64_t(pages - 1) * kPageSize;
    // When the page count is a multiple of 8, the held-back page is given back and page alignment
    // demanded in return. With 8 pages and an adapter limit of 65536, 28672 becomes 32768 and the
    // mask becomes at least 0xFFF.
    if (limit < adapter.maxTransferLength && pages % 8 == 0 && limit < kTransferCeiling) {
        limit += kPageSize;
        adapter.alignmentMask = std::max(adapter.alignmentMask, kPageAlignment);
    }
    return static_cast<uint32_t>(std::min<uint64_t>({limit, adapter.maxTransferLength, kTransferCeiling}));
}

// Moves a record with LUN 0 to a free address when an earlier record has the same path, target and
// LUN; other LUNs keep theirs. If three such drives all report path 0 and target 63, the second
// gets target 0 and the third target 1.
void SptiMakeAddressUnique(ScanRecord& record, const std::vector<const ScanRecord*>& earlier)
{
    if (record.lun != 0)
        return;
    auto taken = [&]() {
        return std::any_of(earlier.begin(), earlier.end(), [&](const ScanRecord* other) {
            return other != &record && SameAddress(*other, record);
        });
    };
    const uint8_t firstTarget = record.target;
    const uint8_t firstPath = record.path;
    while (taken()) {
        record.target = record.target >= kMaxTarget ? 0 : uint8_t(record.target + 1);
        // All targets of this path have been tried, so the search goes on with the next path. From
        // path 2, target 5 it tries 6 to 63, then 0 to 4, then target 5 on path 3. The path wraps
        // after 255, and back at the first one the record keeps its duplicate address.
        if (record.target == firstTarget) {
            record.path = uint8_t(record.path + 1);
            if (record.path == firstPath)
                return;
        }
    }
}

EngineStatus Spti::Initialize()
{
    return QorStatus::Success;
}

EngineStatus Spti::Shutdown()
{
    FreeAllDevices(*this);
    return QorStatus::Success;
}

EngineStatus Spti::ScanDevices(uint32_t* count)
{
    platform::ScsiBus& bus = platform::CurrentScsiBus();
    std::vector<platform::ScsiDeviceInfo> found = bus.Scan();
    std::vector<SptiAdapter> adapters;
    std::vector<const ScanRecord*> made;
    try {
        // There is at most one adapter and one record per drive found, so after this the push_back
        // calls below never reallocate and cannot run out of memory halfway through the scan.
        adapters.reserve(found.size());
        made.reserve(found.size());
    } catch (const std::bad_alloc&) {
        return QorStatus::OutOfMemory;
    }
    for (const platform::ScsiDeviceInfo& info : found) {
        if (info.kind == platform::ScsiDeviceKind::Other)
            continue;
        if (!bus.Open(info.node, false))
            continue; // a drive that cannot be opened is left out
        EngineLog::Line("IOCTL_SCSI_GET_CAPABILITIES MaximumTransferLength = %d",
                        int(info.maxTransferLength));
        EngineLog::Line("IOCTL_SCSI_GET_CAPABILITIES MaximumPhysicalPages = %d", int(info.maxSegments));
        // Only neighbours in the scan result share an adapter, and its limits are those of the
        // first drive in the run.
        if (adapters.empty() || adapters.back().host != info.host) {
            SptiAdapter adapter;
            adapter.maxTransferLength = info.maxTransferLength;
            adapter.maxPhysicalPages = info.maxSegments;
            adapter.alignmentMask = info.alignmentMask;
            adapter.busType = info.initiatorId != 0xFF ? kBusTypeInitiator : kBusTypeNoInitiator;
            adapter.host = info.host;
            adapters.push_back(adapter);
        }
        SptiAdapter& adapter = adapters.back();
        ScanRecord* record = NewScanRecord();
        if (record == nullptr)
            continue;
        // This has to come before the adapter's mask is copied into the device data, since it may
        // raise that mask.
        record->maxTransferLength = SptiMaxTransferLength(adapter);
        auto* data = new (std::nothrow) SptiDeviceData();
        if (data == nullptr || !data->mutexCreated) {
            // The record does not hold the data yet, so the data is deleted separately. Only this
            // drive is lost; the scan goes on.
            delete data;
            DropScanRecord(*this, record);
            continue;
        }
        data->node = info.node;
        data->alignmentMask = adapter.alignmentMask;
        record->transportData = data;
        record->busType = adapter.busType;
        record->path = info.host;
        record->target = info.target;
        record->lun = info.lun;
        // The address must be filled in by now, and the record joins the list only afterwards, so
        // that later drives are compared with its final address.
        SptiMakeAddressUnique(*record, made);
        made.push_back(record);
        SetName(*record, info.node);
        // Comes last because the inquiry uses the transport data, address and name set above.
        InquireRecord(*record);
    }
    MergeScannedDevices(*this);
    if (count != nullptr)
        *count = DeviceCount();
    return QorStatus::Success;
}

EngineStatus Spti::ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t,
                                  uint8_t*)
{
    // The cap is written into the caller's block, so the caller sees the shortened timeout.
    if (block.timeoutMs > kSptiLongestTimeoutMs)
        block.timeoutMs = kSptiLongestTimeoutMs;
    auto* data = device != nullptr ? static_cast<SptiDeviceData*>(device->transportData) : nullptr;
    if (data == nullptr) {
        EngineLog::Line("General error: NULL device");
        return QorStatus::ControllerError;
    }
    if (block.dataLength != 0 && block.data == nullptr && block.direction != DataDirection::None)
        return QorStatus::ControllerError; // nothing to move the data to or from
    // Commands to one device share its command port, so they run one at a time.
    if (data->mutexCreated)
        data->mutex.Lock();
    EngineStatus status = Execute(*data, *device, block, recordSense);
    if (data->mutexCreated)
        data->mutex.Unlock();
    return status;
}

// Locks are counted: after two locks the first unlock only lowers the count to 1, and the second
// releases the ports.
EngineStatus Spti::LockDevice(QorDevice* device, uint32_t lock, uint32_t, uint32_t)
{
    auto* data = device != nullptr ? static_cast<SptiDeviceData*>(device->transportData) : nullptr;
    if (data == nullptr)
        return QorStatus::ControllerError;
    if (lock != 0) {
        ++data->lockCount;
        if (data->lockPort)
            return QorStatus::Success;
        // The exclusive open stands for the volume lock: it keeps the drive's file system from
        // being mounted meanwhile. Like the volume lock it may be refused (a file system is in
        // use); the handle the lock keeps is then an ordinary one.
        data->lockPort = platform::CurrentScsiBus().Open(data->node, true);
        if (!data->lockPort)
            data->lockPort = platform::CurrentScsiBus().Open(data->node, false);
        if (!data->lockPort) {
            EngineLog::Line("CreateFile returned INVALID_HANDLE_VALUE");
            return QorStatus::ControllerError;
        }
        return QorStatus::Success;
    }
    // An unlock without a lock leaves everything as it is.
    if (data->lockCount == 0 || --data->lockCount != 0)
        return QorStatus::Success;
    // The command port kept open under the lock has to go as well, or the node would stay open
    // after the unlock.
    data->commandPort.reset();
    data->lockPort.reset();
    return QorStatus::Success;
}

// No change count is kept here, so the answer is a constant 0.
EngineStatus Spti::GetChangeCounter(uint32_t* counter, uint32_t, uint32_t)
{
    if (counter != nullptr)
        *counter = 0;
    return QorStatus::Success;
}

// Null is allowed, as deleting a null pointer does nothing.
void Spti::FreeDeviceData(void* data)
{
    delete static_cast<SptiDeviceData*>(data);
}
