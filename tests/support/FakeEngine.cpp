#include "support/FakeEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Testing {

namespace {

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

} // namespace

FakeEngine::FakeEngine()
{
    previous = DeviceManager::SetEngineCalls(this);
}

FakeEngine::~FakeEngine()
{
    DeviceManager::SetEngineCalls(previous);
}

void FakeEngine::Log(std::string line)
{
    calls.push_back(std::move(line));
}

FakeDevice* FakeEngine::FindByHandle(uint32_t handle)
{
    for (FakeDevice& device : devices)
        if (device.handle == handle && device.present)
            return &device;
    return nullptr;
}

size_t FakeEngine::AddDevice(const std::u16string& path, uint32_t deviceClass, uint32_t handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice device;
    device.handle = handle != 0 ? handle : uint32_t(0x100 + devices.size());
    device.deviceClass = deviceClass;
    device.texts[0] = u"VENDOR  PRODUCT 1.00";
    device.texts[1] = u"VENDOR";
    device.texts[2] = u"PRODUCT";
    device.texts[3] = u"1.00";
    device.texts[6] = path;
    devices.push_back(device);
    return devices.size() - 1;
}

void FakeEngine::SetPresent(size_t index, bool present)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).present = present;
}

void FakeEngine::SetUnit(size_t index, FakeUnitAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).unit = answer;
}

void FakeEngine::ScriptUnit(size_t index, std::vector<FakeUnitAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex);
    devices.at(index).unitScript.assign(answers.begin(), answers.end());
}

void FakeEngine::BumpChangeCounter()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++changeCounter;
}

void FakeEngine::SetChangeCounterStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    changeCounterStatus = status;
}

void FakeEngine::SetStartStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    startStatus = status;
}

void FakeEngine::SetCdbAnswer(FakeCdbAnswer answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    cdbAnswer = std::move(answer);
}

void FakeEngine::QueueCdbAnswers(std::vector<FakeCdbAnswer> answers)
{
    std::lock_guard<std::mutex> lock(mutex);
    cdbQueue.assign(answers.begin(), answers.end());
}

void FakeEngine::SetTrayStatus(uint32_t status)
{
    std::lock_guard<std::mutex> lock(mutex);
    trayStatus = status;
}

std::vector<std::string> FakeEngine::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

size_t FakeEngine::CountCalls(const std::string& prefix) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return size_t(std::count_if(calls.begin(), calls.end(),
                                [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

std::vector<std::vector<uint8_t>> FakeEngine::Cdbs() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return cdbs;
}

uint32_t FakeEngine::ChangeCounterReads() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return changeCounterReads;
}

int FakeEngine::StartCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return starts;
}

int FakeEngine::StopCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return stops;
}

uint32_t FakeEngine::OpenReferences(size_t index) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return devices.at(index).openReferences;
}

uint32_t FakeEngine::EngineSettings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

uint32_t FakeEngine::Start(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Start(" + std::to_string(mode) + ")");
    if (startStatus >= 0x10000)
        return startStatus;
    ++starts;
    startedMode = mode;
    return 0;
}

uint32_t FakeEngine::Stop()
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("Stop()");
    ++stops;
    return 0;
}

uint32_t FakeEngine::RefreshDevices(uint32_t* count)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("RefreshDevices()");
    *count = uint32_t(std::count_if(devices.begin(), devices.end(), [](const FakeDevice& d) { return d.present; }));
    return 0;
}

uint32_t FakeEngine::GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("GetEngineProperty(" + std::to_string(id) + ")");
    if ((id == 4 || id == 6) && size >= 4) {
        const uint32_t value = id == 4 ? settings : startedMode;
        std::memcpy(buffer, &value, 4);
        *length = 4;
        return 0;
    }
    if (id == 8) {
        const std::u16string folder = u"/tmp/engine-logs";
        const uint32_t bytes = uint32_t((folder.size() + 1) * 2);
        if (size < bytes)
            return 0x20003;
        std::memcpy(buffer, folder.c_str(), bytes);
        *length = bytes;
        return 0;
    }
    return 0x20000;
}

uint32_t FakeEngine::SetEngineProperty(uint32_t id, uint32_t size, const void* data)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("SetEngineProperty(" + std::to_string(id) + ")");
    if (id == 4 && size >= 4)
        std::memcpy(&settings, data, 4);
    return 0;
}

uint32_t FakeEngine::GetDeviceChangeCounter(uint32_t* counter)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++changeCounterReads;
    if (changeCounterStatus >= 0x10000)
        return changeCounterStatus;
    *counter = changeCounter;
    return 0;
}

uint32_t FakeEngine::OpenDevice(uint32_t index, uint32_t* handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("OpenDevice(" + std::to_string(index) + ")");
    // Indexes count the present devices only, as the engine's do after a rescan.
    uint32_t position = 0;
    for (FakeDevice& device : devices) {
        if (!device.present)
            continue;
        if (position++ == index) {
            ++device.openReferences;
            *handle = device.handle;
            return 0;
        }
    }
    return 0x30001;
}

uint32_t FakeEngine::CloseDevice(uint32_t handle)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CloseDevice(" + Hex(handle) + ")");
    for (FakeDevice& device : devices)
        if (device.handle == handle && device.openReferences > 0) {
            --device.openReferences;
            return 0;
        }
    return 0x20009;
}

uint32_t FakeEngine::GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                                       uint32_t, const void*)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice* device = FindByHandle(handle);
    if (device == nullptr)
        return 0x20009;
    auto text = device->texts.find(id);
    if (text != device->texts.end()) {
        const uint32_t bytes = uint32_t((text->second.size() + 1) * 2);
        if (size < bytes)
            return 0x20003;
        std::memcpy(buffer, text->second.c_str(), bytes);
        *length = bytes;
        return 0;
    }
    if (id == 7 && size >= 4) {
        std::memcpy(buffer, &device->deviceClass, 4);
        *length = 4;
        return 0;
    }
    if (id == 18 && size >= 4) {
        const uint32_t limit = 0x10000;
        std::memcpy(buffer, &limit, 4);
        *length = 4;
        return 0;
    }
    if (id == 11 && size >= 8) {
        std::memset(buffer, 0, 8);
        *length = 8;
        return 0;
    }
    return 0x20000;
}

uint32_t FakeEngine::GetUnitState(uint32_t handle, uint32_t* state, DeviceManager::UnitSense* sense)
{
    std::lock_guard<std::mutex> lock(mutex);
    FakeDevice* device = FindByHandle(handle);
    if (device == nullptr)
        return 0x30001;
    FakeUnitAnswer answer = device->unit;
    if (!device->unitScript.empty()) {
        answer = device->unitScript.front();
        device->unitScript.pop_front();
    }
    *state = answer.state;
    if (sense != nullptr && sense->size >= 8) {
        sense->senseKey = answer.key;
        sense->asc = answer.asc;
        sense->ascq = answer.ascq;
    }
    return answer.status;
}

uint32_t FakeEngine::TrayControl(uint32_t handle, uint32_t action)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("TrayControl(" + Hex(handle) + ", " + std::to_string(action) + ")");
    return trayStatus;
}

uint32_t FakeEngine::CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength,
                                    void* buffer, bool dataOut, uint32_t senseLength, uint8_t* sense, uint32_t)
{
    std::lock_guard<std::mutex> lock(mutex);
    Log("CdbPassthrough(" + Hex(handle) + ", " + Hex(cdb[0]) + ", " + std::to_string(transferLength) +
        (dataOut ? ", out)" : ", in)"));
    cdbs.emplace_back(cdb, cdb + cdbLength);
    FakeCdbAnswer answer = cdbAnswer;
    if (!cdbQueue.empty()) {
        answer = cdbQueue.front();
        cdbQueue.pop_front();
    }
    if (!dataOut && buffer != nullptr && !answer.data.empty())
        std::memcpy(buffer, answer.data.data(), std::min<size_t>(answer.data.size(), transferLength));
    if ((answer.status == 0x60001 || answer.status == 0x60002) && senseLength >= 14) {
        sense[0] = 0x70;
        sense[2] = answer.key;
        sense[12] = answer.asc;
        sense[13] = answer.ascq;
    }
    return answer.status;
}

} // namespace Testing
