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

// Closes the medium of a record's stream. The engine keeps the last handle of a job's target
// open until the job is closed and refuses to close it before; a stream still holding the job
// of a flushed volume would then forget a handle that stays open, and with it the image file.
// So an image file's own stream first ends its write: pending data out, engine write and job
// closed. A drive's stream is the drive's, shared with every other user of the drive: only its
// medium is closed.
void CloseRecordMedia(media_rt_stream& stream, bool ownStream)
{
    if (ownStream) {
        if (stream.GetState() == StreamState::Writing)
            stream.Flush();
        stream.CloseAll();
    }
    stream.CloseMediaHandle(0);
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
    CloseRecordMedia(*mediaStream, !imagePath.empty());
    mediaHandle = OpenRecordMedia(*mediaStream, openMode);
}

DeviceRecord::~DeviceRecord()
{
    if (mediaStream && mediaHandle != kNoMediaHandle)
        CloseRecordMedia(*mediaStream, !imagePath.empty());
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
