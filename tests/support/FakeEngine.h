// A scripted recording engine behind the device manager's engine seam: devices with identity
// texts and unit states, a device-change counter, a pass-through whose answers a test scripts,
// and a log of every call. Installs itself for its lifetime (and puts back the one before).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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

struct FakeDevice
{
    uint32_t handle = 0;
    bool present = true;
    uint32_t deviceClass = 2;
    std::map<uint32_t, std::u16string> texts; // device property id -> wide text
    FakeUnitAnswer unit;                      // the answer once the script is used up
    std::deque<FakeUnitAnswer> unitScript;
    uint32_t openReferences = 0;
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
    void SetUnit(size_t index, FakeUnitAnswer answer);
    void ScriptUnit(size_t index, std::vector<FakeUnitAnswer> answers);
    void BumpChangeCounter();
    void SetChangeCounterStatus(uint32_t status);
    void SetStartStatus(uint32_t status);
    // The answer for every command from now on, and a queue that goes first.
    void SetCdbAnswer(FakeCdbAnswer answer);
    void QueueCdbAnswers(std::vector<FakeCdbAnswer> answers);
    void SetTrayStatus(uint32_t status);

    std::vector<std::string> Calls() const;
    size_t CountCalls(const std::string& prefix) const;
    std::vector<std::vector<uint8_t>> Cdbs() const;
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

private:
    void Log(std::string line);
    FakeDevice* FindByHandle(uint32_t handle);

    DeviceManager::EngineCalls* previous = nullptr;
    mutable std::mutex mutex;
    std::vector<FakeDevice> devices;
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> cdbs;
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
