// The bodies of the device, media and track property exports.
#pragma once

#include <cstdint>

#include "qs_storage.h"

namespace Api {

int32_t GetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                          uint32_t extraSize, void* extra);
int32_t SetDeviceProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, const void* buffer);
int32_t GetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, void* buffer, uint32_t* length,
                         uint32_t extra, uint32_t extra2, void* extraPointer);
int32_t SetMediaProperty(QS_StorageDevice* device, uint32_t id, uint32_t size, const void* buffer, uint32_t extra);
int32_t GetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size, void* buffer,
                         uint32_t* length, uint32_t extra, void* extraPointer);
int32_t SetTrackProperty(QS_StorageDevice* device, uint32_t track, uint32_t id, uint32_t size, const void* buffer,
                         uint32_t extra);

} // namespace Api
