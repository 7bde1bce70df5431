// The one description of a SCSI command that every builder fills and the executor hands to the
// transport. The layout is fixed (73 bytes, packed, little-endian) because the filter-driver
// transport passes it to its driver unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

enum class DataDirection : uint8_t {
    None = 0, // no data phase
    In = 1,   // data from the drive
    Out = 2,  // data to the drive
};

// Asks the transport for its longest timeout.
inline constexpr uint32_t kLongestTimeout = 0xFFFFFFFFu;

#pragma pack(push, 1)
struct CommandBlock
{
    uint8_t pathId = 0;   // filled by the executor from the device
    uint8_t targetId = 0; // filled by the executor from the device
    uint8_t lun = 0;      // filled by the executor from the device
    uint32_t timeoutMs = 0;
    uint8_t cdbLength = 0; // 6, 10, 12 or 16
    uint8_t cdb[16] = {};  // bytes beyond cdbLength stay zero
    DataDirection direction = DataDirection::None;
    uint32_t dataLength = 0;
    uint8_t* data = nullptr;       // the caller's buffer, alive until the command returns
    uint32_t completionStatus = 0; // written by the filter driver only
    uint8_t sense[32] = {};        // fixed-format sense data (SPC-4 4.5.3)

    // Fixed-format sense: byte 2 holds FILEMARK (bit 7) and the sense key (bits 0-3),
    // bytes 12 and 13 the additional sense code and its qualifier.
    uint8_t SenseKey() const { return sense[2] & 0x0F; }
    bool Filemark() const { return (sense[2] & 0x80) != 0; }
    uint8_t Asc() const { return sense[12]; }
    uint8_t Ascq() const { return sense[13]; }
};
#pragma pack(pop)

static_assert(sizeof(CommandBlock) == 73, "the command block is 73 bytes");
static_assert(offsetof(CommandBlock, timeoutMs) == 3);
static_assert(offsetof(CommandBlock, cdbLength) == 7);
static_assert(offsetof(CommandBlock, cdb) == 8);
static_assert(offsetof(CommandBlock, direction) == 24);
static_assert(offsetof(CommandBlock, dataLength) == 25);
static_assert(offsetof(CommandBlock, data) == 29);
static_assert(offsetof(CommandBlock, completionStatus) == 37);
static_assert(offsetof(CommandBlock, sense) == 41);
