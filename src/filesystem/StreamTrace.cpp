/*
 * Keeps one atomic log pointer for the whole process; the thrower traces through it before it
 * throws, and without a log it still throws.
 */
#include "filesystem/StreamTrace.h"

#include "core/CommonLog.h"
#include "core/TovinException.h"

#include <atomic>
#include <string>

namespace {
std::atomic<CommonLog*> g_streamTraceLog{nullptr};
} // namespace

void SetStreamTraceLog(CommonLog* log)
{
    g_streamTraceLog.store(log);
}

CommonLog* GetStreamTraceLog()
{
    return g_streamTraceLog.load();
}

void WriteStreamTraceLog(const char* text, const char* second, int32_t number)
{
    // Loaded once, so the null test and the print use the same pointer even if another thread
    // clears it in between.
    CommonLog* log = g_streamTraceLog.load();
    if (log == nullptr)
        return;
    std::string line = text != nullptr ? text : "";
    if (second != nullptr)
        line.append(" ").append(second);
    if (number != 0)
        line.append(" ").append(std::to_string(number));
    // The text is passed as an argument, so a '%' in it is not taken as a format.
    log->PrintLine("%s", line.c_str());
}

void ThrowExceptionFrom(const char* method, const char* sourceFile, int32_t line,
                        const TovinException& prototype, const std::string& text)
{
    const std::string traced = std::string("Exception thrown from ") + (method != nullptr ? method : "");
    WriteStreamTraceLog(traced.c_str(), sourceFile, line);
    TovinException error(prototype);
    error.SetDetail(text);
    throw error;
}
