#include "engine/Job.h"

#include "engine/DeviceList.h"
#include "engine/EngineClock.h"
#include "engine/MediaLookup.h"
#include "engine/QorMedia.h"
#include "engine/devices/QorDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <new>

namespace {

constexpr uint32_t kThreadStack = 64536;
constexpr uint32_t kThreadPriority = 2;
constexpr uint32_t kThreadSuspended = 3;
// A queue thread lets direct media calls in at least this often.
constexpr uint32_t kDeviceHoldMs = 1000;
constexpr uint32_t kReportedStateHoldMs = 1000;

bool CarriesPoolBuffer(uint32_t type)
{
    return type == 3 || type == 4 || type == 5;
}

} // namespace

platform::CriticalSection& JobLinkLock()
{
    static platform::CriticalSection* lock = new platform::CriticalSection(); // outlives every job
    return *lock;
}

// ---- buffer pool ----

EngineStatus BufferPool::Create(uint32_t total, uint32_t bufferSize)
{
    if (total == 0)
        total = kDefaultTotal;
    if (bufferSize == 0)
        bufferSize = kDefaultBufferSize;
    uint32_t count = total / bufferSize;
    if (count == 0)
        return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::SetJobProperty, 2);
    try {
        block_.reset(new uint8_t[size_t(count) * bufferSize]);
        uses_.assign(count, 0);
        free_.assign(count, 1);
        stack_.clear();
        for (uint32_t i = count; i > 0; --i)
            stack_.push_back(i - 1);
    } catch (const std::bad_alloc&) {
        block_.reset();
        return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::JobBufferPool, 2);
    }
    bufferSize_ = bufferSize;
    count_ = count;
    return QorStatus::Success;
}

int64_t BufferPool::IndexOf(const void* buffer) const
{
    auto address = reinterpret_cast<uintptr_t>(buffer);
    auto base = reinterpret_cast<uintptr_t>(block_.get());
    if (block_ == nullptr || address < base)
        return -1;
    uintptr_t offset = address - base;
    if (offset % bufferSize_ != 0 || offset / bufferSize_ >= count_)
        return -1;
    return int64_t(offset / bufferSize_);
}

uint8_t* BufferPool::Take()
{
    Waiter waiter;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return nullptr;
        if (!stack_.empty()) {
            uint32_t index = stack_.back();
            stack_.pop_back();
            free_[index] = 0;
            uses_[index] = 0;
            return block_.get() + size_t(index) * bufferSize_;
        }
        waiter.event = std::make_unique<CommonEvent>(true);
        waiters_.push_back(&waiter);
    }
    waiter.event->Wait(kInfiniteWait);
    return waiter.buffer;
}

void BufferPool::Release(const void* buffer)
{
    std::lock_guard lock(mutex_);
    int64_t index = IndexOf(buffer);
    // A free buffer released again stays on the stack once.
    if (index < 0 || free_[size_t(index)] != 0)
        return;
    uint32_t& uses = uses_[size_t(index)];
    if (uses >= 2) {
        --uses;
        return;
    }
    if (!waiters_.empty()) {
        Waiter* waiter = waiters_.front();
        waiters_.pop_front();
        uses = 0;
        waiter->buffer = block_.get() + size_t(index) * bufferSize_;
        waiter->event->Set();
        return;
    }
    uses = 0;
    free_[size_t(index)] = 1;
    stack_.push_back(uint32_t(index));
}

bool BufferPool::AddUse(const void* buffer, uint32_t n)
{
    std::lock_guard lock(mutex_);
    int64_t index = IndexOf(buffer);
    if (index < 0 || free_[size_t(index)] != 0)
        return false;
    uses_[size_t(index)] += n;
    return true;
}

uint32_t BufferPool::UseCount(const void* buffer)
{
    std::lock_guard lock(mutex_);
    int64_t index = IndexOf(buffer);
    return index < 0 ? 0 : uses_[size_t(index)];
}

uint32_t BufferPool::WaiterCount()
{
    std::lock_guard lock(mutex_);
    return uint32_t(waiters_.size());
}

void BufferPool::Close()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    while (!waiters_.empty()) {
        waiters_.front()->event->Set();
        waiters_.pop_front();
    }
}

// ---- target queue ----

TargetQueue::TargetQueue(uint32_t handle, Job* owner) : job(owner), mediaHandle(handle)
{
    event.Reset();
    stateStart = EngineClock::NowMs();
    uint32_t type = 0;
    QorMedia* target = LockMediaByHandle<QorMedia>(handle, &type);
    if (target == nullptr)
        return;
    {
        std::lock_guard link(JobLinkLock());
        if (target->job == nullptr) {
            target->job = owner;
            media = target;
            slotType = type;
        }
    }
    UnlockMedia(target);
    if (media == nullptr)
        return;
    thread = std::make_unique<JobDequeueThread>(this);
    if (thread->GetState() == 2)
        return;
    thread->Resume();
    ready_ = true;
}

TargetQueue::~TargetQueue()
{
    if (media != nullptr) {
        std::lock_guard link(JobLinkLock());
        media->job = nullptr;
    }
    thread.reset();
}

EngineStatus TargetQueue::Queue(uint32_t type, CommandRunner runner, uint32_t wordCount,
                                const uint64_t* words, const uint32_t* byteCounts, CommonEvent* waiter,
                                EngineStatus* result)
{
    if (closing != 0)
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::JobQueueAppend, 1000);
    std::unique_ptr<QueuedCommand> record;
    try {
        record = std::make_unique<QueuedCommand>();
        record->words.assign(words, words + wordCount);
        size_t total = 0;
        for (uint32_t i = 0; byteCounts != nullptr && i < wordCount; ++i)
            total += byteCounts[i];
        record->copies.resize(total);
        size_t at = 0;
        for (uint32_t i = 0; byteCounts != nullptr && i < wordCount; ++i) {
            if (byteCounts[i] == 0)
                continue;
            const void* source = reinterpret_cast<const void*>(uintptr_t(words[i]));
            if (source != nullptr)
                std::memcpy(record->copies.data() + at, source, byteCounts[i]);
            record->words[i] = source != nullptr ? uint64_t(uintptr_t(record->copies.data() + at)) : 0;
            at += byteCounts[i];
        }
    } catch (const std::bad_alloc&) {
        return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::JobQueueAppend, 1001);
    }
    record->runner = runner;
    record->waiter = waiter;
    record->result = result;
    record->type = type;
    std::lock_guard lock(mutex);
    if (closing != 0)
        return SetLastEngineStatus(QorStatus::InvalidSequence, QorOp::JobQueueAppend, 1000);
    busy = 1;
    list.push_back(std::move(record));
    event.Set();
    return QorStatus::Success;
}

void TargetQueue::ChangeState(uint32_t next, const uint64_t* words)
{
    if (state != next) {
        if (next != kQueueIdle)
            transferLength = 0;
        previousState = state.load();
        state = next;
        stateStart = EngineClock::NowMs();
        expectedSeconds = 0;
        highWater = 0;
        if (next == kQueueAborting) {
            uint64_t close[4] = {1, 0, 0, 0};
            media->CloseWrite(close);
        }
    }
    if (firstError == 0 && CarriesPoolBuffer(state) && words != nullptr)
        transferLength = uint32_t(words[2]);
}

uint32_t TargetQueue::ReportedState()
{
    uint32_t current = state;
    uint32_t previous = previousState;
    if (current == kQueueIdle && previous != kQueueIdle) {
        if (EngineClock::NowMs() - stateStart <= kReportedStateHoldMs)
            return previous;
        previousState = kQueueIdle;
    }
    return current;
}

uint32_t TargetQueue::ProgressPercent()
{
    uint32_t percent = 0;
    uint64_t total = progressTotal;
    uint32_t expected = expectedSeconds;
    if (total != 0) {
        uint64_t done = bytesDone;
        percent = done >= total ? 99 : uint32_t(done * 100 / total);
    } else if (expected != 0) {
        uint32_t elapsed = (EngineClock::NowMs() - stateStart) / 1000;
        percent = elapsed >= expected ? 99 : uint32_t(uint64_t(elapsed) * 100 / expected);
    }
    uint32_t floor = highWater;
    if (percent < floor)
        return floor;
    highWater = percent;
    return percent;
}

JobDequeueThread::JobDequeueThread(TargetQueue* queue)
    : CommonThread(kThreadStack, kThreadPriority, kThreadSuspended), queue_(queue)
{
}

void JobDequeueThread::Run()
{
    TargetQueue& q = *queue_;
    Job& job = *q.job;
    CommonMutex* mutex = q.media->Mutex();
    for (;;) {
        if (!q.event.Wait(kInfiniteWait))
            break;
        // Commands queued before the close still run: their callers wait for them.
        bool empty;
        {
            std::lock_guard lock(q.mutex);
            empty = q.list.empty();
        }
        if (q.closing != 0 && empty)
            break;
        mutex->Lock();
        uint32_t held = EngineClock::NowMs();
        for (;;) {
            QueuedCommand* r;
            {
                std::lock_guard lock(q.mutex);
                if (q.list.empty())
                    break;
                r = q.list.front().get();
            }
            if (EngineClock::NowMs() - held > kDeviceHoldMs) {
                mutex->Unlock();
                mutex->Lock();
                held = EngineClock::NowMs();
            }
            EngineStatus status;
            if (q.errorState != 0 && r->runner != &RunCloseWrite) {
                status = QorStatus::ErrorPending;
            } else if (job.abort != 0 && r->waiter == nullptr) {
                q.ChangeState(kQueueAborting, nullptr);
                status = QorStatus::Aborted;
            } else if (r->type == JobCommand::BufferRelease) {
                if (r->runner == nullptr && job.pool != nullptr)
                    job.pool->Release(reinterpret_cast<const void*>(uintptr_t(r->words[0])));
                status = QorStatus::Success;
            } else {
                bool erroredBefore = q.errorState != 0;
                q.ChangeState(r->type, r->words.data());
                EngineStatus s = r->runner(q.media, r->words.data(), q.slotType);
                if (erroredBefore) {
                    status = s; // the write closing that an errored queue still runs
                } else if (q.errorState != 0) {
                    status = QorStatus::ErrorPending;
                } else if (s >= QorStatus::InvalidSequence) {
                    // The first error is in place before the error state shows: the job status
                    // never sees a failed, no longer active target without its error.
                    if (q.firstError == 0 && job.errorSnapshot == 0)
                        q.firstError = s;
                    q.EnterErrorState(s);
                    status = s;
                } else {
                    status = QorStatus::Success;
                }
            }
            if (CarriesPoolBuffer(r->type) && r->words.size() > 3) {
                if (status < QorStatus::InvalidProperty)
                    q.bytesDone += r->words[2];
                if (job.pool != nullptr)
                    job.pool->Release(reinterpret_cast<const void*>(uintptr_t(r->words[3])));
            }
            if (q.firstError == 0 && job.errorSnapshot == 0)
                q.firstError = status;
            if (r->result != nullptr)
                *r->result = status;
            if (r->waiter != nullptr)
                r->waiter->Set();
            std::lock_guard lock(q.mutex);
            q.list.pop_front();
            if (q.list.empty()) {
                q.event.Reset();
                // Idle, with its time, before the job stops counting as busy: a caller that sees the
                // job settled also sees when its queue went idle.
                q.ChangeState(kQueueIdle, nullptr);
                q.busy = 0;
            }
        }
        mutex->Unlock();
        q.ChangeState(kQueueIdle, nullptr);
        job.NotifyChange();
        bool done;
        {
            std::lock_guard lock(q.mutex);
            done = q.closing != 0 && q.list.empty();
        }
        if (done)
            break;
    }
    CommonMutexLock lock(job.mutex);
    q.ended = 1;
    bool all = std::all_of(job.queues.begin(), job.queues.end(), [](const auto& x) { return x->ended != 0; });
    if (all)
        job.endEvent.Set();
    job.NotifyChange();
}

// ---- job ----

Job::Job(uint32_t* outHandle) : QorHandle(outHandle)
{
    SetSlotType(kSlotJob);
    mutex.Create(nullptr);
}

Job::~Job()
{
    queues.clear();
    pool.reset();
}

EngineStatus Job::OpenQueues(uint32_t count, const uint32_t* mediaHandles)
{
    endEvent.Reset();
    try {
        queues.reserve(count);
    } catch (const std::bad_alloc&) {
        return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::JobOpen, 1);
    }
    bool failed = false;
    {
        // Threads that start meanwhile wait for the job mutex before they look at the other queues.
        CommonMutexLock lock(mutex);
        for (uint32_t i = 0; i < count && !failed; ++i) {
            try {
                queues.push_back(std::make_unique<TargetQueue>(mediaHandles[i], this));
                failed = !queues.back()->Ready();
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        if (failed) {
            // The threads made so far end at once: they find their closing flag and an empty list.
            for (auto& queue : queues) {
                if (!queue->Ready() || queue->thread == nullptr)
                    queue->ended = 1;
                std::lock_guard q(queue->mutex);
                queue->closing = 1;
                queue->event.Set();
            }
            if (std::all_of(queues.begin(), queues.end(), [](const auto& x) { return x->ended != 0; }))
                endEvent.Set();
        }
    }
    if (failed) {
        endEvent.Wait(kInfiniteWait);
        queues.clear();
        return SetLastEngineStatus(QorStatus::OutOfMemory, QorOp::JobOpen, 2);
    }
    return QorStatus::Success;
}

void Job::Close()
{
    {
        CommonMutexLock lock(mutex);
        SetSlotType(kSlotIdleMedia);
        // Waiters for a buffer get none: nothing may hand them one once the job is going.
        if (pool != nullptr)
            pool->Close();
        for (auto& queue : queues) {
            std::lock_guard q(queue->mutex);
            queue->closing = 1;
            queue->event.Set();
        }
    }
    endEvent.Wait(kInfiniteWait);
    queues.clear();
}

TargetQueue* Job::QueueFor(const QorMedia* media)
{
    for (auto& queue : queues) {
        if (queue->media == media)
            return queue.get();
    }
    return nullptr;
}

EngineStatus Job::QueueOnAllTargets(uint32_t type, CommandRunner runner, uint32_t wordCount,
                                    const uint64_t* words, const uint32_t* byteCounts)
{
    EngineStatus last = QorStatus::Success;
    for (auto& queue : queues) {
        EngineStatus status = queue->Queue(type, runner, wordCount, words, byteCounts, nullptr, nullptr);
        if (!IsSuccess(status))
            last = status;
    }
    return last;
}

EngineStatus Job::TargetResult(const TargetQueue& queue) const
{
    if (unreadableBlocks != 0 && queue.firstError < 0x10000)
        return QorStatus::UnreadableSourceBlocks;
    return queue.firstError;
}

EngineStatus Job::ReportedStatus()
{
    // A running disc copy keeps the job busy also while no command is queued; a failed one is the
    // job's status.
    if (copyThread != nullptr && !copyThread->Ended())
        return 1;
    if (copyThread != nullptr && !IsSuccess(copyThread->Result()))
        return copyThread->Result();
    return Status();
}

void Job::NotifyChange()
{
    // Taking the lock orders the change before a waiter's next look at the state.
    {
        std::lock_guard lock(changeMutex_);
    }
    change_.notify_all();
}

bool Job::WaitForChange(uint32_t longestMs)
{
    std::unique_lock lock(changeMutex_);
    return change_.wait_for(lock, std::chrono::milliseconds(longestMs),
                            [&] { return ReportedStatus() != 1; });
}

EngineStatus Job::Status()
{
    auto activeBusy = [&]() {
        return std::any_of(queues.begin(), queues.end(),
                           [](const auto& q) { return q->busy != 0 && q->errorState == 0; });
    };
    if (abort != 0)
        return activeBusy() ? 2 : QorStatus::Aborted;
    if (activeBusy())
        return 1;
    bool someSucceeded = false;
    EngineStatus error = QorStatus::Success;
    for (auto& q : queues) {
        EngineStatus result = TargetResult(*q);
        if (result < QorStatus::InvalidProperty)
            someSucceeded = true;
        if (!IsSuccess(result) && IsSuccess(error)) {
            uint32_t saved[3] = {};
            if (q->SavedError(saved)) {
                SetLastEngineStatus(saved[0], saved[1], saved[2]);
                result = saved[0] != 0 ? saved[0] : result;
            }
            error = result;
        }
    }
    if (!IsSuccess(error))
        return someSucceeded ? QorStatus::JobIdle : error;
    return QorStatus::Success;
}

// ---- dispatch ----


EngineStatus DispatchCommand(uint32_t handle, uint32_t type, CommandRunner runner, uint32_t wordCount,
                             const uint64_t* words, const uint32_t* byteCounts)
{
    uint32_t slotType = 0;
    QorHandle* object = LookupHandleLocked(handle, &slotType);
    if (object == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CommandDispatch, 2);
    if (slotType >= kSlotMediaMode1 && slotType <= kSlotMediaMode3) {
        auto* media = static_cast<QorMedia*>(object);
        Job* job = LockJobUnderLink(
            [&]() -> Job* { return IsHandleOf(handle, object) != nullptr ? media->job : nullptr; },
            [](Job* linked) {
                uint32_t jobType = 0;
                return LookupHandle(linked->handle, &jobType, true) == linked && jobType == kSlotJob;
            });
        if (job != nullptr) {
            CommonEvent waiter(true);
            EngineStatus result = QorStatus::Success;
            TargetQueue* queue = job->QueueFor(media);
            EngineStatus status =
                queue == nullptr ? SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::JobQueueAppend, 1)
                                 : queue->Queue(type, runner, wordCount, words, byteCounts, &waiter, &result);
            job->mutex.Unlock();
            if (!IsSuccess(status))
                return status;
            waiter.Wait(kInfiniteWait);
            return result;
        }
        QorMedia* locked = LockMediaByHandle<QorMedia>(handle, &slotType);
        if (locked == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CommandDispatch, 2);
        std::vector<uint64_t> copy(words, words + wordCount);
        EngineStatus status = runner(locked, copy.data(), slotType);
        UnlockMedia(locked);
        return status;
    }
    if (slotType == kSlotJob) {
        auto* job = LockJobUnderLink(
            [&]() -> Job* { return IsHandleOf(handle, object) != nullptr ? static_cast<Job*>(object) : nullptr; },
            [](Job*) { return true; });
        if (job == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidHandle, QorOp::CommandDispatch, 2);
        EngineStatus status;
        if (CarriesPoolBuffer(type) && wordCount > 3) {
            const void* buffer = reinterpret_cast<const void*>(uintptr_t(words[3]));
            bool fits =
                job->pool != nullptr && (type != JobCommand::Write || words[2] <= job->pool->BufferSize());
            if (!fits || !job->pool->AddUse(buffer, uint32_t(job->queues.size()))) {
                job->mutex.Unlock();
                return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::CommandDispatch, 3);
            }
        }
        status = job->QueueOnAllTargets(type, runner, wordCount, words, byteCounts);
        job->mutex.Unlock();
        return IsSuccess(status) ? QorStatus::Queued : status;
    }
    return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::CommandDispatch, 1);
}

// ---- progress and errors ----

void SetTargetTotal(Job* job, const QorMedia* media, uint64_t total)
{
    for (auto& q : job->queues) {
        if (media == nullptr || q->media == media)
            q->progressTotal = total;
    }
}

void AddTargetBytes(Job* job, const QorMedia* media, uint64_t bytes)
{
    if (TargetQueue* q = job->QueueFor(media))
        q->bytesDone += bytes;
}

void ResetTargetBytes(Job* job)
{
    for (auto& q : job->queues)
        q->bytesDone = 0;
}

void SetTargetExpectedTime(Job* job, const QorMedia* media, uint32_t seconds)
{
    if (TargetQueue* q = job->QueueFor(media))
        q->expectedSeconds = seconds;
}

void EstimateTargetTime(Job* job, const QorMedia* media, uint32_t progress)
{
    TargetQueue* q = job->QueueFor(media);
    if (q == nullptr || job->timing == 0 || progress == 0)
        return;
    uint64_t elapsed = EngineClock::NowMs() - q->stateStart;
    q->expectedSeconds = uint32_t(elapsed * 65535 / progress / 1000);
}

QorMedia* GetTargetMedium(Job* job, uint32_t index)
{
    return index < job->queues.size() ? job->queues[index]->media : nullptr;
}

uint8_t* TakeJobBuffer(Job* job)
{
    return job->pool != nullptr ? job->pool->Take() : nullptr;
}

void ReleaseJobBuffer(Job* job, const void* buffer)
{
    if (job->pool != nullptr)
        job->pool->Release(buffer);
}

uint32_t GetJobBufferSize(Job* job)
{
    return job->pool != nullptr ? job->pool->BufferSize() : 0;
}
