#include "engine/transports/Spti.h"

#include "engine/DeviceList.h"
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

// A buffer aligned to the adapter's mask, so that the request can transfer directly.
class AlignedBuffer
{
public:
    AlignedBuffer(uint32_t size, uint32_t mask)
        : block_(new (std::nothrow)
                     uint8_t[size_t(size) + mask + 16]()) // no stale heap bytes reach the caller
    {
        if (!block_)
            return;
        uintptr_t start = reinterpret_cast<uintptr_t>(block_.get()) + 16;
        if (mask != 0)
            start = (start + mask) & ~uintptr_t(mask);
        data_ = reinterpret_cast<uint8_t*>(start);
    }
    uint8_t* Data() const { return data_; }

private:
    std::unique_ptr<uint8_t[]> block_;
    uint8_t* data_ = nullptr;
};

void RecordFailedCommand(QorDevice& device, const CommandBlock& block, const uint8_t* sense)
{
    if (block.cdbLength <= sizeof(device.lastCommand))
        std::memcpy(device.lastCommand, block.cdb, block.cdbLength);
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

EngineStatus Execute(SptiDeviceData& data, QorDevice& device, CommandBlock& block, uint8_t recordSense)
{
    if (!data.commandPort) {
        data.commandPort = platform::CurrentScsiBus().Open(data.node, false);
        if (!data.commandPort) {
            EngineLog::Line("CreateFile returned INVALID_HANDLE_VALUE");
            return QorStatus::ControllerError;
        }
    }
    bool locked = data.lockCount != 0;
    AlignedBuffer buffer(block.dataLength, data.alignmentMask);
    if (buffer.Data() == nullptr) {
        data.commandPort.reset();
        EngineLog::Line("AllocateAlignedBuffer return NULL");
        return QorStatus::ControllerError;
    }
    if (block.direction == DataDirection::Out && block.dataLength != 0)
        std::memcpy(buffer.Data(), block.data, block.dataLength);

    platform::ScsiRequest request;
    request.cdbLength = std::min<uint8_t>(block.cdbLength, sizeof(request.cdb));
    std::memcpy(request.cdb, block.cdb, request.cdbLength);
    request.direction = PortDirection(block.direction);
    request.data = buffer.Data();
    request.dataLength = block.dataLength;
    request.timeoutMs = block.timeoutMs / 1000 * 1000; // the request carries whole seconds
    platform::ScsiResult result = data.commandPort->Execute(request);

    if (result == platform::ScsiResult::TransportError || result == platform::ScsiResult::DeviceGone) {
        data.commandPort.reset();
        EngineLog::Line("IOCTL_SCSI_PASSTHROUGH_DIRECT failed, GetLastError = %d", request.osError);
        return QorStatus::ControllerError;
    }
    if (result == platform::ScsiResult::Timeout) {
        if (recordSense != 0)
            RecordFailedCommand(device, block, nullptr);
        data.commandPort.reset();
        return QorStatus::DeviceTimeout;
    }
    if (!locked)
        data.commandPort.reset();
    if (block.direction == DataDirection::In && block.dataLength != 0)
        std::memcpy(block.data, buffer.Data(), block.dataLength);
    if (request.scsiStatus == 0)
        return QorStatus::Success;
    static_assert(sizeof(block.sense) == sizeof(request.sense));
    std::memcpy(block.sense, request.sense, sizeof(block.sense));
    if (recordSense != 0)
        RecordFailedCommand(device, block, block.sense);
    return QorStatus::CheckCondition;
}

} // namespace

SptiDeviceData::SptiDeviceData()
{
    mutexCreated = mutex.Create(nullptr);
}

SptiDeviceData::~SptiDeviceData() = default;

uint32_t SptiMaxTransferLength(SptiAdapter& adapter)
{
    if (adapter.maxPhysicalPages == 0)
        adapter.maxPhysicalPages = 1;
    uint32_t pages = adapter.maxPhysicalPages;
    uint64_t limit = uint64_t(pages - 1) * kPageSize;
    if (limit < adapter.maxTransferLength && pages % 8 == 0 && limit < kTransferCeiling) {
        limit += kPageSize;
        adapter.alignmentMask = std::max(adapter.alignmentMask, kPageAlignment);
    }
    return static_cast<uint32_t>(std::min<uint64_t>({limit, adapter.maxTransferLength, kTransferCeiling}));
}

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
        record->maxTransferLength = SptiMaxTransferLength(adapter);
        auto* data = new (std::nothrow) SptiDeviceData();
        if (data == nullptr || !data->mutexCreated) {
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
        SptiMakeAddressUnique(*record, made);
        made.push_back(record);
        SetName(*record, info.node);
        std::memcpy(record->inquiry, info.inquiry.data(),
                    std::min(info.inquiry.size(), sizeof(record->inquiry)));
    }
    MergeScannedDevices(*this);
    if (count != nullptr)
        *count = DeviceCount();
    return QorStatus::Success;
}

EngineStatus Spti::ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t,
                                  uint8_t*)
{
    if (block.timeoutMs > kSptiLongestTimeoutMs)
        block.timeoutMs = kSptiLongestTimeoutMs;
    auto* data = device != nullptr ? static_cast<SptiDeviceData*>(device->transportData) : nullptr;
    if (data == nullptr) {
        EngineLog::Line("General error: NULL device");
        return QorStatus::ControllerError;
    }
    if (block.dataLength != 0 && block.data == nullptr && block.direction != DataDirection::None)
        return QorStatus::ControllerError; // nothing to move the data to or from
    if (data->mutexCreated)
        data->mutex.Lock();
    EngineStatus status = Execute(*data, *device, block, recordSense);
    if (data->mutexCreated)
        data->mutex.Unlock();
    return status;
}

EngineStatus Spti::LockDevice(QorDevice* device, uint32_t lock, uint32_t, uint32_t)
{
    auto* data = device != nullptr ? static_cast<SptiDeviceData*>(device->transportData) : nullptr;
    if (data == nullptr)
        return QorStatus::ControllerError;
    if (lock != 0) {
        // An exclusive open keeps the drive's file system from being mounted and other
        // exclusive users out; it stands for the volume lock and dismount.
        ++data->lockCount;
        if (!data->lockPort)
            data->lockPort = platform::CurrentScsiBus().Open(data->node, true);
        if (!data->lockPort) {
            EngineLog::Line("CreateFile returned INVALID_HANDLE_VALUE");
            return QorStatus::ControllerError;
        }
        return QorStatus::Success;
    }
    if (data->lockCount != 0 && --data->lockCount != 0)
        return QorStatus::Success;
    data->commandPort.reset();
    data->lockPort.reset();
    return QorStatus::Success;
}

EngineStatus Spti::GetChangeCounter(uint32_t* counter, uint32_t, uint32_t)
{
    if (counter != nullptr)
        *counter = 0;
    return QorStatus::Success;
}

void Spti::FreeDeviceData(void* data)
{
    delete static_cast<SptiDeviceData*>(data);
}
