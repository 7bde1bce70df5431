// The device layer's answer to a device target's questions: drives of the device manager for
// recorder records, the image devices of the C interface's device contexts for image-file records.
#include "Planners/DeviceTarget.h"
#include "Planners/MediaInfoView.h"

#include "Planners/PlannerHooks.h"
#include "devicemanager/Drive.h"
#include "devicemanager/DriveListManager.h"
#include "devicemanager/EngineCalls.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/media_rt_stream.h"

namespace {

using DeviceManager::MediaInfo;
using DeviceManager::media_rt_stream;

// A medium's record with whatever keeps it alive: the drive, or the device context.
class DeviceMediaInfo : public MediaInfoView
{
public:
    DeviceMediaInfo(MediaInfo& record, CountedPtr<DeviceManager::Drive> drive, std::shared_ptr<void> context)
        : MediaInfoView(record), media(record), drive(std::move(drive)), context(std::move(context))
    {
    }
    void Refresh() override { media.Refresh(false); }

private:
    MediaInfo& media;
    CountedPtr<DeviceManager::Drive> drive;
    std::shared_ptr<void> context;
};

bool IsImageRecord(const QS_StorageDevice& record)
{
    return record.kind == QS_DeviceKind_ImageFile;
}

class DeviceLayerRecorders : public RecorderDevices
{
public:
    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) override
    {
        if (IsImageRecord(record)) {
            PlannerHooks* hooks = GetPlannerHooks();
            MediaInfo* mediaInfo = nullptr;
            std::shared_ptr<void> context = hooks != nullptr ? hooks->FindImageDevice(record, mediaInfo) : nullptr;
            if (context == nullptr || mediaInfo == nullptr)
                return {};
            return std::make_shared<DeviceMediaInfo>(*mediaInfo, CountedPtr<DeviceManager::Drive>(), std::move(context));
        }
        CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&record);
        if (drive.IsNull() || drive->GetMediaInfo() == nullptr)
            return {};
        MediaInfo& media = *drive->GetMediaInfo();
        return std::make_shared<DeviceMediaInfo>(media, std::move(drive), nullptr);
    }

    bool WaitForMediaState(const QS_StorageDevice& record) override
    {
        const CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&record);
        return !drive.IsNull() && drive->WaitForMediaState();
    }

    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        if (IsImageRecord(record)) {
            PlannerHooks* hooks = GetPlannerHooks();
            return hooks != nullptr ? CountedPtr<rt_stream>(hooks->GetImageDeviceStream(record)) : CountedPtr<rt_stream>();
        }
        const CountedPtr<DeviceManager::Drive> drive = DeviceManager::GetDriveForHandle(&record);
        return drive.IsNull() ? CountedPtr<rt_stream>() : CountedPtr<rt_stream>(drive->GetMediaStream());
    }

    bool IsRecorderStream(rt_stream& stream) override { return dynamic_cast<media_rt_stream*>(&stream) != nullptr; }

    int32_t JoinStreams(rt_stream& primary, const std::vector<CountedPtr<rt_stream>>& streams) override
    {
        std::vector<media_rt_stream*> list;
        for (const CountedPtr<rt_stream>& stream : streams)
            if (auto* recorder = dynamic_cast<media_rt_stream*>(stream.Get()))
                list.push_back(recorder);
        return Recorder(primary).AddTargetStreams(static_cast<uint32_t>(list.size()), list.data());
    }

    int32_t CloseTrackOrSession(rt_stream& stream, uint32_t closeFlag) override
    {
        return Recorder(stream).CloseDisc(closeFlag != 0, nullptr, nullptr);
    }

    int32_t Seek(rt_stream& stream, uint32_t mode, uint64_t position) override
    {
        const uint32_t status = Recorder(stream).Seek(mode, 0, position);
        return DeviceManager::EngineSucceeded(status) ? 0 : QS_StorageError_DeviceError;
    }

    int32_t ReadJobProperty(rt_stream& stream, uint32_t property, uint32_t size, void* buffer,
                            uint32_t* length) override
    {
        media_rt_stream& recorder = Recorder(stream);
        if (property == 2)
            return recorder.CollectTargetErrors(size, buffer, length);
        return recorder.GetJobInfo(size, buffer, length);
    }

private:
    static media_rt_stream& Recorder(rt_stream& stream) { return dynamic_cast<media_rt_stream&>(stream); }
};

} // namespace

std::shared_ptr<RecorderDevices> MakeDeviceLayerRecorders()
{
    return std::make_shared<DeviceLayerRecorders>();
}
