#include "engine/CallTrace.h"

#include "engine/internal/EngineLog.h"

#include <cstdio>
#include <string>

CallTrace::CallTrace() = default;

CallTrace::CallTrace(const char* name, std::initializer_list<uint32_t> args)
{
    Begin(name, args);
}

void CallTrace::Begin(const char* name, std::initializer_list<uint32_t> args)
{
    enabled_ = EngineLog::CallTraceOn();
    if (!enabled_)
        return;
    number_ = EngineLog::NextCallNumber();
    std::string text = name;
    text += '(';
    bool first = true;
    for (uint32_t arg : args) {
        char piece[16];
        std::snprintf(piece, sizeof(piece), first ? "0x%08x" : ", 0x%08x", arg);
        text += piece;
        first = false;
    }
    text += ')';
    EngineLog::Line("%u: %s", number_, text.c_str());
}

void CallTrace::DumpInput(uint32_t length, const void* data) const
{
    if (enabled_ && data != nullptr && length != 0)
        EngineLog::DumpCallData(number_, length, data, false);
}

EngineStatus CallTrace::Result(EngineStatus status) const
{
    if (!enabled_)
        return status;
    if (!IsSuccess(status))
        EngineLog::Line("// ERROR");
    uint32_t operation = 0;
    uint32_t site = 0;
    GetLastEngineStatus(nullptr, &operation, &site);
    EngineLog::Line("%u< 0x%08x 0x%08x 0x%08x", number_, status, operation, site);
    return status;
}

void CallTrace::DumpOutput(uint32_t length, const void* data) const
{
    if (enabled_ && data != nullptr && length != 0)
        EngineLog::DumpCallData(number_, length, data, true);
}
