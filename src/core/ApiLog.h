// The lines the C interface writes to the API log: one call line per export, its result line
// (with the call's duration while the log times calls), dumps of argument buffers and error lines.
// Every function does nothing while the API log object does not exist.
#pragma once

#include <cstdint>

#include "core/DebugTrace.h" // QS_PRINTF_FORMAT

class CommonMutex;

namespace Storage {
class StorageLog;
} // namespace Storage

namespace Api {

// Where the API log lives. The log, the mutex that serialises call and result lines and the clock
// of call durations belong to the C interface's process-wide object; the interface installs this
// view of them when it is linked in. Until then there is no API log object.
class ApiLogHook
{
public:
    virtual ~ApiLogHook() = default;
    virtual CommonMutex* GetMutex() = 0;
    virtual Storage::StorageLog* GetLog() = 0;
    // The millisecond clock of call durations.
    virtual uint32_t ReadClock() = 0;
    // The clock reading of the latest call line, for the duration on its result line.
    virtual uint32_t& CallStartTick() = 0;
};

// The installed view, or null.
ApiLogHook* GetApiLogHook();
// Installs the C interface's view (null removes it); the caller keeps ownership.
void SetApiLogHook(ApiLogHook* hook);
// The API log object, or null while there is none.
Storage::StorageLog* GetApiLog();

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
