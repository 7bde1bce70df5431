#include "engine/Transport.h"

#include "engine/DeviceList.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Spti.h"

#include <atomic>
#include <map>
#include <mutex>

namespace {

struct TransportHolder
{
    std::unique_ptr<TransportFunctions> transport;
    std::atomic<uint32_t> removals{0};
    std::atomic<uint32_t> modeInUse{0};
    std::map<uint32_t, TransportFactory> factories;
    std::mutex factoryMutex;
};

TransportHolder& Holder()
{
    static TransportHolder holder;
    return holder;
}

std::unique_ptr<TransportFunctions> MakeSpti()
{
    return std::make_unique<Spti>();
}

// The filter-driver and recording-service transports are not part of this library build: their
// selection fails as their initialisation does on a machine without the filter driver (it is not
// registered) or without the recording service (its master thread ends before it is ready).
TransportFactory BuiltInFactory(uint32_t mode)
{
    return mode == TransportMode::PassThrough ? &MakeSpti : nullptr;
}

EngineStatus MissingTransport(uint32_t mode)
{
    uint32_t site = mode == TransportMode::RecordingService ? 769 : 257;
    return SetLastEngineStatus(QorStatus::NoTransport, QorOp::TransportInitialize, site);
}

TransportFactory FactoryFor(uint32_t mode)
{
    TransportHolder& h = Holder();
    std::lock_guard<std::mutex> lock(h.factoryMutex);
    auto it = h.factories.find(mode);
    return it != h.factories.end() ? it->second : BuiltInFactory(mode);
}

} // namespace

EngineStatus SelectTransport(uint32_t mode)
{
    TransportHolder& h = Holder();
    h.removals = 0;
    if (h.modeInUse != 0)
        return QorStatus::InvalidSequence;
    if (mode == TransportMode::Automatic) {
        for (uint32_t attempt : {1u, TransportMode::RecordingService, TransportMode::PassThrough, 3u}) {
            EngineStatus status = SelectTransport(attempt);
            if (IsSuccess(status))
                return status;
        }
        return QorStatus::NoTransport;
    }
    bool filterDriver = mode <= TransportMode::FilterDriver;
    bool known =
        filterDriver || mode == TransportMode::PassThrough || mode == TransportMode::RecordingService;
    if (!known)
        return QorStatus::OutOfMemory; // no transport object exists for these modes
    TransportFactory factory = FactoryFor(filterDriver ? TransportMode::FilterDriver : mode);
    if (factory == nullptr)
        return MissingTransport(mode);
    std::unique_ptr<TransportFunctions> transport = factory();
    if (!transport)
        return QorStatus::OutOfMemory;
    EngineStatus status = transport->Initialize();
    if (!IsSuccess(status))
        return status;
    h.transport = std::move(transport);
    h.modeInUse = filterDriver ? TransportMode::FilterDriver : mode;
    return QorStatus::Success;
}

EngineStatus ShutdownTransport()
{
    TransportHolder& h = Holder();
    if (h.modeInUse == 0 || !h.transport)
        return QorStatus::InvalidSequence;
    EngineStatus status = h.transport->Shutdown();
    h.transport.reset();
    FreeIndexMap();
    h.modeInUse = 0;
    return status;
}

bool IsTransportActive()
{
    return Holder().modeInUse != 0;
}

uint32_t TransportModeInUse()
{
    return Holder().modeInUse;
}

TransportFunctions* CurrentTransport()
{
    return Holder().transport.get();
}

EngineStatus LockDeviceNested(QorDevice* device, uint32_t lock)
{
    TransportFunctions* transport = CurrentTransport();
    if (device == nullptr || transport == nullptr)
        return QorStatus::InvalidSequence;
    if (lock != 0) {
        if (++device->lockCount != 1)
            return QorStatus::Success;
        EngineStatus status = transport->LockDevice(device, 1, 0, 0);
        if (!IsSuccess(status))
            --device->lockCount;
        return status;
    }
    if (device->lockCount == 0 || --device->lockCount != 0)
        return QorStatus::Success;
    return transport->LockDevice(device, 0, 0, 0);
}

uint32_t DeviceChangeCount()
{
    uint32_t counter = 0;
    DeviceChangeCount(&counter);
    return counter;
}

EngineStatus DeviceChangeCount(uint32_t* counter)
{
    if (counter == nullptr)
        return QorStatus::InvalidParameter;
    *counter = 0;
    TransportFunctions* transport = CurrentTransport();
    if (!IsTransportActive() || transport == nullptr)
        return QorStatus::InvalidSequence;
    uint32_t value = 0;
    EngineStatus status = transport->GetChangeCounter(&value, 0, 0);
    *counter = value + Holder().removals;
    return status;
}

void CountDeviceRemoval()
{
    ++Holder().removals;
}

void SetTransportFactory(uint32_t mode, TransportFactory factory)
{
    TransportHolder& h = Holder();
    std::lock_guard<std::mutex> lock(h.factoryMutex);
    if (factory == nullptr)
        h.factories.erase(mode);
    else
        h.factories[mode] = factory;
}
