// The object behind a device handle of the C interface: a drive or an image file, joined with its
// media-information record, media stream and the media handle the stream opened.
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"

namespace DeviceManager {

namespace {

uint32_t OpenRecordMedia(media_rt_stream& stream, uint32_t openMode)
{
    uint32_t handle = kNoMediaHandle;
    return stream.OpenTargetMedia(int32_t(openMode), 0, &handle) == 0 ? handle : kNoMediaHandle;
}

} // namespace

std::unique_ptr<DeviceRecord> OpenDriveDevice(uint32_t engineDeviceHandle, uint32_t openMode, bool suppressAccessChecks)
{
    auto record = std::make_unique<DeviceRecord>();
    record->drive = GetDriveForDeviceHandle(engineDeviceHandle);
    if (suppressAccessChecks && record->drive) {
        std::string empty;
        record->drive->ExclusiveAccess(empty, AccessFlag::SuppressChecks);
        record->suppressedChecks = true;
    }
    if (record->drive) {
        record->drive->GetState();
        record->sharedMediaInfo = record->drive->ShareMediaInfo();
        record->mediaInfo = record->sharedMediaInfo.get();
        if (record->mediaInfo != nullptr && record->mediaInfo->Refresh(false))
            record->mediaStream = record->drive->GetMediaStream();
    }
    if (record->mediaStream)
        record->mediaHandle = OpenRecordMedia(*record->mediaStream, openMode);
    if (!suppressAccessChecks)
        record->drive.Reset();
    return record;
}

std::unique_ptr<DeviceRecord> OpenImageFileDevice(const std::u16string& imagePath, uint32_t openMode,
                                                  uint32_t imageFlags)
{
    auto record = std::make_unique<DeviceRecord>();
    record->imagePath = imagePath;
    record->sharedMediaInfo = std::make_shared<MediaInfo>(imagePath, imageFlags);
    record->mediaInfo = record->sharedMediaInfo.get();
    if (record->mediaInfo->Refresh(false))
        record->mediaStream = CreateMediaStream(record->sharedMediaInfo, record->mediaInfo->deviceHandle);
    if (record->mediaStream)
        record->mediaHandle = OpenRecordMedia(*record->mediaStream, openMode);
    return record;
}

void DeviceRecord::Reopen(uint32_t openMode)
{
    if (!mediaStream)
        return;
    mediaStream->CloseMediaHandle(0);
    mediaHandle = OpenRecordMedia(*mediaStream, openMode);
}

DeviceRecord::~DeviceRecord()
{
    if (mediaStream && mediaHandle != kNoMediaHandle)
        mediaStream->CloseMediaHandle(0);
    mediaStream.Reset();
    if (drive && suppressedChecks) {
        std::string empty;
        drive->ExclusiveAccess(empty, AccessFlag::AllowChecks);
    }
    drive.Reset();
    mediaInfo = nullptr;
    sharedMediaInfo.reset();
}

} // namespace DeviceManager
