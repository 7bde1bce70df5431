// The medium in a tape drive: whole blocks of the tape's current block size read and written at
// the current position, filemarks, positioning, the block size and hardware data compression
// through the mode pages of SSC-3.
#pragma once

#include "engine/QorMedia.h"
#include "engine/tape/TapeDevice.h"

#include <cstdint>

// Positioning operations of the engine's Seek call.
namespace TapeSeek {
inline constexpr uint32_t Rewind = 1;
inline constexpr uint32_t SpaceFilemarks = 2;
inline constexpr uint32_t EndOfData = 3;
inline constexpr uint32_t Locate = 4;
inline constexpr uint32_t SpaceBlocks = 5;
} // namespace TapeSeek

// Media property of the compression switch, track property of the block size.
inline constexpr uint32_t kTapeCompressionProperty = 28;
inline constexpr uint32_t kTapeBlockSizeProperty = 1;

// The most blocks or filemarks one command carries (a 16-bit field).
inline constexpr uint32_t kTapeMaxCount = 0xFFFF;

class QorTape : public QorMedia
{
public:
    QorTape(uint32_t* outHandle, TapeDevice* tapeDevice, uint32_t openMode);
    ~QorTape() override = default;

    EngineStatus RefreshMedia(uint32_t how) override;
    EngineStatus GetMediaError(uint32_t kind, uint32_t length, void* buffer, uint32_t* lengthOut) override;
    EngineStatus Format(const uint64_t* words) override;
    EngineStatus Erase(const uint64_t* words) override;
    EngineStatus SetMediaPropertyEx(uint32_t id, uint32_t length, const void* data, uint32_t value32,
                                    uint64_t value64) override;
    EngineStatus SetTrackPropertyEx(uint32_t track, uint32_t id, uint32_t length, const void* data,
                                    uint32_t value32, uint64_t value64) override;
    EngineStatus Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                      uint32_t* resultWord, uint32_t raw) override;
    EngineStatus OpenWrite(const uint64_t* words) override;
    // Words: flags, first block (unused), block count, data.
    EngineStatus Write(const uint64_t* words) override;
    EngineStatus CloseWrite(const uint64_t* words) override;
    // `value` is the address of a 32-bit word the drive's answer is cleared into, or 0.
    EngineStatus WriteFilemarks(uint32_t count, uint64_t value) override;
    // Operations of TapeSeek; the value is a signed count for the spaces, a block for Locate.
    EngineStatus SeekTape(uint32_t operation, uint64_t value, uint64_t unused) override;

    EngineStatus Transfer(bool read, uint32_t count, void* buffer);
    EngineStatus SetCompression(bool set, uint32_t value);

    TapeDevice* tapeDevice = nullptr;
};

// A new tape medium in handle memory for a device of the tape kind, or null.
QorMedia* NewTapeMedium(QorDevice* device, uint32_t mode, uint32_t* outHandle);
