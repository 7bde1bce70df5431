#pragma once

// CRC-32 over the polynomial 0x04C11DB7, most significant bit first, in its augmented-message
// form: each step is r = T[r >> 24] ^ (r << 8) ^ b, so the byte enters the low end after the
// table step. This is neither the reflected zip CRC nor the MPEG-2 CRC; the replication sets
// depend on exactly this value ("abc" from 0xFFFFFFFF gives 0xB7051F63).

#include <cstddef>
#include <cstdint>

namespace Crc32 {

// Folds the bytes into the register and returns the new register.
std::uint32_t Update(std::uint32_t crc, const void* data, std::size_t length);

// The single-step table: T[n] is n * x^32 reduced by the polynomial.
std::uint32_t TableEntry(std::uint8_t n);

// Long runs are folded with the processor's carry-less multiply where it has one, and go through
// the tables otherwise; the choice is made once, on first use, for every register.
enum class Engine { Portable, Processor };
bool ProcessorEngineAvailable();
Engine CurrentEngine();
// Switches every update to the engine wanted (the portable one where the processor lacks the
// instruction) and returns the engine now in use. Lets tests run both paths on one machine.
Engine SelectEngine(Engine wanted);

} // namespace Crc32
