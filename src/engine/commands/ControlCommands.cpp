// Drive control and audio play (SBC-3 START STOP UNIT, SPC-4 PREVENT ALLOW MEDIUM REMOVAL,
// MMC-6 PLAY AUDIO, PAUSE/RESUME, STOP PLAY/SCAN).
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"

namespace Cmd {

using namespace detail;

EngineStatus StartStopUnit(QorDevice* device, uint32_t action, uint8_t recordSense)
{
    uint8_t b4 = 0;
    uint8_t immediate = 0;
    switch (action) {
    case StartStopAction::EjectImmediate:
        b4 = 2, immediate = 1;
        break;
    case StartStopAction::LoadImmediate:
        b4 = 3, immediate = 1;
        break;
    case StartStopAction::Eject:
        b4 = 2;
        break;
    case StartStopAction::Load:
        b4 = 3;
        break;
    case StartStopAction::StartImmediate:
        b4 = 1, immediate = 1;
        break;
    case StartStopAction::Start:
        b4 = 1;
        break;
    case StartStopAction::StopImmediate:
        immediate = 1;
        break;
    default:
        break;
    }
    CommandBlock b = NewBlock(6, 0x1B, DataDirection::None, 0, nullptr);
    b.cdb[1] = immediate;
    b.cdb[4] = b4;
    return Run(device, b, recordSense);
}

EngineStatus PreventAllowRemoval(QorDevice* device, bool prevent, uint8_t recordSense)
{
    CommandBlock b = NewBlock(6, 0x1E, DataDirection::None, 0, nullptr);
    b.cdb[4] = prevent ? 1 : 0;
    return Run(device, b, recordSense);
}

EngineStatus PlayAudio10(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x45, DataDirection::None, 0, nullptr);
    PutBe32(&b.cdb[2], startBlock);
    PutBe16(&b.cdb[7], (endBlock - startBlock + 1) & 0xFFFF);
    return Run(device, b, recordSense);
}

EngineStatus PlayAudio12(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint8_t recordSense)
{
    CommandBlock b = NewBlock(12, 0xA5, DataDirection::None, 0, nullptr);
    PutBe32(&b.cdb[2], startBlock);
    PutBe32(&b.cdb[6], endBlock - startBlock + 1);
    return Run(device, b, recordSense);
}

EngineStatus PauseResume(QorDevice* device, bool resume, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x4B, DataDirection::None, 0, nullptr);
    b.cdb[8] = resume ? 1 : 0;
    return Run(device, b, recordSense);
}

EngineStatus StopPlayScan(QorDevice* device, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0x4E, DataDirection::None, 0, nullptr);
    return Run(device, b, recordSense);
}

} // namespace Cmd
