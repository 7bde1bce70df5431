#include "platform/RecordingServicePort.h"

#include "platform/Thread.h"

#include <deque>
#include <map>
#include <mutex>

namespace platform {
namespace {

// No recording service exists on this platform.
class AbsentRecordingService : public RecordingServicePort
{
public:
    bool Start(RecordingServiceEvents&) override { return false; }
    void Stop() override {}
    ServiceResult RecorderCount(uint32_t& count) override
    {
        count = 0;
        return kServiceFailed;
    }
    std::unique_ptr<ServiceRecorder> OpenRecorder(uint32_t) override { return nullptr; }
};

struct PortHolder
{
    std::mutex mutex;
    std::shared_ptr<RecordingServicePort> installed;
};

PortHolder& Holder()
{
    static PortHolder* holder = new PortHolder(); // outlives every static that may ask for it
    return *holder;
}

struct CallbackQueues
{
    std::mutex mutex;
    std::map<uint32_t, std::deque<std::function<void()>>> byThread;
};

CallbackQueues& Queues()
{
    static CallbackQueues* queues = new CallbackQueues();
    return *queues;
}

// The oldest callback queued for the calling thread, taken out of its queue.
std::function<void()> TakeOne()
{
    CallbackQueues& q = Queues();
    std::lock_guard<std::mutex> lock(q.mutex);
    auto it = q.byThread.find(CurrentThreadId());
    if (it == q.byThread.end())
        return {};
    std::function<void()> callback = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty())
        q.byThread.erase(it);
    return callback;
}

} // namespace

std::shared_ptr<RecordingServicePort> CurrentRecordingServicePort()
{
    PortHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    if (!holder.installed)
        holder.installed = std::make_shared<AbsentRecordingService>();
    return holder.installed;
}

void InstallRecordingServicePort(std::shared_ptr<RecordingServicePort> port)
{
    PortHolder& holder = Holder();
    std::lock_guard<std::mutex> lock(holder.mutex);
    holder.installed = std::move(port);
}

void PostThreadCallback(uint32_t threadId, std::function<void()> callback)
{
    if (!callback)
        return;
    CallbackQueues& q = Queues();
    std::lock_guard<std::mutex> lock(q.mutex);
    q.byThread[threadId].push_back(std::move(callback));
}

bool DispatchOneThreadCallback()
{
    std::function<void()> callback = TakeOne();
    if (!callback)
        return false;
    callback(); // outside the lock: a callback may queue more, or pump in turn
    return true;
}

uint32_t DispatchThreadCallbacks()
{
    uint32_t count = 0;
    while (DispatchOneThreadCallback())
        ++count;
    return count;
}

void DiscardThreadCallbacks()
{
    CallbackQueues& q = Queues();
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        auto it = q.byThread.find(CurrentThreadId());
        if (it == q.byThread.end())
            return;
        dropped = std::move(it->second);
        q.byThread.erase(it);
    }
    // Destroyed outside the lock: a callback's captures may post again when they go.
}

} // namespace platform
