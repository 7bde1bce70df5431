// The device manager's own MMC commands (MMC-6) and the exception that carries a drive's sense.
// Commands go to the engine's pass-through with an 18-byte sense buffer; passing failures are
// repeated, "not ready" is returned so that callers can wait, other check conditions are thrown.
#pragma once

#include <cstdint>

#include "core/TovinException.h"

namespace DeviceManager::SCSI {

inline constexpr int32_t kDriveBusy = -92001;
inline constexpr int32_t kCommandTimeout = -92002;
inline constexpr int32_t kNoDevice = -92003;
inline constexpr int32_t kDeviceInaccessible = -92004;

// Numbered 0x7F000000 + key × 0x10000 + ASC × 0x100 + ASCQ, the key byte as the drive sent it.
class Exception : public TovinException
{
public:
    Exception(uint8_t senseKey, uint8_t asc, uint8_t ascq);
    static int32_t NumberFor(uint8_t senseKey, uint8_t asc, uint8_t ascq);

    TovinException* Clone() const override { return new Exception(*this); }
    Exception& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override { throw *this; }
};

// The outputs of READ DISC INFORMATION that callers use; each pointer may be null.
struct DiscInformation
{
    uint8_t* sessions = nullptr;         // the smaller of the first-track and session counts
    uint8_t* lastSession = nullptr;      // the session count of a non-blank disc, else 1
    uint8_t* erasable = nullptr;
    uint8_t* identifierValid = nullptr;  // byte 7 bit 7
    uint8_t* complete = nullptr;         // disc status 2
    uint32_t* reserved = nullptr;        // always 0
    uint8_t* backgroundFormat = nullptr; // byte 7 bits 0 to 1
};

class CommandChannel
{
public:
    static constexpr uint32_t kDefaultTimeout = 0xFFFFFFFF;

    explicit CommandChannel(uint32_t deviceHandle) : deviceHandle(deviceHandle) {}

    void GetLastSense(uint8_t* opcode, uint8_t* key, uint8_t* asc, uint8_t* ascq) const;
    uint32_t GetDeviceHandle() const { return deviceHandle; }

    // 0, -92001 for "not ready", or another failing engine status; throws for a missing or
    // inaccessible device, a timeout and every other check condition. Direction 2 sends data.
    int32_t SendCommand(uint8_t cdbLength, const uint8_t* cdb, uint32_t transferLength, void* buffer,
                        uint32_t direction, uint32_t timeout, bool retry);

    int32_t Write10(uint32_t address, uint32_t count, uint32_t blockSize, const void* buffer, bool flag);
    int32_t SendDiscStructure(uint8_t format, const void* buffer, uint16_t length, uint8_t byte10);
    int32_t ReadDiscStructure(uint8_t format, void* buffer, uint16_t length, uint32_t address, uint8_t byte10,
                              uint8_t layer, uint8_t byte1);
    int32_t ReserveTrack(uint32_t size);
    int32_t ReadDiscInformation(const DiscInformation& outputs = {});
    int32_t CloseTrackSession(bool closeTrack, bool closeSession, bool plusVariant, uint8_t trackNumber,
                              bool immediate);
    int32_t FormatUnit(uint32_t formatSelector, uint32_t blockCount, uint32_t mediaType);
    int32_t ModeSense10(uint8_t pageCode, void* buffer, uint16_t length);
    int32_t ModeSelect10(const void* buffer, uint16_t length);
    int32_t ReadFormatCapacities(uint8_t selector, uint32_t* blockCount);
    int32_t WriteBuffer(const void* buffer, uint32_t length, uint8_t bufferId, uint8_t byte9);
    int32_t SynchronizeCache(bool immediate);
    // Waits until the drive no longer answers "not ready"; -92001 once the engine's budget for
    // that wait has passed.
    int32_t WaitWhileBusy();

private:
    int32_t TestUnitReady();

    uint32_t deviceHandle;
    uint8_t lastOpcode = 0;
    uint8_t lastKey = 0;
    uint8_t lastAsc = 0;
    uint8_t lastAscq = 0;
};

} // namespace DeviceManager::SCSI
