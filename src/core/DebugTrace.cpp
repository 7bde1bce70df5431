#include "core/DebugTrace.h"

#include <algorithm>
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

constexpr size_t kModuleSize = 64;
constexpr size_t kRecordHeaderSize = 81;

struct TraceState
{
    std::atomic<bool> started{false};
    std::atomic<int32_t> level{0};
    std::atomic<uint32_t> flags{kFlagDebugOutput | kFlagAllLevels};
    char module[kModuleSize] = {};
    uint32_t windowState = kWindowNotLookedUp;
    TraceViewer_IF* window = nullptr;    // the viewer found at the start of the trace
    TraceViewer_IF* installed = nullptr; // the viewer that can be found now
    std::atomic<bool> viewerInstalled{false};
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
    if (state.windowState == 1 && state.window != nullptr) {
        const std::vector<uint8_t> record =
            BuildTraceRecord(static_cast<uint32_t>(lineLevel), component, line);
        state.window->CopyData(kTraceRecordIdentifier, record.data(), static_cast<uint32_t>(record.size()));
    }
}

void PutU32(std::vector<uint8_t>& record, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::vector<uint8_t> BuildTraceRecord(uint32_t level, std::string_view component, std::string_view text)
{
    component = component.substr(0, std::min(component.find('\0'), kModuleSize - 1));
    text = text.substr(0, std::min(text.find('\0'), kMaxMessage));
    std::vector<uint8_t> record(kRecordHeaderSize + text.size() + 1, 0);
    PutU32(record, 0, static_cast<uint32_t>(record.size()));
    PutU32(record, 4, kTraceRecordIdentifier);
    PutU32(record, 8, level);
    // Bytes 12 to 16 (the sub-identifier and the flag byte) stay 0.
    std::copy(component.begin(), component.end(), record.begin() + 17);
    std::copy(text.begin(), text.end(), record.begin() + kRecordHeaderSize);
    return record;
}

void InstallTraceViewer(TraceViewer_IF* viewer)
{
    TraceState& state = State();
    TovinAutoCriticalSection guard(state.lock);
    state.installed = viewer;
    state.viewerInstalled = viewer != nullptr;
    if (viewer == nullptr) {
        state.window = nullptr;
        if (state.windowState == 1)
            state.windowState = 0;
    }
}

bool FindTraceWindow()
{
    TraceState& state = State();
    TovinAutoCriticalSection guard(state.lock);
    state.window = state.installed;
    return state.window != nullptr;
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
    state.window = nullptr;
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

bool DebugTraceTakesLines()
{
    const TraceState& state = State();
    if (!state.started)
        return false;
    // A viewer found at the start stays the trace's until it is removed, which clears the flag too.
    return platform::IsDebugOutputEnabled() || state.viewerInstalled.load();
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
