// What the planners read of the C interface's records: the stream volume of the volume context
// they plan for, the image-file devices that its device contexts hold, and the reporter that
// follows the closing of a medium after a volume write. The records belong to the interface,
// which installs this view of them when it is linked in; until it does, a planner sees no
// volume and no image device, and closes a medium without a reporter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/CountedPtr.h"

class FormatTarget;
class Planner;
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

// A volume or format registered with the interface, as another planner may read it: the owner
// keeps the context, its planner and its target alive while the pointers are used.
struct RegisteredVolume
{
    std::shared_ptr<void> owner;
    Api::VolumeContext* context = nullptr;
    Planner* planner = nullptr;
    FormatTarget* target = nullptr;
};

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
    // The host path of the image-file device that the record names; empty without one.
    virtual std::string GetImageDevicePath(const QS_StorageDevice&) { return {}; }
    // The raw-access stream of the image-file device that the record names; empty without one.
    virtual CountedPtr<DeviceManager::media_rt_stream> GetImageDeviceStream(const QS_StorageDevice& record) = 0;
    // The reporter of closing the medium, continuing the reporter of the volume write before it;
    // null when `writeReporter` is not a volume write's reporter.
    virtual std::unique_ptr<TickleImplBase> MakeCloseMediaReporter(TickleImplBase* writeReporter) = 0;
    // Something the next flush must plan again changed (a planner setting that moves files).
    virtual void MarkModified(Api::VolumeContext&) {}
    // The context registered under a handle number; empty when none is (or it has no planner or
    // target).
    virtual RegisteredVolume FindRegisteredVolume(uint32_t) { return {}; }
    // Opens the image file at `path` as a volume handle of its own, read only and mounted when
    // it holds a file system: 0 and the handle's number, or a status.
    virtual int32_t OpenImageVolume(const std::string&, uint32_t&) { return -97013; }
    // Closes a volume handle that OpenImageVolume gave.
    virtual void CloseImageVolume(uint32_t) {}
    // The stream volume of a volume handle; null when the number is not registered.
    virtual StreamVolume* FindHandleVolume(uint32_t) { return nullptr; }
    // Asks the client of a volume write's reporter for the next medium: true and the callback's
    // answer in `answer`, or false when `reporter` is not a volume write's reporter.
    virtual bool RequestNextMedium(TickleImplBase*, int32_t&) { return false; }
    // Marks a volume write's reporter as verifying (the write task reported as a verify).
    virtual void SetVerifying(TickleImplBase*, bool) {}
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
RegisteredVolume FindRegisteredVolume(uint32_t handleNumber);
// Without the interface an image volume cannot be opened (-97013) and no handle has a volume.
int32_t OpenImageVolume(const std::string& path, uint32_t& handle);
void CloseImageVolume(uint32_t handle);
StreamVolume* FindHandleVolume(uint32_t handle);
bool RequestNextMedium(TickleImplBase* reporter, int32_t& answer);
void SetReporterVerifying(TickleImplBase* reporter, bool on);
bool PlannedVolumeIsPlanned(Api::VolumeContext& context);
