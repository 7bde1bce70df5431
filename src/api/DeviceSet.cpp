#include "api/DeviceSet.h"

#include <array>
#include <string>
#include <utility>

#include "Planners/DeviceTarget.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "core/ApiLog.h"
#include "api/ExportFrame.h"
#include "core/StatusTranslation.h"
#include "streams/StreamStatusException.h"
#include "api/VolumeContext.h"
#include "core/DateTime.h"
#include "core/Locks.h"
#include "core/TovinException.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "devicemanager/media_rt_stream.h"
#include "streams/StreamVolume.h"
#include "qs_storage.h"
#include "streams/rt_stream.h"

namespace Api {

namespace {

// Volume bit -> C-interface bits. Several volume bits may name the same interface bits.
constexpr std::array<std::pair<uint32_t, uint32_t>, 16> kVolumeToApiBits = {{
    {0x1, 0x2},
    {0x2, 0x20},
    {0x100, 0x10},
    {0x200, 0x4},
    {0x400, 0x8},
    {0x2000, 0x2 | 0x8},
    {0x10000, 0x2 | 0x8},
    {0x4, 0x400},
    {0x8, 0x800},
    {0x10, 0x1000},
    {0x20, 0x8000},
    {0x800, 0x2000},
    {0x1000, 0x4000},
    {0x80, 0x4000000},
    {0x4000, 0x200000},
    {0x40000, 0x8000000},
}};

} // namespace

uint32_t MapFileSystemFlagsToApi(uint32_t volumeBits)
{
    uint32_t api = 0;
    for (const auto& [volume, interfaceBits] : kVolumeToApiBits)
        if ((volumeBits & volume) != 0)
            api |= interfaceBits;
    return api;
}

uint32_t GetVolumeFileSystemFlags(CountedPtr<rt_stream> medium, const StreamFS::TrackList& tracks)
{
    std::string volumeName;
    const uint32_t found = ProbeVolumeFileSystems(std::move(medium), tracks, volumeName, 0, nullptr);
    return MapFileSystemFlagsToApi(found);
}

ApiTimeValue ToApiTimeValue(const DateTime& time)
{
    ApiTimeValue value;
    const Date& date = time.GetDate();
    const TimeOfDay& clock = time.GetTimeOfDay();
    value.year = static_cast<uint16_t>(date.GetYear());
    value.month = date.GetMonth();
    value.day = date.GetDay();
    value.hour = clock.GetHour();
    value.minute = clock.GetMinute();
    value.second = clock.GetSecond();
    // Integer division truncates toward zero: +00:29 is zone 0, -00:45 is -1.
    value.zone = static_cast<int8_t>(time.GetZone().TotalMinutes() / 30);
    return value;
}

int32_t ValidateFlushRequest(VolumeContext* context, uint32_t closeMode, const uint32_t* flushFlags)
{
    if (context == nullptr || context->state == kVolumeStateNone || !context->volume)
        return QS_StorageError_InvalidOperation;
    if ((context->accessFlags & 0x1) != 0)
        return QS_StorageError_InvalidAccess;
    if (closeMode < 1 || closeMode > 3)
        return QS_StorageError_InvalidParameter;
    if (context->currentWriter != 0)
        return QS_StorageError_InvalidOperation;
    if (flushFlags == nullptr)
        return QS_StorageError_InvalidParameter;
    // A verify reads back what a test write never recorded.
    if ((*flushFlags & 0x1) != 0 && context->target) {
        const CountedPtr<rt_stream> output = context->target->GetOutputStream();
        const auto* media = dynamic_cast<const DeviceManager::drive_media_rt_stream*>(output.Get());
        if (media != nullptr && (media->GetOptions() & DeviceManager::StreamOption::TestWrite) != 0)
            return QS_StorageError_InvalidParameter;
    }
    context->volume->GetVolumeParmsPtr()->identity.udfAlwaysWriteEndArea = (*flushFlags & 0x2) != 0 ? 1 : 0;
    return 0;
}

void RefreshTrackList(VolumeContext& context)
{
    if (!context.target)
        return;
    const CountedPtr<rt_stream> output = context.target->GetOutputStream();
    if (output && output->Flush() != 0)
        throw MakeStreamStatusException(*output);
    if (const StreamFS::TrackList* tracks = context.target->GetTrackList(); tracks != nullptr)
        context.volume->SetTrackList(*tracks);
}

uint32_t GetVolumeFreeBlocks(VolumeContext& context)
{
    uint32_t total = 0;
    uint32_t occupied = 0;
    if (context.volume)
        context.volume->GetFSTotals(total, occupied);
    if (total == 0 && occupied == 0)
        return 0;
    const uint32_t capacity = context.target ? context.target->GetTargetCapacity() : 0;
    return occupied > capacity ? 0 : capacity - occupied;
}

} // namespace Api

// ---- pointing a volume at a new set of recorders -----------------------------------------------

namespace Api {

namespace {

constexpr uint32_t kMediaTypeBitsProperty = 30;
constexpr uint32_t kMediaStateProperty = 12;
constexpr uint32_t kDeviceReady = 17;

// A medium that can take the volume: with state bit 0x1000 it must be writable (0x2), else
// overwritable (0x20).
bool MediaStateUsable(uint32_t state)
{
    return (state & 0x1000) != 0 ? (state & 0x2) != 0 : (state & 0x20) != 0;
}

int32_t CheckDevices(uint32_t count, QS_StorageDevice* records)
{
    uint64_t firstKind = 0;
    for (uint32_t i = 0; i < count; ++i) {
        QS_StorageDevice* record = &records[i];
        uint32_t state = 0;
        if (const int32_t status = QS_StorageDevice_GetState(record, &state))
            return status;
        uint64_t kindBits = 0;
        uint32_t length = 0;
        if (const int32_t status = QS_StorageDevice_GetMediaProperty(record, kMediaTypeBitsProperty, sizeof kindBits,
                                                                     &kindBits, &length, 0, 0, nullptr))
            return status;
        uint32_t mediaState = 0;
        if (const int32_t status = QS_StorageDevice_GetMediaProperty(record, kMediaStateProperty, sizeof mediaState,
                                                                     &mediaState, &length, 0, 0, nullptr))
            return status;
        if (state != kDeviceReady)
            return QS_StorageError_DeviceNotReady;
        if (!MediaStateUsable(mediaState))
            return QS_StorageError_InvalidMediaType;
        if (i == 0)
            firstKind = kindBits;
        else if (kindBits != firstKind)
            return QS_StorageError_InvalidMediaType;
    }
    return 0;
}

} // namespace

int32_t SetVolumeDevices(const QS_Volume* volume, uint32_t count, QS_StorageDevice* records,
                         QS_ProgressCallback callback, void* callbackContext)
{
    if (count == 0 || records == nullptr)
        return QS_StorageError_InvalidParameter;
    const VolumeContextRef context = FindVolumeContextForHandle(volume);
    if (context == nullptr)
        return QS_StorageError_InvalidParameter;
    CommonMutexLock lock(VolumeContext::GetMutex(context));
    if (context->state == kVolumeStateMounted)
        return QS_StorageError_InvalidOperation;
    if (const int32_t refused = CheckDevices(count, records))
        return refused;
    try {
        uint32_t writeMode = 0;
        uint32_t dataType = 0;
        // Only recorders carry a write mode over; an image file's target is not opened for it (a
        // new image's file does not exist yet).
        if (dynamic_cast<DeviceTarget*>(context->target.get()) != nullptr) {
            const CountedPtr<rt_stream> old = context->target->GetOutputStream();
            if (auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(old.Get()))
                media->GetWriteMode(&writeMode, &dataType);
        }
        auto target = std::make_shared<DeviceTarget>(count, records);
        const CountedPtr<rt_stream> output = target->GetOutputStream();
        if (auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(output.Get()))
            media->SetWriteMode(writeMode, dataType);
        // The planner takes the new target before the old one goes, so it never holds a freed one.
        if (context->planner)
            context->planner->SetTarget(target.get());
        context->target = target;
        if (context->planner)
            (void)context->planner->PrepareTarget(context->accessFlags);
        context->modified = true;
        context->prepared = false;
        context->foundFileSystems = 0;
        context->contentType = 0;
        if (context->volume) {
            context->volume->GetVolumeParmsPtr()->mediaType = target->GetMediaType();
            context->volume->SetStream(target->GetOutputStream());
            RefreshTrackList(*context);
        }
    } catch (const TovinException& exception) {
        return LogAndTranslateTovinException(exception);
    }
    if (callback != nullptr) {
        uint32_t event = QS_ProgressEvent_Progress;
        callback(&event, 100, nullptr, callbackContext);
    }
    return 0;
}

} // namespace Api

extern "C" int32_t QS_Volume_SetDevices(QS_Volume* volume, uint32_t unused, uint32_t deviceCount,
                                        QS_StorageDevice* devices, QS_ProgressCallback callback, void* callbackContext)
{
    return Api::RunExport([&] {
        Api::ApiCallTrace("QS_Volume_SetDevices(0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x, 0x%08x)",
                          Api::PointerArg(volume), unused, deviceCount, Api::PointerArg(devices),
                          Api::PointerArg(reinterpret_cast<void*>(callback)), Api::PointerArg(callbackContext));
        if (devices != nullptr)
            for (uint32_t i = 0; i < deviceCount; ++i)
                Api::ApiDumpBuffer(Api::LogCategory::Volume, sizeof(QS_StorageDevice), &devices[i], Api::kDumpIn);
        return Api::SetVolumeDevices(volume, deviceCount, devices, callback, callbackContext);
    });
}
