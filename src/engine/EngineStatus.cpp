#include "engine/EngineStatus.h"

#include <atomic>

namespace {
// One record for the whole process; the last writer wins, as for any plain value, but each word
// is read and written whole.
std::atomic<uint32_t> g_status{0};
std::atomic<uint32_t> g_operation{0};
std::atomic<uint32_t> g_site{0};
} // namespace

EngineStatus SetLastEngineStatus(EngineStatus status, uint32_t operation, uint32_t site)
{
    g_status.store(status, std::memory_order_relaxed);
    g_operation.store(operation, std::memory_order_relaxed);
    g_site.store(site, std::memory_order_relaxed);
    return status;
}

EngineStatus GetLastEngineStatus(uint32_t* status, uint32_t* operation, uint32_t* site)
{
    if (status != nullptr)
        *status = g_status.load(std::memory_order_relaxed);
    if (operation != nullptr)
        *operation = g_operation.load(std::memory_order_relaxed);
    if (site != nullptr)
        *site = g_site.load(std::memory_order_relaxed);
    return QorStatus::Success;
}
