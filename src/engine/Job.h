// A job binds several target media so that one stream of write commands reaches all of them: each
// target has its own command queue and queue thread, which runs the queued commands on that medium
// under the medium's mutex (MediaLocks.h). The job owns a pool of reference-counted write
// buffers, progress and error bookkeeping per target, and the settings the disc copy reads.
#pragma once

#include "core/Locks.h"
#include "core/Threads.h"
#include "engine/EngineStatus.h"
#include "engine/QorHandle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QorMedia;
class Job;

// Command types of the queues.
namespace JobCommand {
inline constexpr uint32_t Write = 3;
inline constexpr uint32_t Compare = 5;
inline constexpr uint32_t Erase = 7;
inline constexpr uint32_t Setting = 8; // property writes, ReserveTrack, OpenWrite
inline constexpr uint32_t Close = 9;   // CloseSection, CloseWrite
inline constexpr uint32_t Filemark = 11;
inline constexpr uint32_t Seek = 12;
inline constexpr uint32_t BufferRelease = 13;
} // namespace JobCommand

inline constexpr uint32_t kQueueIdle = 0x10000;
inline constexpr uint32_t kQueueAborting = 10;

using CommandRunner = EngineStatus (*)(QorMedia* media, uint64_t* words, uint32_t slotType);

// The one write-closing runner: an errored queue still runs it.
EngineStatus RunCloseWrite(QorMedia* media, uint64_t* words, uint32_t slotType);

struct QueuedCommand
{
    CommandRunner runner = nullptr;
    CommonEvent* waiter = nullptr;
    EngineStatus* result = nullptr;
    uint32_t type = 0;
    std::vector<uint64_t> words;
    std::vector<uint8_t> copies; // the data the words pointed to, when byte counts were given
};

// Write buffers cut from one block and known by their address inside it.
class BufferPool
{
public:
    static constexpr uint32_t kDefaultTotal = 0x400000;
    static constexpr uint32_t kDefaultBufferSize = 0x10000;

    // Status 0, or 0x20003 when the total holds no buffer, 0x40002 without memory.
    EngineStatus Create(uint32_t total, uint32_t bufferSize);
    // Waits for a free buffer; null once the pool is closed.
    uint8_t* Take();
    void Release(const void* buffer);
    bool AddUse(const void* buffer, uint32_t n);
    // Wakes every waiter with no buffer; later takes get none.
    void Close();
    uint32_t BufferSize() const { return bufferSize_; }
    uint32_t Count() const { return count_; }
    uint32_t UseCount(const void* buffer);
    uint32_t WaiterCount();

private:
    // The buffer's index, or -1 for an address that is not the start of a pool buffer.
    int64_t IndexOf(const void* buffer) const;

    struct Waiter
    {
        std::unique_ptr<CommonEvent> event;
        uint8_t* buffer = nullptr;
    };
    platform::CriticalSection mutex_;
    std::unique_ptr<uint8_t[]> block_;
    uint32_t bufferSize_ = 0;
    uint32_t count_ = 0;
    std::vector<uint32_t> uses_;
    std::vector<uint8_t> free_; // 1 while the buffer is on the free stack
    std::vector<uint32_t> stack_;
    std::deque<Waiter*> waiters_;
    bool closed_ = false;
};

class TargetQueue;

// A disc copy running on a job's targets; the job owns it from the copy request on, and its
// close stops it and waits for its end.
class JobCopyRun
{
public:
    virtual ~JobCopyRun() = default;
    virtual bool Ended() = 0;
    virtual EngineStatus Result() const = 0;
    virtual void Stop() = 0;
    virtual void WaitForEnd() = 0;
};

class JobDequeueThread : public CommonThread
{
public:
    explicit JobDequeueThread(TargetQueue* queue);
    ~JobDequeueThread() override = default;
    void Run() override;

private:
    TargetQueue* queue_;
};

class TargetQueue
{
public:
    // Status 0, or the failure of its medium lookup, event, mutex or thread.
    TargetQueue(uint32_t mediaHandle, Job* job);
    ~TargetQueue();

    bool Ready() const { return ready_; }
    EngineStatus Queue(uint32_t type, CommandRunner runner, uint32_t wordCount, const uint64_t* words,
                       const uint32_t* byteCounts, CommonEvent* waiter, EngineStatus* result);
    void ChangeState(uint32_t state, const uint64_t* words);
    void EnterErrorState(EngineStatus status);
    void LeaveErrorState();
    uint32_t ReportedState();
    uint32_t ProgressPercent();

    std::deque<std::unique_ptr<QueuedCommand>> list;
    std::unique_ptr<JobDequeueThread> thread;
    std::atomic<uint32_t> firstError{0};
    std::atomic<uint32_t> state{kQueueIdle};
    std::atomic<uint32_t> previousState{kQueueIdle};
    std::atomic<uint32_t> highWater{0};
    std::atomic<uint32_t> transferLength{0};
    std::atomic<uint8_t> busy{0};
    std::atomic<uint8_t> errorState{0};
    std::atomic<uint8_t> closing{0};
    std::atomic<uint8_t> ended{0};
    CommonEvent event{true};
    Job* job = nullptr;
    QorMedia* media = nullptr;
    uint32_t mediaHandle = 0;
    uint32_t slotType = 0;
    std::atomic<uint32_t> stateStart{0};
    std::atomic<uint64_t> bytesDone{0};
    std::atomic<uint64_t> progressTotal{0};
    std::atomic<uint32_t> expectedSeconds{0};
    // The status triple of the error that put the queue in its error state. It and the flag
    // change together under errorLock, and a poller reads both under it: the queue thread raises
    // the state again after a clear while the client polls, and a restore puts back a snapshot.
    // The flag alone is also read without the lock, as a hint.
    std::mutex errorLock;
    uint32_t savedStatus[3] = {};
    uint8_t snapshotErrorState = 0;
    uint32_t snapshotStatus[3] = {};
    // The error state and its triple as they are now; true when the state is raised.
    bool SavedError(uint32_t status[3]);
    platform::CriticalSection mutex;

private:
    bool ready_ = false;
};

class Job : public QorHandle
{
public:
    explicit Job(uint32_t* outHandle);
    ~Job() override;

    // Makes one queue per target; 0x40002 (22, 1 or 2) when that fails.
    EngineStatus OpenQueues(uint32_t count, const uint32_t* mediaHandles);
    void Close();
    TargetQueue* QueueFor(const QorMedia* media);
    EngineStatus QueueOnAllTargets(uint32_t type, CommandRunner runner, uint32_t wordCount,
                                   const uint64_t* words, const uint32_t* byteCounts);
    EngineStatus Status();
    // The job's state as its property 1 reports it: 1 while a target or a disc copy still runs.
    EngineStatus ReportedStatus();
    EngineStatus TargetResult(const TargetQueue& queue) const;
    // Wakes the callers of WaitForChange: a queue ran dry, a target failed or the job is closing.
    void NotifyChange();
    // Waits at most `longestMs` until the reported state is no longer 1; true when it is not.
    bool WaitForChange(uint32_t longestMs);

    CommonEvent endEvent{true}; // signalled once every queue thread has ended
    std::vector<std::unique_ptr<TargetQueue>> queues;
    std::atomic<uint8_t> abort{0};
    uint8_t timing = 1;
    std::atomic<uint8_t> errorSnapshot{0};
    std::unique_ptr<BufferPool> pool;
    CommonMutex mutex;
    uint32_t rewritableVolumeSize = 0;
    struct Extent
    {
        uint32_t block = 0;
        uint32_t length = 0;
        uint32_t flags = 0;
        uint32_t value = 0;
    };
    std::vector<Extent> extents;
    uint32_t readErrorLimit = 0;
    uint32_t markedReadErrorLimit = 0;
    uint32_t compareOption = 0;
    uint32_t unreadableBlocks = 0;
    uint32_t jobValue19 = 0;
    std::unique_ptr<JobCopyRun> copyThread;

private:
    std::mutex changeMutex_;
    std::condition_variable change_;
};

// The lock under which a medium's job reference is read and changed: a dispatcher that found a
// job keeps it alive until it holds that job's mutex (LockJobUnderLink).
platform::CriticalSection& JobLinkLock();

// Takes the mutex of the job that `find` names under the link lock, which keeps the job from being
// deleted (CloseJob waits here too, for a moment when it holds both). The job's mutex is never waited for
// while the link lock is held: a job linking its queues to their media holds its own mutex and then
// takes the link lock for each medium, so a dispatcher on its first medium waiting there would
// deadlock with it. A busy mutex is tried again after the link lock is let go. `verify` runs with
// both held; a job it refuses is let go again.
template <class Find, class Verify> Job* LockJobUnderLink(Find find, Verify verify)
{
    for (uint32_t attempt = 0;; ++attempt) {
        {
            std::lock_guard link(JobLinkLock());
            Job* job = find();
            if (job == nullptr)
                return nullptr;
            const int32_t taken = job->mutex.TryLock();
            if (taken < 0)
                return nullptr;
            if (taken == 1) {
                if (verify(job))
                    return job;
                job->mutex.Unlock();
                return nullptr;
            }
        }
        if (attempt < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

EngineStatus DispatchCommand(uint32_t handle, uint32_t type, CommandRunner runner, uint32_t wordCount,
                             const uint64_t* words, const uint32_t* byteCounts);

// Progress and error operations for the media and copy code.
void SetTargetTotal(Job* job, const QorMedia* media, uint64_t total);
void AddTargetBytes(Job* job, const QorMedia* media, uint64_t bytes);
void ResetTargetBytes(Job* job);
void SetTargetExpectedTime(Job* job, const QorMedia* media, uint32_t seconds);
void EstimateTargetTime(Job* job, const QorMedia* media, uint32_t progress);
QorMedia* GetTargetMedium(Job* job, uint32_t index);
void ClearQueueErrors(Job* job, bool clearFirstErrors);
void SaveQueueErrors(Job* job);
void RestoreQueueErrors(Job* job);
uint8_t* TakeJobBuffer(Job* job);
void ReleaseJobBuffer(Job* job, const void* buffer);
uint32_t GetJobBufferSize(Job* job);

namespace Engine {

EngineStatus OpenJob(uint32_t count, const uint32_t* mediaHandles, uint32_t* jobHandle);
EngineStatus CloseJob(uint32_t jobHandle);
EngineStatus AbortJob(uint32_t jobHandle, uint32_t ignored);
EngineStatus GetJobProperty(uint32_t jobHandle, uint32_t id, uint32_t bufferSize, void* buffer,
                            uint32_t* outLength);
EngineStatus SetJobProperty(uint32_t jobHandle, uint32_t id, uint32_t length, const void* data);
EngineStatus GetJobBuffer(uint32_t jobHandle, uint32_t ignored, void** buffer, uint32_t ignored2);
// Waits at most `longestMs` for the job to stop running (its property 1 leaving 1); true when it
// has, false on the time limit or for an unknown job.
bool WaitForJobChange(uint32_t jobHandle, uint32_t longestMs);

} // namespace Engine
