// The bodies of the device open and close, and the three values the device exports print for
// their device argument.
#pragma once

#include <cstdint>
#include <string>

#include "api/ExportFrame.h"
#include "qs_storage.h"

namespace Api {

// Index 0 opens the path as an image-file or folder device, n > 0 the n-th visible drive.
int32_t OpenStorageDevice(int32_t index, QS_StorageDevice* record, const QS_String* path);
// The open by path into `record`, also used when device property 99 changes a device's kind.
// Under the registry mutex. On failure the record's number is 0xFFFFFFFF and its name empty.
int32_t OpenDeviceByPath(QS_StorageDevice* record, const std::string& path);
int32_t CloseStorageDevice(QS_StorageDevice* record);

// The device argument of a call line: its handle number, its kind and the address of its name.
inline uint32_t DeviceHandleArg(const QS_StorageDevice* device)
{
    return device != nullptr ? device->handle : 0;
}
inline uint32_t DeviceKindArg(const QS_StorageDevice* device)
{
    return device != nullptr ? device->kind : 0;
}
inline uint32_t DeviceNameArg(const QS_StorageDevice* device)
{
    return device != nullptr ? PointerArg(&device->name) : 0;
}

} // namespace Api
