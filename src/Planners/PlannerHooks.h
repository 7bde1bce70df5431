// What the planners read of the C interface's records: the stream volume of the volume context
// they plan for, the image-file devices that its device contexts hold, and the reporter that
// follows the closing of a medium after a volume write. The records belong to the interface,
// which installs this view of them when it is linked in; until it does, a planner sees no
// volume and no image device, and closes a medium without a reporter.
#pragma once

#include <cstdint>
#include <memory>

#include "core/CountedPtr.h"

class StreamVolume;
class TickleImplBase;
struct QS_StorageDevice;

namespace Api {
class VolumeContext;
} // namespace Api

namespace DeviceManager {
class MediaInfo;
class media_rt_stream;
} // namespace DeviceManager

class PlannerHooks
{
public:
    virtual ~PlannerHooks() = default;

    // The context's stream volume; null while none is open.
    virtual StreamVolume* GetVolume(Api::VolumeContext& context) = 0;
    // Whether the context's volume was mounted or created, not only opened.
    virtual bool IsVolumeMountedOrCreated(Api::VolumeContext& context) = 0;
    // The image-file device that the record names: the owner that keeps it alive (empty when the
    // record names none) and its medium's record (may be null).
    virtual std::shared_ptr<void> FindImageDevice(const QS_StorageDevice& record,
                                                  DeviceManager::MediaInfo*& mediaInfo) = 0;
    // The raw-access stream of the image-file device that the record names; empty without one.
    virtual CountedPtr<DeviceManager::media_rt_stream> GetImageDeviceStream(const QS_StorageDevice& record) = 0;
    // The reporter of closing the medium, continuing the reporter of the volume write before it;
    // null when `writeReporter` is not a volume write's reporter.
    virtual std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* writeReporter) = 0;
    // Something the next flush must plan again changed (a planner setting that moves files).
    virtual void MarkModified(Api::VolumeContext&) {}
    // The last planning of the context's volume succeeded and nothing changed since.
    virtual bool IsPlanned(Api::VolumeContext&) { return false; }
};

// The installed view, or null.
PlannerHooks* GetPlannerHooks();
// Installs the C interface's view (null removes it); the caller keeps ownership.
void SetPlannerHooks(PlannerHooks* hooks);

// The calls through the installed view, with its absence answered as described above.
StreamVolume* PlannedVolume(Api::VolumeContext& context);
bool PlannedVolumeMountedOrCreated(Api::VolumeContext& context);
std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* writeReporter);
void MarkPlannedVolumeModified(Api::VolumeContext& context);
bool PlannedVolumeIsPlanned(Api::VolumeContext& context);
