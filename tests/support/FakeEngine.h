// A scripted recording engine behind the device manager's engine seam: devices with identity
// texts and unit states, a device-change counter, a pass-through whose answers a test scripts,
// and a log of every call. Installs itself for its lifetime (and puts back the one before).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devicemanager/EngineCalls.h"

namespace Testing {

struct FakeUnitAnswer
{
    uint32_t status = 0;
    uint32_t state = 17;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
};

// A medium in a fake device: its media and track properties (raw bytes by id, as the engine
// answers them), the sectors written to it (sparse, in chunks) and injected faults. The defaults
// make a blank, writable CD-R.
struct FakeMedium
{
    FakeMedium();
    void SetU32(uint32_t id, uint32_t value);
    void SetU64(uint32_t id, uint64_t value);
    void SetList(uint32_t id, const std::vector<uint32_t>& values);
    void SetTrack(uint32_t track, uint32_t id, std::vector<uint32_t> values);
    uint32_t TrackU32(uint32_t track, uint32_t id) const;
    // Sets media property 30 and the sector size the medium reads and writes in.
    void SetType(uint64_t type);
    // One track: first block, length, next writable block, flags, block size.
    void SetSingleTrack(uint32_t first, uint32_t length, uint32_t nextWritable, uint32_t flags,
                        uint32_t blockSize = 2048);

    void WriteBlocks(uint32_t block, uint32_t count, const uint8_t* data);
    // A write on a write-once medium moves its track's next writable block on.
    void AdvanceNextWritable(uint32_t block, uint32_t count);
    void ReadBlocks(uint32_t block, uint32_t count, uint8_t* data) const;
    // The bytes of blocks [first, first + count).
    std::vector<uint8_t> Dump(uint32_t first, uint32_t count) const;

    uint32_t sectorSize = 2048;
    std::map<uint32_t, std::vector<uint8_t>> properties;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> trackProperties;
    std::map<uint64_t, std::vector<uint8_t>> chunks; // 256 sectors each
    std::vector<uint32_t> badBlocks;                // reads that touch them fail with 0x60003
    uint32_t errorWord = 0;                         // GetMediaError's answer
    uint32_t blocksWritten = 0;
};

struct FakeJob
{
    std::vector<uint32_t> targets;
    uint64_t bufferSize = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pool;
    std::vector<uint8_t*> free;
    std::vector<uint8_t*> pinned;
    uint32_t state = 0; // job property 1
    std::vector<uint32_t> targetResults;
};

struct FakeDevice
{
    uint32_t handle = 0;
    bool present = true;
    uint32_t deviceClass = 2;
    std::map<uint32_t, std::u16string> texts; // device property id -> wide text
    FakeUnitAnswer unit;                      // the answer once the script is used up
    std::deque<FakeUnitAnswer> unitScript;
    uint32_t openReferences = 0;
    uint32_t transferLimit = 0x10000;
    bool hasMedium = true;
    FakeMedium medium;
};

// One answer of the pass-through: an engine status and, for a check condition, the sense.
struct FakeCdbAnswer
{
    uint32_t status = 0;
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    std::vector<uint8_t> data; // copied into the data buffer of a data-in command
};

class FakeEngine final : public DeviceManager::EngineCalls
{
public:
    FakeEngine();
    ~FakeEngine() override;

    // Adds a device (handle 0x100 + its index unless given) and returns its index.
    size_t AddDevice(const std::u16string& path, uint32_t deviceClass = 2, uint32_t handle = 0);
    void SetPresent(size_t index, bool present);
    // A device property answered as wide text (its terminator included).
    void SetDeviceText(size_t index, uint32_t id, const std::u16string& text);
    void SetUnit(size_t index, FakeUnitAnswer answer);
    void ScriptUnit(size_t index, std::vector<FakeUnitAnswer> answers);
    void BumpChangeCounter();
    void SetChangeCounterStatus(uint32_t status);
    void SetStartStatus(uint32_t status);
    // The answer for every command from now on, and a queue that goes first.
    void SetCdbAnswer(FakeCdbAnswer answer);
    void QueueCdbAnswers(std::vector<FakeCdbAnswer> answers);
    void SetTrayStatus(uint32_t status);

    FakeMedium& Medium(size_t index);
    void SetHasMedium(size_t index, bool present);
    // Device property 18.
    void SetTransferLimit(size_t index, uint32_t limit);
    // The next `times` calls of the named engine call (the name as logged, e.g. "Write", "Read",
    // "OpenWrite", "GetMediaProperty") answer `status` instead of doing anything; a negative
    // count keeps the answer for every call. On a job handle a queued call "succeeds" (1) and
    // the job's state becomes the status.
    void FailCall(const std::string& name, uint32_t status, int times = 1);
    void ClearFailures();
    // Off: calls are not logged (for the bench).
    void SetLogging(bool on);
    size_t OpenMediaCount() const;
    size_t OpenJobCount() const;
    size_t FreeJobBuffers(uint32_t job) const;
    std::vector<std::string> Calls() const;
    size_t CountCalls(const std::string& prefix) const;
    std::vector<std::vector<uint8_t>> Cdbs() const;
    // The parameter data of every MODE SELECT, in order.
    std::vector<std::vector<uint8_t>> DataOut() const;
    uint32_t ChangeCounterReads() const;
    int StartCount() const;
    int StopCount() const;
    uint32_t OpenReferences(size_t index) const;
    uint32_t EngineSettings() const;

    uint32_t Start(uint32_t mode) override;
    uint32_t Stop() override;
    uint32_t RefreshDevices(uint32_t* count) override;
    uint32_t GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length) override;
    uint32_t SetEngineProperty(uint32_t id, uint32_t size, const void* data) override;
    uint32_t GetDeviceChangeCounter(uint32_t* counter) override;
    uint32_t OpenDevice(uint32_t index, uint32_t* handle) override;
    uint32_t CloseDevice(uint32_t handle) override;
    uint32_t GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                               uint32_t extendedSize, const void* extended) override;
    uint32_t GetUnitState(uint32_t handle, uint32_t* state, DeviceManager::UnitSense* sense) override;
    uint32_t TrayControl(uint32_t handle, uint32_t action) override;
    uint32_t CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength,
                            void* buffer, bool dataOut, uint32_t senseLength, uint8_t* sense,
                            uint32_t timeoutMs) override;

    uint32_t OpenFileDevice(uint32_t* handle) override;
    uint32_t OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t* path, uint32_t* mediaHandle) override;
    uint32_t CloseMedia(uint32_t mediaHandle) override;
    uint32_t GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                              uint32_t extended32, uint64_t extended64) override;
    uint32_t SetMediaProperty(uint32_t media, uint32_t id, uint32_t size, const void* data, uint32_t extended32,
                              uint64_t extended64) override;
    uint32_t GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                              uint32_t* length, uint32_t extended32, uint64_t extended64) override;
    uint32_t SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, const void* data,
                              uint32_t extended32, uint64_t extended64) override;
    uint32_t GetMediaError(uint32_t media, uint32_t* word) override;
    uint32_t Read(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, void* buffer) override;
    uint32_t Compare(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* data) override;
    uint32_t Seek(uint32_t media, uint32_t kind, int64_t count, uint64_t position) override;
    uint32_t WriteFilemark(uint32_t media, uint32_t count, uint64_t options) override;
    uint32_t PlayAudio(uint32_t media, uint32_t a, uint32_t b, uint32_t c) override;
    uint32_t ControlAudio(uint32_t media, uint32_t code) override;
    uint32_t GetAudioPosition(uint32_t media, int32_t* relative, int32_t* absolute) override;
    uint32_t OpenWrite(uint32_t handle, uint32_t writeMode, uint32_t dataType, uint32_t flags) override;
    uint32_t CloseWrite(uint32_t handle, uint32_t flags) override;
    uint32_t Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* buffer) override;
    uint32_t ReserveTrack(uint32_t handle, uint32_t reservation, uint32_t size) override;
    uint32_t CloseSection(uint32_t job, uint32_t kind, uint32_t number, uint32_t flags) override;
    uint32_t Erase(uint32_t job, uint32_t kind, uint32_t flags, int64_t value) override;
    uint32_t OpenJob(uint32_t count, const uint32_t* handles, uint32_t* job) override;
    uint32_t CloseJob(uint32_t job) override;
    uint32_t AbortJob(uint32_t job) override;
    uint32_t GetJobBuffer(uint32_t job, void** buffer, bool wait) override;
    uint32_t GetJobProperty(uint32_t job, uint32_t id, uint32_t size, void* buffer, uint32_t* length) override;
    uint32_t SetJobProperty(uint32_t job, uint32_t id, uint32_t size, const void* data) override;
    uint32_t JobCopy(uint32_t job, uint32_t sourceMedia, uint32_t kind, uint32_t reserved, uint32_t sourceTrack,
                     uint32_t targetTrack) override;

    // A disc copy: the job's state once JobCopy started it (0 done at once, 1 running until
    // aborted), what JobCopy answers, and the total the job reports (job property 10).
    uint32_t copyStateAfterStart = 0;
    // When not 0, OpenFileDevice answers this device handle: the device then stands for an image file.
    uint32_t fileDeviceHandle = 0;
    // While set, every job reports "running" (job property 1 answers 1): a job that never ends.
    std::atomic<bool> jobsNeverEnd{false};
    uint32_t copyAnswer = 1;
    uint32_t copyTotal = 100;

private:
    struct OpenMediumRecord
    {
        size_t device = 0;
        uint32_t mode = 0;
    };
    void Log(std::string line);
    bool Failing(const std::string& name, uint32_t& status);
    FakeMedium* MediumOf(uint32_t mediaHandle);
    // A job call: runs `op` on every target (returning its status) and answers 1, or the
    // injected failure through the job's state.
    template <class Op> uint32_t OnTargets(uint32_t handle, const std::string& name, Op op);
    std::map<uint32_t, OpenMediumRecord> openMedia;
    std::map<uint32_t, FakeJob> jobs;
    std::map<std::string, std::pair<uint32_t, int>> failures;
    uint32_t nextMediaHandle = 0x1000;
    uint32_t nextJobHandle = 0x5000;
    bool logging = true;
    FakeDevice* FindByHandle(uint32_t handle);

    DeviceManager::EngineCalls* previous = nullptr;
    mutable std::mutex mutex;
    std::vector<FakeDevice> devices;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> cdbs;
    std::vector<std::vector<uint8_t>> dataOut;
    uint32_t changeCounter = 1;
    uint32_t changeCounterStatus = 0;
    uint32_t changeCounterReads = 0;
    uint32_t startStatus = 0;
    uint32_t startedMode = 0;
    uint32_t settings = 0;
    uint32_t trayStatus = 0;
    int starts = 0;
    int stops = 0;
    FakeCdbAnswer cdbAnswer;
    std::deque<FakeCdbAnswer> cdbQueue;
};

} // namespace Testing
