// The process-wide developer trace, separate from the log files. Each line goes to the host's
// debug output (platform/DebugOut.h: standard error, when enabled). There is no trace viewer
// window on this platform, so the viewer's copy-data records are never built.
#pragma once

#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define QS_PRINTF_FORMAT(formatIndex, firstArgument)                                                         \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define QS_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

// False when the trace was started already. Otherwise resets the trace state (flags 3, level 0,
// no component name, the calling thread's depth 0), looks for the viewer and marks it started.
bool StartDebugTrace();
void StopDebugTrace();
void SetDebugTraceLevel(int32_t level);
// Keeps at most 63 characters; null clears the name.
void SetDebugTraceModule(const char* name);
// The API layer's name for SetDebugTraceModule.
inline void SetDebugTraceTitle(const char* title)
{
    SetDebugTraceModule(title);
}

// One line of level 3, when that level passes.
void DebugTraceDetail(const char* format, ...) QS_PRINTF_FORMAT(1, 2);

// Always false here: no viewer window exists.
bool FindTraceWindow();

// Read-only views of the trace state, for the API start-up and for tests.
bool IsDebugTraceStarted();
int32_t GetDebugTraceLevel();
std::string GetDebugTraceModule();
