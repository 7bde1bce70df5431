// Data reads: READ (10)/(12) (SBC-3), READ CD and READ CD MSF (MMC-6 6.19, 6.20).
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"

namespace Cmd {

using namespace detail;

EngineStatus Read10(QorDevice* device, uint32_t block, uint16_t count, uint32_t blockSize, uint8_t* buffer,
                    uint8_t recordSense)
{
    // The CDB counts blocks while the data length counts bytes: 16 blocks of 2048 put 16 in bytes
    // 7-8 and ask for 32768 bytes, which the buffer must hold.
    CommandBlock b = NewBlock(10, 0x28, DataDirection::In, uint32_t(count) * blockSize, buffer);
    PutBe32(&b.cdb[2], block);
    PutBe16(&b.cdb[7], count);
    return RunRetry5302(device, b, recordSense);
}

EngineStatus Read12(QorDevice* device, uint32_t block, uint32_t count, uint32_t blockSize, uint8_t* buffer,
                    uint8_t recordSense)
{
    // The count has four CDB bytes here, but the byte length is still a 32-bit product, so count *
    // blockSize has to stay below 4 GiB.
    CommandBlock b = NewBlock(12, 0xA8, DataDirection::In, count * blockSize, buffer);
    PutBe32(&b.cdb[2], block);
    PutBe32(&b.cdb[6], count);
    b.cdb[10] = 0x80; // streaming
    return RunRetry5302(device, b, recordSense);
}

EngineStatus ReadCdRaw(QorDevice* device, uint32_t block, uint8_t* buffer, uint16_t count,
                       uint8_t recordSense)
{
    // A sector arrives as 2352 bytes of audio plus 16 bytes of formatted Q, 2368 together.
    CommandBlock b = NewBlock(12, 0xBE, DataDirection::In, uint32_t(count) * 2368, buffer);
    b.cdb[1] = 4; // CD-DA sectors
    PutBe32(&b.cdb[2], block);
    PutBe16(&b.cdb[7], count);
    b.cdb[9] = 0x10; // user data
    b.cdb[10] = 2;   // formatted Q sub-channel
    return RunRetry5302(device, b, recordSense);
}

// Bytes the drive sends per sector for the `flags` that ReadCd puts in CDB byte 9; the two must
// agree or the transfer length is off. With user data alone (0x10) the mode decides, so mode 1
// gives 2048, while 0x14 adds 296 bytes of error flags to 2352.
uint32_t ReadCdSectorSize(uint32_t mode, uint8_t flags)
{
    switch (flags) {
    case 0x10:
        return mode == 1 ? 2048 : mode == 2 ? 2336 : 2352;
    case 0x14:
        return 2648;
    case 0x58:
        return 2336;
    default:
        return 2352;
    }
}

EngineStatus ReadCd(QorDevice* device, uint32_t block, uint16_t count, uint32_t mode, uint8_t flags,
                    uint8_t* buffer, bool dap, uint8_t recordSense)
{
    CommandBlock b =
        NewBlock(12, 0xBE, DataDirection::In, uint32_t(count) * ReadCdSectorSize(mode, flags), buffer);
    b.cdb[1] = dap ? 2 : 0;
    PutBe32(&b.cdb[2], block);
    PutBe16(&b.cdb[7], count);
    b.cdb[9] = flags;
    return RunRetry5302(device, b, recordSense);
}

EngineStatus ReadCdMsf(QorDevice* device, uint8_t startMinute, uint8_t startSecond, uint8_t startFrame,
                       uint8_t endMinute, uint8_t endSecond, uint8_t endFrame, uint32_t length, uint8_t b1,
                       uint8_t b9, uint8_t* buffer, uint8_t recordSense)
{
    // The MSF range is not converted to a size: `length` must be the byte count that the range and
    // `b9` produce. The block is run once, without the retry used by the other reads.
    CommandBlock b = NewBlock(12, 0xB9, DataDirection::In, length, buffer);
    b.cdb[1] = b1;
    b.cdb[3] = startMinute;
    b.cdb[4] = startSecond;
    b.cdb[5] = startFrame;
    b.cdb[6] = endMinute;
    b.cdb[7] = endSecond;
    b.cdb[8] = endFrame;
    b.cdb[9] = b9;
    return Run(device, b, recordSense);
}

} // namespace Cmd
