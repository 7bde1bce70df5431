#include "engine/transports/Darirer.h"

#include "core/TextConversion.h"
#include "engine/DeviceList.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/LockDriveVolume.h"
#include "engine/transports/RegistryMultiString.h"
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kTransferFloor = 32768;
constexpr uint32_t kTransferCeiling = 65536;
constexpr uint32_t kDefaultBusType = 26;
constexpr uint8_t kLockRequestTag = 'V';
constexpr uint64_t kDvdRamCapability = 0x800;
constexpr uint32_t kStrongLockFromVersion = 6;
constexpr size_t kSenseKept = 18;
constexpr size_t kDeviceNameBytes = 64;

// Completion statuses of the driver: the low byte is its own code, the second byte the SCSI status.
constexpr uint32_t kCompletedTimeout = 0x0E;
constexpr uint8_t kNoDrive = 0x08;
constexpr uint32_t kErrorWithCheckCondition = 0x204;
constexpr uint8_t kDriveBusy = 0x16;

const char* const kFilterNames[] = {"darirer20", "ryxhelper", "ryxhlpa64", "darirer64"};

std::atomic<DarirerClock> g_clock{&platform::ProcessClockMs};

uint32_t Le32(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

bool EqualsIgnoringCase(const char* text, const char* name)
{
    for (; *text != '\0' && *name != '\0'; ++text, ++name) {
        char a = *text >= 'A' && *text <= 'Z' ? char(*text - 'A' + 'a') : *text;
        if (a != *name)
            return false;
    }
    return *text == *name;
}

bool FilterIsRegistered()
{
    char text[kRegistryStringBytes] = {};
    for (int more = RegFirstMultiString(platform::RegistryRoot::LocalMachine, kCdRomClassKey,
                                        kLowerFiltersValue, text);
         more != 0; more = RegNextMultiString(text)) {
        for (const char* name : kFilterNames) {
            if (EqualsIgnoringCase(text, name))
                return true;
        }
    }
    return false;
}

// An entry of either enumeration format.
struct Entry
{
    const uint8_t* bytes;
    bool named;

    uint8_t State() const { return bytes[0]; }
    uint8_t BusLetter() const { return bytes[1]; }
    uint8_t DriveLetter() const { return bytes[2]; }
    uint8_t Path() const { return bytes[3]; }
    uint8_t Target() const { return bytes[4]; }
    uint8_t Lun() const { return bytes[5]; }
    // The device name, cut to its field when the driver left it unterminated.
    std::string Name() const
    {
        if (!named)
            return {};
        const char* text = reinterpret_cast<const char*>(bytes + kDarirerEntryBytes);
        return std::string(text, strnlen(text, kDarirerNamedEntryBytes - kDarirerEntryBytes));
    }
};

uint32_t EntryCount(const std::vector<uint8_t>& buffer)
{
    return std::min(Le32(buffer.data()), kDarirerMaxEntries);
}

Entry EntryAt(const std::vector<uint8_t>& buffer, bool named, uint32_t index)
{
    uint32_t size = named ? kDarirerNamedEntryBytes : kDarirerEntryBytes;
    return Entry{buffer.data() + 4 + index * size, named};
}

// Writes the letter, or else the converted device name, into a 64-byte name area; false when the
// entry has neither.
bool NameFromEntry(const Entry& entry, char16_t* name)
{
    if (entry.DriveLetter() != 0) {
        std::memset(name, 0, kDeviceNameBytes);
        name[0] = entry.DriveLetter();
        return true;
    }
    std::string text = entry.Name();
    if (text.empty())
        return false;
    std::memset(name, 0, kDeviceNameBytes);
    LocaleGuard guard;
    guard.MultiByteToWide(name, text.c_str(), kDeviceNameBytes);
    return true;
}

// A drive the driver knows but reports missing may only be not ready: TEST UNIT READY then
// carries one of these senses.
bool ReportsNotReady(const CommandBlock& block)
{
    uint8_t key = block.sense[2], asc = block.Asc(), ascq = block.Ascq();
    switch (key) {
    case 5:
        return asc == 0x25 && ascq == 0;
    case 4:
        return asc == 0x05 && ascq == 0;
    case 2:
        return asc == 0x3A || asc == 0x04;
    case 6:
        return (asc == 0x28 && ascq == 0) || asc == 0x29;
    default:
        return false;
    }
}

void RecordFailedCommand(QorDevice& device, const CommandBlock& block)
{
    static_assert(sizeof(device.lastCommand) == sizeof(block.cdb));
    if (block.cdbLength <= sizeof(device.lastCommand))
        std::memcpy(device.lastCommand, block.cdb, sizeof(device.lastCommand));
    std::memcpy(device.lastSense, block.sense, kSenseKept);
}

} // namespace

uint32_t DarirerBusType(uint8_t busLetter)
{
    switch (busLetter) {
    case 'A':
        return 25;
    case 'S':
        return 26;
    case 'U':
        return 28;
    case 'V':
        return 31;
    case 'F':
        return 32;
    default:
        return kDefaultBusType;
    }
}

void SetDarirerClock(DarirerClock clock)
{
    g_clock.store(clock != nullptr ? clock : &platform::ProcessClockMs);
}

EngineStatus Darirer::Request(uint32_t code, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                              uint32_t outputSize, EngineStatus failure)
{
    if (!driver_)
        return failure;
    std::shared_ptr<platform::FilterDriverRequest> request;
    try {
        request = std::make_shared<platform::FilterDriverRequest>();
        request->code = code;
        request->input.assign(input, input + inputSize);
        request->output.assign(outputSize, 0);
    } catch (const std::bad_alloc&) {
        return QorStatus::OutOfMemory;
    }
    platform::FilterDriverOutcome outcome = driver_->Submit(request);
    bool ended = outcome == platform::FilterDriverOutcome::Done ||
                 (outcome == platform::FilterDriverOutcome::Pending &&
                  driver_->WaitEnded(*request, kDarirerPendingWaitMs));
    // A request still pending here stays with the driver, buffers and all; only its answer is
    // given up.
    if (!ended || !request->succeeded)
        return failure;
    if (outputSize != 0)
        std::memcpy(output, request->output.data(), outputSize);
    return QorStatus::Success;
}

EngineStatus Darirer::GetDeviceInfo(uint8_t* buffer144, uint8_t path, uint8_t target, uint8_t lun)
{
    uint8_t input[kDarirerInfoBytes] = {path, target, lun};
    return Request(DarirerCode::DeviceInfo, input, sizeof(input), buffer144, kDarirerInfoBytes,
                   QorStatus::TransportRequestFailed);
}

EngineStatus Darirer::Enumerate(uint8_t* buffer2564)
{
    return Request(DarirerCode::Enumerate, nullptr, 0, buffer2564, kDarirerEnumerationBytes,
                   QorStatus::TransportRequestFailed);
}

EngineStatus Darirer::EnumerateNamed(uint8_t* buffer6660)
{
    return Request(DarirerCode::EnumerateNamed, nullptr, 0, buffer6660, kDarirerNamedEnumerationBytes,
                   QorStatus::TransportRequestFailed);
}

EngineStatus Darirer::EnumerateAny(bool& named, std::vector<uint8_t>*& entries, std::vector<uint8_t>& shortBuffer)
{
    named = true;
    entries = &namedEnumeration_;
    if (IsSuccess(EnumerateNamed(namedEnumeration_.data())))
        return QorStatus::Success;
    named = false;
    entries = &shortBuffer;
    return Enumerate(shortBuffer.data());
}

EngineStatus Darirer::Initialize()
{
    refreshTime_ = 0;
    port_ = platform::CurrentFilterDriverPort();
    majorVersion_ = port_->SystemMajorVersion();
    if (!FilterIsRegistered()) {
        driver_.reset();
        return SetLastEngineStatus(QorStatus::NoTransport, QorOp::TransportInitialize, 257);
    }
    driver_ = port_->OpenControlDevice(kDarirerControlDevice);
    if (!driver_)
        return SetLastEngineStatus(QorStatus::NoTransport, QorOp::TransportInitialize, 256);
    return QorStatus::Success;
}

EngineStatus Darirer::Shutdown()
{
    refreshTime_ = 0;
    EngineStatus status = QorStatus::Success;
    if (driver_ && !driver_->Close())
        status = SetLastEngineStatus(QorStatus::InternalError, QorOp::TransportShutdown, 256);
    driver_.reset();
    FreeAllDevices(*this);
    return status;
}

EngineStatus Darirer::ScanDevices(uint32_t* count)
{
    QorDevice probe{QorHandle::Unregistered{}};
    if (count != nullptr)
        *count = 0;
    refreshTime_ = 0;
    bool named = true;
    std::vector<uint8_t>* entries = nullptr;
    EngineStatus status = EnumerateAny(named, entries, enumeration_);
    if (!IsSuccess(status)) {
        MergeScannedDevices(*this);
        if (count != nullptr)
            *count = DeviceCount();
        return status;
    }
    for (uint32_t i = 0, n = EntryCount(*entries); i < n; ++i) {
        Entry entry = EntryAt(*entries, named, i);
        if (entry.State() != kDarirerServedEntry)
            continue;
        ScanRecord* record = NewScanRecord();
        if (record == nullptr)
            continue;
        record->path = probe.path = entry.Path();
        record->target = probe.target = entry.Target();
        record->lun = probe.lun = entry.Lun();
        NameFromEntry(entry, record->name);
        std::memcpy(probe.name, record->name, sizeof(probe.name));

        record->busType = kDefaultBusType;
        uint8_t info[kDarirerInfoBytes] = {};
        if (IsSuccess(GetDeviceInfo(info, entry.Path(), entry.Target(), entry.Lun())))
            record->maxTransferLength = std::clamp(Le32(info + 16), kTransferFloor, kTransferCeiling);
        else
            record->maxTransferLength = kTransferFloor;
        record->busType = DarirerBusType(entry.BusLetter());

        if (!IsSuccess(Cmd::Inquiry(&probe, record->inquiry, 1))) {
            // No identity: the merge passes the record over.
            record->inquiry[0] = 0;
            record->inquiry[1] = 0;
            std::memset(record->inquiry + 7, 0, sizeof(record->inquiry) - 7);
        }
    }
    MergeScannedDevices(*this);
    if (count != nullptr)
        *count = DeviceCount();
    return QorStatus::Success;
}

EngineStatus Darirer::SendCommand(CommandBlock& block)
{
    std::shared_ptr<platform::FilterDriverRequest> request;
    try {
        request = std::make_shared<platform::FilterDriverRequest>();
        request->code = DarirerCode::Execute;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
        request->input.assign(bytes, bytes + sizeof(CommandBlock));
        request->output.assign(4, 0);
    } catch (const std::bad_alloc&) {
        return QorStatus::OutOfMemory;
    }
    platform::FilterDriverOutcome outcome = driver_->Submit(request);
    if (outcome == platform::FilterDriverOutcome::Failed && Le32(request->output.data()) != kDarirerStillRunning)
        return QorStatus::ControllerError;
    // The command's own time limit is the driver's business: the wait has none.
    if (outcome != platform::FilterDriverOutcome::Done &&
        !driver_->WaitEnded(*request, platform::kFilterDriverNoLimit))
        return QorStatus::ControllerError;
    // The driver answers in the block it was given: completion status and sense.
    std::memcpy(&block.completionStatus, request->input.data() + offsetof(CommandBlock, completionStatus),
                sizeof(block.completionStatus));
    std::memcpy(block.sense, request->input.data() + offsetof(CommandBlock, sense), sizeof(block.sense));
    return QorStatus::Success;
}

EngineStatus Darirer::ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t,
                                     uint8_t*)
{
    if (!driver_)
        return QorStatus::ControllerError;
    if (block.dataLength != 0 && block.data == nullptr && block.direction != DataDirection::None)
        return QorStatus::ControllerError; // nothing to move the data to or from
    for (uint32_t resends = 0;; ++resends) {
        EngineStatus sent = SendCommand(block);
        if (!IsSuccess(sent))
            return sent;
        uint32_t status = block.completionStatus;
        if (status == 0)
            return QorStatus::Success;
        bool record = recordSense != 0 && device != nullptr;
        if (record)
            RecordFailedCommand(*device, block);
        if (status == kCompletedTimeout)
            return QorStatus::DeviceTimeout;
        uint8_t low = uint8_t(status);
        if (low == kNoDrive && !(block.cdb[0] == 0 && (status & ~0xFFu) != 0 && ReportsNotReady(block)))
            return QorStatus::NoDevice;
        if (status == kErrorWithCheckCondition && block.sense[2] == 0 && block.Asc() == 0 && block.Ascq() == 0)
            return QorStatus::Success;
        // The sense of this command decides, not what an earlier command left in the device.
        if (block.sense[2] == 0) {
            if (low == kDriveBusy && resends < kDarirerBusyResends) {
                Cmd::detail::Pause(kDarirerBusyPauseMs);
                continue;
            }
            if (record) {
                device->lastSense[2] = 0xFF;
                device->lastSense[12] = uint8_t(status >> 8);
                device->lastSense[13] = low;
            }
        }
        return QorStatus::CheckCondition;
    }
}

EngineStatus Darirer::LockDevice(QorDevice* device, uint32_t lock, uint32_t force, uint32_t)
{
    if (device == nullptr)
        return QorStatus::ControllerError;
    LockDriveVolume(device->name, lock != 0);
    uint8_t request[kDarirerLockBytes] = {};
    request[0] = kLockRequestTag;
    request[3] = device->path;
    request[4] = device->target;
    request[5] = device->lun;
    request[39] = force != 0 || majorVersion_ >= kStrongLockFromVersion ||
                          (device->mediaCapabilities & kDvdRamCapability) != 0
                      ? 1
                      : 0;
    return Request(lock != 0 ? DarirerCode::Lock : DarirerCode::Unlock, request, sizeof(request), nullptr, 0,
                   QorStatus::ControllerError);
}

EngineStatus Darirer::GetChangeCounter(uint32_t* counter, uint32_t, uint32_t)
{
    uint8_t input[kDarirerCounterBytes] = {};
    uint8_t output[kDarirerCounterBytes] = {};
    EngineStatus status = Request(DarirerCode::ChangeCounter, input, sizeof(input), output, sizeof(output),
                                  QorStatus::TransportRequestFailed);
    if (counter != nullptr)
        *counter = IsSuccess(status) ? Le32(output + 8) : 0;
    return status;
}

EngineStatus Darirer::RefreshDriveLetters(QorDevice* device, void*, uint32_t*)
{
    uint32_t now = g_clock.load()();
    if (refreshTime_ != 0 && now - refreshTime_ < kDarirerRefreshIntervalMs)
        return QorStatus::Success;
    refreshTime_ = now;
    bool named = true;
    std::vector<uint8_t>* entries = nullptr;
    std::vector<uint8_t> local;
    try {
        local.assign(kDarirerEnumerationBytes, 0);
    } catch (const std::bad_alloc&) {
        return QorStatus::OutOfMemory;
    }
    EngineStatus status = EnumerateAny(named, entries, local);
    if (!IsSuccess(status))
        return status;
    DeviceListLock lock;
    if (!lock.Locked())
        return QorStatus::InternalError;
    bool matched = false;
    uint32_t n = EntryCount(*entries);
    for (uint32_t d = 0; QorDevice* listed = DeviceAt(d); ++d) {
        for (uint32_t i = 0; i < n; ++i) {
            Entry entry = EntryAt(*entries, named, i);
            if (entry.State() != kDarirerServedEntry || entry.Path() != listed->path ||
                entry.Target() != listed->target || entry.Lun() != listed->lun)
                continue;
            NameFromEntry(entry, listed->name);
            matched = matched || listed == device;
            break;
        }
    }
    return matched ? QorStatus::Success : QorStatus::NoDevice;
}
