// Builders of the sequential-access commands (SSC-3) the tape medium sends. Like the MMC builders,
// each fills a fresh command block, runs it through RunCommand and returns its status; the
// record-sense flag, always last, keeps a failed command and its sense data in the device.
#pragma once

#include "engine/EngineStatus.h"

#include <cstdint>

class QorDevice;

namespace Cmd {

// SPACE codes (SSC-3 7.9).
namespace SpaceCode {
inline constexpr uint8_t Blocks = 0;
inline constexpr uint8_t Filemarks = 1;
inline constexpr uint8_t EndOfData = 3;
} // namespace SpaceCode

// The SPACE count is a 24-bit two's-complement field.
inline constexpr int64_t kSpaceCountMin = -0x800000;
inline constexpr int64_t kSpaceCountMax = 0x7FFFFF;
// The position READ POSITION reports when the drive cannot report one (BPU set).
inline constexpr uint32_t kPositionUnknown = 0xFFFFFFFF;

// READ POSITION, short form: `flag` 0 asks for device-specific block addresses (BT).
EngineStatus ReadPosition(QorDevice* device, uint32_t flag, uint32_t* position, uint8_t recordSense);
// `out` (optional) is cleared before the command is sent.
EngineStatus WriteFilemarks(QorDevice* device, uint16_t count, uint32_t* out, uint8_t recordSense);
// Fixed-block transfers of `count` blocks of `blockSize` bytes. On a filemark (0x10002) or at the
// end of the recorded data (0x10003) `transferred` is the count less the drive's residue.
EngineStatus Read6(QorDevice* device, uint32_t blockSize, uint16_t count, uint8_t* buffer,
                   uint32_t* transferred, uint8_t recordSense);
// Sent again, 250 ms apart and four times in all, while the drive is becoming ready (2/04).
EngineStatus Write6(QorDevice* device, uint32_t blockSize, uint16_t count, uint8_t* buffer,
                    uint8_t recordSense);
EngineStatus Rewind(QorDevice* device, bool immediate, uint8_t recordSense);
// `count` must lie within kSpaceCountMin..kSpaceCountMax; the field carries its low 24 bits.
EngineStatus Space(QorDevice* device, uint8_t code, int32_t count, uint8_t recordSense);
EngineStatus Locate10(QorDevice* device, uint32_t block, uint8_t recordSense);

} // namespace Cmd
