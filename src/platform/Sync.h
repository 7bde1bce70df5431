// Locks and events of the library over the standard library's mutexes and condition variables.
// Mutexes and events can be named; a name is shared by the whole process, so a second creation
// under the same name opens the first object.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

enum class WaitResult : uint8_t {
    Signaled,  // the object was acquired or was signalled
    Timeout,   // the time ran out first
    Abandoned, // acquired, but its previous owner ended without releasing it
    Failed,    // the wait could not be made
};

// A recursive lock for one thread at a time.
class CriticalSection
{
public:
    void Enter() { mutex.lock(); }
    bool TryEnter() { return mutex.try_lock(); }
    void Leave() { mutex.unlock(); }
    // For the standard scoped guards.
    void lock() { Enter(); }
    void unlock() { Leave(); }

private:
    std::recursive_mutex mutex;
};

// A recursive mutex that knows its owner: releasing it from another thread fails instead of
// corrupting it, and a thread that ends while holding it leaves it abandoned for the next waiter.
class Mutex
{
public:
    // With a time limit, a waiter gets the lock within it once the holder lets go, also from a
    // holder that takes it again at once: other takers let a timed waiter go first.
    WaitResult Wait(uint32_t timeoutMs);
    bool Release();

    struct State;
    explicit Mutex(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state;
};

// Unnamed when the name is null or empty.
std::shared_ptr<Mutex> NewMutex(const char* name);

class Event
{
public:
    WaitResult Wait(uint32_t timeoutMs);
    bool Set();
    bool Reset();

    struct State;
    explicit Event(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state;
};

// Created not signalled; unnamed when the name is null or empty. Opening an existing named
// event keeps its reset mode.
std::shared_ptr<Event> NewEvent(bool manualReset, const char* name);

// Thread-local slots: each slot holds one pointer per thread, null until that thread sets it.
// A freed slot that is allocated again reads null on every thread.
uint32_t AllocateThreadSlot();
void FreeThreadSlot(uint32_t slot);
void* GetThreadSlot(uint32_t slot);
void SetThreadSlot(uint32_t slot, void* value);

} // namespace platform
