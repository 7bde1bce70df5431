// The worker threads of the recording-service transport, the requests posted to them, and the
// pumping waits every thread of the transport uses.
#include "engine/transports/Imapi2.h"

#include "core/TextConversion.h"
#include "engine/internal/EngineLog.h"
#include "engine/transports/LockDriveVolume.h"
#include "platform/Clock.h"
#include "platform/ProcessInfo.h"
#include "platform/RecordingServicePort.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr auto kSlice = std::chrono::milliseconds(1);

// Service texts become narrow text of the system code page, cut to their field.
void CopyText(char* field, size_t size, const std::u16string& text)
{
    CopyStringBounded(field, WideToAnsi(text).c_str(), size);
}

void Identify(platform::ServiceRecorder& recorder, Imapi2IdentifyRecord& record)
{
    std::u16string text;
    if (recorder.VendorId(text) >= 0)
        CopyText(record.vendor, sizeof(record.vendor), text);
    text.clear();
    if (recorder.ProductId(text) >= 0)
        CopyText(record.product, sizeof(record.product), text);
    text.clear();
    if (recorder.ProductRevision(text) >= 0)
        CopyText(record.revision, sizeof(record.revision), text);
    if (recorder.VolumePathNames(record.volumePathNames) < 0)
        record.volumePathNames.clear();
    if (recorder.DeviceDescriptor(record.descriptor) < 0)
        record.descriptor.clear();
    if (recorder.LegacyDeviceNumber(record.legacyDeviceNumber) < 0)
        record.legacyDeviceNumber = 0xFFFFFFFF;
    if (recorder.MaximumNonPageAlignedTransferSize(record.maxNonPageAlignedTransfer) < 0)
        record.maxNonPageAlignedTransfer = 32768;
    EngineLog::Line("GetMaximumNonPageAlignedTransferSize = %d", int(record.maxNonPageAlignedTransfer));
}

void Execute(platform::ServiceRecorder& recorder, Imapi2ExecuteRecord& record)
{
    uint32_t timeout = std::min(record.timeoutSeconds, kImapi2LongestTimeoutSeconds);
    platform::ServiceResult result;
    if (record.dataLength == 0) {
        result = recorder.SendCommandNoData(record.cdb, record.cdbLength, record.sense, timeout);
    } else if (record.dataOut != 0) {
        result = recorder.SendCommandSendData(record.cdb, record.cdbLength, record.sense, timeout, record.data,
                                              record.dataLength);
    } else {
        uint32_t fetched = 0;
        result = recorder.SendCommandGetData(record.cdb, record.cdbLength, record.sense, timeout, record.data,
                                             record.dataLength, fetched);
        record.dataLength = std::min(fetched, record.dataLength);
    }
    record.result = result < 0   ? QorStatus::ControllerError
                    : result > 0 ? QorStatus::CheckCondition
                                 : QorStatus::Success;
}

void Lock(platform::ServiceRecorder& recorder, Imapi2Worker& worker, Imapi2LockRecord& record)
{
    record.result = QorStatus::Success;
    if (record.lock != 0) {
        char name[40];
        std::snprintf(name, sizeof(name), "QOR %08x", platform::CurrentProcessId());
        LockDriveVolume(worker.volumeName, true);
        if (recorder.AcquireExclusiveAccess(true, AnsiToWide(name)) < 0)
            record.result = QorStatus::ControllerError;
        return;
    }
    recorder.ReleaseExclusiveAccess();
    recorder.EnableMcn();
    LockDriveVolume(worker.volumeName, false);
}

void Owner(platform::ServiceRecorder& recorder, uint8_t& owned)
{
    owned = 0;
    std::u16string owner;
    if (recorder.ExclusiveAccessOwner(owner) >= 0 && !owner.empty())
        owned = 1;
}

void Serve(platform::ServiceRecorder& recorder, Imapi2Worker& worker, uint32_t kind, void* argument)
{
    switch (kind) {
    case Imapi2Kind::Identify:
        Identify(recorder, *static_cast<Imapi2IdentifyRecord*>(argument));
        break;
    case Imapi2Kind::Execute:
        Execute(recorder, *static_cast<Imapi2ExecuteRecord*>(argument));
        break;
    case Imapi2Kind::Lock:
        Lock(recorder, worker, *static_cast<Imapi2LockRecord*>(argument));
        break;
    case Imapi2Kind::Owner:
        Owner(recorder, *static_cast<uint8_t*>(argument));
        break;
    default:
        break;
    }
}

// The request to serve next (current first, then the queue in order), or none. Caller holds
// the state lock.
bool NextRequest(Imapi2Worker& worker, uint32_t& kind, void*& argument, uint32_t*& done)
{
    if (worker.kind != 0 && worker.done == 0) {
        kind = worker.kind;
        argument = worker.argument;
        done = &worker.done;
        return true;
    }
    for (Imapi2RequestNode* node = worker.queue; node != nullptr; node = node->next) {
        if (node->done == 0) {
            kind = node->kind;
            argument = node->argument;
            done = &node->done;
            return true;
        }
    }
    return false;
}

void RequestLoop(Imapi2Worker& worker, platform::ServiceRecorder& recorder)
{
    for (;;) {
        uint32_t kind = 0;
        void* argument = nullptr;
        uint32_t* done = nullptr;
        {
            std::unique_lock<std::mutex> lock(worker.state);
            // Waits only while nothing is left to serve: a request posted again before the
            // worker woke for the first one shares its wake-up and would otherwise never be
            // served.
            while (!NextRequest(worker, kind, argument, done)) {
                if (!worker.changed.wait_for(lock, kSlice, [&] { return worker.requestEvent; })) {
                    lock.unlock();
                    platform::DispatchThreadCallbacks();
                    lock.lock();
                    continue;
                }
                worker.requestEvent = false;
            }
            worker.serving = done;
        }
        Serve(recorder, worker, kind, argument);
        {
            std::lock_guard<std::mutex> lock(worker.state);
            *done = 1;
            worker.serving = nullptr;
            worker.replyEvent = true;
        }
        worker.changed.notify_all();
        if (kind == Imapi2Kind::Quit)
            return;
    }
}

struct WorkerGlobals
{
    PumpEvent started;
};

WorkerGlobals& Globals()
{
    static WorkerGlobals* globals = new WorkerGlobals();
    return *globals;
}

// Tells the worker's posters that it has ended, also when a service call throws out of the
// request loop: they would otherwise wait for an answer that never comes.
class EndedOnExit
{
public:
    explicit EndedOnExit(Imapi2Worker& worker) : worker_(worker) {}
    ~EndedOnExit()
    {
        platform::DiscardThreadCallbacks();
        worker_.ended.Set();
        worker_.changed.notify_all(); // posters waiting for an answer look again
    }
    EndedOnExit(const EndedOnExit&) = delete;
    EndedOnExit& operator=(const EndedOnExit&) = delete;

private:
    Imapi2Worker& worker_;
};

void WorkerMain(Imapi2Worker* worker, std::shared_ptr<platform::RecordingServicePort> port)
{
    EndedOnExit ending(*worker);
    std::unique_ptr<platform::ServiceRecorder> recorder = port->OpenRecorder(worker->index);
    if (recorder) {
        Globals().started.Set();
        RequestLoop(*worker, *recorder);
    }
}

// A request posted to a worker, from the moment it is linked until PostRequest leaves by any
// way, a callback that throws while it pumps included. Leaving, it waits for the worker to
// finish with it if the worker has taken it (the argument and the node are on the poster's
// stack), and unlinks it otherwise, so that the worker never reaches it.
class PostedRequest
{
public:
    PostedRequest(Imapi2Worker& worker, uint32_t kind, void* argument)
        : worker_(worker), node_{kind, argument, 0, nullptr}
    {
        {
            std::lock_guard<std::mutex> lock(worker_.state);
            if (worker_.kind == 0) {
                worker_.kind = kind;
                worker_.argument = argument;
                worker_.done = 0;
                current_ = true;
            } else {
                Imapi2RequestNode** link = &worker_.queue;
                while (*link != nullptr)
                    link = &(*link)->next;
                *link = &node_;
            }
            worker_.replyEvent = false;
            worker_.requestEvent = true;
        }
        worker_.changed.notify_all();
    }

    // No pumping here: on the way out of a callback that threw, running more callbacks would run
    // them on frames that are being left. PostRequest's handler of that throw has withdrawn the
    // request already, pumping while it waited.
    ~PostedRequest() { Withdraw(false); }

    // Withdraws the request, waiting first for a worker that has taken it. With `pump` this
    // thread's callbacks run meanwhile: the service call may need one of them to finish, and the
    // worker would otherwise wait for this thread while it waits for the worker. Callers that pump
    // hold no state lock and are in the handler of a callback's exception, the one on its way out:
    // one that the callbacks run here throw is dropped.
    void Withdraw(bool pump)
    {
        std::unique_lock<std::mutex> lock(worker_.state);
        if (withdrawn_)
            return;
        while (worker_.serving == &Done() && !worker_.ended.IsSet()) {
            worker_.changed.wait_for(lock, kSlice);
            if (!pump)
                continue;
            lock.unlock();
            try {
                platform::DispatchThreadCallbacks();
            } catch (...) {
                EngineLog::Line("a callback threw while a failed request waited for its worker");
            }
            lock.lock();
        }
        withdrawn_ = true;
        if (current_) {
            worker_.kind = 0;
            worker_.done = 0;
            return;
        }
        for (Imapi2RequestNode** link = &worker_.queue; *link != nullptr; link = &(*link)->next) {
            if (*link == &node_) {
                *link = node_.next;
                break;
            }
        }
    }

    PostedRequest(const PostedRequest&) = delete;
    PostedRequest& operator=(const PostedRequest&) = delete;

    // Read under the worker's state lock.
    const uint32_t& Done() const { return current_ ? worker_.done : node_.done; }

private:
    Imapi2Worker& worker_;
    Imapi2RequestNode node_;
    bool current_ = false;
    bool withdrawn_ = false; // under the state lock
};

} // namespace

void PumpEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void PumpEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool PumpEvent::IsSet() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

bool PumpEvent::WaitFor(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return set_; });
}

uint32_t WaitPumpingAny(std::initializer_list<PumpEvent*> events, uint32_t timeoutMs)
{
    auto firstSet = [&]() -> uint32_t {
        uint32_t i = 0;
        for (PumpEvent* event : events) {
            if (event->IsSet())
                return i;
            ++i;
        }
        return kPumpTimeout;
    };
    if (timeoutMs == 0 || events.size() == 0)
        return firstSet();
    uint32_t start = platform::TickCountMs();
    for (;;) {
        (*events.begin())->WaitFor(1);
        uint32_t found = firstSet();
        if (found != kPumpTimeout)
            return found;
        platform::DispatchThreadCallbacks();
        if (timeoutMs != kPumpNoLimit && platform::TickCountMs() - start >= timeoutMs)
            return kPumpTimeout;
    }
}

bool WaitPumping(PumpEvent& event, uint32_t timeoutMs)
{
    return WaitPumpingAny({&event}, timeoutMs) == 0;
}

Imapi2Worker::Imapi2Worker() = default;
Imapi2Worker::~Imapi2Worker() = default;

PumpEvent& Imapi2WorkerStarted()
{
    return Globals().started;
}

Imapi2Worker* StartImapi2Worker(uint32_t index)
{
    auto* worker = new (std::nothrow) Imapi2Worker();
    if (worker == nullptr)
        return nullptr;
    worker->index = index;
    try {
        std::shared_ptr<platform::RecordingServicePort> port = platform::CurrentRecordingServicePort();
        // The system would give these threads a 64536-byte stack; the platform's default serves.
        worker->thread = std::make_unique<platform::Thread>([worker, port] { WorkerMain(worker, port); });
        worker->thread->Resume();
    } catch (const std::exception&) {
        delete worker;
        return nullptr;
    }
    return worker;
}

bool PostRequest(Imapi2Worker* worker, uint32_t kind, void* argument)
{
    if (worker == nullptr)
        return false;
    // A plain try between waits: the race checker does not see the standard timed lock on the
    // steady clock (pthread_mutex_clocklock), and would report every unlock of this mutex.
    while (!worker->requestMutex.try_lock()) {
        if (worker->ended.WaitFor(1))
            return false;
        platform::DispatchThreadCallbacks();
    }
    std::unique_lock<std::recursive_mutex> hold(worker->requestMutex, std::adopt_lock);
    PostedRequest request(*worker, kind, argument);

    std::unique_lock<std::mutex> lock(worker->state);
    for (;;) {
        if (worker->changed.wait_for(lock, kSlice, [&] { return request.Done() != 0; }))
            return true;
        if (worker->ended.IsSet())
            return false;
        lock.unlock();
        try {
            platform::DispatchThreadCallbacks();
        } catch (...) {
            request.Withdraw(true);
            throw;
        }
        lock.lock();
    }
}

void Imapi2::FreeDeviceData(void* data)
{
    auto* worker = static_cast<Imapi2Worker*>(data);
    if (worker == nullptr)
        return;
    if (!worker->ended.IsSet())
        PostRequest(worker, Imapi2Kind::Quit, nullptr);
    WaitPumping(worker->ended, kPumpNoLimit);
    if (worker->thread)
        worker->thread->Join();
    delete worker;
}
