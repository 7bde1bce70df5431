/*
 * Writes the trace line before throwing, since nothing after the throw would run; methodLine goes
 * to the trace, checkLine to the exception.
 */
#include "filesystem/StreamHandleCheck.h"

#include "filesystem/FileException.h"
#include "filesystem/StreamTrace.h"

#include <string>

void ThrowEmptyStreamHandle(const char* method, const char* source, uint32_t methodLine, uint32_t checkLine)
{
    const std::string text = std::string("Exception thrown from ") + method;
    WriteStreamTraceLog(text.c_str(), source, static_cast<int32_t>(methodLine));
    FileException::ThrowInternalError(source, checkLine);
}
