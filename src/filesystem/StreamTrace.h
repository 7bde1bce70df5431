// The one process-wide log that the stream file-system code traces its failures into.
#pragma once

#include <cstdint>

class CommonLog;

// Sets the log, or clears it with null.
void SetStreamTraceLog(CommonLog* log);
CommonLog* GetStreamTraceLog();
// With a log set: one line of the text, then a blank and the second text when given, then a blank
// and the number when it is not 0. Nothing without a log.
void WriteStreamTraceLog(const char* text, const char* second, int32_t number);
