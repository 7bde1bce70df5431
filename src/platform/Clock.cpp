#include "platform/Clock.h"

#include <chrono>

namespace platform {

namespace {

using Steady = std::chrono::steady_clock;

// Fixed at the first use of the process clock.
Steady::time_point ProcessStart()
{
    static const Steady::time_point start = Steady::now();
    return start;
}

// Runs at load so that the process clock counts from start-up rather than from its first reader.
[[maybe_unused]] const Steady::time_point processStartAtLoad = ProcessStart();

} // namespace

uint32_t TickCountMs()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch());
    return static_cast<uint32_t>(ms.count());
}

uint32_t ProcessClockMs()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - ProcessStart());
    return static_cast<uint32_t>(ms.count());
}

uint64_t MicrosecondCounter()
{
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now().time_since_epoch());
    return static_cast<uint64_t>(us.count());
}

} // namespace platform
