// The two thread families of the library. BaseThread <- WinThread <- TovinThread: created
// suspended, nested suspensions counted, six priority levels, a state query; TovinThread keeps
// the library exception that ended its body for the owner. CommonThread: the simpler base of
// the engine's job threads, with a three-value state and bounded waits in its destructor.
//
// Suspending a thread that already runs is cooperative: it parks at its next SleepMs (or
// platform::SuspensionPoint) until it is resumed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/Sync.h"
#include "platform/Thread.h"

class TovinException;

// Priority levels 0 idle, 1 below normal, 2 normal, 3 above normal, 4 highest, 5 time critical.
constexpr uint32_t kThreadPriorityNormal = 2;
// The system priority of a level (idle -15 ... time critical 15); normal (0) for a level above 5.
int ThreadPriorityForLevel(uint32_t level);

// Thread states reported by GetState.
constexpr uint32_t kThreadStateSelf = 0; // asked on the thread itself
constexpr uint32_t kThreadStateRunning = 1;
constexpr uint32_t kThreadStateFinished = 2;
constexpr uint32_t kThreadStateSuspended = 3;

void SleepMs(uint32_t milliseconds);

class BaseThread
{
public:
    virtual ~BaseThread() = default;
    virtual uint32_t GetPriority() const { return priority; }
    virtual uint32_t GetExitCode() const { return exitCode; }
    virtual uint32_t GetState() = 0;
    virtual void Resume() = 0;
    // Called by bodies with their class name; names no thread.
    virtual void NameThread(const char* /*name*/) {}
    virtual void SetPriority(uint32_t level) { priority = level; }
    virtual void Suspend() = 0;
    virtual uint32_t Wait() = 0;
    virtual uint32_t Run()
    {
        exitCode = Body();
        return exitCode;
    }
    // The subclass's work; its result is the exit code.
    virtual uint32_t Body() = 0;

protected:
    BaseThread() = default;
    uint32_t priority = kThreadPriorityNormal;
    uint32_t exitCode = 0;
};

class WinThread : public BaseThread
{
public:
    // Created suspended; the first Resume starts it. Throws SystemException::Win32 when the
    // thread cannot be created. The stack size is advisory (0 for the default).
    explicit WinThread(uint32_t stackSize = 0);
    // Waits for a running thread to end (a suspended one is left parked), so that the thread
    // never outlives the object it runs on; owners should still Wait first.
    ~WinThread() override;

    uint32_t GetState() override;
    void Resume() override;
    void SetPriority(uint32_t level) override; // levels above 5 are an internal error
    void Suspend() override;
    uint32_t Wait() override; // 0 once the thread has ended
    virtual uint32_t GetThreadId() const { return threadId; }
    virtual bool IsStarted() const;

    static uint32_t GetCurrentThreadId();

private:
    void EntryPoint();

    platform::CriticalSection lock;
    std::unique_ptr<platform::Thread> handle;
    uint32_t threadId = 0;
    int32_t suspendCount = 1;
    std::atomic<bool> finished{false};
    std::atomic<bool> started{false};
};

class TovinThread : public WinThread
{
public:
    explicit TovinThread(uint32_t stackSize = 0);
    // The form the device manager's threads use, (0, 0); the flag has no effect.
    TovinThread(bool flag, uint32_t stackSize);
    ~TovinThread() override;

    // Runs Body and keeps the exception that ends it; subclasses implement Body.
    uint32_t Run() final;
    // Still owned by the thread; null when the body returned normally.
    virtual const TovinException* GetCapturedException() const { return capturedException.get(); }

private:
    std::unique_ptr<TovinException> capturedException;
};

class CommonThread
{
public:
    // The job threads pass level 2 and state 3 (suspended). A failed creation leaves state 2
    // and no thread; nothing is thrown.
    CommonThread(uint32_t stackSize, uint32_t priority, uint32_t initialState);
    // Resumes a suspended thread and waits up to 25 s, then up to 8 s more, for it to end; a
    // thread that was never resumed ends without running Run. A body still running after that
    // goes on alone, so it must not use the object's members by then.
    virtual ~CommonThread();
    CommonThread(const CommonThread&) = delete;
    CommonThread& operator=(const CommonThread&) = delete;

    virtual void Resume();
    virtual void Suspend();
    virtual void Run() = 0;

    uint32_t GetState() const; // 1 running, 2 finished (or never created), 3 suspended
    uint32_t GetPriority() const { return priority; }
    uint32_t GetThreadId() const { return threadId; }

    struct Shared;

private:
    std::shared_ptr<Shared> shared; // the lock and state, shared with the thread procedure
    std::unique_ptr<platform::Thread> handle;
    uint32_t priority;
    uint32_t threadId = 0;
};
