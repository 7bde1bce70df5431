/*
 * Formats the log lines of one engine call and passes them to EngineLog. The begin methods go
 * through Open, which stores whether tracing is on and the call's number; dumps and results use
 * these two values, so a begin must come first. With tracing off nothing is written, but the
 * result methods still return their status and can stand in a return statement.
 */
#include "engine/CallTrace.h"

#include "engine/internal/EngineLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

CallTrace::CallTrace() = default;

CallTrace::CallTrace(const char* name, std::initializer_list<uint32_t> args)
{
    Begin(name, args);
}

// The switch is read once per call, so turning it in mid-call does not leave a call line without
// its result. Only traced calls use up a number.
bool CallTrace::Open()
{
    enabled_ = EngineLog::CallTraceOn();
    if (enabled_)
        number_ = EngineLog::NextCallNumber();
    return enabled_;
}

void CallTrace::Begin(const char* name, std::initializer_list<uint32_t> args)
{
    if (!Open())
        return;
    std::string text = name;
    text += '(';
    bool first = true;
    for (uint32_t arg : args) {
        // The longest piece, such as ", 0x00000020", is 12 characters plus the terminator.
        // Arguments 1 and 0x20 give "Name(0x00000001, 0x00000020)".
        char piece[16];
        std::snprintf(piece, sizeof(piece), first ? "0x%08x" : ", 0x%08x", arg);
        text += piece;
        first = false;
    }
    text += ')';
    EngineLog::Line("%u: %s", number_, text.c_str());
}

void CallTrace::BeginFormatted(const char* format, ...)
{
    if (!Open())
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 511 characters is cut off, not written past the buffer.
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    EngineLog::Line("%u: %s", number_, text);
}

void CallTrace::BeginUnspaced(const char* format, ...)
{
    if (!Open())
        return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    EngineLog::Line("%u:%s", number_, text);
}

void CallTrace::DumpInput(uint32_t length, const void* data) const
{
    if (enabled_ && data != nullptr && length != 0)
        EngineLog::DumpCallData(number_, length, data, false);
}

void CallTrace::WriteResult(EngineStatus status, bool withHandle, uint32_t handle) const
{
    if (!IsSuccess(status))
        EngineLog::Line("// ERROR");
    uint32_t operation = 0;
    uint32_t site = 0;
    // The status slot is null because the line shows the caller's status; only operation and site
    // come from the engine's last record.
    GetLastEngineStatus(nullptr, &operation, &site);
    if (withHandle)
        EngineLog::Line("%u< 0x%08x 0x%08x 0x%08x\r\n%u< 0x%08x", number_, status, operation, site, number_,
                        handle);
    else
        EngineLog::Line("%u< 0x%08x 0x%08x 0x%08x", number_, status, operation, site);
}

EngineStatus CallTrace::Result(EngineStatus status) const
{
    if (enabled_)
        WriteResult(status, false, 0);
    return status;
}

EngineStatus CallTrace::ResultWithHandle(EngineStatus status, const uint32_t* handle) const
{
    // The handle is read only now, after the call has stored it; a null pointer is traced as 0.
    if (enabled_)
        WriteResult(status, true, handle != nullptr ? *handle : 0);
    return status;
}

void CallTrace::DumpOutput(uint32_t length, const void* data) const
{
    if (enabled_ && data != nullptr && length != 0)
        EngineLog::DumpCallData(number_, length, data, true);
}
