// Internal to the CUE-sheet code: quoted tokens, and the marker that pregap blocks made up for a
// track carry, shared by the parser and the reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace cuesheet {

inline std::string Unquoted(const std::string& token)
{
    if (token.size() >= 2 && token.front() == '"')
        return token.substr(1, token.size() - 2);
    return token;
}

inline uint8_t Bcd(uint32_t v)
{
    return uint8_t((v / 10 % 10) << 4 | (v % 10));
}

inline void PutPregapMarker(uint8_t* at, uint32_t trackNumber)
{
    const uint8_t bcd = Bcd(trackNumber);
    const uint8_t marker[13] = {'T', 'D', 'I', 0x01, 'P', 0x01, bcd, bcd, bcd, 0x80, 0xFF, 0xFF, 0xFF};
    std::memcpy(at, marker, sizeof(marker));
}

inline bool HasPregapMarker(const uint8_t* at, uint32_t trackNumber)
{
    uint8_t marker[13];
    PutPregapMarker(marker, trackNumber);
    return std::memcmp(at, marker, sizeof(marker)) == 0;
}

} // namespace cuesheet
