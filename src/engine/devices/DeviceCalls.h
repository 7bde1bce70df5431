// The engine calls on devices: open and close by index, the file device, device properties, tray
// control and the client's own command blocks. They return an engine status and never throw.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

namespace Engine {

EngineStatus OpenDevice(uint32_t index, uint32_t* handle);
EngineStatus OpenFileDevice(uint32_t kindMask, uint32_t ignored, uint32_t* handle);
EngineStatus CloseDevice(uint32_t handle);
// OpenFileDevice, and once more after a rescan when the list has no file device yet. `handle`
// receives 0x20009 when both attempts fail.
void OpenFileDeviceWithRescan(uint32_t* handle);

EngineStatus GetDeviceProperty(uint32_t handle, uint32_t id, uint32_t bufferSize, void* buffer,
                               uint32_t* outLength, uint32_t extendedLength, const void* extended);
EngineStatus GetDevicePropertyBasic(uint32_t handle, uint32_t id, uint32_t bufferSize, void* buffer,
                                    uint32_t* outLength);

namespace TrayOperation {
inline constexpr uint32_t PreventRemoval = 0;
inline constexpr uint32_t AllowRemoval = 1;
inline constexpr uint32_t EjectImmediate = 2;
inline constexpr uint32_t LoadImmediate = 3;
inline constexpr uint32_t Eject = 4;
inline constexpr uint32_t Load = 5;
} // namespace TrayOperation
EngineStatus TrayControl(uint32_t handle, uint32_t operation);

// The unit state GetUnitState reports.
namespace UnitState {
inline constexpr uint32_t Ready = 17;    // ready, with a medium
inline constexpr uint32_t NotReady = 70; // no medium, tray open, or a not-ready sense
inline constexpr uint32_t Changing = 71; // the medium changed or is becoming ready
} // namespace UnitState

// The caller's sense record; the three sense bytes are filled when `size` is at least 8.
struct UnitSenseRecord
{
    uint32_t size = sizeof(UnitSenseRecord);
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint8_t reserved = 0;
};
static_assert(sizeof(UnitSenseRecord) == 8);

// Asks the drive whether it is ready (TEST UNIT READY). 0x20009 when the handle names no device,
// 0x30001 when its drive has gone; a failure that is no not-ready or medium-change sense is
// returned with the sense in the record.
EngineStatus GetUnitState(uint32_t handle, uint32_t* state, UnitSenseRecord* sense);

EngineStatus CdbPassthroughEx(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                              void* data, uint8_t dataOut, uint32_t senseSize, uint8_t* sense,
                              uint32_t* senseLength, uint32_t timeoutMs, uint32_t* inOut, uint32_t unused);
EngineStatus CdbPassthrough(uint32_t handle, uint8_t cdbLength, const uint8_t* cdb, uint32_t dataLength,
                            void* data, uint8_t dataOut, uint32_t senseSize, uint8_t* sense,
                            uint32_t* senseLength, uint32_t timeoutMs);

} // namespace Engine
