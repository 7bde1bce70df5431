// How engine properties travel between the engine and its caller's buffers.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

// Reports the value's size, clears a larger caller buffer, copies what fits. Always 0.
EngineStatus CopyPropertyToCaller(uint32_t valueSize, const void* value, uint32_t bufferSize, void* buffer,
                                  uint32_t* outSize);
EngineStatus CopyU32PropertyToCaller(uint32_t value, uint32_t bufferSize, void* buffer, uint32_t* outSize);
// A setting of n bytes from the caller: length 0 is an invalid parameter; a shorter length
// zero-fills the rest; a longer one is accepted only when its excess bytes are all zero.
EngineStatus CopyPropertyFromCaller(uint32_t valueSize, void* value, uint32_t bufferSize, const void* buffer);
