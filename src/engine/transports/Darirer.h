// The filter-driver transport: commands go to the engine's own filter driver, which sits below
// the CD-ROM class driver and runs command blocks for any drive it knows by its address. The
// transport reaches the driver only through its control device (platform::FilterDriverPort) and
// keeps no per-device handles; the scan records it makes carry no transport data.
#pragma once

#include "engine/TransportFunctions.h"
#include "platform/FilterDriverPort.h"

#include <cstdint>
#include <memory>
#include <vector>

// Control codes of the driver's requests.
namespace DarirerCode {
// In: the 73-byte command block, into which the driver writes the completion status and the sense
// (and through whose data address it moves the data). Out: 4 bytes, 0x103 while still running.
inline constexpr uint32_t Execute = 0x22203F;
// In and out: 144 bytes, the address in bytes 0-2; out bytes 16-19 the maximum transfer length.
inline constexpr uint32_t DeviceInfo = 0x222017;
// Out: entry count (4 bytes), then 64 entries of 40 bytes.
inline constexpr uint32_t Enumerate = 0x222010;
// Out: entry count (4 bytes), then 64 entries of 104 bytes, each with the device name at 40-103.
inline constexpr uint32_t EnumerateNamed = 0x222040;
// In: 40 bytes, 'V' in byte 0, the address in bytes 3-5 and the lock flag in byte 39.
inline constexpr uint32_t Lock = 0x222008;
inline constexpr uint32_t Unlock = 0x22200C;
// In: 40 zero bytes. Out: 40 bytes, the counter in bytes 8-11.
inline constexpr uint32_t ChangeCounter = 0x22201B;
} // namespace DarirerCode

inline constexpr uint32_t kDarirerInfoBytes = 144;
inline constexpr uint32_t kDarirerEnumerationBytes = 2564;
inline constexpr uint32_t kDarirerNamedEnumerationBytes = 6660;
inline constexpr uint32_t kDarirerEntryBytes = 40;
inline constexpr uint32_t kDarirerNamedEntryBytes = 104;
inline constexpr uint32_t kDarirerMaxEntries = 64;
inline constexpr uint32_t kDarirerLockBytes = 40;
inline constexpr uint32_t kDarirerCounterBytes = 40;
inline constexpr uint8_t kDarirerServedEntry = 'U';
// The driver's answer to an execute request that has not ended yet.
inline constexpr uint32_t kDarirerStillRunning = 0x103;
// How long a request other than execute may stay pending before it counts as failed.
inline constexpr uint32_t kDarirerPendingWaitMs = 2000;
// Drive letters are asked again no sooner than this after the last time.
inline constexpr uint32_t kDarirerRefreshIntervalMs = 2000;
// A command the driver reports busy (status 0x16) without sense is sent again this often, with
// this pause before each further attempt.
inline constexpr uint32_t kDarirerBusyResends = 20;
inline constexpr uint32_t kDarirerBusyPauseMs = 2000;

inline constexpr char kDarirerControlDevice[] = "\\\\.\\DarIrererDevice0";
inline constexpr char kCdRomClassKey[] =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e965-e325-11ce-bfc1-08002be10318}";
inline constexpr char kLowerFiltersValue[] = "LowerFilters";

// The bus type code of a driver entry's bus letter.
uint32_t DarirerBusType(uint8_t busLetter);

// The millisecond clock of the refresh interval; null restores the process clock.
using DarirerClock = uint32_t (*)();
void SetDarirerClock(DarirerClock clock);

class Darirer : public TransportFunctions
{
public:
    EngineStatus Initialize() override;
    EngineStatus Shutdown() override;
    EngineStatus ScanDevices(uint32_t* count) override;
    EngineStatus ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t value,
                                uint8_t* byte) override;
    // `force` asks the driver for the strong form of the lock; the last argument is not used.
    EngineStatus LockDevice(QorDevice* device, uint32_t lock, uint32_t force, uint32_t volume) override;
    EngineStatus GetChangeCounter(uint32_t* counter, uint32_t value1, uint32_t value2) override;
    EngineStatus RefreshDriveLetters(QorDevice* device, void* buffer, uint32_t* length) override;

    // One request each: 0, 0x40001 when the driver refuses or does not answer in time, 0x40002
    // when the request cannot be made.
    EngineStatus GetDeviceInfo(uint8_t* buffer144, uint8_t path, uint8_t target, uint8_t lun);
    EngineStatus Enumerate(uint8_t* buffer2564);
    EngineStatus EnumerateNamed(uint8_t* buffer6660);

private:
    EngineStatus Request(uint32_t code, const uint8_t* input, uint32_t inputSize, uint8_t* output,
                         uint32_t outputSize, EngineStatus failure);
    EngineStatus SendCommand(CommandBlock& block);
    // The latest enumeration, named or short, in its own buffer.
    EngineStatus EnumerateAny(bool& named, std::vector<uint8_t>*& entries, std::vector<uint8_t>& local);

    uint32_t refreshTime_ = 0; // 0 while no refresh was made
    uint32_t majorVersion_ = 0;
    std::shared_ptr<platform::FilterDriverPort> port_;
    std::unique_ptr<platform::FilterDriverDevice> driver_;
    std::vector<uint8_t> enumeration_ = std::vector<uint8_t>(kDarirerEnumerationBytes);
    std::vector<uint8_t> namedEnumeration_ = std::vector<uint8_t>(kDarirerNamedEnumerationBytes);
};
