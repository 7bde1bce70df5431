// The only code that touches the bytes of a record buffer: integers of 0 to 32 (or 64) bits at any
// bit position, bit 0 of a byte being its most significant bit. Fields of 8 bits or less are always
// stored most significant bit first; wider fields with the big-endian flag clear are stored with
// their bytes reversed. The functions touch only the bytes the field spans and keep no state.
#pragma once

#include <array>
#include <cstdint>

// MASK32[n] and MASK64[n] are 2^n - 1, so a full-width mask needs no special case.
extern const std::array<std::uint32_t, 33> MASK32;
extern const std::array<std::uint64_t, 65> MASK64;

std::uint32_t BitEngineGet32(const std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width,
                             bool isSigned, bool bigEndian);
void BitEngineSet32(std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width, std::uint32_t value,
                    bool isSigned, bool bigEndian);
std::uint64_t BitEngineGet64(const std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width,
                             bool isSigned, bool bigEndian);
void BitEngineSet64(std::uint8_t* buffer, std::uint64_t bitOffset, std::uint64_t width, std::uint64_t value,
                    bool isSigned, bool bigEndian);
