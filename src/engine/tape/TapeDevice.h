// A sequential-access (tape) drive on the same transports as the optical drives. Its medium is a
// QorTape, which the media base makes for every device of the tape kind.
#pragma once

#include "engine/devices/QorDevice.h"

#include <cstdint>

// The media capability bit of a tape, and the media-type mask of a tape medium.
inline constexpr uint64_t kTapeMediaBit = 0x80000000u;

class TapeDevice : public QorDevice
{
public:
    explicit TapeDevice(uint32_t* outHandle);
    ~TapeDevice() override = default;

    bool Initialize(const uint8_t* identity) override;
};
