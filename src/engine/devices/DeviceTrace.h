// The result lines of the device calls that hand out a handle: the usual result line and, below
// it, the handle.
#pragma once

#include "engine/CallTrace.h"

#include <cstdint>

EngineStatus TraceResultWithHandle(const CallTrace& trace, EngineStatus status, const uint32_t* handle);
