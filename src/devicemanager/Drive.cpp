/*
 * Runs one optical or tape drive: it opens the engine device, polls its state on a thread of its
 * own, and offers clients the state, the media stream and exclusive access. PollState maps the
 * engine's unit state to a drive state and counts arrivals and removals. Update goes further and,
 * for a newly present medium, refreshes the media information and builds a stream. Run compares
 * the counters with those it last saw and reports events to the scanner. Client calls and the
 * thread share the fields under the recursive driveMutex, so locked methods may call each other.
 */
#include "devicemanager/Drive.h"

#include <algorithm>
#include <cstring>

#include "core/TextConversion.h"
#include "devicemanager/DriveList.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/MekBlock.h"
#include "devicemanager/Pause.h"
#include "platform/ProcessInfo.h"
#include "streamfs/StreamFS_Utilities.h"

namespace DeviceManager {

namespace {

constexpr uint32_t kTextBufferBytes = 512;
// Run pauses 300 ms per tick, so an idle drive is polled again after 20 x 300 ms, about 6 seconds.
constexpr uint32_t kIdleTicks = 20;

// These two statuses make PollState mark the drive as gone and stop polling it; other failures do
// not end polling.
bool DeviceGone(uint32_t status)
{
    return status == 0x20009 || status == 0x30001;
}

// Owners that only mount the medium for packet writing do not keep the library away.
bool OwnerDoesNotLock(const char* owner)
{
    // Compares beginnings only, so an owner name with something appended, such as a version, still
    // matches.
    return std::strncmp(owner, "Zindra", 6) == 0 || std::strncmp(owner, "Packet Writing Software", 23) == 0;
}

// The states in which Run takes the drive to hold no medium. Busy and Error are not among them, so
// a medium that is being worked on does not count as removed.
bool IsEmptyState(uint32_t state)
{
    return state == DriveState::NotPolled || state == DriveState::NoMedium || state == DriveState::Changing;
}

} // namespace

// The properties are read before the thread exists and so without the lock. If the device does not
// open, mediaInfo stays null, and Update then stops before it reads a medium.
Drive::Drive(uint32_t deviceIndex, DriveScanner* scanner)
    : deviceIndex(deviceIndex), link(scanner != nullptr ? scanner->GetLink() : nullptr)
{
    EngineCalls& engine = GetEngineCalls();
    uint32_t handle = kNoEngineDevice;
    if (EngineSucceeded(engine.OpenDevice(deviceIndex, &handle))) {
        engineDeviceHandle = handle;
        vendor = ReadWideProperty(1);
        product = ReadWideProperty(2);
        revision = ReadWideProperty(3);
        fullName = ReadWideProperty(0);
        devicePath = ReadWideProperty(6);
        uint32_t value = 0;
        uint32_t length = sizeof value;
        if (EngineSucceeded(engine.GetDeviceProperty(engineDeviceHandle, 7, sizeof value, &value, &length, 0, nullptr)))
            deviceClass = value;
        RunCapabilityProbe();
        mediaInfo = std::make_shared<MediaInfo>(engineDeviceHandle);
    } else {
        engineDeviceHandle = kNoEngineDevice;
    }
    // The new thread takes this mutex before its first look at the state, so it waits until the
    // `thread` member is assigned.
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    if (!stopping)
        thread = std::thread([this] { Run(); });
}

Drive::~Drive()
{
    {
        // The lock is held just for the flag. Holding it across the join would deadlock, because
        // Run needs the mutex to see `stopping`.
        std::lock_guard<std::recursive_mutex> lock(driveMutex);
        stopping = true;
    }
    // Ends a pause of the thread early; without it the join could wait up to a second.
    runPause.Wake();
    if (thread.joinable())
        thread.join();
    state = DriveState::Gone;
    mediaStream.Reset();
    mediaInfo.reset();
    // Comes last, after the thread has ended and the drive has let go of the stream and media
    // information that work on this device handle.
    GetEngineCalls().CloseDevice(engineDeviceHandle);
}

std::string Drive::ReadWideProperty(uint32_t id)
{
    char16_t buffer[kTextBufferBytes / sizeof(char16_t)] = {};
    uint32_t length = sizeof buffer;
    if (!EngineSucceeded(
            GetEngineCalls().GetDeviceProperty(engineDeviceHandle, id, sizeof buffer, buffer, &length, 0, nullptr)))
        return {};
    // The text ends at the first zero unit or, if there is none, at the end of the buffer, so a
    // full buffer of 256 units is not read past.
    size_t units = 0;
    while (units < std::size(buffer) && buffer[units] != 0)
        ++units;
    return WideToUtf8(std::u16string_view(buffer, units));
}

void Drive::RunCapabilityProbe()
{
    EngineCalls& engine = GetEngineCalls();
    uint32_t limit = 0;
    uint32_t length = sizeof limit;
    // Zero stands for no known limit, and Update then sets none on the stream.
    transferLimit =
        EngineSucceeded(engine.GetDeviceProperty(engineDeviceHandle, 18, sizeof limit, &limit, &length, 0, nullptr))
            ? limit
            : 0;
    uint64_t capability = 0;
    length = sizeof capability;
    // Only the success of this query matters; its value is not kept. While it fails, each Update
    // runs the probe again.
    probePending = !EngineSucceeded(
        engine.GetDeviceProperty(engineDeviceHandle, 11, sizeof capability, &capability, &length, 0, nullptr));
}

// The getters return copies made under the lock, since the thread may replace a text such as the
// device path at any time.
#define QS_LOCKED_GETTER(type, name, field)                                                                    \
    type Drive::name() const                                                                                   \
    {                                                                                                          \
        std::lock_guard<std::recursive_mutex> lock(driveMutex);                                                \
        return field;                                                                                          \
    }
QS_LOCKED_GETTER(std::string, GetVendor, vendor)
QS_LOCKED_GETTER(std::string, GetProduct, product)
QS_LOCKED_GETTER(std::string, GetRevision, revision)
QS_LOCKED_GETTER(std::string, GetFullName, fullName)
QS_LOCKED_GETTER(std::string, GetDevicePath, devicePath)
QS_LOCKED_GETTER(std::string, GetClientName, clientName)
QS_LOCKED_GETTER(uint32_t, GetTransferLimit, transferLimit)
QS_LOCKED_GETTER(uint32_t, GetDeviceClass, deviceClass)
QS_LOCKED_GETTER(uint32_t, GetAccessMode, accessMode)
QS_LOCKED_GETTER(uint32_t, GetFlags, flags)
QS_LOCKED_GETTER(bool, IsPolling, polling)
#undef QS_LOCKED_GETTER

bool Drive::IsTape() const
{
    return GetDeviceClass() == 4;
}

void Drive::SetState(uint32_t newState)
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    state = newState;
}

void Drive::SetPolling(bool on)
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    // Polling cannot be switched on again through this method once the device has gone.
    if (on && state == DriveState::Gone)
        return;
    polling = on;
}

// Asks the engine once and moves the state accordingly, without reading the medium. MediumPresent
// means a medium that Update has still to read, MediumRead one it has read.
uint32_t Drive::PollState()
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    EngineCalls& engine = GetEngineCalls();
    UnitSense sense;
    uint32_t unitState = 0;
    const uint32_t status = engine.GetUnitState(engineDeviceHandle, &unitState, &sense);
    if (!EngineSucceeded(status)) {
        if (DeviceGone(status)) {
            state = DriveState::Gone;
            // In SCSI terms this is a unit attention after power-on or reset. It says nothing
            // about the medium, so the previous state stays.
            polling = false;
        } else if (!(sense.senseKey == 0x06 && sense.asc == 0x29)) {
            state = DriveState::Error;
        }
        return state;
    }
    if (devicePath.empty())
        devicePath = ReadWideProperty(6);
    const uint32_t old = state;
    switch (unitState) {
    case 17:
        // MediumRead is kept, otherwise each poll would make Update read the same medium again.
        if (state != DriveState::MediumRead)
            state = DriveState::MediumPresent;
        // A medium found on the first poll was there already and is no arrival. Coming from
        // NoMedium, Changing, Busy, Error or HeldElsewhere counts as one.
        if (old != DriveState::MediumPresent && old != DriveState::MediumRead && old != DriveState::NotPolled)
            ++arrivals;
        break;
    case 70:
        // In SCSI terms the unit is not ready because it is becoming ready, formatting or in the
        // middle of an operation. The medium is still in place, so this must not count as a
        // removal.
        if (sense.senseKey == 0x02 && sense.asc == 0x04 &&
            (sense.ascq == 0x00 || sense.ascq == 0x04 || sense.ascq == 0x07 || sense.ascq == 0x08)) {
            state = DriveState::Busy;
            break;
        }
        state = DriveState::NoMedium;
        if (old != DriveState::NoMedium && old != DriveState::NotPolled && old != DriveState::Changing)
            ++removals;
        break;
    case 71:
        state = DriveState::Changing;
        break;
    // Any other unit state leaves the drive state as it was.
    default:
        break;
    }
    return state;
}

// Polls, then reads the medium if it is new. The mutex is held throughout, so other callers wait
// until the read has finished.
void Drive::Update(bool quick)
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    if (stopping)
        return;
    if (state == DriveState::Gone) {
        polling = false;
        return;
    }
    if (probePending)
        RunCapabilityProbe();
    PollState();
    // Just MediumPresent passes. Success below turns it into MediumRead, so a medium is read once
    // and later calls end here.
    if (state != DriveState::MediumPresent || mediaInfo == nullptr)
        return;
    mediaInfo->Attach(engineDeviceHandle);
    if (!mediaInfo->Refresh(quick)) {
        // The previous stream stays: a client may still hold it.
        state = DriveState::Error;
        return;
    }
    CountedPtr<media_rt_stream> stream = CreateMediaStream(mediaInfo, engineDeviceHandle);
    // A limit of 0x8000 is passed on; 0 (unknown) and values from 0x10000 upwards leave the
    // stream's own setting.
    if (transferLimit > 0 && transferLimit < 0x10000)
        stream->SetMaxTransferLength(int32_t(transferLimit));
    // A new stream takes over the mode that MarkTaken or MarkReleased stored, even if that was set
    // before the stream existed.
    stream->SetOpenMode(accessMode, false);
    mediaStream = stream;
    state = DriveState::MediumRead;
}

uint32_t Drive::GetState()
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    // Any flag, be it exclusive access, suppressed checks or a locked tray, skips the question
    // whether another program holds the drive. If one does, CheckAccess has already set
    // HeldElsewhere and the device is not touched.
    if (flags == 0 && !CheckAccess())
        return state;
    Update(true);
    return state;
}

// Like GetState but without Update, so it does not read the medium and a new one is reported as
// MediumPresent.
uint32_t Drive::PeekState()
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    if (flags == 0 && !CheckAccess())
        return state;
    if (!stopping)
        PollState();
    return state;
}

bool Drive::WaitForMediaState()
{
    // Counts the pauses, not the time spent inside GetState, so the real wait can be longer than
    // the budget.
    uint64_t waited = 0;
    for (;;) {
        const uint32_t current = GetState();
        if (current == DriveState::Changing || current == DriveState::MediumPresent) {
            if (waited >= kNotReadyBudgetMs)
                return false;
            Pause(50);
            waited += 50;
            continue;
        }
        if (current == DriveState::NotPolled) {
            // Polled again at once; the budget still bounds a drive that never answers.
            if (++waited >= kNotReadyBudgetMs)
                return false;
            continue;
        }
        // The remaining states, such as NoMedium, Error, Gone and HeldElsewhere, fail at once
        // without using up the budget.
        return current == DriveState::MediumRead || current == DriveState::Busy || current == DriveState::Ready;
    }
}

CountedPtr<media_rt_stream> Drive::GetMediaStream()
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    // The counted pointer is copied under the lock, so the caller's stream lives on when Update
    // puts a new one in its place.
    return mediaStream;
}

// Expects the caller to hold driveMutex, as does MarkReleased. Clearing `polling` keeps the thread
// from querying the device while it is held exclusively.
void Drive::MarkTaken()
{
    accessMode = 1;
    if (mediaStream && state == DriveState::MediumRead)
        mediaStream->SetOpenMode(1, true);
    flags |= DriveFlag::Exclusive;
    polling = false;
}

void Drive::MarkReleased()
{
    accessMode = 2;
    if (mediaStream)
        mediaStream->SetOpenMode(2, true);
    flags &= ~DriveFlag::Exclusive;
    polling = true;
}

// Without Take or Query the call is a release. `name` goes in as the client's name and comes back
// as the text left by the component's query, if one was made. The two check flags are handled
// first and return without asking the component. Where no component is present, taking and
// releasing succeed.
int32_t Drive::ExclusiveAccess(std::string& name, uint32_t accessFlags)
{
    if ((accessFlags & AccessFlag::SuppressChecks) != 0) {
        std::lock_guard<std::recursive_mutex> lock(driveMutex);
        flags |= DriveFlag::ChecksSuppressed;
        return 0;
    }
    if ((accessFlags & AccessFlag::AllowChecks) != 0) {
        std::lock_guard<std::recursive_mutex> lock(driveMutex);
        flags &= ~DriveFlag::ChecksSuppressed;
        return 0;
    }
    if (name.empty())
        name = kDefaultClientName;
    MekBlock* component = GetMekBlock();
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    // The component knows drives by their path; without one nothing is asked or changed and the
    // call counts as success.
    if (devicePath.empty())
        return 0;
    char buffer[kMekBlockNameSize] = {};
    // Copies one byte less than the buffer holds, so the zero from the initialisation still ends a
    // long name.
    std::strncpy(buffer, name.c_str(), kMekBlockNameSize - 1);
    const uint32_t processId = platform::CurrentProcessId();
    const bool take = (accessFlags & AccessFlag::Take) != 0;
    const bool query = (accessFlags & AccessFlag::Query) != 0;
    int32_t result = 0;
    bool runQuery = false;
    if (take) {
        if (component != nullptr)
            result = component->LockUnlock(1, devicePath.c_str(), buffer, processId);
        if (result != 0) {
            // A refused take is followed by a query, so that the caller gets a name along with the
            // failure code.
            runQuery = true;
        } else {
            MarkTaken();
            runQuery = query;
        }
    } else if (!query) {
        if (component != nullptr)
            result = component->LockUnlock(0, devicePath.c_str(), buffer, processId);
        if (result == 0)
            MarkReleased();
    } else {
        runQuery = true;
    }
    if (runQuery) {
        if (component != nullptr) {
            const int32_t queried = component->Query(devicePath.c_str(), buffer, processId);
            // The query's answer becomes the result only if the caller asked for it; after a plain
            // failed take the take's own code stays.
            if (query)
                result = (queried != 0 && OwnerDoesNotLock(buffer)) ? 0 : queried;
        }
        // The component had the buffer to write to, so the terminator is set again before it is
        // read as a string.
        buffer[kMekBlockNameSize - 1] = '\0';
        name = buffer;
        clientName = buffer;
    }
    if ((accessFlags & AccessFlag::LockTray) != 0) {
        TrayControl(0);
        flags |= DriveFlag::TrayLocked;
    } else if ((accessFlags & AccessFlag::UnlockTray) != 0) {
        TrayControl(1);
        flags &= ~DriveFlag::TrayLocked;
    }
    return result;
}

bool Drive::CheckAccess()
{
    std::lock_guard<std::recursive_mutex> lock(driveMutex);
    if ((flags & DriveFlag::ChecksSuppressed) != 0)
        return true;
    // A copy, because ExclusiveAccess writes to both its `name` argument and `clientName`.
    std::string name = clientName;
    if (ExclusiveAccess(name, AccessFlag::Query) != 0) {
        state = DriveState::HeldElsewhere;
        return false;
    }
    return true;
}

uint32_t Drive::GetEngineDeviceProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                        uint32_t extendedSize, const void* extended)
{
    // Works without the lock: the handle is set in the constructor and does not change afterwards.
    return GetEngineCalls().GetDeviceProperty(engineDeviceHandle, id, size, buffer, length, extendedSize, extended);
}

uint32_t Drive::GetEngineDevicePropertyBasic(uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    return GetEngineDeviceProperty(id, size, buffer, length, 0, nullptr);
}

int32_t Drive::TrayControl(uint32_t action)
{
    const uint32_t status = GetEngineCalls().TrayControl(engineDeviceHandle, action);
    if (EngineSucceeded(status))
        return 0;
    // The upper half of the status selects the code: 0x60005 gives -92031, 0x20009 gives -92000.
    return (status & 0xFFFF0000) == 0x60000 ? -92031 : -92000;
}

// The result is 0 in every case; a tape drive or a failed query shows as an empty text.
int32_t Drive::GetDeviceInfoText(char* buffer, uint8_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    std::memset(buffer, 0, size);
    if (IsTape())
        return 0;
    // The serial text is UTF-16 within its block; the buffer gets whole UTF-8 characters only.
    char16_t block[StreamFS::kDeviceInfoBlockBytes / sizeof(char16_t)] = {};
    uint32_t length = sizeof block;
    if (EngineSucceeded(GetEngineCalls().GetDeviceProperty(engineDeviceHandle, 19, sizeof block, block, &length, 0,
                                                           nullptr)))
        StreamFS::ConvertDeviceInfoText(block, std::min<size_t>(length, sizeof block), buffer, size);
    return 0;
}

// The scanner pointer is tested and used under the link's mutex, so it cannot be cleared in
// between by code that holds the same mutex.
void Drive::Raise(uint32_t event)
{
    if (!link)
        return;
    std::lock_guard<std::recursive_mutex> lock(link->mutex);
    if (link->scanner != nullptr)
        link->scanner->Notify(event, this);
}

// Each round either pauses, finds the drive held by another program, or polls once and reports
// what changed. After a poll the loop goes idle unless the medium is changing, in which case it
// polls again after 200 ms.
void Drive::Run()
{
    MarkDeviceManagerThread();
    bool idle = false;
    uint32_t ticks = 0;
    for (;;) {
        bool pollNow = false;
        uint32_t current = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(driveMutex);
            if (stopping)
                return;
            pollNow = !idle && polling;
            current = state;
        }
        if (!pollNow) {
            runPause.Pause(300);
            // Ticks run while polling is switched off too, so the drive may be polled soon after
            // it is switched on again.
            if (++ticks >= kIdleTicks) {
                idle = false;
                ticks = 0;
            }
            continue;
        }
        bool heldElsewhere = false;
        bool exclusive = false;
        {
            std::lock_guard<std::recursive_mutex> lock(driveMutex);
            // While the medium is changing the access check is left out and the drive is polled
            // directly.
            heldElsewhere = current != DriveState::Changing && !CheckAccess();
            exclusive = (flags & DriveFlag::Exclusive) != 0;
        }
        if (heldElsewhere) {
            // `current` is the state from before the check. The next round already sees
            // HeldElsewhere, so the event is raised once and not every second.
            if (!exclusive && current != DriveState::HeldElsewhere && current != DriveState::NotPolled) {
                Raise(1);
                std::lock_guard<std::recursive_mutex> lock(driveMutex);
                mediaPresent = false;
            }
            runPause.Pause(1000);
            continue;
        }
        uint32_t event = 0;
        uint32_t polled = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(driveMutex);
            polled = PollState();
            // The counters also catch changes that a client's GetState or PeekState polled between
            // two rounds, which comparing states here would miss.
            const bool removal = removals > removalsSeen;
            const bool arrival = arrivals > arrivalsSeen;
            if (IsEmptyState(polled)) {
                if (removal && mediaPresent)
                    event = 1;
            } else if (arrival) {
                // An arrival while a medium was thought present gives event 1, one into an empty
                // drive event 2. Example: ejecting a read disc makes removals 1 against 0 seen, so
                // event 1 and mediaPresent false; the next disc makes arrivals 1 against 0, so
                // event 2.
                event = mediaPresent ? 1 : 2;
            }
            arrivalsSeen = arrivals;
            removalsSeen = removals;
            mediaPresent = !IsEmptyState(polled);
            idle = polled != DriveState::Changing;
            ticks = 0;
        }
        // Raised after driveMutex is released, so the scanner's Notify does not run under this
        // drive's lock.
        if (event != 0)
            Raise(event);
        runPause.Pause(polled == DriveState::Changing ? 200 : 1);
    }
}

} // namespace DeviceManager
