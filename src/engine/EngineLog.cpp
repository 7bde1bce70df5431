#include "engine/internal/EngineLog.h"

#include "core/QorLog.h"

#include <cstdarg>
#include <cstdio>

namespace {

// The log keeps lines within its own 2048-byte buffer; formatting here uses the same bound.
constexpr size_t kLineLimit = 2048;

void Write(bool line, const char* format, va_list arguments)
{
    QorLog& log = GetEngineLog();
    if (!log.IsOpen())
        return;
    char text[kLineLimit];
    std::vsnprintf(text, sizeof(text), format, arguments);
    if (line)
        log.PrintLine("%s", text);
    else
        log.Print("%s", text);
}

} // namespace

namespace EngineLog {

bool CallTraceOn()
{
    return GetEngineLog().IsCallTrace();
}

bool CommandTraceOn()
{
    return GetEngineLog().IsCommandTrace();
}

bool IsOpen()
{
    return GetEngineLog().IsOpen();
}

void Line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(true, format, arguments);
    va_end(arguments);
}

void Raw(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    Write(false, format, arguments);
    va_end(arguments);
}

uint32_t NextCallNumber()
{
    return GetEngineLog().NextCallNumber();
}

void DumpCallData(uint32_t callNumber, uint32_t length, const void* bytes, bool output)
{
    GetEngineLog().DumpCallData(callNumber, length, bytes, output);
}

bool Open()
{
    return GetEngineLog().Open(0);
}

void EndTrace(bool closeFully)
{
    GetEngineLog().EndTrace(closeFully);
}

void SetFolder(const std::u16string& folder)
{
    GetEngineLog().SetLogFolder(std::u16string_view(folder), true);
}

std::u16string Folder()
{
    return GetEngineLog().GetLogFolder();
}

uint64_t MaxFileSize()
{
    return GetEngineLog().GetMaxFileSize();
}

void SetMaxFileSize(uint64_t size)
{
    GetEngineLog().SetMaxFileSize(size);
}

} // namespace EngineLog
