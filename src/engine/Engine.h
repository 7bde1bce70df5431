// The engine calls shared by the whole engine: start, stop, rescan and the engine properties.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

namespace Engine {

EngineStatus Start(uint32_t mode, uint32_t ignored);
EngineStatus Stop();
EngineStatus RefreshDevices(uint32_t* count);
EngineStatus GetEngineProperty(uint32_t id, uint32_t bufferSize, void* buffer, uint32_t* outLength);
EngineStatus SetEngineProperty(uint32_t id, uint32_t dataLength, const void* data);

using StartCallback = EngineStatus (*)(uint32_t mode, uint32_t zero);
using StopCallback = void (*)(uint32_t zero);

// The engine's version text, four decimal numbers separated by dots.
const char* VersionText();
uint32_t DeviceKindMask();
uint32_t ImageWriterSwitch();
bool IsStarted();

// The engine mutex serialises Start, Stop and RefreshDevices; device engine calls take it too.
bool LockEngine();
void UnlockEngine();

} // namespace Engine
