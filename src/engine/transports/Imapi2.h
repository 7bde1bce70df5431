// The recording-service transport: recorders are reached through the system's disc-recording
// service (platform::RecordingServicePort). The service's objects belong to the thread that made
// them, so one master thread holds the service and its arrival and removal events and runs every
// scan, and one worker thread per recorder holds that recorder and carries out every request for
// it; engine threads only post requests to a worker and wait for the answer. Every wait of these
// threads pumps the thread's callback queue, so that calls the service delivers to a waiting
// thread are served meanwhile, and a thread may post again while it waits.
#pragma once

#include "engine/TransportFunctions.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {
class Thread;
}

// A manual-reset event whose waits pump the waiting thread's callback queue.
class PumpEvent
{
public:
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits at most `ms` for the event; true when it is set.
    bool WaitFor(uint32_t ms);

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

inline constexpr uint32_t kPumpTimeout = 0xFFFFFFFF;
inline constexpr uint32_t kPumpNoLimit = 0xFFFFFFFF;

// The index of the first event found set, or kPumpTimeout. A timeout of 0 is a plain test;
// otherwise the wait runs in 1 ms slices and, after each slice that finds nothing, runs every
// callback queued for the calling thread.
uint32_t WaitPumpingAny(std::initializer_list<PumpEvent*> events, uint32_t timeoutMs);
bool WaitPumping(PumpEvent& event, uint32_t timeoutMs);

// Request kinds.
namespace Imapi2Kind {
inline constexpr uint32_t Identify = 1;
inline constexpr uint32_t Execute = 2;
inline constexpr uint32_t Lock = 3;
inline constexpr uint32_t Quit = 4;
inline constexpr uint32_t Owner = 5; // argument: one byte, set to 1 when another client holds access
} // namespace Imapi2Kind

// Filled by the worker; the caller zeroes it.
struct Imapi2IdentifyRecord
{
    char vendor[12] = {};
    char product[20] = {};
    char revision[8] = {};
    std::vector<std::u16string> volumePathNames;
    std::vector<uint8_t> descriptor; // empty when the service gave none
    uint32_t maxNonPageAlignedTransfer = 32768;
    uint32_t legacyDeviceNumber = 0xFFFFFFFF;
};

struct Imapi2ExecuteRecord
{
    uint32_t dataOut = 0;
    const uint8_t* cdb = nullptr;
    uint32_t cdbLength = 0;
    uint8_t sense[18] = {};
    uint32_t timeoutSeconds = 0;
    uint8_t* data = nullptr;
    uint32_t dataLength = 0; // a data-in command gets the fetched length here
    EngineStatus result = QorStatus::TransportRequestFailed;
};

struct Imapi2LockRecord
{
    uint32_t lock = 0;
    EngineStatus result = QorStatus::InternalError;
};

// A request posted again by a thread that waits for an earlier answer; it lives on that
// thread's stack.
struct Imapi2RequestNode
{
    uint32_t kind = 0;
    void* argument = nullptr;
    uint32_t done = 0;
    Imapi2RequestNode* next = nullptr;
};

// The transport data of every recorder: its worker thread and the request it serves.
struct Imapi2Worker
{
    Imapi2Worker();
    ~Imapi2Worker();

    std::unique_ptr<platform::Thread> thread;
    PumpEvent ended; // set when the worker thread is about to end
    // Held by the thread that posts until its answer has come; the same thread may post again.
    std::recursive_mutex requestMutex;
    uint32_t index = 0;

    // Guarded by `state`: the request and reply events, the current request and the queue.
    std::mutex state;
    std::condition_variable changed;
    bool requestEvent = false;
    bool replyEvent = false;
    uint32_t kind = 0;
    void* argument = nullptr;
    uint32_t done = 0;
    Imapi2RequestNode* queue = nullptr;
    // The done flag of the request the worker has taken and not yet answered, else null: a
    // poster that leaves early withdraws a request not yet taken, and waits for one that is,
    // since the worker writes into its argument.
    const uint32_t* serving = nullptr;

    uint32_t lockCount = 0;
    char16_t volumeName[32] = {};
};

// Posts a request and returns when the worker has answered it: true then, false when the worker
// thread has ended (the argument keeps what the caller preset).
bool PostRequest(Imapi2Worker* worker, uint32_t kind, void* argument);

inline constexpr uint32_t kImapi2LongestTimeoutSeconds = 60;

class Imapi2 : public TransportFunctions
{
public:
    EngineStatus Initialize() override;
    EngineStatus Shutdown() override;
    EngineStatus ScanDevices(uint32_t* count) override;
    EngineStatus ExecuteCommand(QorDevice* device, CommandBlock& block, uint8_t recordSense, uint32_t value,
                                uint8_t* byte) override;
    EngineStatus LockDevice(QorDevice* device, uint32_t lock, uint32_t reserved1,
                            uint32_t reserved2) override;
    EngineStatus GetChangeCounter(uint32_t* counter, uint32_t value1, uint32_t value2) override;
    bool CheckDevice(QorDevice* device, uint8_t* buffer) override;
    void FreeDeviceData(void* data) override;

    // On the master thread: one round over the service's recorders, then the merge.
    void Rescan();
};

// Starts a worker for the recorder at `index`; null when it cannot be made.
Imapi2Worker* StartImapi2Worker(uint32_t index);
// Set by a worker once it has opened its recorder.
PumpEvent& Imapi2WorkerStarted();
