#include "engine/QorHandle.h"

#include "core/Locks.h"

#include <atomic>
#include <new>

namespace {

struct Slot
{
    std::atomic<void*> object{nullptr};
    std::atomic<uint32_t> type{kSlotAllocated};
};

// Slots live in chunks of kHandleTableGrowth that never move once made, so the lookups that run
// without the table mutex never read an array that growth has freed.
constexpr uint32_t kGrowthLimit = 0x1FFFF7FFu;
constexpr uint32_t kMaxChunks = (kGrowthLimit / kHandleTableGrowth) + 1;

struct HandleTable
{
    HandleTable() { mutexCreated = mutex.Create(nullptr); }

    CommonMutex mutex;
    bool mutexCreated = false;
    std::atomic<Slot*> chunks[kMaxChunks] = {};
    std::atomic<uint32_t> capacity{0};
    uint32_t liveCount = 0;
    uint32_t hint = 0;
    std::atomic<bool> lookupsDisabled{true};

    Slot* At(uint32_t handle) const
    {
        Slot* chunk = chunks[handle / kHandleTableGrowth].load(std::memory_order_acquire);
        return chunk == nullptr ? nullptr : &chunk[handle % kHandleTableGrowth];
    }
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable(); // outlives every static that holds a handle
    return *table;
}

class TableLock
{
public:
    TableLock() : table_(Table()), locked_(table_.mutexCreated && table_.mutex.Lock()) {}
    ~TableLock()
    {
        if (locked_)
            table_.mutex.Unlock();
    }
    bool Locked() const { return locked_; }

private:
    HandleTable& table_;
    bool locked_;
};

// The slot a constructor is about to run on, so that QorHandle learns its handle.
struct PendingAllocation
{
    void* memory = nullptr;
    uint32_t slot = kInvalidHandle;
};
thread_local PendingAllocation t_pending;

// Caller holds the table mutex.
void FillSlot(HandleTable& table, uint32_t slot, void* object, uint32_t type)
{
    Slot* s = table.At(slot);
    s->type.store(type, std::memory_order_relaxed);
    s->object.store(object, std::memory_order_release);
    ++table.liveCount;
    table.hint = slot + 1;
}

// Caller holds the table mutex.
void ClearSlot(HandleTable& table, Slot* slot)
{
    slot->object.store(nullptr, std::memory_order_release);
    slot->type.store(kSlotAllocated, std::memory_order_relaxed);
    --table.liveCount;
}

// Caller holds the table mutex.
bool FindFreeSlot(HandleTable& table, uint32_t* out)
{
    uint32_t capacity = table.capacity.load(std::memory_order_relaxed);
    if (table.liveCount == capacity && capacity < kGrowthLimit) {
        Slot* chunk = new (std::nothrow) Slot[kHandleTableGrowth];
        if (chunk != nullptr) {
            table.chunks[capacity / kHandleTableGrowth].store(chunk, std::memory_order_release);
            table.hint = capacity;
            capacity += kHandleTableGrowth;
            table.capacity.store(capacity, std::memory_order_release);
        }
    }
    if (table.liveCount == capacity)
        return false;
    if (table.hint >= capacity)
        table.hint = 0;
    uint32_t start = table.hint;
    uint32_t slot = start;
    do {
        if (table.At(slot)->object.load(std::memory_order_relaxed) == nullptr) {
            *out = slot;
            return true;
        }
        slot = slot + 1 == capacity ? 0 : slot + 1;
    } while (slot != start);
    return false;
}

} // namespace

QorHandle::QorHandle(uint32_t* outHandle)
{
    if (t_pending.memory == static_cast<void*>(this)) {
        handle = t_pending.slot;
        t_pending = PendingAllocation{};
    } else {
        // Memory that did not come straight from AllocateHandle: find it in the table.
        HandleTable& table = Table();
        TableLock lock;
        uint32_t capacity = table.capacity.load(std::memory_order_relaxed);
        for (uint32_t i = 0; lock.Locked() && i < capacity; ++i) {
            if (table.At(i)->object.load(std::memory_order_relaxed) == static_cast<void*>(this)) {
                handle = i;
                break;
            }
        }
    }
    referenceCount = 1;
    if (outHandle != nullptr)
        *outHandle = handle;
    Table().lookupsDisabled.store(false, std::memory_order_release);
}

QorHandle::~QorHandle()
{
    UnregisterEngineHandle(this, handle);
}

void QorHandle::SetSlotType(uint32_t type)
{
    SetHandleType(handle, this, type);
}

void* AllocateHandle(size_t size)
{
    HandleTable& table = Table();
    TableLock lock;
    if (!lock.Locked())
        return nullptr;
    uint32_t slot = 0;
    if (!FindFreeSlot(table, &slot))
        return nullptr;
    void* memory = ::operator new(size, std::nothrow);
    if (memory == nullptr)
        return nullptr;
    FillSlot(table, slot, memory, kSlotAllocated);
    t_pending = PendingAllocation{memory, slot};
    return memory;
}

void UnregisterEngineHandle(QorHandle* object, uint32_t handle)
{
    HandleTable& table = Table();
    TableLock lock;
    if (!lock.Locked() || handle >= table.capacity.load(std::memory_order_relaxed))
        return;
    Slot* s = table.At(handle);
    if (s->object.load(std::memory_order_relaxed) != static_cast<void*>(object))
        return;
    --object->referenceCount;
    ClearSlot(table, s);
}

QorHandle* LookupHandle(uint32_t handle, uint32_t* type, bool force)
{
    HandleTable& table = Table();
    if (handle >= table.capacity.load(std::memory_order_acquire))
        return nullptr;
    if (!force && table.lookupsDisabled.load(std::memory_order_acquire))
        return nullptr;
    Slot* s = table.At(handle);
    auto* object = static_cast<QorHandle*>(s->object.load(std::memory_order_acquire));
    if (object != nullptr && type != nullptr)
        *type = s->type.load(std::memory_order_relaxed);
    return object;
}

QorHandle* LookupHandleLocked(uint32_t handle, uint32_t* type)
{
    TableLock lock;
    if (!lock.Locked())
        return nullptr;
    return LookupHandle(handle, type, false);
}

QorHandle* AliasHandle(uint32_t handle, uint32_t type, uint32_t* newHandle)
{
    HandleTable& table = Table();
    TableLock lock;
    if (!lock.Locked() || handle >= table.capacity.load(std::memory_order_relaxed))
        return nullptr;
    auto* object = static_cast<QorHandle*>(table.At(handle)->object.load(std::memory_order_relaxed));
    if (object == nullptr)
        return nullptr;
    uint32_t slot = 0;
    if (!FindFreeSlot(table, &slot))
        return nullptr;
    FillSlot(table, slot, object, type);
    ++object->referenceCount;
    if (newHandle != nullptr)
        *newHandle = slot;
    return object;
}

uint32_t FindOtherSlot(uint32_t handle)
{
    HandleTable& table = Table();
    uint32_t capacity = table.capacity.load(std::memory_order_acquire);
    if (handle >= capacity)
        return handle;
    void* object = table.At(handle)->object.load(std::memory_order_acquire);
    uint32_t slot = handle;
    for (;;) {
        slot = slot == 0 ? capacity - 1 : slot - 1;
        if (slot == handle || table.At(slot)->object.load(std::memory_order_acquire) == object)
            return slot;
    }
}

QorHandle* IsHandleOf(uint32_t handle, QorHandle* object)
{
    HandleTable& table = Table();
    if (handle >= table.capacity.load(std::memory_order_acquire))
        return nullptr;
    return table.At(handle)->object.load(std::memory_order_acquire) == static_cast<void*>(object) ? object
                                                                                                  : nullptr;
}

QorHandle* LookupOpenMediaLocked(uint32_t handle, uint32_t* type, void (*visit)(QorHandle*, void*),
                                 void* context)
{
    HandleTable& table = Table();
    if (table.lookupsDisabled.load(std::memory_order_acquire))
        return nullptr;
    TableLock lock;
    if (!lock.Locked())
        return nullptr;
    uint32_t slotType = kSlotAllocated;
    QorHandle* object = LookupHandle(handle, &slotType, false);
    if (object == nullptr || slotType < kSlotMediaMode1 || slotType > kSlotMediaMode3)
        return nullptr;
    if (visit != nullptr)
        visit(object, context);
    if (type != nullptr)
        *type = slotType;
    return object;
}

void DisableHandleLookups()
{
    Table().lookupsDisabled.store(true, std::memory_order_release);
}

bool SetHandleType(uint32_t handle, QorHandle* object, uint32_t type)
{
    HandleTable& table = Table();
    TableLock lock;
    if (!lock.Locked() || handle >= table.capacity.load(std::memory_order_relaxed))
        return false;
    Slot* s = table.At(handle);
    if (s->object.load(std::memory_order_relaxed) != static_cast<void*>(object))
        return false;
    s->type.store(type, std::memory_order_relaxed);
    return true;
}

HandleTableStats GetHandleTableStats()
{
    HandleTable& table = Table();
    TableLock lock;
    HandleTableStats stats;
    stats.capacity = table.capacity.load(std::memory_order_relaxed);
    stats.liveCount = table.liveCount;
    stats.nextFreeHint = table.hint;
    stats.lookupsDisabled = table.lookupsDisabled.load(std::memory_order_relaxed);
    return stats;
}
