// The engine's process-wide state behind Start, Stop and the engine properties.
#pragma once

#include "core/Locks.h"
#include "engine/Engine.h"

#include <atomic>
#include <cstdint>

struct EngineState
{
    static EngineState& Get();

    CommonMutex mutex;
    bool mutexCreated = false;
    std::atomic<uint32_t> startCount{0}; // changed under the engine mutex
    std::atomic<Engine::StartCallback> startCallback{nullptr};
    std::atomic<Engine::StopCallback> stopCallback{nullptr};
    std::atomic<uint32_t> deviceKindMask{2};
    std::atomic<uint32_t> imageWriterSwitch{1};

private:
    EngineState();
};
