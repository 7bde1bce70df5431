// The one seam through which the device manager reaches the recording engine. Every engine call
// of the drive list, the drives and the command channel goes through the installed object, so
// that tests can script the engine's answers; by default the calls go to the real engine.
#pragma once

#include <cstdint>

namespace DeviceManager {

// The engine's unit-state sense record (size 8: three sense bytes follow the size word).
struct UnitSense
{
    uint32_t size = 8;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint8_t reserved = 0;
};

class EngineCalls
{
public:
    virtual ~EngineCalls() = default;

    virtual uint32_t Start(uint32_t mode) = 0;
    virtual uint32_t Stop() = 0;
    virtual uint32_t RefreshDevices(uint32_t* count) = 0;
    virtual uint32_t GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length) = 0;
    virtual uint32_t SetEngineProperty(uint32_t id, uint32_t size, const void* data) = 0;
    // The transport's device-change counter plus the engine's own offset; 0x20001 without a
    // running transport.
    virtual uint32_t GetDeviceChangeCounter(uint32_t* counter) = 0;

    virtual uint32_t OpenDevice(uint32_t index, uint32_t* handle) = 0;
    virtual uint32_t CloseDevice(uint32_t handle) = 0;
    virtual uint32_t GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer,
                                       uint32_t* length, uint32_t extendedSize, const void* extended) = 0;
    virtual uint32_t GetUnitState(uint32_t handle, uint32_t* state, UnitSense* sense) = 0;
    virtual uint32_t TrayControl(uint32_t handle, uint32_t action) = 0;
    virtual uint32_t CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb,
                                    uint32_t transferLength, void* buffer, bool dataOut,
                                    uint32_t senseLength, uint8_t* sense, uint32_t timeoutMs) = 0;

    // Media, jobs and writing. A seam that does not script one of these answers 0x20002.
    virtual uint32_t OpenFileDevice(uint32_t* handle);
    virtual uint32_t OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t* path, uint32_t* mediaHandle);
    virtual uint32_t CloseMedia(uint32_t mediaHandle);
    virtual uint32_t GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                      uint32_t extended32, uint64_t extended64);
    virtual uint32_t SetMediaProperty(uint32_t media, uint32_t id, uint32_t size, const void* data,
                                      uint32_t extended32, uint64_t extended64);
    virtual uint32_t GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                                      uint32_t* length, uint32_t extended32, uint64_t extended64);
    virtual uint32_t SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, const void* data,
                                      uint32_t extended32, uint64_t extended64);
    // The medium's last error word, most significant byte first: opcode, key, ASC, ASCQ.
    virtual uint32_t GetMediaError(uint32_t media, uint32_t* word);
    virtual uint32_t Read(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, void* buffer);
    virtual uint32_t Compare(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* data);
    virtual uint32_t Seek(uint32_t media, uint32_t kind, int64_t count, uint64_t position);
    virtual uint32_t WriteFilemark(uint32_t media, uint32_t count, uint64_t options);
    virtual uint32_t PlayAudio(uint32_t media, uint32_t a, uint32_t b, uint32_t c);
    virtual uint32_t ControlAudio(uint32_t media, uint32_t code);
    virtual uint32_t GetAudioPosition(uint32_t media, int32_t* relative, int32_t* absolute);
    virtual uint32_t OpenWrite(uint32_t handle, uint32_t writeMode, uint32_t dataType, uint32_t flags);
    virtual uint32_t CloseWrite(uint32_t handle, uint32_t flags);
    virtual uint32_t Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* buffer);
    virtual uint32_t ReserveTrack(uint32_t handle, uint32_t reservation, uint32_t size);
    virtual uint32_t CloseSection(uint32_t job, uint32_t kind, uint32_t number, uint32_t flags);
    virtual uint32_t Erase(uint32_t job, uint32_t kind, uint32_t flags, int64_t value);
    virtual uint32_t OpenJob(uint32_t count, const uint32_t* handles, uint32_t* job);
    virtual uint32_t CloseJob(uint32_t job);
    virtual uint32_t AbortJob(uint32_t job);
    virtual uint32_t GetJobBuffer(uint32_t job, void** buffer, bool wait);
    virtual uint32_t GetJobProperty(uint32_t job, uint32_t id, uint32_t size, void* buffer, uint32_t* length);
    virtual uint32_t SetJobProperty(uint32_t job, uint32_t id, uint32_t size, const void* data);
    // Waits at most `longestMs` for the job to leave "running" (property 1 no longer 1) and returns
    // the milliseconds it waited. The real engine wakes at once when its queues run dry; a seam
    // without that signal pauses the whole interval, as a poll would.
    virtual uint32_t WaitForJobChange(uint32_t job, uint32_t longestMs);
    // A disc copy of the source medium to the job's targets: 1 when the engine's copy thread
    // started, else a failure. The real seam reaches the engine's disc copy through the function
    // its transfers install, and answers not implemented while none is installed.
    virtual uint32_t JobCopy(uint32_t job, uint32_t sourceMedia, uint32_t kind, uint32_t reserved,
                             uint32_t sourceTrack, uint32_t targetTrack);
};

// The engine's disc copy (job, source medium, mode, reserved, source track, target track), which
// DiscCopy::InstallJobCopy installs.
using JobCopyFunction = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
void SetJobCopyFunction(JobCopyFunction function);

// The installed engine seam; the real engine unless a test installed another.
EngineCalls& GetEngineCalls();
// Installs `calls` (null restores the real engine) and returns the one installed before; the
// caller keeps ownership.
EngineCalls* SetEngineCalls(EngineCalls* calls);

// Engine statuses up to 0xFFFF are success; 0x10000 and above a warning or a failure.
inline bool EngineSucceeded(uint32_t status)
{
    return status < 0x10000;
}

// How long the device manager waits on a drive that keeps answering "not ready" or "medium
// changing" before it gives up: the engine's own budget for the same wait.
inline constexpr uint32_t kNotReadyBudgetMs = 120000;

} // namespace DeviceManager

namespace DiscCopy {

// Makes the device manager's engine seam reach the engine's disc copy.
void InstallJobCopy();

} // namespace DiscCopy
