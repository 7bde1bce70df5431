// What a device body works on: the handle's context, its drive and the media stream with its
// media information. Every member holds its own share, so that a close on another thread cannot
// free what the body uses.
#pragma once

#include <cstdint>

#include "api/DeviceContext.h"
#include "core/CountedPtr.h"
#include "devicemanager/Drive.h"
#include "devicemanager/media_rt_stream.h"
#include "qs_storage.h"

namespace Api {

struct DeviceAccess
{
    DeviceContextRef context;
    CountedPtr<DeviceManager::Drive> drive;
    CountedPtr<DeviceManager::media_rt_stream> stream;
    DeviceManager::MediaInfo* mediaInfo = nullptr;

    uint32_t Kind() const { return context ? context->kind : DeviceKind::Drive; }
    bool IsPathDevice() const { return Kind() == DeviceKind::ImageFile || Kind() == DeviceKind::Folder; }
    uint32_t HandleNumber() const { return context ? context->handleNumber : 0; }
};

// The context and the drive of the handle (either may be empty).
DeviceAccess LookUpDevice(const QS_StorageDevice* device);
// The same with the media stream: the raw-access stream of an image-file device (its media
// information refreshed first when `refreshImage` is set), the drive's stream for a drive, none
// for a folder.
DeviceAccess LookUpDeviceStream(const QS_StorageDevice* device, bool refreshImage = false);

} // namespace Api
