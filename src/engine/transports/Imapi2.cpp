// The recording-service transport: its master thread, the scan over the service's recorders, and
// the transport operations that post requests to the workers.
#include "engine/transports/Imapi2.h"

#include "core/Locks.h"
#include "core/TextConversion.h"
#include "engine/DeviceList.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"
#include "platform/RecordingServicePort.h"
#include "platform/Thread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMasterPollMs = 20;
constexpr uint32_t kTransferFloor = 32768;
constexpr uint32_t kTransferCeiling = 65536;
constexpr uint32_t kBusTypeScsi = 26;
constexpr uint32_t kBusTypeOther = 25;
constexpr uint32_t kDescriptorBusScsi = 1;
constexpr uint32_t kTargetsPerPath = 64;
constexpr uint32_t kLastIndex = 0xFFFFFFFF;
constexpr size_t kSenseKept = 18;
constexpr size_t kNameAreaBytes = 64;

// One transport at a time: the state of the master thread is process-wide.
struct ServiceState
{
    std::atomic<uint32_t> changePending{0};
    std::atomic<uint32_t> changeCounter{0};
    bool eventsExist = false; // from Initialize to Shutdown
    PumpEvent run;            // set by the master thread once it is ready; cleared to stop it
    PumpEvent scanIdle;       // cleared to ask for a scan; set when the scan and merge are done
    PumpEvent masterEnded;
    std::unique_ptr<platform::Thread> master;
};

ServiceState& State()
{
    static ServiceState* state = new ServiceState();
    return *state;
}

class DeviceEvents : public platform::RecordingServiceEvents
{
public:
    void RecorderAdded(const std::u16string&) override { Changed(); }
    void RecorderRemoved(const std::u16string&) override { Changed(); }

private:
    static void Changed()
    {
        ++State().changeCounter;
        State().changePending = 1;
    }
};

void MasterMain(Imapi2* transport, std::shared_ptr<platform::RecordingServicePort> port)
{
    ServiceState& s = State();
    DeviceEvents events;
    if (port->Start(events)) {
        s.run.Set();
        while (WaitPumping(s.run, kMasterPollMs)) {
            if (!WaitPumping(s.scanIdle, kMasterPollMs)) {
                // A change noticed during a rescan ends it early; the next one starts at once.
                do {
                    s.changePending = 0;
                    uint32_t count = 0;
                    port->RecorderCount(count);
                    transport->Rescan();
                } while (s.changePending != 0);
                s.scanIdle.Set();
            }
            platform::DispatchOneThreadCallback();
            platform::SleepMs(1);
        }
        port->Stop();
    }
    platform::DiscardThreadCallbacks();
    s.masterEnded.Set();
}

Imapi2Worker* WorkerOf(const QorDevice* device)
{
    return device != nullptr ? static_cast<Imapi2Worker*>(device->transportData) : nullptr;
}

uint32_t Le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// What the identification tells of the recorder, into its scan record and worker.
void FillRecord(ScanRecord& record, Imapi2Worker& worker, const Imapi2IdentifyRecord& id, uint32_t index)
{
    std::memcpy(record.inquiry + 8, id.vendor, 8);
    std::memcpy(record.inquiry + 16, id.product, 16);
    std::memcpy(record.inquiry + 32, id.revision, 4);
    record.maxTransferLength = std::clamp(id.maxNonPageAlignedTransfer, kTransferFloor, kTransferCeiling);
    if (!id.descriptor.empty()) {
        const std::vector<uint8_t>& d = id.descriptor;
        record.inquiry[0] = d.size() >= 9 ? d[8] : 5;
        record.busType = d.size() >= 35 && Le32(d.data() + 28) == kDescriptorBusScsi ? kBusTypeScsi : kBusTypeOther;
    } else {
        record.busType = kBusTypeOther;
        record.inquiry[0] = 0; // no identity: the merge passes the record over
    }
    char16_t letter = 0;
    if (!id.volumePathNames.empty()) {
        const std::u16string& first = id.volumePathNames.front();
        if (first.size() >= 2 && first[1] == u':')
            letter = first[0];
    }
    record.path = uint8_t(index / kTargetsPerPath);
    record.target = uint8_t(index % kTargetsPerPath);
    record.lun = 0;
    if (letter != 0) {
        record.name[0] = letter;
        worker.volumeName[0] = letter;
    } else if (id.legacyDeviceNumber != 0xFFFFFFFF) {
        char text[kNameAreaBytes];
        std::snprintf(text, sizeof(text), "CdRom%d", int(id.legacyDeviceNumber));
        LocaleGuard guard;
        guard.MultiByteToWide(record.name, text, kNameAreaBytes);
        static_assert(sizeof(worker.volumeName) == sizeof(record.name));
        std::memcpy(worker.volumeName, record.name, sizeof(worker.volumeName));
    }
}

} // namespace

void Imapi2::Rescan()
{
    ServiceState& s = State();
    std::vector<QorDevice*> locked;
    {
        DeviceListLock list;
        // Exclusive access is given up while the service is asked for its recorders.
        for (uint32_t i = 0; QorDevice* device = DeviceAt(i); ++i) {
            Imapi2Worker* worker = WorkerOf(device);
            if (!device->IsTransported() || worker == nullptr || worker->lockCount == 0)
                continue;
            locked.push_back(device);
            uint32_t count = worker->lockCount;
            worker->lockCount = 1;
            LockDevice(device, 0, 0, 0);
            worker->lockCount = count;
        }
        for (uint32_t index = 0; index != kLastIndex; ++index) {
            Imapi2WorkerStarted().Reset();
            ScanRecord* record = NewScanRecord();
            if (record == nullptr)
                break;
            Imapi2Worker* worker = StartImapi2Worker(index);
            if (worker == nullptr) {
                DropScanRecord(*this, record);
                break;
            }
            record->transportData = worker;
            uint32_t which = WaitPumpingAny({&Imapi2WorkerStarted(), &worker->ended}, kPumpNoLimit);
            // No recorder at this index (or it did not open), or the set of recorders changed.
            if (which != 0 || worker->ended.IsSet() || s.changePending != 0) {
                DropScanRecord(*this, record);
                break;
            }
            Imapi2IdentifyRecord id;
            PostRequest(worker, Imapi2Kind::Identify, &id);
            FillRecord(*record, *worker, id, index);
        }
        for (QorDevice* device : locked) {
            Imapi2Worker* worker = WorkerOf(device);
            uint32_t count = worker->lockCount;
            worker->lockCount = 0;
            LockDevice(device, 1, 0, 0);
            worker->lockCount = count;
        }
    }
    MergeScannedDevices(*this);
}

EngineStatus Imapi2::Initialize()
{
    ServiceState& s = State();
    if (s.eventsExist)
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::TransportInitialize, 768);
    s.run.Reset();
    s.scanIdle.Set();
    s.masterEnded.Reset();
    s.changePending = 0;
    try {
        std::shared_ptr<platform::RecordingServicePort> port = platform::CurrentRecordingServicePort();
        s.master = std::make_unique<platform::Thread>([this, port] { MasterMain(this, port); });
        s.master->Resume();
    } catch (const std::exception&) {
        s.master.reset();
        return SetLastEngineStatus(QorStatus::NoTransport, QorOp::TransportInitialize, 770);
    }
    if (WaitPumpingAny({&s.run, &s.masterEnded}, kPumpNoLimit) == 0) {
        s.eventsExist = true;
        return QorStatus::Success;
    }
    s.master->Join();
    s.master.reset();
    return SetLastEngineStatus(QorStatus::NoTransport, QorOp::TransportInitialize, 769);
}

EngineStatus Imapi2::Shutdown()
{
    ServiceState& s = State();
    FreeAllDevices(*this);
    if (s.eventsExist) {
        s.run.Reset();
        WaitPumping(s.masterEnded, kPumpNoLimit);
        s.master->Join();
        s.master.reset();
        s.eventsExist = false;
    }
    return QorStatus::Success;
}

EngineStatus Imapi2::ScanDevices(uint32_t* count)
{
    ServiceState& s = State();
    if (!s.eventsExist)
        return QorStatus::InvalidSequence;
    s.scanIdle.Reset();
    // The master thread's end also ends the wait: no scan would ever come.
    WaitPumpingAny({&s.scanIdle, &s.masterEnded}, kPumpNoLimit);
    if (count != nullptr)
        *count = DeviceCount();
    return QorStatus::Success;
}

EngineStatus Imapi2::ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t,
                                    uint8_t*)
{
    Imapi2Worker* worker = WorkerOf(device);
    if (worker == nullptr)
        return QorStatus::ControllerError;
    if (block.dataLength != 0 && block.data == nullptr && block.direction != DataDirection::None)
        return QorStatus::ControllerError; // nothing to move the data to or from
    Imapi2ExecuteRecord record;
    record.dataOut = block.direction == DataDirection::Out ? 1 : 0;
    record.cdb = block.cdb;
    record.cdbLength = block.cdbLength;
    // Whole seconds: the longest timeout becomes the service's limit, below a second becomes 0.
    record.timeoutSeconds = block.timeoutMs / 1000;
    record.data = block.data;
    record.dataLength = block.direction == DataDirection::None ? 0 : block.dataLength;
    PostRequest(worker, Imapi2Kind::Execute, &record);
    if (record.result == QorStatus::CheckCondition) {
        std::memcpy(block.sense, record.sense, kSenseKept);
        if (recordSense != 0) {
            static_assert(sizeof(device->lastCommand) == sizeof(block.cdb));
            if (block.cdbLength <= sizeof(device->lastCommand))
                std::memcpy(device->lastCommand, block.cdb, sizeof(device->lastCommand));
            std::memcpy(device->lastSense, record.sense, kSenseKept);
        }
    }
    return record.result;
}

EngineStatus Imapi2::LockDevice(QorDevice* device, uint32_t lock, uint32_t, uint32_t)
{
    Imapi2Worker* worker = WorkerOf(device);
    if (worker == nullptr)
        return QorStatus::ControllerError;
    Imapi2LockRecord record;
    if (lock != 0) {
        if (worker->lockCount > 0) {
            ++worker->lockCount;
            return QorStatus::Success;
        }
        record.lock = 1;
        PostRequest(worker, Imapi2Kind::Lock, &record);
        if (IsSuccess(record.result))
            worker->lockCount = 1;
        return record.result;
    }
    if (worker->lockCount > 1) {
        --worker->lockCount;
        return QorStatus::Success;
    }
    if (worker->lockCount == 0)
        return QorStatus::Success;
    record.lock = 0;
    PostRequest(worker, Imapi2Kind::Lock, &record);
    worker->lockCount = 0;
    return record.result;
}

EngineStatus Imapi2::GetChangeCounter(uint32_t* counter, uint32_t, uint32_t)
{
    if (counter != nullptr)
        *counter = State().changeCounter;
    return QorStatus::Success;
}

bool Imapi2::CheckDevice(QorDevice* device, uint8_t* buffer)
{
    if (device == nullptr)
        return false;
    bool locked = device->mutex != nullptr && device->mutex->TryLock() == 1;
    uint8_t owned = 0;
    PostRequest(WorkerOf(device), Imapi2Kind::Owner, &owned);
    if (owned != 0) {
        device->present = 0;
    } else if (!IsSuccess(Cmd::ProbeCapabilitiesPage(device, buffer, 1)) &&
               !IsSuccess(Cmd::ProbeCapabilitiesPage(device, buffer, 1))) {
        device->present = 0;
    }
    if (!locked)
        return true;
    device->mutex->Unlock();
    return device->present != 0 || owned != 0;
}
