// The process-wide set of drives: the scanner that starts the engine and makes one drive per
// engine device, and the list whose watcher thread tells the client when the engine's set of
// devices changed. Events from the watcher and the drive threads reach one callback, through the
// scanner.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CountedPtr.h"
#include "devicemanager/Drive.h"

namespace DeviceManager {

// Events the scanner passes on (the client sees 1, 2 and, for 5, 6).
namespace ScannerEvent {
inline constexpr uint32_t MediumGone = 1;
inline constexpr uint32_t MediumArrived = 2;
inline constexpr uint32_t DevicesChanged = 5;
} // namespace ScannerEvent

using PlainCallback = void (*)(uint32_t event, Drive* drive);
using ContextCallback = void (*)(uint32_t event, Drive* drive, void* context);

// What a drive's thread raises its events through. The scanner cuts it when it goes, so that a
// drive kept alive by a client's reference never reaches a destroyed scanner.
struct ScannerLink
{
    std::recursive_mutex mutex;
    class DriveScanner* scanner = nullptr;
};

class DriveScanner
{
public:
    // Starts the engine with the mode (unknown modes as 4) and makes a drive per device.
    explicit DriveScanner(uint32_t transportMode);
    // Marks every drive gone, releases them and stops the engine.
    ~DriveScanner();
    DriveScanner(const DriveScanner&) = delete;
    DriveScanner& operator=(const DriveScanner&) = delete;

    // Adds drives for new devices and drops those whose device went away; true when the set
    // changed. Dropped drives are handed to the caller, who releases them outside every lock.
    bool Rescan(std::vector<CountedPtr<Drive>>& dropped);
    void Notify(uint32_t event, Drive* drive);
    // Never waits for a notification in progress on another thread: the change is then queued
    // for the next one.
    void SetCallback(ContextCallback callback, void* context);
    void ClearCallback();
    void SetPlainCallback(PlainCallback callback);

    const std::vector<CountedPtr<Drive>>& GetDrives() const { return drives; }
    uint32_t GetTransportMode() const { return transportMode; }
    bool EngineStarted() const { return engineStarted; }
    std::shared_ptr<ScannerLink> GetLink() const { return link; }

    static uint32_t NormaliseMode(uint32_t mode);

private:
    struct Registration
    {
        PlainCallback plain = nullptr;
        ContextCallback withContext = nullptr;
        void* context = nullptr;
        // Orders registrations, so that a queued one never replaces a newer one.
        uint64_t sequence = 0;
    };

    void Populate();
    void AddDrive(uint32_t index);

    std::vector<CountedPtr<Drive>> drives;
    std::recursive_mutex pendingMutex;
    std::recursive_mutex callMutex;
    Registration current;
    std::unique_ptr<Registration> pending;
    std::atomic<uint64_t> registrations{0};
    uint32_t transportMode = 4;
    bool engineStarted = false;
    std::shared_ptr<ScannerLink> link;
};

class DriveList
{
public:
    explicit DriveList(uint32_t transportMode);
    // Stops the watcher (waiting for it) and destroys the scanner. Never call it while holding
    // the registry mutex or the list mutex: the threads it waits for may need them.
    ~DriveList();
    DriveList(const DriveList&) = delete;
    DriveList& operator=(const DriveList&) = delete;

    bool Rescan(std::vector<CountedPtr<Drive>>& dropped);
    // The first drive holding the engine device handle, or empty. What `result` held before is
    // released before the list mutex is taken.
    void FindDriveByDeviceHandle(uint32_t deviceHandle, CountedPtr<Drive>& result);
    CountedPtr<Drive> FindDrive(uint32_t deviceHandle);
    // The flag is set before the callback is installed, and cleared before it is removed.
    void StartDeviceNotifications(ContextCallback callback, void* context);
    void StopDeviceNotifications();
    bool NotificationsEnabled();
    std::vector<CountedPtr<Drive>> CopyDrives();
    // The device class of every drive, in list order, without taking a share of any drive.
    std::vector<uint32_t> CopyDriveClasses();
    DriveScanner& GetScanner() { return *scanner; }

private:
    void Run();

    std::unique_ptr<DriveScanner> scanner;
    std::vector<CountedPtr<Drive>> drives;
    uint32_t changeCounter = 0;
    bool stop = false;
    bool notifications = false;
    std::recursive_mutex listMutex;
    WakeablePause runPause; // the thread's pauses; the destructor wakes it
    std::thread thread;
};

// Whether the calling thread is one of the device manager's own (a watcher or a drive thread).
bool OnDeviceManagerThread();
void MarkDeviceManagerThread();

} // namespace DeviceManager
