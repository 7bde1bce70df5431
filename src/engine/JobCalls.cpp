// The engine calls on jobs: open, close, abort, properties and pool buffers.
#include "engine/CallTrace.h"
#include "engine/DeviceList.h"
#include "engine/EngineClock.h"
#include "engine/Job.h"
#include "engine/MediaLookup.h"
#include "engine/PropertyCopy.h"
#include "engine/QorMedia.h"
#include "engine/internal/EngineLog.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Turns a caller's handle into its job. The callers below each test for null and answer an unknown
// handle with InvalidHandle, or with false in WaitForJobChange.
Job* FindJob(uint32_t handle)
{
    return static_cast<Job*>(FindJobByHandle(handle));
}

// A target that still counts for progress: not closing (or still holding commands), not failed.
bool Counts(const TargetQueue& q)
{
    // A closing target still counts while it is busy, so its last commands show in the progress; a
    // failed one drops out even when busy.
    return (q.closing == 0 || q.busy != 0) && q.errorState == 0;
}

// Copies a list of 32-bit values to a caller whose buffer may be absent or too short. The full
// length is stored first, so a call with a null buffer asks for the size: three targets give 12.
EngineStatus CopyList(const std::vector<uint32_t>& values, uint32_t size, void* buffer, uint32_t* outLength)
{
    uint32_t total = uint32_t(values.size() * 4);
    if (outLength != nullptr)
        *outLength = total;
    if (buffer == nullptr)
        return QorStatus::Success;
    // The buffer is cleared to its full size before the copy, so a tail that gets no value reads
    // as zero.
    std::memset(buffer, 0, size);
    // Only whole values are copied. With 12 bytes available and a size of 10, 10 / 4 * 4 = 8 bytes
    // go out, two values, and the caller learns of the third from the length 12.
    std::memcpy(buffer, values.data(), std::min(size / 4 * 4, total));
    return QorStatus::Success;
}

// The 4-byte form of a per-target list: the first counting target's value.
EngineStatus CopyPerTarget(Job& job, uint32_t (*value)(const TargetQueue&), uint32_t size, void* buffer,
                           uint32_t* outLength)
{
    // A size of exactly 4 picks the single-value form, also for a job with one target. When no
    // target counts the value stays 0.
    if (size == 4) {
        uint32_t v = 0;
        for (auto& q : job.queues) {
            if (Counts(*q)) {
                v = value(*q);
                break;
            }
        }
        return CopyU32PropertyToCaller(v, size, buffer, outLength);
    }
    std::vector<uint32_t> values;
    // The list form skips nobody, not even failed or closing targets, so an entry's index is the
    // index of its queue.
    for (auto& q : job.queues)
        values.push_back(value(*q));
    return CopyList(values, size, buffer, outLength);
}

EngineStatus ReadJobProperty(Job& job, uint32_t id, uint32_t size, void* buffer, uint32_t* outLength)
{
    auto u32 = [&](uint32_t v) { return CopyU32PropertyToCaller(v, size, buffer, outLength); };
    switch (id) {
    case 1:
        return u32(job.ReportedStatus());
    case 2: {
        // Always a list, even at size 4: there the caller gets the result of the first target
        // alone, whether or not that target still counts.
        std::vector<uint32_t> values;
        for (auto& q : job.queues)
            values.push_back(job.TargetResult(*q));
        return CopyList(values, size, buffer, outLength);
    }
    case 3: {
        // Among the busy targets the one with the most bytes done speaks for the job; on a tie the
        // earlier queue stays, as only a larger count replaces it.
        TargetQueue* best = nullptr;
        for (auto& q : job.queues) {
            if (q->busy != 0 && (best == nullptr || q->bytesDone > best->bytesDone))
                best = q.get();
        }
        if (best == nullptr) {
            // Idle targets still show what they did last for a moment.
            uint32_t reported = kQueueIdle;
            for (auto& q : job.queues) {
                uint32_t state = q->ReportedState();
                if (state != kQueueIdle) {
                    reported = state;
                    break;
                }
            }
            return u32(reported);
        }
        return u32(best->ReportedState());
    }
    case 4: {
        // The first busy target in queue order gives the time since its state began, in whole
        // seconds: 2999 ms read as 2. With no busy target the answer is 0.
        for (auto& q : job.queues) {
            if (q->busy != 0)
                return u32((EngineClock::NowMs() - q->stateStart) / 1000);
        }
        return u32(0);
    }
    case 5:
        return CopyPerTarget(
            job, [](const TargetQueue& q) { return q.transferLength.load(); }, size, buffer, outLength);
    case 6: {
        // The slowest counting target sets the job's percentage: 80 and 35 give 35. Failed targets
        // are left out, so they don't hold the figure down, and with no counting target it stays
        // at 100.
        uint32_t smallest = 100;
        for (auto& q : job.queues) {
            if (Counts(*q))
                smallest = std::min(smallest, q->ProgressPercent());
        }
        return u32(smallest);
    }
    case 9:
        return CopyPerTarget(
            job, [](const TargetQueue& q) { return uint32_t(q.bytesDone.load()); }, size, buffer, outLength);
    case 10: {
        // Unlike the percentage, this looks at every target, failed ones included.
        uint64_t largest = 0;
        for (auto& q : job.queues)
            largest = std::max<uint64_t>(largest, q->progressTotal);
        return u32(uint32_t(largest));
    }
    case 13:
        return u32(job.readErrorLimit);
    case 14:
        return u32(job.unreadableBlocks);
    case 17:
        return u32(job.markedReadErrorLimit);
    case 18:
        return u32(job.compareOption);
    case 19:
        return u32(job.jobValue19);
    case 20: {
        std::vector<uint32_t> values;
        for (auto& q : job.queues)
            values.push_back(q->media->miscompareCount);
        return CopyList(values, size, buffer, outLength);
    }
    default:
        return SetLastEngineStatus(QorStatus::NotImplemented, QorOp::GetJobProperty, 1);
    }
}

EngineStatus WriteJobProperty(Job& job, uint32_t id, uint32_t length, const void* data)
{
    constexpr uint32_t kOp = QorOp::SetJobProperty;
    switch (id) {
    case 7:
        // May block: for each queue in the error state it polls every 10 ms until that queue is no
        // longer busy. It also takes back the job's abort flag, and with true the recorded first
        // errors too. Length and data are not looked at.
        ClearQueueErrors(&job, true);
        return QorStatus::Success;
    case 8: {
        if (length < 16 || data == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 2);
        // The mutex covers both the test for a pool and the assignment at the end, so of two
        // requests at once only one can install its pool.
        CommonMutexLock lock(job.mutex);
        // A job gets one pool for good: replacing it would free the block that buffers already
        // handed out point into.
        if (job.pool != nullptr)
            return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::JobBufferPool, 1);
        uint32_t total = 0;
        uint32_t bufferSize = 0;
        // The total is taken from bytes 0 to 3 and the buffer size from bytes 8 to 11; the rest of
        // the 16 is ignored. Copying bytewise means the caller's data needs no alignment.
        std::memcpy(&total, data, 4);
        std::memcpy(&bufferSize, static_cast<const uint8_t*>(data) + 8, 4);
        std::unique_ptr<BufferPool> pool(new (std::nothrow) BufferPool);
        if (pool == nullptr)
            return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::JobBufferPool, 3);
        // The pool reaches the job only after Create succeeds. On failure the local pointer frees
        // it, the job still has none, and the client may try again with other sizes.
        EngineStatus status = pool->Create(total, bufferSize);
        if (!IsSuccess(status))
            return status;
        job.pool = std::move(pool);
        return QorStatus::Success;
    }
    case 11: {
        EngineStatus status = CopyPropertyFromCaller(4, &job.rewritableVolumeSize, length, data);
        if (IsSuccess(status) && EngineLog::CallTraceOn())
            EngineLog::Line("Setting QOR_JOB_REWRITABLE_VOLUME_SIZE to %d", int(job.rewritableVolumeSize));
        return status;
    }
    case 12: {
        if (length < 16 || data == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOp, 4);
        try {
            // Only whole 16-byte entries count, each being the four 32-bit fields of an Extent: a
            // length of 40 gives two and drops the last 8 bytes. The list is built aside and then
            // moved in, so running out of memory leaves the job's former list as it was, while
            // success replaces it entirely.
            std::vector<Job::Extent> extents(length / 16);
            std::memcpy(extents.data(), data, extents.size() * 16);
            job.extents = std::move(extents);
        } catch (const std::bad_alloc&) {
            return SetLastEngineStatus(QorStatus::OutOfMemory, kOp, 5);
        }
        if (EngineLog::CallTraceOn()) {
            EngineLog::Line("Number of smart copy extents: %d", int(job.extents.size()));
            for (size_t i = 0; i < job.extents.size(); ++i) {
                const Job::Extent& e = job.extents[i];
                EngineLog::Line("extent %d: (lba = 0x%x, length = 0x%x, flags = %x) ", int(i), e.block,
                                e.length, e.flags);
            }
        }
        return QorStatus::Success;
    }
    case 13:
        return CopyPropertyFromCaller(4, &job.readErrorLimit, length, data);
    case 17:
        return CopyPropertyFromCaller(4, &job.markedReadErrorLimit, length, data);
    case 18:
        return CopyPropertyFromCaller(4, &job.compareOption, length, data);
    // ReadJobProperty reports these three, but a client can't set them. Unlike an unknown id, the
    // refusal records no last status here.
    case 14:
    case 19:
    case 20:
        return QorStatus::InvalidProperty;
    case 15:
        // The data pointer is the buffer's address itself and is not read through. The buffer
        // gains one use per target, three for a job with three queues, to go with property 16,
        // which queues a release on every target. Without a pool nothing happens.
        if (job.pool != nullptr)
            job.pool->AddUse(data, uint32_t(job.queues.size()));
        return QorStatus::Success;
    case 16: {
        // Again the address itself is the argument. The release travels through the queues rather
        // than happening at once, because writes queued earlier may still need the buffer. The
        // runner is null, so the command's type alone tells what to do.
        uint64_t word = uint64_t(uintptr_t(data));
        CommonMutexLock lock(job.mutex);
        job.QueueOnAllTargets(JobCommand::BufferRelease, nullptr, 1, &word, nullptr);
        return QorStatus::Success;
    }
    default:
        return SetLastEngineStatus(QorStatus::NotImplemented, kOp, 3);
    }
}

} // namespace

namespace Engine {

// Works in three stages: it checks every medium, builds the job object, then opens the queues. A
// refusal in the first stage therefore leaves nothing to undo, and later failures delete the job.
// Each failure is traced with handle 0.
EngineStatus OpenJob(uint32_t count, const uint32_t* mediaHandles, uint32_t* jobHandle)
{
    CallTrace trace("OpenJob", {count, TraceArg(mediaHandles), TraceArg(jobHandle)});
    uint32_t made = 0; // traced below the result: the job handle, or 0
    if (count == 0 || mediaHandles == nullptr)
        return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::OpenJob, 1),
                                      &made);
    trace.DumpInput(count * 4, mediaHandles);
    std::vector<QorMedia*> seen;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t type = 0;
        // The medium's mutex is held for this one check and let go before the next handle is
        // locked, so the loop itself never holds two media at once.
        QorMedia* media = LockMediaByHandle<QorMedia>(mediaHandles[i], &type);
        if (media == nullptr)
            return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::OpenJob, 2),
                                          &made);
        bool taken;
        {
            // A medium's job reference may only be read under the link lock; the medium's own
            // mutex is not enough.
            std::lock_guard link(JobLinkLock());
            taken = media->job != nullptr;
        }
        // One medium twice (also through two of its handles) would get two queues on one device.
        taken = taken || std::find(seen.begin(), seen.end(), media) != seen.end();
        seen.push_back(media);
        UnlockMedia(media);
        if (taken)
            return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::OpenJob, 3),
                                          &made);
    }
    // The memory is obtained separately and the job constructed in it, so that a shortage comes
    // back as a status.
    void* memory = AllocateHandle(sizeof(Job));
    if (memory == nullptr)
        return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::OpenJob, 4), &made);
    uint32_t handle = 0;
    Job* job = new (memory) Job(&handle);
    // The constructor can't return a status, so the mutex is tested here, before any queue or
    // dispatcher could rely on it.
    if (!job->mutex.IsCreated()) {
        delete job;
        return trace.ResultWithHandle(SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::OpenJob, 4), &made);
    }
    // On failure the job may already own some queues; deleting it destroys them with it.
    EngineStatus status = job->OpenQueues(count, mediaHandles);
    if (!IsSuccess(status)) {
        delete job;
        return trace.ResultWithHandle(status, &made);
    }
    if (jobHandle != nullptr) {
        *jobHandle = handle;
        made = handle;
    }
    return trace.ResultWithHandle(QorStatus::Success, &made);
}

// Ends everything that uses the job before deleting it: first the disc copy, then the queues, then
// any dispatcher still on its way in. Changing this order would let one of them touch freed
// memory.
EngineStatus CloseJob(uint32_t jobHandle)
{
    CallTrace trace("CloseJob", {jobHandle});
    Job* job = FindJob(jobHandle);
    if (job == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CloseJob, 1));
    // The copy runs on the job's targets, so it has to end while the queues still exist. The call
    // blocks until it has.
    if (job->copyThread != nullptr) {
        job->copyThread->Stop();
        job->copyThread->WaitForEnd();
        job->copyThread.reset();
    }
    job->Close();
    // A dispatcher that found this job takes its mutex while it holds the link lock: once both are
    // held here, none still does.
    if (Job* held = LockJobUnderLink([job] { return job; }, [](Job*) { return true; }))
        held->mutex.Unlock();
    delete job;
    return trace.Result(QorStatus::Success);
}

EngineStatus AbortJob(uint32_t jobHandle, uint32_t ignored)
{
    CallTrace trace("AbortJob", {jobHandle, ignored});
    Job* job = FindJob(jobHandle);
    if (job == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CloseJob, 1));
    // Only raises the flag and wakes those in WaitForChange; nothing is waited for, so targets may
    // still be busy on return. Writing property 7 lowers the flag again.
    job->abort = 1;
    job->NotifyChange();
    return trace.Result(QorStatus::Success);
}

EngineStatus GetJobProperty(uint32_t jobHandle, uint32_t id, uint32_t bufferSize, void* buffer,
                            uint32_t* outLength)
{
    CallTrace trace("GetJobProperty", {jobHandle, id, bufferSize, TraceArg(buffer), TraceArg(outLength)});
    Job* job = FindJob(jobHandle);
    EngineStatus status = job == nullptr
                              ? SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::GetJobProperty, 1)
                              : ReadJobProperty(*job, id, bufferSize, buffer, outLength);
    trace.Result(status);
    // The reported length may exceed the buffer, as CopyList stores the full one: with a size of 8
    // and a length of 12, only 8 bytes may be dumped.
    trace.DumpOutput(outLength != nullptr ? std::min(bufferSize, *outLength) : bufferSize, buffer);
    return status;
}

bool WaitForJobChange(uint32_t jobHandle, uint32_t longestMs)
{
    Job* job = FindJob(jobHandle);
    return job != nullptr && job->WaitForChange(longestMs);
}

EngineStatus SetJobProperty(uint32_t jobHandle, uint32_t id, uint32_t length, const void* data)
{
    CallTrace trace("SetJobProperty", {jobHandle, id, length, TraceArg(data)});
    // The input is dumped before the handle is looked up, so a call refused for its handle still
    // shows its data in the trace.
    trace.DumpInput(length, data);
    Job* job = FindJob(jobHandle);
    if (job == nullptr)
        return trace.Result(SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::SetJobProperty, 1));
    return trace.Result(WriteJobProperty(*job, id, length, data));
}

// Can wait, since the pool's Take holds the caller until a buffer is free. A closed pool gives
// null, so the caller must test the pointer as well as the status.
EngineStatus GetJobBuffer(uint32_t jobHandle, uint32_t, void** buffer, uint32_t)
{
    Job* job = FindJob(jobHandle);
    if (job == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::SetJobProperty, 1);
    if (buffer == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::SetJobProperty, 2);
    *buffer = TakeJobBuffer(job);
    return QorStatus::Success;
}

} // namespace Engine
