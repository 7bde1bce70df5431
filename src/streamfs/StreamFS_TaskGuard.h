// The task a long volume operation shows while it runs; the previous one comes back on every way
// out, an exception included, so that a failed mount or write never leaves the volume looking busy.
#pragma once

#include <cstdint>

namespace StreamFS {

class TaskGuard
{
public:
    TaskGuard(uint32_t& slot, uint32_t task) : slot(slot), saved(slot) { slot = task; }
    ~TaskGuard() { slot = saved; }
    TaskGuard(const TaskGuard&) = delete;
    TaskGuard& operator=(const TaskGuard&) = delete;

private:
    uint32_t& slot;
    uint32_t saved;
};

} // namespace StreamFS
