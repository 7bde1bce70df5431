#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <mutex>
#include <thread>

namespace platform {

struct Thread::Control
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false; // the gate
    bool everOpened = false;
    bool cancelled = false; // destroyed before the first resume: skip the procedure
    bool finished = false;
    int priority = 0;
    uint32_t id = 0;
    std::thread thread;

    // Parks the calling thread while the gate is closed.
    void Park()
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return open || cancelled; });
    }
};

namespace {

std::atomic<uint32_t> nextThreadId{1};

uint32_t NewThreadId()
{
    uint32_t id = nextThreadId.fetch_add(1);
    if (id == 0) // after a wrap
        id = nextThreadId.fetch_add(1);
    return id;
}

thread_local uint32_t currentId = 0;
// The control block of the library thread running on this thread; held only while the
// procedure runs, so a parked thread keeps its gate alive on its own.
thread_local Thread::Control* currentControl = nullptr;

} // namespace

Thread::Thread(std::function<void()> procedure) : control(std::make_shared<Control>())
{
    control->id = NewThreadId();
    std::shared_ptr<Control> block = control;
    control->thread = std::thread([block, procedure = std::move(procedure)] {
        currentId = block->id;
        block->Park();
        bool run;
        {
            std::lock_guard<std::mutex> guard(block->lock);
            run = !block->cancelled;
        }
        if (run) {
            currentControl = block.get();
            try {
                procedure();
            } catch (...) {
                // The procedure's owner reports what it catches; nothing may end the process.
            }
            currentControl = nullptr;
        }
        std::lock_guard<std::mutex> guard(block->lock);
        block->finished = true;
        block->changed.notify_all();
    });
}

Thread::~Thread()
{
    bool detach;
    {
        std::lock_guard<std::mutex> guard(control->lock);
        if (!control->everOpened) {
            // Never resumed: the thread ends without running the procedure.
            control->cancelled = true;
            control->changed.notify_all();
        }
        // A thread suspended while it ran stays parked, as a suspended system thread would;
        // it holds its own reference to the control block. Any other thread is waited for so
        // that it never outlives the object it runs on.
        detach = !control->cancelled && !control->open && !control->finished;
    }
    if (!control->thread.joinable())
        return;
    if (detach || IsCurrent())
        control->thread.detach();
    else
        control->thread.join();
}

void Thread::Resume()
{
    std::lock_guard<std::mutex> guard(control->lock);
    control->open = true;
    control->everOpened = true;
    control->changed.notify_all();
}

void Thread::Suspend()
{
    std::lock_guard<std::mutex> guard(control->lock);
    control->open = false;
}

bool Thread::IsFinished() const
{
    std::lock_guard<std::mutex> guard(control->lock);
    return control->finished;
}

bool Thread::IsCurrent() const
{
    return currentId == control->id;
}

uint32_t Thread::Id() const
{
    return control->id;
}

void Thread::Join()
{
    std::unique_lock<std::mutex> guard(control->lock);
    control->changed.wait(guard, [this] { return control->finished; });
}

bool Thread::JoinFor(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(control->lock);
    return control->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                     [this] { return control->finished; });
}

void Thread::Release()
{
    if (control->thread.joinable())
        control->thread.detach();
}

void Thread::SetPriority(int systemPriority)
{
    std::lock_guard<std::mutex> guard(control->lock);
    control->priority = systemPriority;
}

int Thread::Priority() const
{
    std::lock_guard<std::mutex> guard(control->lock);
    return control->priority;
}

uint32_t CurrentThreadId()
{
    if (currentId == 0)
        currentId = NewThreadId();
    return currentId;
}

void SuspensionPoint()
{
    if (currentControl)
        currentControl->Park();
}

void SleepMs(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    SuspensionPoint();
}

std::string TypeName(const std::type_info& type)
{
    int status = 0;
    char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status != 0 || !readable)
        return type.name();
    std::string name(readable);
    std::free(readable);
    return name;
}

void ReportUnhandledException(const std::type_info& threadClass)
{
    std::string line(1, '\n');
    line += TypeName(threadClass);
    line += "::EntryPoint: unhandled exception\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

} // namespace platform
