#include "devicemanager/EngineCalls.h"
#include "devicemanager/Pause.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "engine/Engine.h"
#include "engine/Job.h"
#include "engine/MediaCalls.h"
#include "engine/Transport.h"
#include "engine/copy/JobCopy.h"
#include "engine/devices/DeviceCalls.h"

namespace DeviceManager {

namespace {
constexpr uint32_t kNotImplemented = 0x20002;
}

uint32_t EngineCalls::OpenFileDevice(uint32_t*) { return kNotImplemented; }
uint32_t EngineCalls::OpenMedia(uint32_t, uint32_t, const char16_t*, uint32_t*) { return kNotImplemented; }
uint32_t EngineCalls::CloseMedia(uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::GetMediaProperty(uint32_t, uint32_t, uint32_t, void*, uint32_t*, uint32_t, uint64_t)
{
    return kNotImplemented;
}
uint32_t EngineCalls::SetMediaProperty(uint32_t, uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return kNotImplemented;
}
uint32_t EngineCalls::GetTrackProperty(uint32_t, uint32_t, uint32_t, uint32_t, void*, uint32_t*, uint32_t, uint64_t)
{
    return kNotImplemented;
}
uint32_t EngineCalls::SetTrackProperty(uint32_t, uint32_t, uint32_t, uint32_t, const void*, uint32_t, uint64_t)
{
    return kNotImplemented;
}
uint32_t EngineCalls::GetMediaError(uint32_t, uint32_t*) { return kNotImplemented; }
uint32_t EngineCalls::Read(uint32_t, uint32_t, uint32_t, uint32_t, void*) { return kNotImplemented; }
uint32_t EngineCalls::Compare(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return kNotImplemented; }
uint32_t EngineCalls::Seek(uint32_t, uint32_t, int64_t, uint64_t) { return kNotImplemented; }
uint32_t EngineCalls::WriteFilemark(uint32_t, uint32_t, uint64_t) { return kNotImplemented; }
uint32_t EngineCalls::PlayAudio(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::ControlAudio(uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::GetAudioPosition(uint32_t, int32_t*, int32_t*) { return kNotImplemented; }
uint32_t EngineCalls::OpenWrite(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::CloseWrite(uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::Write(uint32_t, uint32_t, uint32_t, uint32_t, const void*) { return kNotImplemented; }
uint32_t EngineCalls::ReserveTrack(uint32_t, uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::CloseSection(uint32_t, uint32_t, uint32_t, uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::Erase(uint32_t, uint32_t, uint32_t, int64_t) { return kNotImplemented; }
uint32_t EngineCalls::OpenJob(uint32_t, const uint32_t*, uint32_t*) { return kNotImplemented; }
uint32_t EngineCalls::CloseJob(uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::AbortJob(uint32_t) { return kNotImplemented; }
uint32_t EngineCalls::GetJobBuffer(uint32_t, void**, bool) { return kNotImplemented; }
uint32_t EngineCalls::GetJobProperty(uint32_t, uint32_t, uint32_t, void*, uint32_t*) { return kNotImplemented; }
uint32_t EngineCalls::SetJobProperty(uint32_t, uint32_t, uint32_t, const void*) { return kNotImplemented; }
uint32_t EngineCalls::WaitForJobChange(uint32_t, uint32_t longestMs)
{
    Pause(longestMs);
    return longestMs;
}
uint32_t EngineCalls::JobCopy(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) { return kNotImplemented; }

namespace {
std::atomic<JobCopyFunction>& InstalledJobCopy()
{
    static std::atomic<JobCopyFunction> function{nullptr};
    return function;
}
} // namespace

void SetJobCopyFunction(JobCopyFunction function)
{
    InstalledJobCopy() = function;
}

namespace {

bool IsListProperty(uint32_t id)
{
    return id == 9 || id == 26 || id == 34 || id == 36 || id == 0x10003;
}

class RealEngine final : public EngineCalls
{
public:
    uint32_t Start(uint32_t mode) override { return Engine::Start(mode, 0); }
    uint32_t Stop() override { return Engine::Stop(); }
    uint32_t RefreshDevices(uint32_t* count) override { return Engine::RefreshDevices(count); }
    uint32_t GetEngineProperty(uint32_t id, uint32_t size, void* buffer, uint32_t* length) override
    {
        return Engine::GetEngineProperty(id, size, buffer, length);
    }
    uint32_t SetEngineProperty(uint32_t id, uint32_t size, const void* data) override
    {
        return Engine::SetEngineProperty(id, size, data);
    }
    uint32_t GetDeviceChangeCounter(uint32_t* counter) override { return ::DeviceChangeCount(counter); }
    uint32_t OpenDevice(uint32_t index, uint32_t* handle) override { return Engine::OpenDevice(index, handle); }
    uint32_t CloseDevice(uint32_t handle) override { return Engine::CloseDevice(handle); }
    uint32_t GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                               uint32_t extendedSize, const void* extended) override
    {
        return Engine::GetDeviceProperty(handle, id, size, buffer, length, extendedSize, extended);
    }
    uint32_t GetUnitState(uint32_t handle, uint32_t* state, UnitSense* sense) override
    {
        Engine::UnitSenseRecord record;
        record.size = sense != nullptr ? sense->size : 0;
        const uint32_t status = Engine::GetUnitState(handle, state, &record);
        if (sense != nullptr) {
            sense->senseKey = record.senseKey;
            sense->asc = record.asc;
            sense->ascq = record.ascq;
        }
        return status;
    }
    uint32_t TrayControl(uint32_t handle, uint32_t action) override { return Engine::TrayControl(handle, action); }
    uint32_t CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength,
                            void* buffer, bool dataOut, uint32_t senseLength, uint8_t* sense,
                            uint32_t timeoutMs) override
    {
        return Engine::CdbPassthrough(handle, cdbLength, cdb, transferLength, buffer, dataOut ? 1 : 0,
                                      senseLength, sense, nullptr, timeoutMs);
    }

    uint32_t OpenFileDevice(uint32_t* handle) override { return Engine::OpenFileDevice(0, 0, handle); }
    uint32_t JobCopy(uint32_t job, uint32_t source, uint32_t kind, uint32_t reserved, uint32_t sourceTrack,
                     uint32_t targetTrack) override
    {
        const JobCopyFunction function = InstalledJobCopy();
        return function != nullptr ? function(job, source, kind, reserved, sourceTrack, targetTrack)
                                   : EngineCalls::JobCopy(job, source, kind, reserved, sourceTrack, targetTrack);
    }
    uint32_t OpenMedia(uint32_t deviceHandle, uint32_t mode, const char16_t* path, uint32_t* mediaHandle) override
    {
        return Engine::OpenMedia(deviceHandle, mode, path, mediaHandle);
    }
    uint32_t CloseMedia(uint32_t mediaHandle) override { return Engine::CloseMedia(mediaHandle); }
    uint32_t GetMediaProperty(uint32_t media, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                              uint32_t extended32, uint64_t extended64) override
    {
        // The engine copies a list property from its own, possibly empty, list: an empty list is
        // answered here, from the length a query without buffer reports.
        if (IsListProperty(id) && buffer != nullptr) {
            uint32_t listLength = 0;
            const uint32_t probed =
                Engine::GetMediaPropertyEx(media, id, size, nullptr, &listLength, extended32, extended64);
            if (probed < 0x10000 && listLength == 0) {
                std::memset(buffer, 0, size);
                if (length != nullptr)
                    *length = 0;
                return probed;
            }
        }
        return Engine::GetMediaPropertyEx(media, id, size, buffer, length, extended32, extended64);
    }
    uint32_t SetMediaProperty(uint32_t media, uint32_t id, uint32_t size, const void* data, uint32_t extended32,
                              uint64_t extended64) override
    {
        return Engine::SetMediaPropertyEx(media, id, size, data, extended32, extended64);
    }
    uint32_t GetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                              uint32_t* length, uint32_t extended32, uint64_t extended64) override
    {
        return Engine::GetTrackPropertyEx(media, track, id, size, buffer, length, extended32, extended64);
    }
    uint32_t SetTrackProperty(uint32_t media, uint32_t track, uint32_t id, uint32_t size, const void* data,
                              uint32_t extended32, uint64_t extended64) override
    {
        return Engine::SetTrackPropertyEx(media, track, id, size, data, extended32, extended64);
    }
    uint32_t GetMediaError(uint32_t media, uint32_t* word) override
    {
        return Engine::GetMediaError(media, 1, 4, word, nullptr);
    }
    uint32_t Read(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, void* buffer) override
    {
        return Engine::Read(handle, flags, block, count, buffer, 0, nullptr, 0);
    }
    uint32_t Compare(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* data) override
    {
        return Engine::Compare(handle, flags, block, count, data, 0, nullptr, 0);
    }
    uint32_t Seek(uint32_t media, uint32_t kind, int64_t count, uint64_t position) override
    {
        return Engine::Seek(media, kind, uint64_t(count), position);
    }
    uint32_t WriteFilemark(uint32_t media, uint32_t count, uint64_t options) override
    {
        return Engine::WriteFilemark(media, count, options);
    }
    uint32_t PlayAudio(uint32_t media, uint32_t a, uint32_t b, uint32_t c) override
    {
        return Engine::PlayAudio(media, a, b, c);
    }
    uint32_t ControlAudio(uint32_t media, uint32_t code) override { return Engine::ControlAudio(media, code); }
    uint32_t GetAudioPosition(uint32_t media, int32_t* relative, int32_t* absolute) override
    {
        return Engine::GetAudioPosition(media, relative, absolute);
    }
    uint32_t OpenWrite(uint32_t handle, uint32_t writeMode, uint32_t dataType, uint32_t flags) override
    {
        const uint64_t values[6] = {writeMode, dataType, flags, 0, 0, 0};
        return Engine::OpenWrite(handle, values);
    }
    uint32_t CloseWrite(uint32_t handle, uint32_t flags) override { return Engine::CloseWrite(handle, flags, 0, 0, 0); }
    uint32_t Write(uint32_t handle, uint32_t flags, uint32_t block, uint32_t count, const void* buffer) override
    {
        return Engine::Write(handle, flags, block, count, buffer, 0, 0, 0);
    }
    uint32_t ReserveTrack(uint32_t handle, uint32_t reservation, uint32_t size) override
    {
        return Engine::ReserveTrack(handle, reservation, size, 0);
    }
    uint32_t CloseSection(uint32_t job, uint32_t kind, uint32_t number, uint32_t flags) override
    {
        return Engine::CloseSection(job, kind, number, flags, 0);
    }
    uint32_t Erase(uint32_t job, uint32_t kind, uint32_t flags, int64_t value) override
    {
        return Engine::Erase(job, kind, flags, uint64_t(value));
    }
    uint32_t OpenJob(uint32_t count, const uint32_t* handles, uint32_t* job) override
    {
        return Engine::OpenJob(count, handles, job);
    }
    uint32_t CloseJob(uint32_t job) override { return Engine::CloseJob(job); }
    uint32_t AbortJob(uint32_t job) override { return Engine::AbortJob(job, 0); }
    uint32_t GetJobBuffer(uint32_t job, void** buffer, bool wait) override
    {
        return Engine::GetJobBuffer(job, 0, buffer, wait ? 1 : 0);
    }
    uint32_t GetJobProperty(uint32_t job, uint32_t id, uint32_t size, void* buffer, uint32_t* length) override
    {
        return Engine::GetJobProperty(job, id, size, buffer, length);
    }
    uint32_t SetJobProperty(uint32_t job, uint32_t id, uint32_t size, const void* data) override
    {
        return Engine::SetJobProperty(job, id, size, data);
    }
    uint32_t WaitForJobChange(uint32_t job, uint32_t longestMs) override
    {
        const auto start = std::chrono::steady_clock::now();
        if (!Engine::WaitForJobChange(job, longestMs))
            return longestMs;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return uint32_t(std::min<int64_t>(waited.count(), longestMs));
    }
};

RealEngine realEngine;
std::atomic<EngineCalls*> installed{nullptr};

} // namespace

EngineCalls& GetEngineCalls()
{
    EngineCalls* calls = installed.load();
    return calls != nullptr ? *calls : realEngine;
}

EngineCalls* SetEngineCalls(EngineCalls* calls)
{
    return installed.exchange(calls);
}

} // namespace DeviceManager

namespace {

uint32_t JobCopyThroughSeam(uint32_t job, uint32_t source, uint32_t mode, uint32_t reserved, uint32_t sourceTrack,
                            uint32_t targetTrack)
{
    return Engine::JobCopy(job, source, mode, reserved, sourceTrack, targetTrack);
}

} // namespace

void DiscCopy::InstallJobCopy()
{
    DeviceManager::SetJobCopyFunction(&JobCopyThroughSeam);
}
