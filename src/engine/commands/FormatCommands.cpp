// FORMAT UNIT (MMC-6 6.5) with its format descriptor per format type, and the disc-structure,
// streaming and speed settings (MMC-6 6.30, 6.39, 6.37).
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"

#include <cstring>

namespace Cmd {

using namespace detail;

namespace {

uint32_t RoundUpTo16(uint32_t blocks)
{
    if (blocks == 0xFFFFFFFF) {
        return blocks; // "as many as the medium holds"
    }
    return blocks > 0xFFFFFFF0 ? 0xFFFFFFF0 : (blocks + 15) & ~15u;
}

struct FormatList
{
    uint8_t bytes[16] = {};
    uint32_t length = 12;
    uint8_t cdb1 = 0x11; // FmtData, format code 1
    uint8_t cdb2 = 0;
};

bool BuildFormatList(FormatList& f, uint32_t type, uint32_t option, bool noImmediate, uint32_t blocks,
                     uint16_t parameter, bool alternate, uint32_t subType)
{
    uint8_t* p = f.bytes;
    PutBe16(&p[2], 8);
    uint8_t lowBits = 0;
    switch (type) {
    case 0x13:
    case 0x15:
        p[1] = noImmediate ? 0x02 : 0x82;
        PutBe32(&p[4], !noImmediate && option == 0 ? 0x10 : 0);
        p[11] = 0x10;
        f.cdb2 = noImmediate ? 0x80 : 0;
        break;
    case 0x00:
        if (alternate) {
            p[1] = 0x02;
            f.length = 16;
            PutBe32(&p[12], blocks);
            f.cdb1 = 0x17;
        } else {
            p[1] = 0x82;
            PutBe32(&p[4], blocks);
            PutBe16(&p[9], 8); // 2048-byte blocks
        }
        break;
    case 0x26:
        p[1] = 0x02;
        PutBe32(&p[4], RoundUpTo16(blocks));
        PutBe16(&p[9], parameter);
        p[11] = uint8_t((option != 0 ? 1 : 0) + (parameter != 0 ? 2 : 0));
        break;
    case 0x30:
    case 0x32:
        p[1] = noImmediate ? 0x80 : 0x82;
        PutBe32(&p[4], RoundUpTo16(blocks));
        lowBits = type == 0x30 ? (option != 0 ? 1 : 0) : uint8_t(subType & 3);
        break;
    case 0x31:
        p[1] = 0x82;
        PutBe32(&p[4], RoundUpTo16(blocks));
        lowBits = 1;
        PutBe16(&p[9], 8);
        break;
    case 0x24:
        p[1] = 0x02;
        p[4] = uint8_t(blocks);
        p[5] = uint8_t(blocks >> 8);
        p[6] = uint8_t(blocks >> 16);
        p[7] = uint8_t(blocks >> 24);
        p[11] = option != 0 ? 1 : 0;
        break;
    default:
        return false;
    }
    p[8] = uint8_t(type * 4 + lowBits);
    return true;
}

} // namespace

EngineStatus FormatUnit(QorDevice* device, uint32_t formatType, uint32_t option, bool noImmediate,
                        uint32_t blockCount, uint16_t parameter, bool alternate, uint32_t subType,
                        uint8_t recordSense)
{
    FormatList f;
    if (!BuildFormatList(f, formatType, option, noImmediate, blockCount, parameter, alternate, subType)) {
        return QorStatus::InvalidParameter;
    }
    CommandBlock b = NewBlock(6, 0x04, DataDirection::Out, f.length, f.bytes);
    b.cdb[1] = f.cdb1;
    b.cdb[2] = f.cdb2;
    EngineStatus status = RunRetry5302(device, b, recordSense);
    // Some drives refuse the immediate form of these formats; they take it without.
    if (!IsSuccess(status) && (formatType == 0x30 || formatType == 0x32) && !noImmediate) {
        return FormatUnit(device, formatType, option, true, blockCount, 0, false, 0, 1);
    }
    return status;
}

EngineStatus SendDiscStructure(QorDevice* device, uint8_t format, uint16_t length, uint8_t* buffer,
                               uint8_t mediaType, uint8_t recordSense)
{
    CommandBlock b = NewBlock(12, 0xBF, DataDirection::Out, length, buffer);
    b.cdb[1] = mediaType & 0x0F;
    b.cdb[7] = format;
    PutBe16(&b.cdb[8], length);
    return Run(device, b, recordSense);
}

EngineStatus SendTimestamp(QorDevice* device, uint8_t* buffer22, uint8_t recordSense)
{
    return SendDiscStructure(device, 0x0F, 22, buffer22, 0, recordSense);
}

EngineStatus SendLayerBoundary(QorDevice* device, uint32_t layer0Capacity, uint8_t recordSense)
{
    uint8_t data[12] = {};
    PutBe16(&data[0], 10);
    PutBe32(&data[8], layer0Capacity);
    return SendDiscStructure(device, 0x20, sizeof data, data, 0, recordSense);
}

EngineStatus SetStreaming(QorDevice* device, uint32_t startBlock, uint32_t endBlock, uint32_t readSize,
                          uint32_t writeSize, uint8_t recordSense)
{
    auto clamp = [](uint32_t size) -> uint32_t {
        return size == 0 ? 1395 : size >= 0x800000 ? 0x7FFFFF : size;
    };
    uint8_t descriptor[28] = {};
    PutBe32(&descriptor[4], startBlock);
    PutBe32(&descriptor[8], endBlock);
    PutBe32(&descriptor[12], clamp(readSize));
    PutBe32(&descriptor[16], 1000);
    PutBe32(&descriptor[20], clamp(writeSize));
    PutBe32(&descriptor[24], 1000);
    CommandBlock b = NewBlock(12, 0xB6, DataDirection::Out, sizeof descriptor, descriptor);
    b.cdb[10] = sizeof descriptor;
    return Run(device, b, recordSense);
}

EngineStatus SetCdSpeed(QorDevice* device, uint32_t readSpeed, uint32_t writeSpeed, uint8_t recordSense)
{
    auto field = [](uint32_t speed) -> uint32_t {
        if (speed == 0) {
            return 177; // single speed
        }
        return speed >= 0xFFFFFFFE ? 0xFFFF : speed & 0xFFFF;
    };
    uint32_t read = field(readSpeed);
    uint32_t write = field(writeSpeed);
    EngineStatus status = QorStatus::Success;
    // Some drives refuse 1x writing; ask ever faster until one is taken.
    for (uint32_t attempt = 0; attempt < 7; ++attempt) {
        CommandBlock b = NewBlock(12, 0xBB, DataDirection::None, 0, nullptr);
        PutBe16(&b.cdb[2], read);
        PutBe16(&b.cdb[4], write);
        status = Run(device, b, recordSense);
        if (IsSuccess(status) || writeSpeed != 177) {
            break;
        }
        write *= 2;
    }
    return status;
}

} // namespace Cmd
