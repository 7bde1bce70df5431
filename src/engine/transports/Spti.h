// The pass-through transport: commands go straight to the drives' device nodes through the
// platform's SCSI port (SG_IO on Linux).
#pragma once

#include "core/Locks.h"
#include "engine/TransportFunctions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class ScsiPort;
}
struct ScanRecord;

// The transport data of every device this transport serves.
struct SptiDeviceData
{
    SptiDeviceData();
    ~SptiDeviceData();

    std::string node;                                // the device node commands are sent to
    std::unique_ptr<platform::ScsiPort> commandPort; // open while a command runs or the device is locked
    std::unique_ptr<platform::ScsiPort> lockPort;    // the exclusive open that stands for the volume lock
    CommonMutex mutex;                               // makes commands on the device strictly sequential
    bool mutexCreated = false;
    uint32_t alignmentMask = 0;
    uint32_t lockCount = 0;
};

// What a scan learns of the adapter a drive sits on.
struct SptiAdapter
{
    uint32_t maxTransferLength = 0;
    uint32_t maxPhysicalPages = 0;
    uint32_t alignmentMask = 0;
    uint32_t busType = 0;
    uint8_t host = 0;
};

class Spti : public TransportFunctions
{
public:
    EngineStatus Initialize() override;
    EngineStatus Shutdown() override;
    EngineStatus ScanDevices(uint32_t* count) override;
    EngineStatus ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t value,
                                uint8_t* byte) override;
    EngineStatus LockDevice(QorDevice* device, uint32_t lock, uint32_t reserved1,
                            uint32_t reserved2) override;
    EngineStatus GetChangeCounter(uint32_t* counter, uint32_t value1, uint32_t value2) override;
    void FreeDeviceData(void* data) override;
};

// A data buffer aligned for direct transfer: `data` is the first address at or after block + 16
// that is a multiple of mask + 1 (block + 16 without a mask).
struct AlignedBuffer
{
    uint8_t* data = nullptr;
    uint8_t* block = nullptr; // what FreeAlignedBuffer releases
};
// Null when out of memory.
AlignedBuffer* AllocateAlignedBuffer(uint32_t size, uint32_t mask);
void FreeAlignedBuffer(AlignedBuffer* buffer);

// Longest transfer for a drive on this adapter: within one page list of the adapter and at most
// 64 KiB. May raise the adapter's alignment mask; a page count of 0 is stored as 1.
uint32_t SptiMaxTransferLength(SptiAdapter& adapter);

// Moves a record whose logical unit is 0 off an address an earlier record of the same scan has.
void SptiMakeAddressUnique(ScanRecord& record, const std::vector<const ScanRecord*>& earlier);

inline constexpr uint32_t kSptiLongestTimeoutMs = 108000000; // 30 hours
