// The process's one drive list and the client's device callback: creation on first use, the
// lookup from a device handle to its drive, the bodies of the callback registration and of the
// device close, and the adapter that hands the scanner's events to the client.
//
// Lock order: a device context's mutex, then the registry mutex, then the list mutex, then a
// drive's mutex. A drive list, and a drive whose last share is dropped, is destroyed only after
// the registry and list mutexes are released: its threads deliver events that take the registry
// mutex.
#pragma once

#include <cstdint>

#include "core/CountedPtr.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveList.h"
#include "qs_storage.h"

namespace DeviceManager {

// The client's device callback: (event 1, 2 or 6, device handle number or 0, user context).
using DeviceCallback = void (*)(uint32_t event, uint32_t handleNumber, void* context);

inline constexpr uint32_t kRegisterCallback = 1;
inline constexpr uint32_t kUnregisterCallback = 2;

// The drive list, made with the current transport mode when there is none; null only when it
// cannot be made. Takes the registry mutex.
DriveList* GetDriveList();
bool DriveListExists();
// Rescans an existing list (true when there is none); whether its drives changed.
bool RescanDriveList();
// The drive holding the engine device handle, or empty. The first call that makes the list
// writes the engine's log folder and transport mode to the API log.
CountedPtr<Drive> GetDriveForDeviceHandle(uint32_t engineDeviceHandle);
// The drive behind a client's device handle (0xFFFFFFFF, so none, for an unregistered one).
CountedPtr<Drive> GetDriveForHandle(const QS_StorageDevice* device);

// The body of the device-callback registration; `command` points to the command word.
int32_t SetStorageDeviceCallbackBody(const uint32_t* command, void* reserved, DeviceCallback callback,
                                     void* context);
// The body of the device close: 0 or -97038.
int32_t CloseStorageDeviceBody(QS_StorageDevice* device);
// Called by the device open operations for every handle they hand out.
void CountOpenedDevice();
uint32_t GetOpenDeviceCount();
// Query id 1: the engine's device-change counter with its status; 0x20003 for other ids.
uint32_t GetDeviceChangeCounter(uint32_t queryId, uint32_t reserved, uint32_t* counter);

// Stops the notifications, frees the callback holder and waits for a delivery on another thread
// to end; nothing without a holder.
void StopClientNotifications();
// Destroys the list, if any, outside every lock.
void DestroyDriveList();

} // namespace DeviceManager
