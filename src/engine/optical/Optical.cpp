/*
 * Sets up an optical medium and answers basic questions about its disc. The constructor chooses
 * the read retry count, from mode page 1 where the drive gives it, and starts with READ (12).
 * UseRead10 and RestoreReadCommand then swap the opcode through one saved slot.
 * ReadDiscInformation leaves the answer and a validity flag in members, and the bytes count only
 * while that flag is 1.
 */
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"

#include <cstring>

namespace {

constexpr uint32_t kConfigurationAnswerBytes = 2048;
constexpr uint8_t kCdTrackLimit = 99;

uint8_t FromBcd(uint8_t value)
{
    uint8_t tens = value >> 4;
    uint8_t units = value & 0x0F;
    if (units > 9)
        return 255;
    return uint8_t(tens * 10 + units);
}

} // namespace

uint32_t MsfToLba(bool bcd, uint8_t minute, uint8_t second, uint8_t frame)
{
    if (bcd) {
        minute = FromBcd(minute);
        second = FromBcd(second);
        frame = FromBcd(frame);
    }
    return (uint32_t(minute) * 60 + second) * 75 + frame;
}

int32_t FindModePage(const uint8_t* answer, uint32_t received)
{
    if (received < 8)
        return -1;
    uint32_t descriptors = Cmd::detail::Be16(&answer[6]);
    // With an 8-byte block descriptor the page starts at 16, with none at 8.
    uint32_t at = descriptors >= 8 ? 16 : 8 + descriptors;
    // The page header (code and length) must have arrived with the answer.
    if (at + 2 > received)
        return -1;
    return int32_t(at);
}

Optical::Optical(uint32_t* outHandle, QorDevice* owner, uint32_t openMode)
    : QorMedia(outHandle, owner, openMode)
{
    needsRefresh = 1;
    opticalDevice = dynamic_cast<OpticalDevice*>(owner);
    if ((owner->kindFlags & DeviceKind::NotTransported) != 0) {
        defaultRetryCount = 1;
    } else {
        ModePageBuffer page;
        defaultRetryCount = 3;
        if (IsSuccess(ReadModePage(1, page, kModePage1Length))) {
            uint32_t at;
            // A MODE SENSE (10) header has 8 bytes, a (6) header 4. The retry count is byte 3 of
            // the page, so at offset 16 it is data[19]; a shorter answer keeps the default of 3.
            if (page.headerLength == 8)
                at = Cmd::detail::Be16(&page.data[6]) == 8 ? 16 : 8;
            else
                at = page.data[3] == 8 ? 12 : 4;
            if (at + 4 <= page.received)
                defaultRetryCount = page.data[at + 3];
        }
    }
    currentRetryCount = defaultRetryCount;
    transferBlockFlag = 0;
    read10Forced = 0;
    readOpcode = savedReadOpcode = ReadOpcode::Read12;
}

Optical::~Optical()
{
    cdTextLanguageCount = 0;
    RestoreBlockLength();
    fillBuffer.Free();
    transferBuffer.Free();
}

uint32_t Optical::UseRead10()
{
    // Calls must be paired with RestoreReadCommand, since only one earlier opcode is remembered.
    read10Forced = 1;
    savedReadOpcode = readOpcode;
    readOpcode = ReadOpcode::Read10;
    return savedReadOpcode;
}

uint32_t Optical::RestoreReadCommand()
{
    read10Forced = 0;
    readOpcode = savedReadOpcode;
    return readOpcode;
}

void Optical::ReadDiscInformation(bool checkRanges)
{
    // A zeroed length makes an answer that never arrived fail the length test below.
    discInformation[0] = 0;
    discInformation[1] = 0;
    EngineStatus status = Cmd::ReadDiscInformation(device, discInformation, 1);
    discInformationValid = IsSuccess(status) ? 1 : 0;
    if (discInformationValid == 0)
        return;
    // Track numbers are split into a low and a high byte: 4 in byte 6 and 1 in byte 11 give 260.
    uint32_t first = discInformation[10] * 256u + discInformation[5];
    uint32_t last = discInformation[11] * 256u + discInformation[6];
    uint32_t length = Cmd::detail::Be16(discInformation);
    if (length == 0 || discInformation[3] == 0 || first == 0 || last == 0)
        discInformationValid = 0;
    if (checkRanges && (discInformation[3] > kCdTrackLimit || first > kCdTrackLimit || last > kCdTrackLimit))
        discInformationValid = 0;
}

bool Optical::IsFeatureCurrent(uint16_t feature)
{
    std::vector<uint8_t> answer(kConfigurationAnswerBytes, 0);
    if (!IsSuccess(Cmd::GetConfiguration(device, feature, answer.data(), 1)))
        return false;
    // The length field leaves out its own 4 bytes, so 7 or more means byte 10, which holds the
    // current bit, has arrived. The 64-bit sum cannot wrap.
    return uint64_t(Cmd::detail::Be32(answer.data())) + 4 >= 11 && (answer[10] & 1) != 0;
}
