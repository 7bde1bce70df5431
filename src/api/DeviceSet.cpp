#include "api/DeviceSet.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Planners/DeviceTarget.h"
#include "Planners/FormatTarget.h"
#include "Planners/Planner.h"
#include "core/ApiLog.h"
#include "api/DeviceContext.h"
#include "api/ExportFrame.h"
#include "api/HandleRegistry.h"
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

// The device access of a set's target: what it hands out (the devices' streams and medium
// records) is held as long as the target lives. The primary stream reaches the others by plain
// pointers once they are joined, so a device closed meanwhile must not take its stream along.
class HeldSetDevices final : public RecorderDevices
{
public:
    explicit HeldSetDevices(std::shared_ptr<RecorderDevices> inner) : inner(std::move(inner)) {}

    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice& record) override
    {
        std::shared_ptr<TargetMediaInfo> info = inner->GetMediaInfo(record);
        if (info)
            infos.push_back(info);
        return info;
    }
    bool WaitForMediaState(const QS_StorageDevice& record) override { return inner->WaitForMediaState(record); }
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice& record) override
    {
        CountedPtr<rt_stream> stream = inner->GetStream(record);
        if (!stream.IsNull())
            held.push_back(stream);
        return stream;
    }
    bool IsRecorderStream(rt_stream& stream) override { return inner->IsRecorderStream(stream); }
    int32_t JoinStreams(rt_stream& primary, const std::vector<CountedPtr<rt_stream>>& streams) override
    {
        joined = streams;
        return inner->JoinStreams(primary, streams);
    }
    int32_t CloseTrackOrSession(rt_stream& stream, uint32_t closeFlag) override
    {
        return inner->CloseTrackOrSession(stream, closeFlag);
    }
    int32_t Seek(rt_stream& stream, uint32_t mode, uint64_t position) override
    {
        return inner->Seek(stream, mode, position);
    }
    int32_t ReadJobProperty(rt_stream& stream, uint32_t property, uint32_t size, void* buffer,
                            uint32_t* length) override
    {
        return inner->ReadJobProperty(stream, property, size, buffer, length);
    }

    // The streams last joined, the primary first; empty before a join.
    const std::vector<CountedPtr<rt_stream>>& Joined() const { return joined; }
    int32_t JoinAgain()
    {
        return joined.empty() ? 0 : inner->JoinStreams(*joined.front(), joined);
    }

private:
    std::shared_ptr<RecorderDevices> inner;
    std::vector<CountedPtr<rt_stream>> held;
    std::vector<std::shared_ptr<TargetMediaInfo>> infos;
    std::vector<CountedPtr<rt_stream>> joined;
};

// The target of QS_Volume_SetDevices: it holds its devices' streams and knows the device contexts
// its records named, so that a flush can tell a device closed (or its number given to another
// device) since. An image file's stream outlives the set it was joined in (its device owns it),
// so the set undoes its join when it goes, and makes it again for every write.
class DeviceSetTarget final : public DeviceTarget
{
public:
    DeviceSetTarget(uint32_t count, const QS_StorageDevice* list, std::shared_ptr<HeldSetDevices> held)
        : DeviceTarget(count, list, held), held(std::move(held))
    {
        for (uint32_t i = 0; i < count; ++i)
            contexts.push_back(FindDeviceContextForHandle(&list[i]).shared());
    }
    ~DeviceSetTarget() override
    {
        if (ownsJoin)
            DropJoin();
    }

    // Every device of the set still open (the context its record named then), and the image
    // files' streams joined again when a finished write dropped them.
    int32_t PrepareForWrite()
    {
        const std::vector<QS_StorageDevice>& records = GetDeviceRecords();
        for (size_t i = 0; i < records.size(); ++i) {
            const std::shared_ptr<DeviceContext> now = FindDeviceContextForHandle(&records[i]).shared();
            if (now == nullptr || contexts[i].lock() != now)
                return QS_StorageError_InvalidHandle;
        }
        DeviceManager::media_rt_stream* primary = JoinedImagePrimary();
        if (primary == nullptr || primary->GetTargetCount() == held->Joined().size())
            return 0;
        DropJoin();
        ownsJoin = true;
        // Joined again only from the primary alone: a join on top of another would write twice.
        return primary->GetTargetCount() == 1 ? held->JoinAgain() : 0;
    }

    // An image-file primary between writes forgets the streams joined to it.
    void DropJoin()
    {
        DeviceManager::media_rt_stream* primary = JoinedImagePrimary();
        ownsJoin = false;
        if (primary == nullptr || primary->GetTargetCount() < 2)
            return;
        // Not in the middle of a transfer: idle, or a write ended and not yet finished.
        const uint32_t state = primary->GetState();
        if (state == DeviceManager::StreamState::Idle || state == DeviceManager::StreamState::Ending)
            primary->FinishWrite(nullptr, nullptr);
    }

    // The streams joined to the primary, each once and never the primary itself.
    std::vector<CountedPtr<rt_stream>> JoinedToPrimary() const
    {
        std::vector<CountedPtr<rt_stream>> streams;
        const std::vector<CountedPtr<rt_stream>>& joined = held->Joined();
        for (size_t i = 1; i < joined.size(); ++i) {
            const auto same = [&](const CountedPtr<rt_stream>& other) { return other.Get() == joined[i].Get(); };
            if (joined[i].Get() != joined.front().Get() && std::none_of(streams.begin(), streams.end(), same))
                streams.push_back(joined[i]);
        }
        return streams;
    }

private:
    // Recorders keep their streams for the drive's life; only image files' joins are managed.
    DeviceManager::media_rt_stream* JoinedImagePrimary()
    {
        if (GetTargetKind() != kTargetImageFile || held->Joined().size() < 2)
            return nullptr;
        return dynamic_cast<DeviceManager::media_rt_stream*>(held->Joined().front().Get());
    }

    std::shared_ptr<HeldSetDevices> held;
    // Cleared once the join was let go, which may be for the next set on the same primary.
    bool ownsJoin = true;
    // Weak: the set holds the devices' streams, not their handles.
    std::vector<std::weak_ptr<DeviceContext>> contexts;
};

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
    // A device closed since it joined the set would be written through a stream it no longer owns.
    if (auto* set = dynamic_cast<DeviceSetTarget*>(context->target.get()))
        if (const int32_t status = set->PrepareForWrite())
            return status;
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

std::vector<CountedPtr<rt_stream>> JoinedDeviceStreams(VolumeContext& context)
{
    std::vector<CountedPtr<rt_stream>> streams;
    if (auto* set = dynamic_cast<DeviceSetTarget*>(context.target.get()))
        streams = set->JoinedToPrimary();
    return streams;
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
    // A set holds at most as many devices as one stream can be joined to.
    if (count == 0 || records == nullptr || count > DeviceTarget::kMaxRecorders)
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
        // An earlier set on the same primary stream lets it go before the new one joins it.
        if (auto* earlier = dynamic_cast<DeviceSetTarget*>(context->target.get()))
            earlier->DropJoin();
        auto target =
            std::make_shared<DeviceSetTarget>(count, records, std::make_shared<HeldSetDevices>(GetRecorderDevices()));
        const CountedPtr<rt_stream> output = target->GetOutputStream();
        // A write mode is a recorder's. An image file's stream keeps its own: any mode set on it
        // turns a blank image into raw 2352-byte sectors, past which its volume would end.
        auto* media = dynamic_cast<DeviceManager::media_rt_stream*>(output.Get());
        if (media != nullptr && target->GetTargetKind() != kTargetImageFile)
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
