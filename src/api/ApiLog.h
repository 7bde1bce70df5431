// The lines the C interface writes to the API log: one call line per export, its result line
// (with the call's duration while the log times calls), dumps of argument buffers and error lines.
// Every function does nothing while the API log object does not exist.
#pragma once

#include <cstdint>

#include "core/DebugTrace.h" // QS_PRINTF_FORMAT

namespace Api {

// Categories of dumps and error lines; a line is written when its category is 0 or shares a bit
// with the API log's level mask.
namespace LogCategory {
inline constexpr uint64_t Always = 0;
inline constexpr uint64_t FileSystemStartup = 0x1;
inline constexpr uint64_t Device = 0x10;
inline constexpr uint64_t Volume = 0x100;
inline constexpr uint64_t File = 0x1000;
inline constexpr uint64_t Format = 0x10000;
} // namespace LogCategory

// Directions of a dump.
inline constexpr uint8_t kDumpIn = 0;
inline constexpr uint8_t kDumpOut = 1;

void ApiCallTrace(const char* format, ...) QS_PRINTF_FORMAT(1, 2);
// The result line "%d".
void ApiLogResult(int32_t status);
// A result line that shows more than the status.
void ApiLogResultFormat(int32_t status, const char* format, ...) QS_PRINTF_FORMAT(2, 3);
void ApiDumpBuffer(uint32_t category, uint32_t length, const void* buffer, uint8_t direction);
void ApiLogError(uint64_t category, const char* format, ...) QS_PRINTF_FORMAT(2, 3);

} // namespace Api
