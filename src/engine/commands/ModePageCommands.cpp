// MODE SENSE and MODE SELECT (SPC-4 6.11-6.14) and the capabilities page 2Ah (MMC-6 7.4).
#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"

#include <algorithm>
#include <cstring>

namespace Cmd {

using namespace detail;

namespace {

constexpr uint32_t kModeSenseLimit = 100;
// ATAPI bridges on bus type 25 answer MODE SENSE (10) with the 4-byte header of MODE SENSE (6).
constexpr uint32_t kShortHeaderBusType = 25;

bool HasShortHeader(const QorDevice* device, const uint8_t* answer)
{
    return device != nullptr && device->busType == kShortHeaderBusType && answer[4] != 0;
}

// Moves the page behind a 4-byte header up to where an 8-byte header would put it.
void RepairHeader(uint8_t* answer, uint32_t moved)
{
    std::memmove(answer + 7, answer + 3, moved);
    std::memset(answer + 3, 0, 5);
}

// Copies `size` page bytes found behind the header and block descriptors; whatever a long block
// descriptor length would place beyond the answer is left zero.
void CopyPage(const uint8_t* answer, uint32_t answerSize, uint8_t* out, uint32_t size)
{
    std::memset(out, 0, size);
    uint32_t at = 8 + answer[7];
    if (at < answerSize) {
        std::memcpy(out, answer + at, std::min(size, answerSize - at));
    }
}

EngineStatus ReadPage2A(QorDevice* device, uint8_t* out, uint32_t outSize, uint32_t allocation,
                        uint32_t moved, uint32_t timeoutMs, uint8_t recordSense)
{
    uint8_t answer[128] = {};
    CommandBlock block = NewBlock(10, 0x5A, DataDirection::In, allocation, answer);
    block.cdb[2] = 0x2A;
    block.cdb[8] = uint8_t(allocation);
    if (timeoutMs != 0) {
        block.timeoutMs = timeoutMs;
    }
    EngineStatus status = Run(device, block, recordSense);
    if (IsSuccess(status)) {
        if (HasShortHeader(device, answer)) {
            RepairHeader(answer, moved);
        }
        CopyPage(answer, allocation, out, outSize);
    }
    return status;
}

} // namespace

EngineStatus ModeSense10(QorDevice* device, uint8_t page, uint8_t* buffer, uint32_t length,
                         uint8_t recordSense)
{
    uint32_t n = std::min(length, kModeSenseLimit);
    CommandBlock block = NewBlock(10, 0x5A, DataDirection::In, n, buffer);
    block.cdb[2] = page;
    block.cdb[8] = uint8_t(n);
    EngineStatus status = Run(device, block, recordSense);
    // Callers find the page at 8 plus the block descriptor length, so a short header is moved
    // like the capabilities readers move it rather than only cleared.
    if (IsSuccess(status) && buffer != nullptr && n >= 8 && HasShortHeader(device, buffer)) {
        RepairHeader(buffer, n - 7);
    }
    return status;
}

EngineStatus ModeSense6(QorDevice* device, uint8_t page, uint8_t* buffer, uint32_t length,
                        uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x1A, DataDirection::In, std::min(length, kModeSenseLimit), buffer);
    block.cdb[2] = page;
    block.cdb[4] = kModeSenseLimit;
    return Run(device, block, recordSense);
}

EngineStatus ReadCapabilitiesPage(QorDevice* device, uint8_t* page112, uint8_t recordSense)
{
    return ReadPage2A(device, page112, 112, 128, 92, 2000, recordSense);
}

EngineStatus ProbeCapabilitiesPage(QorDevice* device, uint8_t* page30, uint8_t recordSense)
{
    return ReadPage2A(device, page30, 30, 46, 38, 0, recordSense);
}

EngineStatus ModeSelect10(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(10, 0x55, DataDirection::Out, length, buffer);
    block.cdb[1] = 0x10; // page format
    block.cdb[8] = uint8_t(length);
    return Run(device, block, recordSense);
}

EngineStatus ModeSelect6(QorDevice* device, uint32_t length, uint8_t* buffer, uint8_t recordSense)
{
    CommandBlock block = NewBlock(6, 0x15, DataDirection::Out, length, buffer);
    block.cdb[1] = 0x10;
    block.cdb[4] = uint8_t(length);
    return Run(device, block, recordSense);
}

uint32_t CurrentWriteSpeed(const uint8_t* page)
{
    uint32_t selected = Be16(&page[28]);
    if (page[1] >= 28 && selected != 0) {
        return selected;
    }
    return Be16(&page[20]);
}

} // namespace Cmd
