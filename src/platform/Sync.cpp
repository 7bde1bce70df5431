#include "platform/Sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <vector>

#include "platform/Thread.h"

namespace platform {

namespace {

// Waits on `changed` until `ready` holds, for at most timeoutMs (kInfiniteWait: no limit).
template <typename Predicate>
bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& guard, uint32_t timeoutMs,
               Predicate ready)
{
    if (timeoutMs == kInfiniteWait) {
        changed.wait(guard, ready);
        return true;
    }
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready);
}

// Process-wide objects by name; an entry lives as long as some holder keeps the object.
template <typename State> class NameTable
{
public:
    template <typename Make> std::shared_ptr<State> Open(const char* name, Make make)
    {
        if (!name || !*name)
            return make();
        std::lock_guard<std::mutex> guard(lock);
        auto& entry = objects[name];
        if (auto existing = entry.lock())
            return existing;
        auto created = make();
        entry = created;
        return created;
    }

private:
    std::mutex lock;
    std::map<std::string, std::weak_ptr<State>> objects;
};

} // namespace

struct Mutex::State
{
    std::mutex lock;
    std::condition_variable changed;
    uint32_t owner = 0; // thread id, 0 when free
    uint32_t depth = 0;
    bool abandoned = false;
};

namespace {

// Set once a thread's list below is destroyed. Process exit destroys the main thread's
// thread-local objects before the library's own shutdown runs, and that shutdown still takes
// mutexes; a flag with no destructor stays readable to the end.
thread_local bool heldMutexesGone = false;

// The mutexes a thread holds, released as abandoned when the thread ends with them.
struct HeldMutexes
{
    std::vector<std::weak_ptr<Mutex::State>> held;
    uint32_t thread = 0;

    ~HeldMutexes()
    {
        heldMutexesGone = true;
        for (auto& weak : held) {
            auto state = weak.lock();
            if (!state)
                continue;
            std::lock_guard<std::mutex> guard(state->lock);
            if (state->owner == thread) {
                state->owner = 0;
                state->depth = 0;
                state->abandoned = true;
                state->changed.notify_one();
            }
        }
    }

    void Forget(const Mutex::State* state)
    {
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [state](const std::weak_ptr<Mutex::State>& w) {
                                      auto s = w.lock();
                                      return !s || s.get() == state;
                                  }),
                   held.end());
    }
};

thread_local HeldMutexes heldMutexes;

NameTable<Mutex::State>& MutexNames()
{
    static NameTable<Mutex::State> table;
    return table;
}

} // namespace

Mutex::Mutex(std::shared_ptr<State> state) : state(std::move(state)) {}

WaitResult Mutex::Wait(uint32_t timeoutMs)
{
    const uint32_t me = CurrentThreadId();
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->owner == me) {
        if (state->depth == UINT32_MAX)
            return WaitResult::Failed;
        ++state->depth;
        return WaitResult::Signaled;
    }
    if (!WaitUntil(state->changed, guard, timeoutMs, [this] { return state->owner == 0; }))
        return WaitResult::Timeout;
    state->owner = me;
    state->depth = 1;
    const bool wasAbandoned = state->abandoned;
    state->abandoned = false;
    if (!heldMutexesGone) {
        heldMutexes.thread = me;
        heldMutexes.held.push_back(state);
    }
    return wasAbandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool Mutex::Release()
{
    std::unique_lock<std::mutex> guard(state->lock);
    if (state->owner != CurrentThreadId() || state->depth == 0)
        return false;
    if (--state->depth == 0) {
        state->owner = 0;
        if (!heldMutexesGone)
            heldMutexes.Forget(state.get());
        state->changed.notify_one();
    }
    return true;
}

std::shared_ptr<Mutex> NewMutex(const char* name)
{
    auto state = MutexNames().Open(name, [] { return std::make_shared<Mutex::State>(); });
    return std::make_shared<Mutex>(std::move(state));
}

struct Event::State
{
    explicit State(bool manualReset) : manualReset(manualReset) {}
    std::mutex lock;
    std::condition_variable changed;
    const bool manualReset;
    bool signaled = false;
};

namespace {

NameTable<Event::State>& EventNames()
{
    static NameTable<Event::State> table;
    return table;
}

} // namespace

Event::Event(std::shared_ptr<State> state) : state(std::move(state)) {}

WaitResult Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> guard(state->lock);
    if (!WaitUntil(state->changed, guard, timeoutMs, [this] { return state->signaled; }))
        return WaitResult::Timeout;
    if (!state->manualReset)
        state->signaled = false;
    return WaitResult::Signaled;
}

bool Event::Set()
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->signaled = true;
    if (state->manualReset)
        state->changed.notify_all();
    else
        state->changed.notify_one();
    return true;
}

bool Event::Reset()
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->signaled = false;
    return true;
}

std::shared_ptr<Event> NewEvent(bool manualReset, const char* name)
{
    auto state =
        EventNames().Open(name, [manualReset] { return std::make_shared<Event::State>(manualReset); });
    return std::make_shared<Event>(std::move(state));
}

namespace {

// Every allocation of a slot gets a new generation, so values that threads stored under an
// earlier allocation of the same slot number read as null.
struct SlotTable
{
    std::mutex lock;
    std::vector<uint64_t> generation; // 0: free
    std::vector<uint32_t> freeSlots;
    uint64_t nextGeneration = 1;

    uint64_t GenerationOf(uint32_t slot)
    {
        std::lock_guard<std::mutex> guard(lock);
        return slot < generation.size() ? generation[slot] : 0;
    }
};

SlotTable& Slots()
{
    static SlotTable table;
    return table;
}

struct SlotValue
{
    uint64_t generation = 0;
    void* value = nullptr;
};

// The same exit-order guard as for the held-mutex list: a slot read after the thread's values
// are gone reads as empty and a write is dropped.
struct SlotValues
{
    std::vector<SlotValue> values;
    ~SlotValues() { slotValuesGone = true; }
    static thread_local bool slotValuesGone;
};
thread_local bool SlotValues::slotValuesGone = false;
thread_local SlotValues slotValueTable;

} // namespace

uint32_t AllocateThreadSlot()
{
    SlotTable& table = Slots();
    std::lock_guard<std::mutex> guard(table.lock);
    uint32_t slot;
    if (!table.freeSlots.empty()) {
        slot = table.freeSlots.back();
        table.freeSlots.pop_back();
    } else {
        slot = static_cast<uint32_t>(table.generation.size());
        table.generation.push_back(0);
    }
    table.generation[slot] = table.nextGeneration++;
    return slot;
}

void FreeThreadSlot(uint32_t slot)
{
    SlotTable& table = Slots();
    std::lock_guard<std::mutex> guard(table.lock);
    if (slot >= table.generation.size() || table.generation[slot] == 0)
        return;
    table.generation[slot] = 0;
    table.freeSlots.push_back(slot);
}

void* GetThreadSlot(uint32_t slot)
{
    const uint64_t generation = Slots().GenerationOf(slot);
    if (generation == 0 || SlotValues::slotValuesGone)
        return nullptr;
    const auto& values = slotValueTable.values;
    if (slot >= values.size() || values[slot].generation != generation)
        return nullptr;
    return values[slot].value;
}

void SetThreadSlot(uint32_t slot, void* value)
{
    const uint64_t generation = Slots().GenerationOf(slot);
    if (generation == 0 || SlotValues::slotValuesGone)
        return;
    auto& values = slotValueTable.values;
    if (slot >= values.size())
        values.resize(slot + 1);
    values[slot] = {generation, value};
}

} // namespace platform
