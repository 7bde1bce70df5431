/*
 * Sends debug text to standard error behind one atomic switch that the public functions share.
 */
#include "platform/DebugOut.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool EnabledByEnvironment()
{
    const char* value = std::getenv("QS_DEBUG_TRACE");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

std::atomic<bool>& Enabled()
{
    // The environment is read once, on the first call to any of them; SetDebugOutputEnabled then
    // replaces that answer.
    static std::atomic<bool> enabled{EnabledByEnvironment()};
    return enabled;
}

} // namespace

bool IsDebugOutputEnabled()
{
    return Enabled().load();
}

void SetDebugOutputEnabled(bool enabled)
{
    Enabled().store(enabled);
}

void DebugOutput(std::string_view text)
{
    if (!IsDebugOutputEnabled() || text.empty())
        return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace platform
