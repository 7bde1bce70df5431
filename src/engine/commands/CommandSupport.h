// Shared pieces of the command builders: a fresh block, big-endian fields, the bounded retry on
// "medium removal prevented", and the pauses between attempts.
#pragma once

#include "engine/CommandBlock.h"
#include "engine/CommandExecutor.h"
#include "engine/EngineStatus.h"
#include "engine/devices/QorDevice.h"

#include <cstdint>

namespace Cmd::detail {

CommandBlock NewBlock(uint8_t cdbLength, uint8_t opcode, DataDirection direction, uint32_t length,
                      void* data);

inline void PutBe16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

inline void PutBe32(uint8_t* at, uint32_t value)
{
    PutBe16(at, value >> 16);
    PutBe16(at + 2, value);
}

inline uint32_t Be16(const uint8_t* at)
{
    return (uint32_t(at[0]) << 8) | at[1];
}
inline uint32_t Be32(const uint8_t* at)
{
    return (Be16(at) << 16) | Be16(at + 2);
}

// Sense conditions as the transport recorded them in the device.
inline bool LastSenseIs(const QorDevice& d, uint8_t asc, uint8_t ascq)
{
    return d.LastAsc() == asc && d.LastAscq() == ascq;
}
inline bool BecomingReady(const QorDevice& d)
{
    return d.LastSenseKey() == 2 && d.LastAsc() == 0x04;
}
inline bool RemovalPrevented(const QorDevice& d)
{
    return LastSenseIs(d, 0x53, 0x02);
}

// Attempts a drive that keeps answering "medium removal prevented" gets before the failure of
// the last attempt is returned.
inline constexpr uint32_t kRemovalPreventedAttempts = 64;
// Total pause a drive that keeps answering "not ready" (or keeps its buffer full) may cost one
// write or vendor command before the builder gives up.
inline constexpr uint32_t kNotReadyWaitBudgetMs = 120000;

EngineStatus Run(QorDevice* device, CommandBlock& block, uint8_t recordSense);
// Sends the block again while the drive reports ASC 53h/ASCQ 02h, at most
// kRemovalPreventedAttempts times in all.
EngineStatus RunRetry5302(QorDevice* device, CommandBlock& block, uint8_t recordSense);

void Pause(uint32_t ms);

} // namespace Cmd::detail
