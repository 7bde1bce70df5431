// WRITE (10)/(12) with the pacing drives need while their buffer fills, and the session and
// track commands around writing (MMC-6 6.2, 6.3, 6.31, 6.33, 6.42, 6.45).
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/WritePacing.h"

namespace Cmd {

using namespace detail;

namespace {

// Together these ask for 33 * 2352 = 77616 free bytes before a write goes out.
constexpr uint32_t kCdFrameBytes = 2352;
constexpr uint32_t kFreeFramesWanted = 33;

// `length` is in bytes and `count` in blocks; neither is derived from the other, so the caller has
// to keep them consistent.
CommandBlock WriteBlock(uint32_t length, uint16_t count, uint8_t* buffer, uint32_t block)
{
    CommandBlock b = NewBlock(10, 0x2A, DataDirection::Out, length, buffer);
    PutBe32(&b.cdb[2], block);
    PutBe16(&b.cdb[7], count);
    return b;
}

} // namespace

namespace detail {

// Retries the block while the drive reports "not ready" (2/04), pausing `pauseMs` between
// attempts, until the wait budget is spent.
EngineStatus RunWhileNotReady(QorDevice* device, CommandBlock& block, uint32_t pauseMs, uint8_t recordSense)
{
    // Sums only the pauses, not the time spent in commands. `pauseMs` must therefore be above
    // zero, or the budget would never be used up.
    uint32_t waited = 0;
    for (;;) {
        EngineStatus status = Run(device, block, recordSense);
        // The budget is tested after an attempt, so the block is sent at least once and the status
        // returned is that of the last attempt.
        if (IsSuccess(status) || device == nullptr || !BecomingReady(*device) ||
            waited >= kNotReadyWaitBudgetMs) {
            return status;
        }
        Pause(pauseMs);
        waited += pauseMs;
    }
}

PacingDecision DecidePacedRetry(const QorDevice& device, uint32_t& mediumErrorRetries)
{
    if (BecomingReady(device)) {
        return PacingDecision::Retry;
    }
    // The first two failures with this sense are retried and the third gives up. The counter
    // belongs to the caller and is not reset by other retries in between, so the limit holds for
    // one whole RunPaced call.
    if (LastSenseIs(device, 0x08, 0x01)) {
        return ++mediumErrorRetries <= 2 ? PacingDecision::Retry : PacingDecision::GiveUp;
    }
    if (RemovalPrevented(device)) {
        return PacingDecision::Retry;
    }
    return PacingDecision::Fail;
}

// Before the device has `writeAccepted` set, the pauses run 1500, 6000, then 500 ms for each
// further retry; afterwards they are 5 ms.
uint32_t PacedPause(const QorDevice& device, uint32_t retry)
{
    if (device.writeAccepted != 0) {
        return 5;
    }
    // A drive that has not taken a write yet is often still spinning up or calibrating.
    return retry == 0 ? 1500 : retry == 1 ? 6000 : 500;
}

EngineStatus RunPaced(QorDevice* device, CommandBlock& block, bool shortPauses, uint8_t recordSense)
{
    uint32_t mediumErrorRetries = 0;
    uint32_t waited = 0;
    for (uint32_t retry = 0;; ++retry) {
        EngineStatus status = Run(device, block, recordSense);
        // Without a device there is neither sense to judge nor a flag to set, so the first result
        // is final.
        if (device == nullptr) {
            return status;
        }
        if (IsSuccess(status)) {
            // Lives on the device, so it outlasts this call: later paced writes start with the 5
            // ms pauses.
            device->writeAccepted = 1;
            return status;
        }
        PacingDecision decision = DecidePacedRetry(*device, mediumErrorRetries);
        // An ordinary failure sets the flag too, whereas giving up or running out of budget leaves
        // it as it was.
        if (decision == PacingDecision::Fail) {
            device->writeAccepted = 1;
            return status;
        }
        if (decision == PacingDecision::GiveUp || waited >= kNotReadyWaitBudgetMs) {
            return status;
        }
        uint32_t pause = shortPauses ? 5 : PacedPause(*device, retry);
        Pause(pause);
        waited += pause;
    }
}

bool WaitForBufferSpace(QorDevice* device)
{
    for (uint32_t waited = 0; waited <= kNotReadyWaitBudgetMs; ++waited) {
        // Reset in each round, so an answer that is not filled in counts as no free space and the
        // polling goes on.
        uint32_t blank = 0;
        uint32_t size = 0;
        ReadBufferCapacity(device, &blank, &size, 1);
        // The division drops partial frames: 77615 bytes count as 32 frames and keep waiting,
        // 77616 make 33.
        if (blank / kCdFrameBytes >= kFreeFramesWanted) {
            return true;
        }
        // One millisecond per round is what `waited` counts; the time of the command itself comes
        // on top.
        Pause(1);
    }
    return false;
}

} // namespace detail

EngineStatus WritePaced(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer, uint32_t block,
                        uint8_t recordSense)
{
    CommandBlock b = WriteBlock(length, count, buffer, block);
    return RunPaced(device, b, false, recordSense);
}

EngineStatus Write12Paced(QorDevice* device, uint32_t length, uint32_t count, uint8_t* buffer, uint32_t block,
                          uint8_t b10, uint8_t recordSense)
{
    CommandBlock b = NewBlock(12, 0xAA, DataDirection::Out, length, buffer);
    PutBe32(&b.cdb[2], block);
    PutBe32(&b.cdb[6], count);
    b.cdb[10] = b10;
    // Short pauses from the first retry on, whatever `writeAccepted` says; RunPaced still updates
    // that flag for later writes.
    return RunPaced(device, b, true, recordSense);
}

EngineStatus WriteRetryNotReady(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer,
                                uint32_t block, uint8_t recordSense)
{
    CommandBlock b = WriteBlock(length, count, buffer, block);
    // Retries "not ready" alone, every 2 ms; the other senses that RunPaced would repeat come back
    // as failures.
    return RunWhileNotReady(device, b, 2, recordSense);
}

EngineStatus WriteWhenBufferFree(QorDevice* device, uint32_t length, uint16_t count, uint8_t* buffer,
                                 uint32_t block, uint8_t recordSense)
{
    if (!WaitForBufferSpace(device)) {
        return QorStatus::DeviceTimeout;
    }
    CommandBlock b = WriteBlock(length, count, buffer, block);
    return Run(device, b, recordSense);
}

EngineStatus SendCueSheet(QorDevice* device, uint32_t entryCount, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x5D, DataDirection::Out, entryCount * 8, buffer);
    // A cue entry is 8 bytes, so 5 entries send 40. The size field is bytes 6-8; the four-byte
    // store starts at 5, whose value stays 0 for sizes below 16 MiB.
    PutBe32(&b.cdb[5], entryCount * 8);
    return Run(device, b, recordSense);
}

EngineStatus SynchronizeCache(QorDevice* device, bool immediate, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x35, DataDirection::None, 0, nullptr);
    b.cdb[1] = immediate ? 2 : 0;
    EngineStatus status = QorStatus::Success;
    uint32_t notReadyAttempts = 0;
    uint32_t preventedAttempts = 0;
    for (;;) {
        status = Run(device, b, recordSense);
        if (IsSuccess(status) || device == nullptr) {
            return status;
        }
        // Up to 239 pauses of half a second, just under two minutes. Each cause has its own
        // counter, so a spell of "not ready" does not use up the attempts for prevented removal,
        // which repeat here without a pause.
        if (BecomingReady(*device) && ++notReadyAttempts < 240) {
            Pause(500);
        } else if (RemovalPrevented(*device) && ++preventedAttempts < kRemovalPreventedAttempts) {
            continue;
        } else {
            return status;
        }
    }
}

EngineStatus CloseTrackSession(QorDevice* device, uint8_t function, uint16_t track, bool immediate,
                               uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x5B, DataDirection::None, 0, nullptr);
    b.cdb[1] = immediate ? 1 : 0;
    b.cdb[2] = function;
    PutBe16(&b.cdb[4], track);
    return RunRetry5302(device, b, recordSense);
}

EngineStatus ReserveTrackSize(QorDevice* device, uint32_t size, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x53, DataDirection::None, 0, nullptr);
    // The size form uses bytes 5-8; the address form below sets a bit in byte 1 and uses bytes 2-5
    // instead.
    PutBe32(&b.cdb[5], size);
    return RunRetry5302(device, b, recordSense);
}

EngineStatus ReserveTrackAddress(QorDevice* device, uint32_t block, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x53, DataDirection::None, 0, nullptr);
    b.cdb[1] = 1; // address form
    PutBe32(&b.cdb[2], block);
    return RunRetry5302(device, b, recordSense);
}

EngineStatus SendOpcInformation(QorDevice* device, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x54, DataDirection::None, 0, nullptr);
    b.cdb[1] = 1; // do OPC
    return Run(device, b, recordSense);
}

EngineStatus Blank(QorDevice* device, bool immediate, uint32_t options, uint8_t recordSense)
{
    // Bit 0x02 wins over 0x01, which wins over 0x10, and no bit at all means a full blank (0).
    // Options 0x10 with `immediate` give type 6 and the byte 0x16; options 0x03 give type 0.
    uint8_t type = (options & 0x02) ? 0 : (options & 0x01) ? 1 : (options & 0x10) ? 6 : 0;
    CommandBlock b = NewBlock(12, 0xA1, DataDirection::None, 0, nullptr);
    b.cdb[1] = uint8_t(type + (immediate ? 0x10 : 0));
    return RunRetry5302(device, b, recordSense);
}

EngineStatus RezeroUnit(QorDevice* device, uint8_t recordSense)
{
    CommandBlock b = NewBlock(6, 0x01, DataDirection::None, 0, nullptr);
    return Run(device, b, recordSense);
}

} // namespace Cmd
