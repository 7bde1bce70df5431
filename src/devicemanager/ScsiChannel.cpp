/*
 * Builds SCSI command blocks and sends them through SendCommand, which repeats passing failures
 * and sorts the engine's status into a return value or an exception. A command method fills its
 * CDB, with multi-byte fields in big-endian order, and some then call WaitWhileBusy for work the
 * drive finishes on its own. kDriveBusy is an ordinary result that callers have to test, while
 * other check conditions leave as Exception, numbered from the sense bytes. The channel keeps the
 * sense that ended a command, with no lock around it.
 */
#include "devicemanager/ScsiChannel.h"

#include <cstdio>
#include <cstring>

#include "core/TovinText.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/Pause.h"

namespace DeviceManager::SCSI {

namespace {

constexpr int32_t kSenseCodeMessage = -92000;
constexpr uint32_t kSenseLength = 18;
constexpr uint32_t kMaxRetries = 6;
constexpr uint32_t kDataOut = 2;

constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpFormatUnit = 0x04;
constexpr uint8_t kOpReadFormatCapacities = 0x23;
constexpr uint8_t kOpReadCapacity = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpSynchronizeCache = 0x35;
constexpr uint8_t kOpWriteBuffer = 0x3B;
constexpr uint8_t kOpReadDiscInformation = 0x51;
constexpr uint8_t kOpReserveTrack = 0x53;
constexpr uint8_t kOpModeSelect10 = 0x55;
constexpr uint8_t kOpModeSense10 = 0x5A;
constexpr uint8_t kOpCloseTrackSession = 0x5B;
constexpr uint8_t kOpWrite12 = 0xAA;
constexpr uint8_t kOpReadDiscStructure = 0xAD;
constexpr uint8_t kOpSendDiscStructure = 0xBF;

constexpr uint8_t kAscNotReady = 0x04;

void PutBe16(uint8_t* at, uint32_t value)
{
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

void PutBe32(uint8_t* at, uint32_t value)
{
    // PutBe16 stores only the low 16 bits it is given, so the second call needs no mask:
    // 0x00123456 becomes 00 12 34 56.
    PutBe16(at, value >> 16);
    PutBe16(at + 2, value);
}

uint32_t Be32(const uint8_t* at)
{
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | at[3];
}

bool IsWrite(uint8_t opcode)
{
    return opcode == kOpWrite10 || opcode == kOpWrite12;
}

std::string Hex2(uint8_t value)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The sense message: the active language's own text for the sense number when it has one,
// otherwise the generic "Sense Code" text with the three bytes filled in.
class SenseText final : public TovinTextArgs
{
public:
    SenseText(int32_t number, uint8_t key, uint8_t asc, uint8_t ascq)
        : TovinTextArgs(*TovinText::Find(kSenseCodeMessage)), number(number)
    {
        Arg("").Arg(Hex2(key)).Arg(Hex2(asc)).Arg(Hex2(ascq));
    }
    int32_t GetId() const override { return number; }
    std::string GetText() const override
    {
        std::string own = TovinText::GetLanguage().Lookup(number);
        return own.empty() ? TovinTextArgs::GetText() : own;
    }

private:
    int32_t number;
};

// Repeats that only stop when the drive changes its answer (not ready, medium changed, the
// 0xFF/00/16 condition) get the engine's wait budget; the pauses before them are counted.
struct RetryState
{
    uint32_t count = 0;
    uint64_t pausedMs = 0;
};

// Sorts a check condition into counted repeats, which depend on the opcode, and passing ones,
// limited by the time already paused. A write that keeps answering 0x0C/00 is repeated while count
// is 0 to 5, so it is sent seven times in all. SendCommand ignores the result when its caller
// asked for no retry.
bool AsksForRepeat(uint8_t opcode, uint8_t key, uint8_t asc, uint8_t ascq, RetryState& state)
{
    bool repeat = false;
    if (IsWrite(opcode) &&
        (asc == 0x44 || asc == 0x08 || asc == 0x21 || asc == 0x90 || asc == 0x91 || (asc == 0x0C && ascq == 0))) {
        repeat = state.count < kMaxRetries;
        ++state.count;
    }
    if (opcode == kOpRead10 &&
        (asc == 0x11 || asc == 0x02 || asc == 0x15 || asc == 0x09 || asc == 0x90 || (asc == 0x08 && ascq == 3))) {
        repeat = repeat || state.count < kMaxRetries;
        ++state.count;
    }
    const bool passing = asc == kAscNotReady || (key == 0x06 && asc == 0x28) ||
                         (key == 0xFF && asc == 0 && ascq == 0x16);
    // The two capacity commands are left out, so their caller learns of a drive that is not ready
    // at once.
    if (passing && opcode != kOpReadFormatCapacities && opcode != kOpReadCapacity &&
        state.pausedMs < kNotReadyBudgetMs) {
        repeat = true;
        // Not a tally here: 1 makes SendCommand pause before the repeat, and leaves a counted
        // failure that follows five repeats.
        state.count = 1;
    }
    return repeat;
}

} // namespace

Exception::Exception(uint8_t senseKey, uint8_t asc, uint8_t ascq)
    : TovinException(SenseText(NumberFor(senseKey, asc, ascq), senseKey, asc, ascq))
{
}

int32_t Exception::NumberFor(uint8_t senseKey, uint8_t asc, uint8_t ascq)
{
    // Key 0x05, ASC 0x21 and ASCQ 0x02 give 0x7F052102. Three bytes of 0xFF give 0x7FFFFFFF, so
    // the number stays positive and cannot meet negative codes such as kDriveBusy.
    return int32_t(0x7F000000u + (uint32_t(senseKey) << 16) + (uint32_t(asc) << 8) + ascq);
}

Exception& Exception::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

// The bytes are zero until a check condition ends a command, and a later success does not clear
// them.
void CommandChannel::GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq) const
{
    if (opcode != nullptr)
        *opcode = lastOpcode;
    if (key != nullptr)
        *key = lastKey;
    if (asc != nullptr)
        *asc = lastAsc;
    if (ascq != nullptr)
        *ascq = lastAscq;
}

int32_t CommandChannel::SendCommand(uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength, void* buffer,
                                    uint32_t direction, uint32_t timeout, bool retry)
{
    RetryState state;
    const uint8_t opcode = cdb[0];
    uint8_t sense[kSenseLength];
    uint32_t status = 0;
    for (;;) {
        if (state.count != 0) {
            // Six counted repeats cost a write 60 ms and a read 600 ms; these pauses also use up
            // the not-ready budget.
            const uint32_t pause = IsWrite(opcode) ? 10 : 100;
            Pause(pause);
            state.pausedMs += pause;
        }
        // Clears what the previous attempt left, so that its sense cannot be taken for that of the
        // next one.
        std::memset(sense, 0, sizeof sense);
        status = GetEngineCalls().CdbPassthrough(deviceHandle, cdbLength, cdb, transferLength, buffer,
                                                 direction == kDataOut, kSenseLength, sense, timeout);
        if (EngineSucceeded(status))
            return 0;
        if (status != 0x60001 && status != 0x60002)
            break;
        const bool repeat = AsksForRepeat(opcode, sense[2], sense[12], sense[13], state);
        if (!(repeat && retry))
            break;
    }
    switch (status) {
    case 0x30000:
        throw TovinException(kDeviceInaccessible);
    case 0x30001:
        throw TovinException(kNoDevice);
    case 0x30002:
        throw TovinException(kCommandTimeout);
    case 0x60001:
    case 0x60002: {
        // Stored before the throw below, so that GetLastSense also answers in a catch block. Sense
        // that only led to a repeat is not kept.
        lastOpcode = opcode;
        lastKey = sense[2];
        lastAsc = sense[12];
        lastAscq = sense[13];
        // Must match the test in AsksForRepeat: a condition repeated there but missing here would
        // be thrown, not reported as busy, once the budget ran out. Without retry, ASC 0x04 still
        // returns kDriveBusy, but 06/28 is thrown.
        const bool passing = lastAsc == kAscNotReady || (lastKey == 0x06 && lastAsc == 0x28) ||
                             (lastKey == 0xFF && lastAsc == 0 && lastAscq == 0x16);
        // A drive still "becoming ready" when the wait budget ran out is busy, not broken.
        if (lastAsc == kAscNotReady || (passing && retry && state.pausedMs >= kNotReadyBudgetMs))
            return kDriveBusy;
        throw Exception(lastKey, lastAsc, lastAscq);
    }
    default:
        return int32_t(status);
    }
}

// The CDB holds the block count in 16 bits, so count must not exceed 65535, and count times
// blockSize must fit 32 bits: 16 blocks of 2048 make 32768 bytes.
int32_t CommandChannel::Write10(uint32_t address, uint32_t count, uint32_t blockSize, const void* buffer, bool flag)
{
    uint8_t cdb[10] = {kOpWrite10, uint8_t(flag ? 0x02 : 0)};
    PutBe32(cdb + 2, address);
    PutBe16(cdb + 7, count & 0xFFFF);
    return SendCommand(10, cdb, count * blockSize, const_cast<void*>(buffer), kDataOut, kDefaultTimeout, true);
}

int32_t CommandChannel::SendDiscStructure(uint8_t format, const void* buffer, uint16_t length, uint8_t byte10)
{
    uint8_t cdb[12] = {kOpSendDiscStructure};
    cdb[7] = format;
    PutBe16(cdb + 8, length);
    cdb[10] = byte10;
    return SendCommand(12, cdb, length, const_cast<void*>(buffer), kDataOut, kDefaultTimeout, true);
}

int32_t CommandChannel::ReadDiscStructure(uint8_t format, void* buffer, uint16_t length, uint32_t address,
                                          uint8_t byte10, uint8_t layer, uint8_t byte1)
{
    uint8_t cdb[12] = {kOpReadDiscStructure, byte1};
    PutBe32(cdb + 2, address);
    cdb[6] = layer;
    cdb[7] = format;
    PutBe16(cdb + 8, length);
    cdb[10] = byte10;
    return SendCommand(12, cdb, length, buffer, 0, kDefaultTimeout, true);
}

int32_t CommandChannel::ReserveTrack(uint32_t size)
{
    uint8_t cdb[10] = {kOpReserveTrack};
    PutBe32(cdb + 5, size);
    return SendCommand(10, cdb, 0, nullptr, 0, kDefaultTimeout, true);
}

// Sent without retry because WaitWhileBusy polls with it and does the waiting itself. Outputs are
// written even when a code is returned: from a buffer still all zero, sessions becomes 0 and
// lastSession 1, so callers must test the result first. An exception leaves them untouched.
int32_t CommandChannel::ReadDiscInformation(const DiscInformation& out)
{
    uint8_t cdb[10] = {kOpReadDiscInformation};
    cdb[8] = 0x2A;
    uint8_t d[42] = {};
    const int32_t result = SendCommand(10, cdb, sizeof d, d, 0, kDefaultTimeout, false);
    const uint8_t discStatus = d[2] & 0x03;
    if (out.sessions != nullptr)
        *out.sessions = d[4] < d[6] ? d[4] : d[6];
    if (out.lastSession != nullptr)
        *out.lastSession = discStatus != 0 ? d[6] : 1;
    if (out.erasable != nullptr)
        *out.erasable = (d[2] >> 4) & 1;
    if (out.identifierValid != nullptr)
        *out.identifierValid = d[7] >> 7;
    if (out.complete != nullptr)
        *out.complete = discStatus == 2 ? 1 : 0;
    if (out.reserved != nullptr)
        *out.reserved = 0;
    if (out.backgroundFormat != nullptr)
        *out.backgroundFormat = d[7] & 0x03;
    return result;
}

int32_t CommandChannel::CloseTrackSession(bool closeTrack, bool closeSession, bool plusVariant, uint8_t trackNumber,
                                          bool immediate)
{
    uint8_t function = uint8_t((closeSession ? 2 : 0) + (closeTrack ? 1 : 0));
    // With both flags set the first form gives 3, but this one gives 5, as closeSession outweighs
    // closeTrack; with neither set they give 0 and 4.
    if (plusVariant)
        function = closeSession ? 5 : closeTrack ? 1 : 4;
    uint8_t cdb[10] = {kOpCloseTrackSession, uint8_t(immediate ? 1 : 0), function};
    cdb[5] = trackNumber;
    int32_t result = SendCommand(10, cdb, 0, nullptr, 0, kDefaultTimeout, true);
    // Drives need a moment after closing the second track before they answer the busy check.
    if (trackNumber == 2)
        Pause(5000);
    if (result == 0)
        result = WaitWhileBusy();
    return result;
}

// Media types other than 0x100 and 0x400 return 0 with nothing sent, so 0 alone does not tell that
// a format ran.
int32_t CommandChannel::FormatUnit(uint32_t formatSelector, uint32_t blockCount, uint32_t mediaType)
{
    uint8_t list[16] = {};
    if (mediaType == 0x100) {
        list[1] = 0x82;
        list[8] = formatSelector == 99 ? 0x4C : 0x54;
        list[11] = 0x10;
    } else if (mediaType == 0x400) {
        list[1] = 0x02;
        list[8] = 0x98;
        list[11] = formatSelector == 99 ? 1 : 0;
    } else {
        return 0;
    }
    PutBe16(list + 2, 0x0008);
    PutBe32(list + 4, blockCount);
    uint8_t cdb[6] = {kOpFormatUnit, 0x11};
    int32_t result = SendCommand(6, cdb, sizeof list, list, kDataOut, kDefaultTimeout, true);
    if (result == 0)
        result = WaitWhileBusy();
    return result;
}

int32_t CommandChannel::ModeSense10(uint8_t pageCode, void* buffer, uint16_t length)
{
    uint8_t cdb[10] = {kOpModeSense10, 0x08, pageCode};
    PutBe16(cdb + 7, length);
    return SendCommand(10, cdb, length, buffer, 0, kDefaultTimeout, true);
}

int32_t CommandChannel::ModeSelect10(const void* buffer, uint16_t length)
{
    uint8_t cdb[10] = {kOpModeSelect10, 0x10};
    PutBe16(cdb + 7, length);
    const int32_t result = SendCommand(10, cdb, length, const_cast<void*>(buffer), kDataOut, kDefaultTimeout, false);
    // A drive that is not ready counts as success here, though GetLastSense still shows its sense.
    return result == kDriveBusy ? 0 : result;
}

// Selector 0 takes the current descriptor at byte 4; the others search the list from byte 12. When
// nothing matches, the result is 0 and *blockCount keeps its old value, so the caller should set
// it beforehand.
int32_t CommandChannel::ReadFormatCapacities(uint8_t selector, uint32_t* blockCount)
{
    uint8_t cdb[10] = {kOpReadFormatCapacities};
    cdb[8] = 0xFC;
    uint8_t d[252] = {};
    const int32_t result = SendCommand(10, cdb, sizeof d, d, 0, kDefaultTimeout, true);
    if (result != 0)
        return result;
    const uint8_t* current = d + 4;
    if (selector == 0 || current[4] == 1) {
        if (blockCount != nullptr)
            *blockCount = Be32(current);
        return 0;
    }
    const uint8_t wanted = selector == 2 ? 0x90 : selector == 3 ? 0x40 : 0x00;
    uint32_t descriptors = d[3] / 8u;
    // Keeps the last descriptor inside d: 12 + 30 × 8 is 252.
    if (descriptors > 30)
        descriptors = 30;
    for (uint32_t i = 0; i < descriptors; ++i) {
        const uint8_t* descriptor = d + 12 + i * 8;
        const uint8_t type = descriptor[4] & 0xFC;
        if (type == wanted || (selector == 1 && type == 0x98)) {
            if (blockCount != nullptr)
                *blockCount = Be32(descriptor);
            break;
        }
    }
    return 0;
}

int32_t CommandChannel::WriteBuffer(const void* buffer, uint32_t length, uint8_t bufferId, uint8_t byte9)
{
    uint8_t cdb[10] = {kOpWriteBuffer, 0x02, bufferId};
    // The length field has 24 bits: 0x012345 goes out as 01 23 45, and length must stay below
    // 0x1000000.
    cdb[6] = uint8_t(length >> 16);
    cdb[7] = uint8_t(length >> 8);
    cdb[8] = uint8_t(length);
    cdb[9] = byte9;
    return SendCommand(10, cdb, length, const_cast<void*>(buffer), kDataOut, kDefaultTimeout, false);
}

int32_t CommandChannel::SynchronizeCache(bool immediate)
{
    uint8_t cdb[10] = {kOpSynchronizeCache, uint8_t(immediate ? 0x02 : 0)};
    int32_t result = SendCommand(10, cdb, 0, nullptr, 0, kDefaultTimeout, true);
    // An immediate command is answered before the drive has finished, so its end has to be polled
    // for; otherwise the answer itself marks the end.
    if (result == 0 && immediate)
        result = WaitWhileBusy();
    return result;
}

int32_t CommandChannel::TestUnitReady()
{
    uint8_t cdb[6] = {kOpTestUnitReady};
    return SendCommand(6, cdb, 0, nullptr, 0, kDefaultTimeout, false);
}

// Polls TestUnitReady until it succeeds, then ReadDiscInformation until that is no longer busy, so
// a drive that passes the first test but cannot yet describe its disc still counts as busy. Both
// stages share one budget, which counts the pauses but not the time the commands take. A pause
// precedes each probe, so success takes at least two of them, 800 ms. Sense other than not ready
// leaves as an exception and ends the wait.
int32_t CommandChannel::WaitWhileBusy()
{
    constexpr uint32_t kPollMs = 400;
    uint64_t waited = 0;
    int32_t result = kDriveBusy;
    while (result == kDriveBusy && waited < kNotReadyBudgetMs) {
        Pause(kPollMs);
        waited += kPollMs;
        result = TestUnitReady();
        if (result != 0)
            continue;
        while (waited < kNotReadyBudgetMs) {
            Pause(kPollMs);
            waited += kPollMs;
            result = ReadDiscInformation();
            if (result != kDriveBusy)
                return result;
        }
        return kDriveBusy;
    }
    return result == 0 ? kDriveBusy : result;
}

} // namespace DeviceManager::SCSI
