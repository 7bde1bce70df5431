#include "devicemanager/EngineCalls.h"

#include <atomic>

#include "engine/Engine.h"
#include "engine/Transport.h"
#include "engine/devices/DeviceCalls.h"

namespace DeviceManager {

namespace {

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
