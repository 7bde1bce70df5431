// The one executor of SCSI commands: fills the device address, traces the command, hands it to
// the transport in use and turns a few sense conditions into warnings.
#pragma once

#include "engine/CommandBlock.h"
#include "engine/EngineStatus.h"

#include <cstdint>
#include <string>

class QorDevice;

EngineStatus RunCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t value,
                        uint8_t* byte);

// Appends the first min(count, 40) bytes as "%.2x "; for an INQUIRY block the bytes from index 5
// on are written as characters.
void FormatCommandBytes(const CommandBlock& block, const uint8_t* bytes, std::string& out, uint32_t count);
