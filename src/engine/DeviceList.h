// The engine's device list (newest first), the scan records transports fill, and the merge that
// turns a scan into devices.
#pragma once

#include "engine/EngineStatus.h"

#include <cstddef>
#include <cstdint>
#include <new>

class QorDevice;
class QorHandle;
class TransportFunctions;

inline constexpr uint32_t kScanRecordDefaultTransfer = 32768;

// What a transport fills for each drive it finds; zero-filled at creation.
struct ScanRecord
{
    void* transportData = nullptr; // owned until handed to a device; freed with FreeDeviceData
    ScanRecord* next = nullptr;    // scan list, newest first
    char16_t name[32] = {};        // drive name as zero-terminated UTF-16 text, then transport bytes
    uint32_t maxTransferLength = kScanRecordDefaultTransfer;
    uint32_t busType = 0;
    uint8_t inquiry[36] = {}; // standard INQUIRY data (SPC-4 6.4.2)
    uint8_t path = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
};

// The device-list mutex guards the list, the count, the index map and the scan list. It is
// recursive for its owner.
bool LockDeviceList();
void UnlockDeviceList();

class DeviceListLock
{
public:
    DeviceListLock() : locked_(LockDeviceList()) {}
    ~DeviceListLock()
    {
        if (locked_)
            UnlockDeviceList();
    }
    DeviceListLock(const DeviceListLock&) = delete;
    DeviceListLock& operator=(const DeviceListLock&) = delete;
    bool Locked() const { return locked_; }

private:
    bool locked_;
};

// Memory for a new device: a handle slot, zero-filled, or null. Prefer NewDevice.
void* AllocateDevice(size_t size);
// Gives a constructed device its own mutex and puts it at the head of the list; false when the
// mutex cannot be created (the caller then deletes the device).
bool LinkDevice(QorDevice* device);

// Allocates, constructs and links a device of type T (constructor T(uint32_t* outHandle)), or
// returns null.
template <class T> T* NewDevice()
{
    DeviceListLock lock;
    if (!lock.Locked())
        return nullptr;
    void* memory = AllocateDevice(sizeof(T));
    if (memory == nullptr)
        return nullptr;
    uint32_t handle = 0;
    T* device = new (memory) T(&handle);
    if (!LinkDevice(device)) {
        delete device;
        return nullptr;
    }
    return device;
}

// Takes the device out of the list, closes its mutex, destroys it and frees its memory.
void FreeDevice(QorDevice* device);
// Called by the device destructor: takes the device out of the list and closes its mutex. Only
// devices touch the list here, so a medium or job deleted under a device mutex never waits for
// the device-list mutex (which Stop holds while it waits for every device mutex).
void ForgetListedDevice(QorDevice* device);

ScanRecord* NewScanRecord();
void DropScanRecord(TransportFunctions& transport, ScanRecord* record);
EngineStatus MergeScannedDevices(TransportFunctions& transport);
void FreeAllDevices(TransportFunctions& transport);

// Drops the index map; index lookups then walk the list.
void FreeIndexMap();

uint32_t DeviceCount();
// The handle of the index-th device, or 0xFFFFFFFF.
uint32_t DeviceHandleFromIndex(uint32_t index);
// Devices in list order (caller holds the device-list mutex); null past the end.
QorDevice* DeviceAt(uint32_t index);

// Takes the list lock and every device mutex, and keeps them until UnlockAllDevices, which the
// same thread calls.
bool LockAllDevices();
void UnlockAllDevices();
// Waits until no device is busy: each device's mutex, then each medium's own mutex, is taken and
// let go in turn, all under the list lock, so that no device or medium mutex is held while the list
// lock is waited for (MediaLocks.h).
bool WaitForIdleDevices();

// Typed lookups: the device of a handle of slot type 6, or null. LockDeviceByHandle also takes
// the device mutex; the caller releases it with UnlockDevice.
QorDevice* FindDeviceByHandle(uint32_t handle);
QorDevice* LockDeviceByHandle(uint32_t handle);
void UnlockDevice(QorDevice* device);
// The object of a handle of slot type 5 (a job), or null.
QorHandle* FindJobByHandle(uint32_t handle);

// When the merge finds no emulated device: one emulated recorder for each first image of a series
// in the engine log folder, linked into the list (engine/emulator).
void AddEmulatedDevices();

// The file device through which image files are opened as media; null when `request` is not 0
// or the allocation fails.
QorDevice* CreateFileDevice(uint32_t request);
