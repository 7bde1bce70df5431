#include "engine/tape/TapeCommands.h"

#include "engine/commands/CommandSupport.h"

namespace Cmd {

using namespace detail;

namespace {

constexpr uint32_t kReadPositionBytes = 20;
constexpr uint32_t kWriteAttempts = 4;
constexpr uint32_t kWriteRetryPauseMs = 250;

bool IsCheckConditionClass(EngineStatus status)
{
    return (status & 0xFFFF0000u) == QorStatus::NoPower;
}

} // namespace

EngineStatus ReadPosition(QorDevice* device, uint32_t flag, uint32_t* position, uint8_t recordSense)
{
    uint8_t answer[kReadPositionBytes] = {};
    CommandBlock block = NewBlock(10, 0x34, DataDirection::In, sizeof(answer), answer);
    block.cdb[1] = flag == 0 ? 1 : 0;
    EngineStatus status = Run(device, block, recordSense);
    if (IsSuccess(status) && position != nullptr)
        *position = (answer[0] & 0x04) != 0 ? kPositionUnknown : Be32(&answer[4]);
    return status;
}

EngineStatus WriteFilemarks(QorDevice* device, uint16_t count, uint32_t* out, uint8_t recordSense)
{
    if (out != nullptr)
        *out = 0;
    CommandBlock block = NewBlock(6, 0x10, DataDirection::None, 0, nullptr);
    PutBe16(&block.cdb[3], count);
    return Run(device, block, recordSense);
}

EngineStatus Read6(QorDevice* device, uint32_t blockSize, uint16_t count, uint8_t* buffer,
                   uint32_t* transferred, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x08, DataDirection::In, uint32_t(count) * blockSize, buffer);
    block.cdb[1] = blockSize != 0 ? 1 : 0;
    PutBe16(&block.cdb[3], count);
    EngineStatus status = Run(device, block, recordSense);
    if ((status == QorStatus::FilemarkMet || status == QorStatus::BlankArea) && transferred != nullptr) {
        // The INFORMATION field holds the blocks the drive did not transfer (SSC-3 4.2.21).
        uint32_t residue = Be32(&block.sense[3]);
        *transferred = residue <= count ? count - residue : count;
    }
    return status;
}

EngineStatus Write6(QorDevice* device, uint32_t blockSize, uint16_t count, uint8_t* buffer,
                    uint8_t recordSense)
{
    EngineStatus status = QorStatus::Success;
    for (uint32_t attempt = 0; attempt < kWriteAttempts; ++attempt) {
        CommandBlock block = NewBlock(6, 0x0A, DataDirection::Out, uint32_t(count) * blockSize, buffer);
        block.cdb[1] = blockSize != 0 ? 1 : 0;
        PutBe16(&block.cdb[3], count);
        status = Run(device, block, recordSense);
        if (!IsCheckConditionClass(status) || device == nullptr || !BecomingReady(*device))
            return status;
        Pause(kWriteRetryPauseMs);
    }
    return status;
}

EngineStatus Rewind(QorDevice* device, bool immediate, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x01, DataDirection::None, 0, nullptr);
    block.cdb[1] = immediate ? 1 : 0;
    return Run(device, block, recordSense);
}

EngineStatus Space(QorDevice* device, uint8_t code, int32_t count, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x11, DataDirection::None, 0, nullptr);
    block.cdb[1] = code;
    uint32_t field = uint32_t(count) & 0xFFFFFF;
    block.cdb[2] = uint8_t(field >> 16);
    PutBe16(&block.cdb[3], field);
    return Run(device, block, recordSense);
}

EngineStatus Locate10(QorDevice* device, uint32_t block, uint8_t recordSense)
{
    CommandBlock command = NewBlock(10, 0x2B, DataDirection::None, 0, nullptr);
    PutBe32(&command.cdb[3], block);
    return Run(device, command, recordSense);
}

} // namespace Cmd
