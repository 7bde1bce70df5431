// The one process-wide log that the stream file-system code traces its failures into.
#pragma once

#include <cstdint>
#include <string>

class CommonLog;
class TovinException;

// Sets the log, or clears it with null.
void SetStreamTraceLog(CommonLog* log);
CommonLog* GetStreamTraceLog();
// With a log set: one line of the text, then a blank and the second text when given, then a blank
// and the number when it is not 0. Nothing without a log.
void WriteStreamTraceLog(const char* text, const char* second, int32_t number);

// The shared thrower of the stream code: traces "Exception thrown from " and the method with the
// source file and line, then throws a copy of the prototype carrying the text as its detail.
[[noreturn]] void ThrowExceptionFrom(const char* method, const char* sourceFile, int32_t line,
                                     const TovinException& prototype, const std::string& text);
