// One recorder or tape device of the machine: its own open reference to the engine device, its
// identity, a polling thread that reports media arrival and removal to the scanner, and exclusive
// access through the arbitration component.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/CountedPtr.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/Pause.h"
#include "devicemanager/media_rt_stream.h"

namespace DeviceManager {

class DriveScanner;
struct ScannerLink;

namespace DriveState {
inline constexpr uint32_t NotPolled = 0;
inline constexpr uint32_t NoMedium = 1;
inline constexpr uint32_t Changing = 2;
inline constexpr uint32_t MediumPresent = 3;
inline constexpr uint32_t MediumRead = 4;
inline constexpr uint32_t Busy = 5;
inline constexpr uint32_t Ready = 6;
inline constexpr uint32_t Error = 7;
inline constexpr uint32_t Gone = 8;
inline constexpr uint32_t HeldElsewhere = 9;
} // namespace DriveState

// Flags of ExclusiveAccess.
namespace AccessFlag {
inline constexpr uint32_t Take = 1;
inline constexpr uint32_t Query = 4;
inline constexpr uint32_t LockTray = 8;
inline constexpr uint32_t UnlockTray = 16;
inline constexpr uint32_t SuppressChecks = 32;
inline constexpr uint32_t AllowChecks = 64;
} // namespace AccessFlag

// Bits of the drive's flag word.
namespace DriveFlag {
inline constexpr uint32_t TrayLocked = 1;
inline constexpr uint32_t Exclusive = 2;
inline constexpr uint32_t ChecksSuppressed = 4;
} // namespace DriveFlag

inline constexpr uint32_t kNoEngineDevice = 0xFFFFFFFF;
inline constexpr const char* kDefaultClientName = "Tovin Device Manager";

class Drive
{
public:
    // Opens the engine device of the index and starts the polling thread.
    Drive(uint32_t deviceIndex, DriveScanner* scanner);
    // Stops the thread (waiting for it), then closes the engine device.
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    uint32_t GetDeviceIndex() const { return deviceIndex; }
    uint32_t GetEngineDeviceHandle() const { return engineDeviceHandle; }
    std::string GetVendor() const;
    std::string GetProduct() const;
    std::string GetRevision() const;
    std::string GetFullName() const;
    std::string GetDevicePath() const;
    std::string GetClientName() const;
    uint32_t GetTransferLimit() const;
    uint32_t GetDeviceClass() const;
    uint32_t GetAccessMode() const;
    uint32_t GetFlags() const;
    bool IsPolling() const;

    // The state after an access check and an update; what the device operations read.
    uint32_t GetState();
    // The same with only a poll of the unit state in place of the update.
    uint32_t PeekState();
    // Reads the state until it settles; true for a medium that can be used. Gives up (false)
    // once the engine's budget for a drive becoming ready has passed.
    bool WaitForMediaState();
    // 0 or the arbitration component's error number; `clientName` becomes the name the
    // component left in its buffer (the owner's, when someone holds the drive).
    int32_t ExclusiveAccess(std::string& clientName, uint32_t flags);
    bool CheckAccess();
    // The current media stream (empty until a medium has been read).
    CountedPtr<media_rt_stream> GetMediaStream();
    // The drive's media-information record; lives as long as the drive.
    MediaInfo* GetMediaInfo() { return mediaInfo.get(); }
    std::shared_ptr<MediaInfo> ShareMediaInfo() { return mediaInfo; }

    uint32_t GetEngineDeviceProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                     uint32_t extendedSize, const void* extended);
    uint32_t GetEngineDevicePropertyBasic(uint32_t id, uint32_t size, void* buffer, uint32_t* length);
    // 0, -92031 for a check condition, else -92000.
    int32_t TrayControl(uint32_t action);
    // The serial number as text, cut to `size` bytes with its terminator; always 0.
    int32_t GetDeviceInfoText(char* buffer, uint8_t size);
    bool IsTape() const;

    void SetState(uint32_t state);
    void SetPolling(bool on);

    uint32_t PollState();

private:
    void Update(bool quick);
    void RunCapabilityProbe();
    std::string ReadWideProperty(uint32_t id);
    void MarkTaken();
    void MarkReleased();
    void Raise(uint32_t event);
    void Run();

    const uint32_t deviceIndex;
    std::shared_ptr<ScannerLink> link;
    std::string fullName;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string devicePath;
    std::string clientName = kDefaultClientName;
    uint32_t transferLimit = 0;
    uint32_t deviceClass = 0;
    uint32_t accessMode = 3;
    std::shared_ptr<MediaInfo> mediaInfo;
    CountedPtr<media_rt_stream> mediaStream;
    uint32_t state = DriveState::NotPolled;
    uint32_t flags = 0;
    uint32_t engineDeviceHandle = kNoEngineDevice;
    bool stopping = false;
    bool polling = true;
    bool probePending = false;
    mutable std::recursive_mutex driveMutex;
    uint32_t arrivals = 0;
    uint32_t removals = 0;
    uint32_t arrivalsSeen = 0;
    uint32_t removalsSeen = 0;
    bool mediaPresent = false;
    WakeablePause runPause; // the thread's pauses; the destructor wakes it
    std::thread thread;
};

// What a device handle of the C interface holds: a drive (or an image file) with its
// media-information record, media stream and the media handle the stream opened.
class DeviceRecord
{
public:
    DeviceRecord() = default;
    ~DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // Closes the record's media and opens them again in the new mode.
    void Reopen(uint32_t openMode);

    CountedPtr<Drive> drive;
    CountedPtr<media_rt_stream> mediaStream;
    MediaInfo* mediaInfo = nullptr;
    // Keeps the record alive for as long as the device handle: the drive's, or the image file's own.
    std::shared_ptr<MediaInfo> sharedMediaInfo;
    std::u16string imagePath;
    uint32_t mediaHandle = kNoMediaHandle;
    bool suppressedChecks = false;
};

// A record over the drive holding the engine device handle (the record keeps the drive only when
// access checks are suppressed for its lifetime).
std::unique_ptr<DeviceRecord> OpenDriveDevice(uint32_t engineDeviceHandle, uint32_t openMode,
                                              bool suppressAccessChecks);
// A record over an image file, with a media-information record and a stream of its own.
std::unique_ptr<DeviceRecord> OpenImageFileDevice(const std::u16string& imagePath, uint32_t openMode,
                                                  uint32_t imageFlags);
// A new drive media stream over a record and an engine device handle.
// The stream keeps the record alive.
CountedPtr<media_rt_stream> CreateMediaStream(std::shared_ptr<MediaInfo> mediaInfo, uint32_t deviceHandle);

} // namespace DeviceManager
