/*
 * Turns a client's device record into the shares a device body works on. The stream look-up starts
 * from the plain one and picks stream and media information by the context's kind. Neither reports
 * an error: what was not found stays empty, so callers test the members they need.
 */
#include "api/DeviceStreams.h"

#include "api/HandleRegistry.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/MediaInfo.h"

namespace Api {

DeviceAccess LookUpDevice(const QS_StorageDevice* device)
{
    DeviceAccess target;
    target.context = FindDeviceContextForHandle(device);
    if (target.context)
        target.drive = DeviceManager::GetDriveForHandle(device);
    return target;
}

DeviceAccess LookUpDeviceStream(const QS_StorageDevice* device, bool refreshImage)
{
    DeviceAccess target = LookUpDevice(device);
    if (!target.context)
        return target;
    switch (target.context->kind) {
    case DeviceKind::ImageFile:
        target.stream = GetRawAccessStream(target.context.get());
        target.mediaInfo = target.context->mediaInfo;
        if (refreshImage && target.mediaInfo != nullptr)
            target.mediaInfo->Refresh(false);
        break;
    case DeviceKind::Drive:
        // A drive context whose drive was not found keeps an empty stream and null media
        // information.
        if (target.drive) {
            target.stream = target.drive->GetMediaStream();
            target.mediaInfo = target.drive->GetMediaInfo();
        }
        break;
    default:
        break;
    }
    return target;
}

} // namespace Api
