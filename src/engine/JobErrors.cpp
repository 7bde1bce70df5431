// The error state of a job's target queues: raised by a queue thread whose command failed, with
// the failure's status triple, cleared by the client, and kept across a disc copy's closing
// writes by a snapshot. Flag and triple change and are read as one unit (TargetQueue::errorLock).
#include "engine/Job.h"

#include "engine/commands/CommandSupport.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr uint32_t kClearPollMs = 10;

} // namespace

void TargetQueue::EnterErrorState(EngineStatus status)
{
    // The queue thread's own record first: the process-wide one may hold another target's
    // failure stored since. A runner that handed its work to a thread of its own left only that.
    uint32_t last[3] = {};
    GetThreadEngineStatus(&last[0], &last[1], &last[2]);
    if (last[0] != status)
        GetLastEngineStatus(&last[0], &last[1], &last[2]);
    if (last[0] != status)
        last[0] = status, last[1] = 0, last[2] = 0;
    {
        std::lock_guard lock(errorLock);
        std::copy(last, last + 3, savedStatus);
        errorState.store(1, std::memory_order_release);
    }
    if (job != nullptr)
        job->NotifyChange();
}

void TargetQueue::LeaveErrorState()
{
    std::lock_guard lock(errorLock);
    errorState = 0;
    std::fill(savedStatus, savedStatus + 3, 0u);
}

bool TargetQueue::SavedError(uint32_t status[3])
{
    std::lock_guard lock(errorLock);
    std::copy(savedStatus, savedStatus + 3, status);
    return errorState != 0;
}

void ClearQueueErrors(Job* job, bool clearFirstErrors)
{
    for (auto& q : job->queues) {
        if (q->errorState == 0)
            continue;
        while (q->busy != 0)
            Cmd::detail::Pause(kClearPollMs);
        q->LeaveErrorState();
        if (clearFirstErrors)
            q->firstError = 0;
    }
    job->abort = 0;
}

void SaveQueueErrors(Job* job)
{
    for (auto& q : job->queues)
        q->snapshotErrorState = q->SavedError(q->snapshotStatus) ? 1 : 0;
    job->errorSnapshot = 1;
}

void RestoreQueueErrors(Job* job)
{
    if (job->errorSnapshot == 0)
        return;
    job->errorSnapshot = 0;
    for (auto& q : job->queues) {
        std::lock_guard lock(q->errorLock);
        std::copy(q->snapshotStatus, q->snapshotStatus + 3, q->savedStatus);
        q->errorState.store(q->snapshotErrorState, std::memory_order_release);
    }
}
