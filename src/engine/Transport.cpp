#include "engine/Transport.h"

#include "engine/DeviceList.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/QorDevice.h"
#include "engine/transports/Darirer.h"
#include "engine/transports/Imapi2.h"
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

// Built on the first start, after the library's exit handler is registered; the shutdown that
// handler runs still stops the transport, so the holder outlives every static.
TransportHolder& Holder()
{
    static TransportHolder* holder = new TransportHolder();
    return *holder;
}

std::unique_ptr<TransportFunctions> MakeSpti()
{
    return std::make_unique<Spti>();
}

std::unique_ptr<TransportFunctions> MakeDarirer()
{
    return std::make_unique<Darirer>();
}

std::unique_ptr<TransportFunctions> MakeImapi2()
{
    return std::make_unique<Imapi2>();
}

// The filter-driver and recording-service transports run over platform ports that have neither a
// driver nor a service here: their initialisation fails as on a machine without them.
TransportFactory BuiltInFactory(uint32_t mode)
{
    switch (mode) {
    case TransportMode::PassThrough:
        return &MakeSpti;
    case TransportMode::FilterDriver:
        return &MakeDarirer;
    case TransportMode::RecordingService:
        return &MakeImapi2;
    default:
        return nullptr;
    }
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
    std::unique_ptr<TransportFunctions> transport = factory != nullptr ? factory() : nullptr;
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
