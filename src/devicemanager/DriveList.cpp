/*
 * Starts the engine, keeps one shared Drive per engine device, and watches for changes in the
 * device set. DriveScanner owns the engine share and the working set, while DriveList holds a
 * second copy of those shares under its list mutex and serves lookups from it. The watcher thread
 * compares the engine's change counter with the last one seen and sends a change through the
 * scanner's Notify to the registered callback. It never rescans by itself: the two sets change
 * only when a caller runs Rescan. Drives are released with no list or link mutex held, because
 * destroying one waits for its thread.
 */
#include "devicemanager/DriveList.h"

#include <algorithm>

#include "devicemanager/EngineCalls.h"
#include "devicemanager/MekBlock.h"
#include "devicemanager/Pause.h"

namespace DeviceManager {

namespace {

constexpr uint32_t kSettingsProperty = 4;
constexpr uint32_t kWatcherCycleMs = 300;
constexpr uint32_t kIdleCycles = 20;

// Each thread starts with its own false copy, and nothing sets it back once marked.
thread_local bool deviceManagerThread = false;

// A failed read counts as 0, so callers find their bits missing and write them.
uint32_t ReadSettings()
{
    uint32_t settings = 0;
    uint32_t length = sizeof settings;
    if (!EngineSucceeded(GetEngineCalls().GetEngineProperty(kSettingsProperty, sizeof settings, &settings, &length)))
        return 0;
    return settings;
}

} // namespace

bool OnDeviceManagerThread()
{
    return deviceManagerThread;
}

void MarkDeviceManagerThread()
{
    deviceManagerThread = true;
}

uint32_t DriveScanner::NormaliseMode(uint32_t mode)
{
    switch (mode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 86:
    case 92:
        return mode;
    default:
        return 4;
    }
}

DriveScanner::DriveScanner(uint32_t mode) : transportMode(NormaliseMode(mode)), link(std::make_shared<ScannerLink>())
{
    // The link must point here before Populate, because each Drive made there starts its polling
    // thread at once.
    link->scanner = this;
    engineStarted = EngineSucceeded(GetEngineCalls().Start(transportMode));
    if (engineStarted)
        Populate();
}

DriveScanner::~DriveScanner()
{
    {
        // The inner block frees this mutex before the drives are released: a Drive destructor
        // waits for its thread, which raises events through the same link.
        std::lock_guard<std::recursive_mutex> cut(link->mutex);
        link->scanner = nullptr;
    }
    // A drive that a client still holds outlives the scanner, so it is marked gone and its polling
    // turned off rather than relying on its destruction.
    for (CountedPtr<Drive>& drive : drives) {
        if (drive) {
            drive->SetState(DriveState::Gone);
            drive->SetPolling(false);
        }
    }
    drives.clear();
    // A start that failed took no share of the engine, so it gives none back.
    if (engineStarted)
        GetEngineCalls().Stop();
}

void DriveScanner::Populate()
{
    EngineCalls& engine = GetEngineCalls();
    const uint32_t settings = ReadSettings();
    // Both bits of 0x5 must be set, and the others are kept: 0x9 gives 0x1 under the mask, so 0xD
    // is written, while 0xD itself is left alone.
    if ((settings & 0x5) != 0x5) {
        const uint32_t updated = settings | 0x5;
        engine.SetEngineProperty(kSettingsProperty, sizeof updated, &updated);
    }
    uint32_t count = 0;
    if (!EngineSucceeded(engine.RefreshDevices(&count)))
        return;
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t handle = 0;
        // This open only tests the index and is closed again after the Drive has opened its own
        // reference. An index that fails is skipped without ending the loop.
        if (!EngineSucceeded(engine.OpenDevice(index, &handle)))
            continue;
        AddDrive(index);
        engine.CloseDevice(handle);
    }
}

void DriveScanner::AddDrive(uint32_t index)
{
    drives.push_back(CountedPtr<Drive>(new Drive(index, this)));
}

bool DriveScanner::Rescan(std::vector<CountedPtr<Drive>>& dropped)
{
    EngineCalls& engine = GetEngineCalls();
    const uint32_t settings = ReadSettings();
    if ((settings & 0x1) == 0) {
        const uint32_t updated = settings | 0x1;
        engine.SetEngineProperty(kSettingsProperty, sizeof updated, &updated);
    }
    uint32_t count = 0;
    if (!EngineSucceeded(engine.RefreshDevices(&count)))
        return false;
    bool changed = false;
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t handle = 0;
        if (!EngineSucceeded(engine.OpenDevice(index, &handle)))
            continue;
        // Devices are matched by engine handle, not by index, since an index may name another
        // device after the refresh.
        const bool known = std::any_of(drives.begin(), drives.end(), [handle](const CountedPtr<Drive>& drive) {
            return drive && drive->GetEngineDeviceHandle() == handle;
        });
        if (!known) {
            AddDrive(index);
            changed = true;
        }
        engine.CloseDevice(handle);
    }
    // The position advances only past a drive that stays. With A, B, C and B gone, erasing
    // position 1 moves C there, and C is checked next.
    for (size_t position = 0; position < drives.size();) {
        if (!drives[position])
            return changed;
        const uint32_t wanted = drives[position]->GetEngineDeviceHandle();
        bool present = false;
        for (uint32_t index = 0; index < count && !present; ++index) {
            uint32_t handle = 0;
            if (!EngineSucceeded(engine.OpenDevice(index, &handle)))
                continue;
            present = handle == wanted;
            engine.CloseDevice(handle);
        }
        if (present) {
            ++position;
            continue;
        }
        dropped.push_back(std::move(drives[position]));
        drives.erase(drives.begin() + static_cast<std::ptrdiff_t>(position));
        changed = true;
    }
    return changed;
}

void DriveScanner::Notify(uint32_t event, Drive* drive)
{
    // The pending mutex is only ever held on its own, so that a registration that has to queue
    // never waits behind a delivery.
    std::unique_ptr<Registration> queued;
    {
        std::lock_guard<std::recursive_mutex> pendingLock(pendingMutex);
        queued = std::move(pending);
    }
    std::lock_guard<std::recursive_mutex> callLock(callMutex);
    // A queued registration older than the current one is discarded: number 3 does not replace
    // number 5.
    if (queued && queued->sequence > current.sequence)
        current = *queued;
    // The callback runs with the call mutex held. The mutex is recursive, so a callback may
    // register or clear on the same thread.
    if (current.withContext != nullptr)
        current.withContext(event, drive, current.context);
    else if (current.plain != nullptr)
        current.plain(event, drive);
}

void DriveScanner::SetCallback(ContextCallback callback, void* context)
{
    const Registration registration{nullptr, callback, context, ++registrations};
    if (callMutex.try_lock()) {
        if (registration.sequence > current.sequence)
            current = registration;
        callMutex.unlock();
        return;
    }
    std::lock_guard<std::recursive_mutex> pendingLock(pendingMutex);
    if (!pending || pending->sequence < registration.sequence)
        pending = std::make_unique<Registration>(registration);
}

void DriveScanner::ClearCallback()
{
    // Clearing is a numbered registration without a callback, so it is queued and ordered like any
    // other.
    SetCallback(nullptr, nullptr);
}

void DriveScanner::SetPlainCallback(PlainCallback callback)
{
    // Unlike SetCallback, this waits for a delivery in progress on another thread. The context
    // callback is set to null because Notify prefers it over the plain one.
    std::lock_guard<std::recursive_mutex> callLock(callMutex);
    current = Registration{callback, nullptr, nullptr, ++registrations};
}

DriveList::DriveList(uint32_t transportMode) : scanner(std::make_unique<DriveScanner>(transportMode))
{
    drives = scanner->GetDrives();
    thread = std::thread([this] { Run(); });
}

DriveList::~DriveList()
{
    {
        // The lock is dropped before the join, since Run takes the same mutex to read the flag.
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        stop = true;
    }
    runPause.Wake();
    if (thread.joinable())
        thread.join();
    // The list's shares go first, so that the scanner's are the last ones unless a client holds
    // more.
    drives.clear();
    scanner.reset();
    ReleaseMekBlock();
}

bool DriveList::Rescan(std::vector<CountedPtr<Drive>>& dropped)
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    // The list's own copies move to the caller too: whichever share goes last must go outside
    // the locks.
    for (CountedPtr<Drive>& drive : drives)
        dropped.push_back(std::move(drive));
    drives.clear();
    // The caller's vector is not a list of removed devices: with two drives and one gone, it gains
    // the list's two shares plus the scanner's one.
    const bool changed = scanner->Rescan(dropped);
    drives = scanner->GetDrives();
    return changed;
}

void DriveList::FindDriveByDeviceHandle(uint32_t deviceHandle, CountedPtr<Drive>& result)
{
    // This may drop the last share and so wait for a drive's thread, hence no lock yet.
    result.Reset(nullptr);
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    for (const CountedPtr<Drive>& drive : drives) {
        if (drive && drive->GetEngineDeviceHandle() == deviceHandle) {
            result = drive;
            return;
        }
    }
}

CountedPtr<Drive> DriveList::FindDrive(uint32_t deviceHandle)
{
    CountedPtr<Drive> result;
    FindDriveByDeviceHandle(deviceHandle, result);
    return result;
}

void DriveList::StartDeviceNotifications(ContextCallback callback, void* context)
{
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        notifications = true;
    }
    scanner->SetCallback(callback, context);
}

void DriveList::StopDeviceNotifications()
{
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        notifications = false;
    }
    scanner->ClearCallback();
}

bool DriveList::NotificationsEnabled()
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    return notifications;
}

std::vector<CountedPtr<Drive>> DriveList::CopyDrives()
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    return drives;
}

std::vector<uint32_t> DriveList::CopyDriveClasses()
{
    std::lock_guard<std::recursive_mutex> lock(listMutex);
    std::vector<uint32_t> classes;
    classes.reserve(drives.size());
    // An empty slot yields 0, keeping positions aligned with the list.
    for (const CountedPtr<Drive>& drive : drives)
        classes.push_back(drive ? drive->GetDeviceClass() : 0);
    return classes;
}

void DriveList::Run()
{
    MarkDeviceManagerThread();
    EngineCalls& engine = GetEngineCalls();
    uint32_t counter = 0;
    // This is the baseline, so earlier changes are not reported. If the read fails, the baseline
    // stays 0.
    if (EngineSucceeded(engine.GetDeviceChangeCounter(&counter)))
        changeCounter = counter;
    {
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        if (stop)
            return;
    }
    bool pendingQuery = false;
    uint32_t ticks = 0;
    for (;;) {
        bool query = pendingQuery;
        if (!pendingQuery) {
            if (NotificationsEnabled()) {
                // Without notifications, pass 20 only sets the pending mark and pass 21 queries,
                // about 20 x 300 ms = 6 s after the start.
                query = true;
            } else if (++ticks >= kIdleCycles) {
                pendingQuery = true;
                ticks = 0;
            }
        }
        if (query) {
            // A failed read leaves a pending query set, so it is retried on the next pass.
            if (EngineSucceeded(GetEngineCalls().GetDeviceChangeCounter(&counter))) {
                if (counter != changeCounter) {
                    // Several changes between two reads give one event. No list mutex is held
                    // here, so the callback can use the list.
                    changeCounter = counter;
                    scanner->Notify(ScannerEvent::DevicesChanged, nullptr);
                }
                pendingQuery = false;
                ticks = 0;
            }
        }
        runPause.Pause(kWatcherCycleMs);
        std::lock_guard<std::recursive_mutex> lock(listMutex);
        if (stop)
            return;
    }
}

} // namespace DeviceManager
