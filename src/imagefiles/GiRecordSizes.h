// Record sizes of ".gi" images shared by the sector-data code and the recording operations.
#pragma once

#include <cstdint>

namespace girecord {

inline constexpr uint32_t kFields = 42;
inline constexpr uint32_t kTrailerBytes = 48;
inline constexpr uint32_t kInsideNew = kFields + kTrailerBytes;
inline constexpr uint32_t kPartsBytes = 1414;
inline constexpr uint32_t kExtentsBytes = 102;
inline constexpr uint64_t kInsideTrackLimit = 10737049600ull;

// Bytes the image itself may grow to before a track goes into part files (a test may lower it).
uint64_t InsideLimit();

} // namespace girecord
