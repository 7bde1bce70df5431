#include "api/DeviceSet.h"

#include <array>
#include <string>
#include <utility>

#include "Planners/FormatTarget.h"
#include "api/StreamStatusException.h"
#include "api/VolumeContext.h"
#include "core/DateTime.h"
#include "filesystem/StreamVolume.h"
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
