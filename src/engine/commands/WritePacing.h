// The pacing rules shared by the paced writes and the vendor stream write.
#pragma once

#include "engine/CommandBlock.h"
#include "engine/EngineStatus.h"
#include "engine/devices/QorDevice.h"

#include <cstdint>

namespace Cmd::detail {

enum class PacingDecision : uint8_t {
    Retry,  // a condition the drive recovers from
    GiveUp, // the medium error came back too often
    Fail,   // any other failure
};

// Decides from the device's last sense; counts medium-error retries in `mediumErrorRetries`.
PacingDecision DecidePacedRetry(const QorDevice& device, uint32_t& mediumErrorRetries);
// Pause before retry number `retry` (0 for the first) of a paced write.
uint32_t PacedPause(const QorDevice& device, uint32_t retry);
// Sends the block with the pacing of WRITE (10); `shortPauses` waits 5 ms before every retry.
EngineStatus RunPaced(QorDevice* device, CommandBlock& block, bool shortPauses, uint8_t recordSense);
// Sends the block again while the drive reports "not ready" (2/04), pausing `pauseMs` between
// attempts, until the wait budget is spent.
EngineStatus RunWhileNotReady(QorDevice* device, CommandBlock& block, uint32_t pauseMs, uint8_t recordSense);
// Polls READ BUFFER CAPACITY until 33 CD frames are free; false when the wait budget ran out.
bool WaitForBufferSpace(QorDevice* device);

} // namespace Cmd::detail
