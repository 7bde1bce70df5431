// The engine's object for one drive: identity, address, transport data, locks, open count and the
// last command that failed. Device memory comes from AllocateDevice and goes back through
// FreeDevice; the merge of a transport scan creates devices and calls Initialize once.
#pragma once

#include "engine/QorHandle.h"

#include <cstdint>

class CommonMutex;

// Device kind flags.
namespace DeviceKind {
inline constexpr uint32_t NotTransported = 0x1; // the file device and emulated drives
inline constexpr uint32_t Optical = 0x2;
inline constexpr uint32_t Tape = 0x4;
inline constexpr uint32_t Emulated = 0x8;
} // namespace DeviceKind

// Device flags.
namespace DeviceFlag {
inline constexpr uint32_t Writer = 0x1;
inline constexpr uint32_t Probing = 0x4;
inline constexpr uint32_t BdRProfile = 0x10;
inline constexpr uint32_t VendorFF00Second = 0x20;
inline constexpr uint32_t DigitalAudioPlay = 0x40;
inline constexpr uint32_t VendorFF12 = 0x80;
} // namespace DeviceFlag

inline constexpr uint32_t kNoMediaHandle = 0xFFFFFFFF;
inline constexpr uint32_t kInquiryLength = 36;

class QorDevice : public QorHandle
{
public:
    explicit QorDevice(uint32_t* outHandle);
    explicit QorDevice(Unregistered tag) : QorHandle(tag) {}
    // Takes the device out of the device list and closes its mutex (FreeDevice).
    ~QorDevice() override;

    // Takes the drive's 36 bytes of standard INQUIRY data; false refuses the drive.
    virtual bool Initialize(const uint8_t* identity);

    bool IsOptical() const { return (kindFlags & DeviceKind::Optical) != 0; }
    bool IsTransported() const { return (kindFlags & DeviceKind::NotTransported) == 0; }
    // Sense key, ASC and ASCQ of the last failed command recorded with the record-sense flag.
    uint8_t LastSenseKey() const { return lastSense[2] & 0x0F; }
    uint8_t LastAsc() const { return lastSense[12]; }
    uint8_t LastAscq() const { return lastSense[13]; }

    QorDevice* previous = nullptr;
    QorDevice* next = nullptr;
    uint32_t openCount = 0;
    uint32_t removed = 0;
    uint32_t position = 0;
    void* transportData = nullptr;
    CommonMutex* mutex = nullptr;
    uint32_t mediaHandle = kNoMediaHandle;
    uint32_t lockCount = 0;
    uint32_t maxTransferLength = 0;
    // The drive's name as zero-terminated UTF-16 text (a device node on Linux), then transport bytes.
    char16_t name[32] = {};
    uint32_t busType = 0;
    uint8_t path = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    uint8_t peripheralType = 0;
    uint32_t kindFlags = 0;
    char vendor[9] = {};
    char product[17] = {};
    char revision[5] = {};
    uint32_t present = 0;
    uint32_t deviceFlags = 0;
    uint64_t mediaCapabilities = 0;
    uint32_t spareValue = 0;
    uint32_t loadingMechanism = 0;
    uint32_t bufferSize = 0;
    uint8_t lastCommand[16] = {};
    uint8_t lastSense[18] = {};
    uint32_t ejectRequests = 0;
    // Set by the paced writes once the drive has taken a write; never cleared.
    uint32_t writeAccepted = 0;
};
