// Selection of the one transport in use, and the routines over it that the engine shares.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>
#include <memory>

class QorDevice;
class TransportFunctions;

namespace TransportMode {
inline constexpr uint32_t FilterDriver = 2;
inline constexpr uint32_t Automatic = 4;
inline constexpr uint32_t PassThrough = 86;
inline constexpr uint32_t RecordingService = 92;
} // namespace TransportMode

EngineStatus SelectTransport(uint32_t mode);
EngineStatus ShutdownTransport();
bool IsTransportActive();
uint32_t TransportModeInUse();
// The transport in use, or null.
TransportFunctions* CurrentTransport();

EngineStatus LockDeviceNested(QorDevice* device, uint32_t lock);

// The transport's change counter plus the removals the engine noticed itself.
uint32_t DeviceChangeCount();
// The same with the transport's status: 0x20001 while no transport runs.
EngineStatus DeviceChangeCount(uint32_t* counter);
void CountDeviceRemoval();

// Tests and later transports may put a factory in place of a mode's built-in one; null
// restores it.
using TransportFactory = std::unique_ptr<TransportFunctions> (*)();
void SetTransportFactory(uint32_t mode, TransportFactory factory);
