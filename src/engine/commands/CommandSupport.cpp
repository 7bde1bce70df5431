#include "engine/commands/CommandSupport.h"
#include "engine/commands/CommandTiming.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Cmd {
namespace {

void RealPause(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<PauseFunction> g_pause{&RealPause};

} // namespace

void SetPauseFunction(PauseFunction pause)
{
    g_pause.store(pause != nullptr ? pause : &RealPause);
}

namespace detail {

CommandBlock NewBlock(uint8_t cdbLength, uint8_t opcode, DataDirection direction, uint32_t length, void* data)
{
    CommandBlock block;
    block.timeoutMs = kLongestTimeout;
    block.cdbLength = cdbLength;
    block.cdb[0] = opcode;
    block.direction = direction;
    if (direction != DataDirection::None) {
        block.dataLength = length;
        block.data = static_cast<uint8_t*>(data);
    }
    return block;
}

EngineStatus Run(QorDevice* device, CommandBlock& block, uint8_t recordSense)
{
    return RunCommand(device, block, recordSense, 0, nullptr);
}

EngineStatus RunRetry5302(QorDevice* device, CommandBlock& block, uint8_t recordSense)
{
    EngineStatus status = QorStatus::Success;
    for (uint32_t attempt = 0; attempt < kRemovalPreventedAttempts; ++attempt) {
        status = Run(device, block, recordSense);
        if (IsSuccess(status) || device == nullptr || !RemovalPrevented(*device)) {
            break;
        }
    }
    return status;
}

void Pause(uint32_t ms)
{
    g_pause.load()(ms);
}

} // namespace detail
} // namespace Cmd
