#include "platform/Sync.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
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

// Takes `lock` within timeoutMs by trying it between growing pauses. The standard timed lock
// waits on the monotonic clock through pthread_mutex_clocklock, which GCC 12's ThreadSanitizer
// does not intercept: it would miss the lock, report every unlock and lose sight of real races
// under the mutex. A try-lock it sees; the pauses keep a long wait from spinning, and measuring
// the time on the steady clock keeps a change of the wall clock from stretching or cutting it.
template <typename Lockable> bool TryLockWithin(Lockable& lock, uint32_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kFirstPause = std::chrono::microseconds(50);
    constexpr auto kLongestPause = std::chrono::microseconds(1000);
    if (lock.try_lock())
        return true;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::chrono::microseconds pause = kFirstPause;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        if (lock.try_lock())
            return true;
        pause = std::min(pause * 2, kLongestPause);
    }
}

} // namespace

// A recursive mutex with Win32's abandonment: the lock itself is a plain futex-based mutex, so an
// uncontended wait is one atomic operation and a contended one lets the next thread in without a
// hand-over through a condition variable (many threads passing one short section, as the handle
// registry's, would otherwise queue behind each wake-up). The owner and depth say who holds it.
//
// A timed waiter that finds it taken makes a claim for the time it waits: while a claim stands,
// other takers without a time limit wait for the claims to end first and tries find it busy, so a
// holder that lets go only for a moment and takes it again cannot keep a timed waiter out, which
// takes it at its next look. Only the holder's own nested waits pass a claim.
struct Mutex::State
{
    std::mutex lock;
    std::atomic<uint32_t> owner{0}; // thread id, 0 when free; only the holder stores its own id
    uint32_t depth = 0;             // touched by the holder only
    bool abandoned = false;         // set by a holder that ended, read by the next holder
    std::atomic<uint32_t> claims{0}; // timed waiters waiting now
    std::mutex claimLock;
    std::condition_variable claimsEnded;
};

namespace {

// Set once a thread's list below is destroyed. Process exit destroys the main thread's
// thread-local objects before the library's own shutdown runs, and that shutdown still takes
// mutexes; a flag with no destructor stays readable to the end.
thread_local bool heldMutexesGone = false;

// The mutexes a thread holds, released as abandoned when the thread ends with them. The list's
// destructor runs on the ending thread itself, so it may unlock what that thread locked.
struct HeldMutexes
{
    std::vector<std::shared_ptr<Mutex::State>> held;
    uint32_t thread = 0;

    ~HeldMutexes()
    {
        heldMutexesGone = true;
        for (auto& state : held) {
            if (state->owner.load(std::memory_order_relaxed) != thread)
                continue;
            state->depth = 0;
            state->abandoned = true;
            state->owner.store(0, std::memory_order_relaxed);
            state->lock.unlock();
        }
    }

    // Sections nest, so the mutex released is nearly always the one taken last.
    void Forget(const Mutex::State* state)
    {
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            if (it->get() == state) {
                held.erase(std::next(it).base());
                return;
            }
        }
    }
};

thread_local HeldMutexes heldMutexes;

NameTable<Mutex::State>& MutexNames()
{
    static NameTable<Mutex::State> table;
    return table;
}

// Takes the lock within timeoutMs under a claim (Mutex::State).
bool TakeClaimed(Mutex::State& state, uint32_t timeoutMs)
{
    state.claims.fetch_add(1);
    const bool taken = TryLockWithin(state.lock, timeoutMs);
    if (state.claims.fetch_sub(1) == 1) {
        {
            std::lock_guard<std::mutex> guard(state.claimLock);
        }
        state.claimsEnded.notify_all();
    }
    return taken;
}

// Waits until no timed waiter has a claim on the lock.
void WaitForClaims(Mutex::State& state)
{
    if (state.claims.load() == 0)
        return;
    std::unique_lock<std::mutex> guard(state.claimLock);
    state.claimsEnded.wait(guard, [&] { return state.claims.load() == 0; });
}

} // namespace

Mutex::Mutex(std::shared_ptr<State> state) : state(std::move(state)) {}

WaitResult Mutex::Wait(uint32_t timeoutMs)
{
    const uint32_t me = CurrentThreadId();
    // Only this thread ever stores its own id, so reading it here needs no lock.
    if (state->owner.load(std::memory_order_relaxed) == me) {
        if (state->depth == UINT32_MAX)
            return WaitResult::Failed;
        ++state->depth;
        return WaitResult::Signaled;
    }
    bool taken = false;
    if (timeoutMs == kInfiniteWait) {
        WaitForClaims(*state);
        state->lock.lock();
        taken = true;
    } else if (timeoutMs == 0) {
        taken = state->claims.load() == 0 && state->lock.try_lock();
    } else {
        taken = state->lock.try_lock() || TakeClaimed(*state, timeoutMs);
    }
    if (!taken)
        return WaitResult::Timeout;
    state->owner.store(me, std::memory_order_relaxed);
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
    if (state->owner.load(std::memory_order_relaxed) != CurrentThreadId() || state->depth == 0)
        return false;
    if (--state->depth == 0) {
        state->owner.store(0, std::memory_order_relaxed);
        if (!heldMutexesGone)
            heldMutexes.Forget(state.get());
        state->lock.unlock();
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
