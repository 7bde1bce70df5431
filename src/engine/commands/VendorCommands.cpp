/*
 * Builds command blocks for vendor opcodes, passes them to the shared runners and unpacks the
 * answers. Most queries read into a small zeroed local array and copy values out only after the
 * command succeeded, in several cases also only when a marker in the answer matches; a mismatch
 * leaves the outputs untouched while the status still says success. The stream writes borrow their
 * waiting rules from WritePacing.h. The one long operation is started by one command and then
 * followed by polling, with the device's last sense deciding whether a failure means "wait" or
 * "stop".
 */
#include "engine/commands/VendorCommands.h"
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/commands/WritePacing.h"

#include <cstring>

namespace Cmd {

using namespace detail;

namespace {

// 3000 rounds with 200 ms pauses bound VendorRunE4 to ten minutes of waiting, plus the time the
// commands themselves take.
constexpr uint32_t kLongOperationRounds = 3000;
constexpr uint32_t kLongOperationPauseMs = 200;

// The signature fills CDB bytes 4 to 8, so callers may set bytes 1 to 3 and 9 before or after it
// without a clash.
void PutBookTypeSignature(CommandBlock& b)
{
    std::memcpy(&b.cdb[4], "BTYPE", 5);
}

// A null buffer turns the command into one without a data phase, yet `length` still goes into CDB
// bytes 6-9.
CommandBlock StreamWriteBlock(uint32_t length, uint8_t* buffer)
{
    CommandBlock b =
        NewBlock(12, 0xE1, buffer != nullptr ? DataDirection::Out : DataDirection::None, length, buffer);
    PutBe32(&b.cdb[6], length);
    return b;
}

} // namespace

EngineStatus ReadCdda(QorDevice* device, uint32_t block, uint32_t count, uint8_t subcode, uint8_t* buffer,
                      uint8_t recordSense)
{
    // Whether `subcode` is zero decides the block size, not its value: ten blocks take 23520 bytes
    // without it and 26470 with it.
    CommandBlock b = NewBlock(12, 0xD8, DataDirection::In, count * (subcode != 0 ? 2647 : 2352), buffer);
    PutBe32(&b.cdb[2], block);
    PutBe32(&b.cdb[6], count);
    b.cdb[10] = subcode;
    return RunRetry5302(device, b, recordSense);
}

EngineStatus VendorWriteE1(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock b = StreamWriteBlock(length, buffer);
    // Only "not ready" is retried, every 55 ms; any other failure goes straight back to the
    // caller.
    return RunWhileNotReady(device, b, 55, recordSense);
}

EngineStatus VendorWriteE1WhenBufferFree(QorDevice* device, uint32_t length, uint8_t* buffer,
                                         uint8_t recordSense)
{
    // On a timeout nothing has been sent, so the caller still owns unsent data. Once there is room
    // the write gets a single attempt.
    if (!WaitForBufferSpace(device)) {
        return QorStatus::DeviceTimeout;
    }
    CommandBlock b = StreamWriteBlock(length, buffer);
    return Run(device, b, recordSense);
}

EngineStatus VendorReadED(QorDevice* device, uint16_t* value, uint8_t recordSense)
{
    uint8_t answer[8] = {};
    CommandBlock b = NewBlock(12, 0xED, DataDirection::In, sizeof answer, answer);
    b.cdb[1] = 0x11;
    b.cdb[9] = sizeof answer;
    EngineStatus status = Run(device, b, recordSense);
    // The value is taken only if the first big-endian word is 6, so 00 06 .. .. 12 34 yields
    // 0x1234. Otherwise `*value` keeps what it had despite the success status; callers should
    // preset it.
    if (IsSuccess(status) && Be16(answer) == 6 && value != nullptr) {
        *value = uint16_t(Be16(&answer[4]));
    }
    return status;
}

EngineStatus VendorQueryEB(QorDevice* device, uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d, uint16_t* e,
                           uint8_t recordSense)
{
    // One command of the series: its code and up to two outputs, each with the offset of its
    // big-endian word in the answer.
    struct Query
    {
        uint8_t code;
        uint16_t* first;
        uint8_t firstAt;
        uint16_t* second;
        uint8_t secondAt;
    };
    // The codes go out in the order 1, 3, 0. If a later one fails, outputs filled by the earlier
    // ones stay written.
    const Query queries[] = {{1, a, 4, b, 6}, {3, c, 6, nullptr, 0}, {0, d, 8, e, 10}};
    EngineStatus status = QorStatus::Success;
    for (const Query& q : queries) {
        // With all five outputs null every entry is skipped, and the result is Success without any
        // command sent.
        if (q.first == nullptr && q.second == nullptr) {
            continue;
        }
        // Zeroed for each query, so a short answer cannot leave words of the previous one behind.
        uint8_t answer[12] = {};
        CommandBlock block = NewBlock(12, 0xEB, DataDirection::In, sizeof answer, answer);
        block.cdb[3] = q.code;
        block.cdb[9] = sizeof answer;
        status = Run(device, block, recordSense);
        if (!IsSuccess(status)) {
            return status;
        }
        if (q.first != nullptr) {
            *q.first = uint16_t(Be16(&answer[q.firstAt]));
        }
        if (q.second != nullptr) {
            *q.second = uint16_t(Be16(&answer[q.secondAt]));
        }
    }
    return status;
}

EngineStatus VendorRunE4(QorDevice* device, uint8_t* status18, bool first, bool second)
{
    uint8_t ownStatus[18] = {};
    if (status18 == nullptr) {
        status18 = ownStatus; // the polls still need somewhere to put the drive's answer
    }
    uint8_t scratch[12] = {};
    CommandBlock start = NewBlock(12, 0xE4, DataDirection::None, 0, nullptr);
    start.dataLength = sizeof scratch;
    start.data = scratch;
    start.cdb[1] = 1;
    // `second` counts only when `first` is set: first alone gives 0x71, both give 0x51, and
    // without `first` the byte is 0xD1 either way.
    start.cdb[2] = !first ? 0xD1 : second ? 0x51 : 0x71;
    EngineStatus status = Run(device, start, 1);
    if (!IsSuccess(status)) {
        return status;
    }
    // A round polls for status only when the unit reports ready. Values 1 and 3 in byte 3 keep the
    // loop going; any other value ends it with the poll's success.
    for (uint32_t round = 0; round < kLongOperationRounds; ++round) {
        status = TestUnitReady(device, 1);
        if (IsSuccess(status)) {
            CommandBlock poll = NewBlock(12, 0xE4, DataDirection::In, 18, status18);
            poll.cdb[1] = 1;
            poll.cdb[2] = 1;
            poll.cdb[10] = 18;
            status = Run(device, poll, 1);
            if (IsSuccess(status) && status18[3] != 1 && status18[3] != 3) {
                return status;
            }
        }
        // Covers a failed ready test and a failed poll alike. Only the "becoming ready" sense is
        // worth another round, and without a device there is no sense to look at.
        if (!IsSuccess(status) && (device == nullptr || !BecomingReady(*device))) {
            return status;
        }
        Pause(kLongOperationPauseMs);
    }
    return QorStatus::DeviceTimeout;
}

EngineStatus VendorDC(QorDevice* device, bool first, bool second, uint8_t recordSense)
{
    CommandBlock b = NewBlock(12, 0xDC, DataDirection::None, 0, nullptr);
    b.cdb[1] = first ? 1 : 0;
    // The second flag is inverted on the wire: true sends 0, false sends 1.
    b.cdb[2] = second ? 0 : 1;
    return Run(device, b, recordSense);
}

EngineStatus VendorModeE9(QorDevice* device, uint8_t* value, bool b1, bool b4, bool b5, uint8_t b3,
                          uint8_t recordSense)
{
    uint8_t answer[8] = {};
    CommandBlock b = NewBlock(12, 0xE9, DataDirection::In, sizeof answer, answer);
    b.cdb[1] = b1 ? 0x10 : 0;
    b.cdb[2] = 0x22;
    b.cdb[3] = b3;
    b.cdb[4] = b4 ? 1 : 0;
    b.cdb[5] = b5 ? 1 : 0;
    b.cdb[9] = sizeof answer;
    EngineStatus status = Run(device, b, recordSense);
    // As in VendorReadED, an answer without the marker 6 leaves `*value` unchanged and is still a
    // success.
    if (IsSuccess(status) && answer[1] == 6 && value != nullptr) {
        *value = answer[2];
    }
    return status;
}

EngineStatus GetBookType(QorDevice* device, uint32_t* value, uint8_t* kind, bool b9, uint8_t b2,
                         uint8_t* bit4, uint16_t* word, bool b3, uint8_t recordSense)
{
    uint8_t answer[6] = {};
    CommandBlock b = NewBlock(10, 0xC9, DataDirection::In, sizeof answer, answer);
    b.cdb[1] = 2;
    b.cdb[2] = b2;
    b.cdb[3] = b3 ? 1 : 0;
    PutBookTypeSignature(b);
    b.cdb[9] = b9 ? 1 : 0;
    EngineStatus status = Run(device, b, recordSense);
    // An answer that does not start with 2 returns the success status with none of the outputs
    // written.
    if (!IsSuccess(status) || answer[0] != 2) {
        return status;
    }
    if (kind != nullptr) {
        *kind = answer[1];
    }
    // Fifteen bits, high byte first with its top bit masked off: 0x81 0x20 becomes 0x0120, or 288.
    // Without `b3` the caller gets 0 whatever the drive answered.
    if (value != nullptr) {
        *value = b3 ? uint32_t(answer[2] & 0x7F) * 256 + answer[3] : 0;
    }
    // Taken from the same byte as the high part of `*value`, and reported whether or not `b3` is
    // set.
    if (bit4 != nullptr) {
        *bit4 = (answer[2] >> 4) & 1;
    }
    if (word != nullptr) {
        *word = uint16_t(Be16(&answer[4]));
    }
    return status;
}

EngineStatus SetBookType(QorDevice* device, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0xC9, DataDirection::None, 0, nullptr);
    b.cdb[1] = b1;
    b.cdb[2] = b2;
    b.cdb[3] = b3;
    PutBookTypeSignature(b);
    return Run(device, b, recordSense);
}

// Differs from SetBookType in carrying a flag in byte 9 in place of a value in byte 3.
EngineStatus SetBookTypeFlag(QorDevice* device, uint8_t b1, uint8_t b2, bool b9, uint8_t recordSense)
{
    CommandBlock b = NewBlock(10, 0xC9, DataDirection::None, 0, nullptr);
    b.cdb[1] = b1;
    b.cdb[2] = b2;
    PutBookTypeSignature(b);
    b.cdb[9] = b9 ? 1 : 0;
    return Run(device, b, recordSense);
}

EngineStatus BenqVendorRead(QorDevice* device, uint8_t* buffer, bool b1Flag, uint8_t b2, uint16_t length,
                            uint8_t b1LowBits, uint8_t recordSense)
{
    CommandBlock unlock = NewBlock(12, 0xFD, DataDirection::None, 0, nullptr);
    unlock.cdb[1] = 0xF1;
    std::memcpy(&unlock.cdb[2], "BENQ", 4);
    Run(device, unlock, recordSense); // drives without the unlock still answer the read
    CommandBlock read = NewBlock(12, 0xFF, DataDirection::In, length, buffer);
    // The low bits are merged without a mask, so they must not reach 0x10, which belongs to the
    // flag: flag set and low bits 3 give 0x13.
    read.cdb[1] = uint8_t((b1Flag ? 0x10 : 0) | b1LowBits);
    read.cdb[2] = b2;
    return Run(device, read, recordSense);
}

EngineStatus BenqVendorFE(QorDevice* device, bool bit0, bool bit2, bool bit1, uint8_t b2, uint8_t b3,
                          uint8_t recordSense)
{
    CommandBlock b = NewBlock(12, 0xFE, DataDirection::None, 0, nullptr);
    // The parameters come in the order bit 0, bit 2, bit 1: (true, true, false) gives 5, not 3.
    b.cdb[1] = uint8_t((bit0 ? 1 : 0) | (bit2 ? 4 : 0) | (bit1 ? 2 : 0));
    b.cdb[2] = b2;
    b.cdb[3] = b3;
    return Run(device, b, recordSense);
}

} // namespace Cmd
