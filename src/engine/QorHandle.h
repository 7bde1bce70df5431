// Root of every object a client of the engine can name (devices, media, jobs), and the
// process-wide table whose slot numbers are the client's 32-bit engine handles.
#pragma once

#include <cstddef>
#include <cstdint>

// Type of a table slot.
enum SlotType : uint32_t {
    kSlotAllocated = 0,  // allocated, constructor not yet run
    kSlotIdleMedia = 1,  // medium whose last client handle was closed
    kSlotMediaMode1 = 2, // medium opened in open mode 1
    kSlotMediaMode2 = 3, // medium opened in open mode 2
    kSlotMediaMode3 = 4, // medium opened in open mode 3 (or any other mode)
    kSlotJob = 5,
    kSlotDevice = 6,
};

inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kHandleTableGrowth = 2048;

// Objects live in memory from AllocateHandle (directly or through AllocateDevice); the handle
// is chosen there and picked up by this constructor. The destructor frees the primary slot.
class QorHandle
{
public:
    // Sets the reference count to 1, reports the handle and re-enables lookups.
    explicit QorHandle(uint32_t* outHandle);
    // An object outside the table (no slot, no handle, lookups left as they are), for the
    // short-lived stand-ins a transport needs while it scans.
    struct Unregistered
    {
    };
    explicit QorHandle(Unregistered) {}
    virtual ~QorHandle();
    virtual void Hook() {}

    QorHandle(const QorHandle&) = delete;
    QorHandle& operator=(const QorHandle&) = delete;

    uint32_t referenceCount = 1;      // table slots that hold this object
    uint32_t handle = kInvalidHandle; // the primary slot

protected:
    // Writes this object's type into its primary slot; subclass constructors call it.
    void SetSlotType(uint32_t type);
};

// Returns memory for a new handle object (not cleared) or null. The caller runs the
// constructor on it at once, on the same thread; the object goes with `delete`, which frees the
// slot in the destructor and the memory after it.
void* AllocateHandle(size_t size);

void UnregisterEngineHandle(QorHandle* object, uint32_t handle);
QorHandle* LookupHandle(uint32_t handle, uint32_t* type, bool force);
QorHandle* LookupHandleLocked(uint32_t handle, uint32_t* type);
QorHandle* AliasHandle(uint32_t handle, uint32_t type, uint32_t* newHandle);
uint32_t FindOtherSlot(uint32_t handle);
QorHandle* IsHandleOf(uint32_t handle, QorHandle* object);
void DisableHandleLookups();
// Sets the type of an occupied slot (media release and reopen change it); false when the slot
// does not hold `object`.
bool SetHandleType(uint32_t handle, QorHandle* object, uint32_t type);

// Under the table mutex: the object of `handle` when its slot holds an opened medium (types 2, 3
// and 4), with `visit` run on it before the mutex is released; null while lookups are disabled.
QorHandle* LookupOpenMediaLocked(uint32_t handle, uint32_t* type, void (*visit)(QorHandle*, void*),
                                 void* context);

// The table's state, for diagnostics and tests.
struct HandleTableStats
{
    uint32_t capacity = 0;
    uint32_t liveCount = 0;
    uint32_t nextFreeHint = 0;
    bool lookupsDisabled = true;
};
HandleTableStats GetHandleTableStats();
