#include "core/Threads.h"

#include <exception>
#include <string>
#include <system_error>

#include "core/SystemException.h"
#include "core/TovinException.h"
#include "platform/SystemError.h"

namespace {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

} // namespace

int ThreadPriorityForLevel(uint32_t level)
{
    static constexpr int kSystemPriority[] = {-15, -1, 0, 1, 2, 15};
    return level < 6 ? kSystemPriority[level] : 0;
}

void SleepMs(uint32_t milliseconds)
{
    platform::SleepMs(milliseconds);
}

WinThread::WinThread(uint32_t /*stackSize*/)
{
    try {
        handle = std::make_unique<platform::Thread>([this] { EntryPoint(); });
    } catch (const std::system_error& e) {
        throw SystemException::Win32(platform::Win32ErrorFromErrno(e.code().value()));
    } catch (const std::bad_alloc&) {
        throw SystemException::Win32(platform::Win32Error::NotEnoughMemory);
    }
    threadId = handle->Id();
    SetPriority(kThreadPriorityNormal);
}

WinThread::~WinThread()
{
    // The thread must be gone (or parked for good) before the flags it writes are destroyed.
    handle.reset();
}

void WinThread::EntryPoint()
{
    started = true;
    try {
        Run();
    } catch (...) {
        // Reported and then contained: an exception that left the thread would end the process.
        platform::ReportUnhandledException(typeid(*this));
    }
    finished = true;
}

uint32_t WinThread::GetState()
{
    if (!finished && handle->IsFinished())
        finished = true;
    if (finished)
        return kThreadStateFinished;
    {
        std::lock_guard<platform::CriticalSection> guard(lock);
        if (suspendCount > 0)
            return kThreadStateSuspended;
    }
    return handle->IsCurrent() ? kThreadStateSelf : kThreadStateRunning;
}

void WinThread::Resume()
{
    {
        std::lock_guard<platform::CriticalSection> guard(lock);
        // A running thread has no suspension left to undo; counting below zero would make the
        // next Suspend a no-op.
        if (suspendCount > 0 && --suspendCount == 0)
            handle->Resume();
    }
    started = true;
}

void WinThread::Suspend()
{
    std::lock_guard<platform::CriticalSection> guard(lock);
    if (++suspendCount == 1)
        handle->Suspend();
}

void WinThread::SetPriority(uint32_t level)
{
    int systemPriority = ThreadPriorityForLevel(level);
    if (level > 5)
        throw TovinException(".\\Private\\Windows\\WinThread", 189);
    handle->SetPriority(systemPriority);
    priority = level;
}

uint32_t WinThread::Wait()
{
    // Waiting for oneself would never end.
    if (handle->IsCurrent())
        return kWaitFailed;
    handle->Join();
    return kWaitObject0;
}

bool WinThread::IsStarted() const
{
    return started;
}

uint32_t WinThread::GetCurrentThreadId()
{
    return platform::CurrentThreadId();
}

TovinThread::TovinThread(uint32_t stackSize) : WinThread(stackSize) {}

TovinThread::TovinThread(bool /*flag*/, uint32_t stackSize) : WinThread(stackSize) {}

TovinThread::~TovinThread() = default;

uint32_t TovinThread::Run()
{
    try {
        return BaseThread::Run();
    } catch (const TovinException& e) {
        capturedException.reset(e.Clone());
    } catch (const std::exception& e) {
        TovinException converted(e);
        capturedException.reset(converted.Clone());
    }
    exitCode = static_cast<uint32_t>(capturedException->GetNumber());
    return exitCode;
}
