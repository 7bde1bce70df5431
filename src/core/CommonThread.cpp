#include <mutex>
#include <string>

#include "core/Threads.h"

// What the thread procedure touches after Run returns lives here, so that a thread that
// outlives its object (see the destructor) never writes freed memory.
struct CommonThread::Shared
{
    explicit Shared(uint32_t state) : state(state) {}
    std::mutex lock;
    uint32_t state;
    bool everResumed = false;
};

namespace {

constexpr uint32_t kResumeWaitMs = 25000;
constexpr uint32_t kEndWaitMs = 8000;

} // namespace

CommonThread::CommonThread(uint32_t /*stackSize*/, uint32_t priority, uint32_t initialState)
    : shared(std::make_shared<Shared>(initialState)), priority(priority)
{
    try {
        std::shared_ptr<Shared> state = shared;
        handle = std::make_unique<platform::Thread>([this, state] {
            try {
                Run();
            } catch (...) {
                // Contained rather than let out of the thread, where it would end the process.
                platform::ReportUnhandledException(typeid(*this));
            }
            std::lock_guard<std::mutex> guard(state->lock);
            state->state = kThreadStateFinished;
        });
    } catch (const std::exception&) {
        shared->state = kThreadStateFinished;
        return;
    }
    threadId = handle->Id();
    // An unknown level runs at normal priority.
    handle->SetPriority(ThreadPriorityForLevel(priority));
}

CommonThread::~CommonThread()
{
    if (!handle)
        return;
    bool everResumed;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        everResumed = shared->everResumed;
    }
    if (!everResumed) {
        // Its body never began, and by now only this base is left to run it on: starting it
        // here would call a pure virtual function. The thread ends without running it.
        handle.reset();
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->state = kThreadStateFinished;
        return;
    }
    if (GetState() == kThreadStateSuspended) {
        Resume();
        handle->JoinFor(kResumeWaitMs);
    }
    handle->JoinFor(kEndWaitMs);
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->state = kThreadStateFinished;
    }
    // Never stopped by force: a body that has not returned by now goes on alone.
    handle->Release();
    handle.reset();
}

void CommonThread::Resume()
{
    bool resume = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->state == kThreadStateSuspended) {
            shared->state = kThreadStateRunning;
            shared->everResumed = true;
            resume = true;
        }
    }
    if (resume)
        handle->Resume();
}

void CommonThread::Suspend()
{
    bool suspend = false;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        if (shared->state == kThreadStateRunning) {
            shared->state = kThreadStateSuspended;
            suspend = true;
        }
    }
    if (suspend)
        handle->Suspend();
}

uint32_t CommonThread::GetState() const
{
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->state;
}
