#include "engine/EngineStatus.h"

#include <mutex>

namespace {

struct StatusRecord
{
    uint32_t status = 0;
    uint32_t operation = 0;
    uint32_t site = 0;
};

// One record for the whole process; the last writer wins, as for any plain value. Its three
// words are stored and read under one small lock, so a reader never sees a status of one failure
// with the place of another: job queue threads fail at once, and pollers read what they stored.
std::mutex g_lock;
StatusRecord g_record;

// The record of the calling thread's own last failure, which no other thread overwrites.
thread_local StatusRecord t_record;

} // namespace

EngineStatus SetLastEngineStatus(EngineStatus status, uint32_t operation, uint32_t site)
{
    t_record = {status, operation, site};
    std::lock_guard lock(g_lock);
    g_record = {status, operation, site};
    return status;
}

EngineStatus GetLastEngineStatus(uint32_t* status, uint32_t* operation, uint32_t* site)
{
    StatusRecord record;
    {
        std::lock_guard lock(g_lock);
        record = g_record;
    }
    if (status != nullptr)
        *status = record.status;
    if (operation != nullptr)
        *operation = record.operation;
    if (site != nullptr)
        *site = record.site;
    return QorStatus::Success;
}

EngineStatus GetThreadEngineStatus(uint32_t* status, uint32_t* operation, uint32_t* site)
{
    if (status != nullptr)
        *status = t_record.status;
    if (operation != nullptr)
        *operation = t_record.operation;
    if (site != nullptr)
        *site = t_record.site;
    return QorStatus::Success;
}
