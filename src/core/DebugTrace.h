// The process-wide developer trace, separate from the log files. Each line goes to the host's
// debug output (platform/DebugOut.h: standard error, when enabled) and, when a trace viewer was
// found at the start of the trace, to that viewer as a copy-data record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The trace viewer is a separate program that shows trace lines as they come. It is found by the
// class of its window, "Tovin Solutions::Trace::1.0"; this platform has no windows, so a viewer
// makes itself findable by installing its receiver here. It receives each record synchronously,
// with the data word "21TU" read little-endian.
class TraceViewer_IF
{
public:
    virtual ~TraceViewer_IF() = default;
    virtual void CopyData(uint32_t dataWord, const uint8_t* record, uint32_t size) = 0;
};
inline constexpr char kTraceViewerClass[] = "Tovin Solutions::Trace::1.0";
inline constexpr uint32_t kTraceRecordIdentifier = 0x55543132; // "21TU"

// Installs the receiver of the viewer window (null when the viewer closes). A trace already
// started keeps what it found at its start; a viewer that closes is forgotten at once.
void InstallTraceViewer(TraceViewer_IF* viewer);

// Looks the viewer up and remembers it for the lines that follow; true when one is there.
bool FindTraceWindow();

// The copy-data record of one line: size (82 + text length), "21TU", level, sub-identifier 0, flag
// 0, the component name in 64 bytes and the text, cut to 1023 characters and NUL-terminated.
std::vector<uint8_t> BuildTraceRecord(uint32_t level, std::string_view component, std::string_view text);

// Read-only views of the trace state, for the API start-up and for tests.
bool IsDebugTraceStarted();
// Whether a line written now could reach anyone: the trace is started and either the debug output
// is enabled or a viewer is installed. Read without the trace's lock.
bool DebugTraceTakesLines();
int32_t GetDebugTraceLevel();
std::string GetDebugTraceModule();
