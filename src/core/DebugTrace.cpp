#include "core/DebugTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Locks.h"
#include "platform/DebugOut.h"

namespace {

constexpr uint32_t kFlagDebugOutput = 1; // write to the host's debug output
constexpr uint32_t kFlagAllLevels = 2;   // let every level pass
constexpr uint32_t kWindowNotLookedUp = 0xFFFFFFFF;
constexpr size_t kMaxMessage = 1023;

struct TraceState
{
    std::atomic<bool> started{false};
    std::atomic<int32_t> level{0};
    std::atomic<uint32_t> flags{kFlagDebugOutput | kFlagAllLevels};
    char module[64] = {};
    uint32_t windowState = kWindowNotLookedUp;
    tls_data<unsigned int> depth{1, 0};
    TovinCriticalSection lock;
};

// Never destroyed: log objects with static lifetime may still trace while the process exits.
TraceState& State()
{
    static TraceState* state = new TraceState;
    return *state;
}

void WriteTraceLine(int32_t lineLevel, const char* component, const char* format, va_list arguments)
{
    TraceState& state = State();
    if (!state.started)
        return;
    char message[kMaxMessage + 1];
    std::vsnprintf(message, sizeof message, format, arguments);
    std::string line(2 * static_cast<size_t>(state.depth[0]), ' ');
    line += message;
    if ((state.flags & kFlagDebugOutput) != 0) {
        platform::DebugOutput(component);
        platform::DebugOutput(": ");
        platform::DebugOutput(line);
        platform::DebugOutput("\r\n");
    }
    if (state.windowState == kWindowNotLookedUp)
        state.windowState = FindTraceWindow() ? 1 : 0;
    (void)lineLevel; // the level travels only in viewer records, which have no receiver here
}

} // namespace

bool FindTraceWindow()
{
    return false;
}

bool StartDebugTrace()
{
    TraceState& state = State();
    if (state.started)
        return false;
    state.flags = kFlagDebugOutput | kFlagAllLevels;
    state.level = 0;
    std::memset(state.module, 0, sizeof state.module);
    state.depth[0] = 0;
    state.windowState = kWindowNotLookedUp;
    state.windowState = FindTraceWindow() ? 1 : 0;
    state.started = true;
    return true;
}

void StopDebugTrace()
{
    State().started = false;
}

void SetDebugTraceLevel(int32_t level)
{
    State().level = level;
}

void SetDebugTraceModule(const char* name)
{
    TraceState& state = State();
    TovinAutoCriticalSection guard(state.lock);
    std::memset(state.module, 0, sizeof state.module);
    if (name != nullptr)
        std::strncpy(state.module, name, sizeof state.module - 1);
}

void DebugTraceDetail(const char* format, ...)
{
    TraceState& state = State();
    if (format == nullptr)
        return;
    TovinAutoCriticalSection guard(state.lock);
    if (!(3 <= state.level || (state.flags & kFlagAllLevels) != 0))
        return;
    va_list arguments;
    va_start(arguments, format);
    WriteTraceLine(3, state.module, format, arguments);
    va_end(arguments);
}

bool IsDebugTraceStarted()
{
    return State().started;
}
int32_t GetDebugTraceLevel()
{
    return State().level;
}
std::string GetDebugTraceModule()
{
    TraceState& state = State();
    TovinAutoCriticalSection guard(state.lock);
    return state.module;
}
