#include "core/ApiLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Locks.h"
#include "core/StorageLog.h"

namespace Api {

namespace {

constexpr size_t kLineBuffer = 2048;
constexpr size_t kDurationBuffer = 40;

std::atomic<ApiLogHook*> installedHook{nullptr};

// vsnprintf's result as the length it left in a buffer of `size` bytes.
size_t Produced(int produced, size_t size)
{
    if (produced <= 0)
        return 0;
    return static_cast<size_t>(produced) < size ? static_cast<size_t>(produced) : size - 1;
}

// Formats into the 2048-byte line buffer, cut and always terminated.
void FormatLine(char (&text)[kLineBuffer], const char* format, va_list arguments)
{
    text[Produced(std::vsnprintf(text, sizeof text, format, arguments), sizeof text)] = '\0';
}

bool CategoryEnabled(uint64_t category, const Storage::StorageLog& log)
{
    return category == 0 || (category & log.GetLevel()) != 0;
}

// CR LF as far as the line buffer has room. The log ends each entry with its own line end, so
// every call, result and error line is followed by an empty line in the file.
void AppendLineEnd(char (&text)[kLineBuffer])
{
    std::strncat(text, "\r\n", sizeof text - 1 - std::strlen(text));
}

// A call or error line: the formatted text and its line end.
void FormatEntry(char (&text)[kLineBuffer], const char* format, va_list arguments)
{
    FormatLine(text, format, arguments);
    AppendLineEnd(text);
}

void ResultLineV(const char* format, va_list arguments)
{
    ApiLogHook* globals = GetApiLogHook();
    if (globals == nullptr)
        return;
    // Independent calls on other threads never wait for a log that takes nothing.
    if (const Storage::StorageLog* quiet = globals->GetLog(); quiet != nullptr && quiet->IsSilent())
        return;
    CommonMutexLock lock(globals->GetMutex());
    Storage::StorageLog* log = globals->GetLog();
    if (log == nullptr)
        return;
    char text[kLineBuffer];
    FormatLine(text, format, arguments);
    if (log->IsApiTrace()) {
        const uint32_t now = globals->ReadClock();
        const uint32_t elapsed = now - globals->CallStartTick();
        // The reading, not the duration, is kept: the outer result line of an export whose body
        // called another export is then timed from the inner result instead of from zero.
        globals->CallStartTick() = now;
        char duration[kDurationBuffer];
        std::snprintf(duration, sizeof duration, "::%ld", static_cast<long>(elapsed));
        std::strncat(text, duration, sizeof text - 1 - std::strlen(text));
    }
    AppendLineEnd(text);
    log->LogResult(text);
}

} // namespace

ApiLogHook* GetApiLogHook()
{
    return installedHook.load();
}

void SetApiLogHook(ApiLogHook* hook)
{
    installedHook.store(hook);
}

Storage::StorageLog* GetApiLog()
{
    ApiLogHook* hook = GetApiLogHook();
    return hook != nullptr ? hook->GetLog() : nullptr;
}

void ApiCallTrace(const char* format, ...)
{
    ApiLogHook* globals = GetApiLogHook();
    if (globals == nullptr)
        return;
    if (Storage::StorageLog* quiet = globals->GetLog(); quiet != nullptr && quiet->IsSilent()) {
        if (format != nullptr)
            quiet->NextCallNumber();
        return;
    }
    CommonMutexLock lock(globals->GetMutex());
    Storage::StorageLog* log = globals->GetLog();
    if (log == nullptr || format == nullptr)
        return;
    char text[kLineBuffer];
    va_list arguments;
    va_start(arguments, format);
    FormatEntry(text, format, arguments);
    va_end(arguments);
    if (log->IsApiTrace())
        globals->CallStartTick() = globals->ReadClock();
    log->LogCall(text);
}

void ApiLogResult(int32_t status)
{
    ApiLogResultFormat(status, "%d", static_cast<int>(status));
}

// The status is among the arguments of the format; the line shows whatever the format makes of it.
void ApiLogResultFormat(int32_t, const char* format, ...)
{
    if (format == nullptr)
        return;
    va_list arguments;
    va_start(arguments, format);
    ResultLineV(format, arguments);
    va_end(arguments);
}

void ApiDumpBuffer(uint32_t category, uint32_t length, const void* buffer, uint8_t direction)
{
    Storage::StorageLog* log = GetApiLog();
    if (log == nullptr || buffer == nullptr || !CategoryEnabled(category, *log))
        return;
    log->DumpBuffer(length, buffer, direction == kDumpOut);
}

void ApiLogError(uint64_t category, const char* format, ...)
{
    Storage::StorageLog* log = GetApiLog();
    if (log == nullptr || format == nullptr || !log->IsOpen() || !CategoryEnabled(category, *log))
        return;
    char text[kLineBuffer];
    va_list arguments;
    va_start(arguments, format);
    FormatEntry(text, format, arguments);
    va_end(arguments);
    log->LogError(text);
}

} // namespace Api
