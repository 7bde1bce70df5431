/*
 * Keeps the list of devices, newest first, with one mutex for each, along with the scan records
 * and an optional index map. All of it lives in a single DeviceListState guarded by the list
 * mutex. LinkDevice adds an entry and ForgetListedDevice removes it, and both rebuild the
 * neighbour pointers inside the devices. Code that needs both kinds of lock at once takes the list
 * lock first and the device mutexes second; LockDeviceByHandle instead lets go of the list before
 * it waits for a device.
 */
#include "engine/DeviceList.h"

#include "core/Locks.h"
#include "engine/MediaLocks.h"
#include "engine/QorHandle.h"
#include "engine/TransportFunctions.h"
#include "engine/devices/QorDevice.h"
#include "engine/internal/DeviceListState.h"

#include <algorithm>
#include <cstring>

DeviceListState& DeviceListState::Get()
{
    static DeviceListState* state = new DeviceListState(); // outlives every static that holds a device
    return *state;
}

DeviceListState::DeviceListState()
{
    // A constructor cannot return a failure, so it is remembered here and LockDeviceList answers
    // false from then on.
    mutexCreated = mutex.Create(nullptr);
}

void DeviceListState::Relink()
{
    // Must follow each insertion or removal, under the list lock. For entries A, B, C it sets B's
    // neighbours to A and C, and gives A no previous and C no next.
    for (size_t i = 0; i < entries.size(); ++i) {
        QorDevice* d = entries[i].device;
        d->previous = i == 0 ? nullptr : entries[i - 1].device;
        d->next = i + 1 < entries.size() ? entries[i + 1].device : nullptr;
    }
}

bool LockDeviceList()
{
    DeviceListState& s = DeviceListState::Get();
    return s.mutexCreated && s.mutex.Lock();
}

void UnlockDeviceList()
{
    DeviceListState::Get().mutex.Unlock();
}

void* AllocateDevice(size_t size)
{
    DeviceListLock lock;
    if (!lock.Locked())
        return nullptr;
    // This is zeroed storage, not yet a device: no constructor has run on it.
    void* memory = AllocateHandle(size);
    if (memory != nullptr)
        std::memset(memory, 0, size);
    return memory;
}

bool LinkDevice(QorDevice* device)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    if (!lock.Locked() || device == nullptr)
        return false;
    auto mutex = std::make_unique<CommonMutex>();
    if (!mutex->Create(nullptr))
        return false;
    try {
        // The list entry owns the mutex and the device only borrows the pointer, which must be
        // read before the move empties the local owner. Inserting at the front gives the new
        // device index 0 and shifts the others up by one.
        device->mutex = mutex.get();
        s.entries.insert(s.entries.begin(), DeviceEntry{device, std::move(mutex)});
    } catch (const std::bad_alloc&) {
        // The mutex is destroyed when the insertion fails, so the borrowed pointer would dangle.
        device->mutex = nullptr;
        return false;
    }
    s.Relink();
    return true;
}

void FreeDevice(QorDevice* device)
{
    delete device; // the device destructor takes it out of the list and closes its mutex
}

void ForgetListedDevice(QorDevice* device)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    if (!lock.Locked())
        return;
    auto it = std::find_if(s.entries.begin(), s.entries.end(),
                           [device](const DeviceEntry& e) { return e.device == device; });
    // A device that was never linked is simply ignored.
    if (it == s.entries.end())
        return;
    it->mutex->Close();
    s.entries.erase(it);
    s.Relink();
    // Erasing the entry destroyed the mutex, so the borrowed pointer is cleared. The device itself
    // must still be alive at this point.
    device->mutex = nullptr;
}

ScanRecord* NewScanRecord()
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    auto* record = new (std::nothrow) ScanRecord();
    if (record == nullptr)
        return nullptr;
    record->next = s.scanList;
    s.scanList = record;
    return record;
}

void DropScanRecord(TransportFunctions& transport, ScanRecord* record)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    // The loop holds the address of the pointer that leads to each record, so removing the head
    // needs no special case. A record that is not in the list is not freed.
    for (ScanRecord** link = &s.scanList; *link != nullptr; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            transport.FreeDeviceData(record->transportData);
            delete record;
            return;
        }
    }
}

void FreeAllDevices(TransportFunctions& transport)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    std::vector<QorDevice*> devices;
    // The pointers are copied first because freeing a device erases its entry, which would break a
    // loop over the entries themselves.
    for (const DeviceEntry& e : s.entries)
        devices.push_back(e.device);
    for (QorDevice* device : devices) {
        transport.FreeDeviceData(device->transportData);
        device->transportData = nullptr;
        if (device->mediaHandle != kNoMediaHandle) {
            // The handle may resolve to the device itself; that object is left to FreeDevice, or
            // it would be deleted twice.
            QorHandle* media = LookupHandle(device->mediaHandle, nullptr, true);
            if (media != nullptr && media != device)
                delete media;
        }
        FreeDevice(device);
    }
    // Takes the list lock again while this function holds it, so the list mutex must admit the
    // same thread twice.
    FreeIndexMap();
}

void FreeIndexMap()
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    s.indexMap.clear();
    s.indexMapValid = false;
}

uint32_t DeviceCount()
{
    DeviceListLock lock;
    return static_cast<uint32_t>(DeviceListState::Get().entries.size());
}

uint32_t DeviceHandleFromIndex(uint32_t index)
{
    DeviceListState& s = DeviceListState::Get();
    DeviceListLock lock;
    if (!lock.Locked())
        return kInvalidHandle;
    if (s.indexMapValid) {
        // Both sizes are tested because the list may have shrunk since the map was built: with two
        // mapped handles and one device left, index 1 is refused.
        if (index >= s.entries.size() || index >= s.indexMap.size())
            return kInvalidHandle;
        return s.indexMap[index];
    }
    if (index >= s.entries.size())
        return kInvalidHandle;
    return s.entries[index].device->handle;
}

QorDevice* DeviceAt(uint32_t index)
{
    // Takes no lock, so the caller must hold the list lock for the index and the returned pointer
    // to stay valid.
    DeviceListState& s = DeviceListState::Get();
    return index < s.entries.size() ? s.entries[index].device : nullptr;
}

bool LockAllDevices()
{
    // The list lock stays held until UnlockAllDevices: a holder of device mutexes never waits for it.
    if (!LockDeviceList())
        return false;
    for (const DeviceEntry& e : DeviceListState::Get().entries)
        e.mutex->Lock();
    return true;
}

void UnlockAllDevices()
{
    // The list lock goes last: while it is held the entries cannot change, so this loop releases
    // exactly the mutexes that LockAllDevices took.
    for (const DeviceEntry& e : DeviceListState::Get().entries)
        e.mutex->Unlock();
    UnlockDeviceList();
}

bool WaitForIdleDevices()
{
    DeviceListLock lock;
    if (!lock.Locked())
        return false;
    for (const DeviceEntry& e : DeviceListState::Get().entries) {
        // Taking and at once releasing the mutex waits for its present holder. It proves only that
        // each device was idle at some moment, not that all are idle on return.
        e.mutex->Lock();
        e.mutex->Unlock();
    }
    // The media with mutexes of their own (image files) run without their device's.
    WaitForIdleMediaMutexes();
    return true;
}

QorDevice* FindDeviceByHandle(uint32_t handle)
{
    DeviceListLock lock;
    if (!lock.Locked())
        return nullptr;
    uint32_t type = kSlotAllocated;
    QorHandle* object = LookupHandleLocked(handle, &type);
    // The slot type guards the cast below: a job's handle is valid but yields null here.
    if (object == nullptr || type != kSlotDevice)
        return nullptr;
    return static_cast<QorDevice*>(object);
}

QorDevice* LockDeviceByHandle(uint32_t handle)
{
    // The list lock is already released when the wait for the device begins, so a busy device does
    // not hold up other lookups. A non-null result must be paired with UnlockDevice.
    QorDevice* device = FindDeviceByHandle(handle);
    if (device == nullptr || device->mutex == nullptr || !device->mutex->Lock())
        return nullptr;
    return device;
}

QorHandle* FindJobByHandle(uint32_t handle)
{
    uint32_t type = kSlotAllocated;
    // Unlike FindDeviceByHandle, this takes no lock before the lookup.
    QorHandle* object = LookupHandleLocked(handle, &type);
    return object != nullptr && type == kSlotJob ? object : nullptr;
}

void UnlockDevice(QorDevice* device)
{
    // Accepts null, so the result of a failed LockDeviceByHandle can be passed straight in.
    if (device != nullptr && device->mutex != nullptr)
        device->mutex->Unlock();
}
