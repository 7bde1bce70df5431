#include "engine/EngineClock.h"

#include "platform/Clock.h"

#include <atomic>

namespace EngineClock {
namespace {

std::atomic<Function> g_clock{&platform::ProcessClockMs};

} // namespace

uint32_t NowMs()
{
    return g_clock.load()();
}

void Set(Function clock)
{
    g_clock.store(clock != nullptr ? clock : &platform::ProcessClockMs);
}

} // namespace EngineClock
