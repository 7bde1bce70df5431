/*
 * Stands between the planners and the recorders or image file they write to, answering questions
 * about medium, layers, tracks and output stream from one or more device records. Construction
 * goes through SetUp, which checks the records, takes the target kind from the first one and, for
 * a recorder, reads the media info. Later queries reach that info through Media, which fetches it
 * on demand. GetOutputStream opens the stream on first use, joins further recorders to it and
 * keeps it for positioning, closing and progress reads. The device layer behind it all is shared
 * process-wide unless a constructor is handed its own.
 */
#include "Planners/DeviceTarget.h"

#include "Planners/PlannerHooks.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streams/rt_stream.h"

#include <cstring>
#include <mutex>

namespace {

constexpr uint32_t kRecordKindOffset = 56;
// A recorder's stream property reads: job properties 2 and 9 hold one u32 per recorder.
constexpr uint32_t kJobPropertyA = 2;
constexpr uint32_t kJobPropertyB = 9;
// Below this a medium that says it holds data cannot hold a volume.
constexpr uint64_t kSmallestMedium = 32768;

// Stands in while no device layer is installed: it knows no device, so a target over one finds
// no medium and no stream.
class NoRecorderDevices : public RecorderDevices
{
public:
    std::shared_ptr<TargetMediaInfo> GetMediaInfo(const QS_StorageDevice&) override { return {}; }
    bool WaitForMediaState(const QS_StorageDevice&) override { return false; }
    CountedPtr<rt_stream> GetStream(const QS_StorageDevice&) override { return {}; }
    bool IsRecorderStream(rt_stream&) override { return false; }
    int32_t JoinStreams(rt_stream&, const std::vector<CountedPtr<rt_stream>>&) override
    {
        return QS_StorageError_DeviceError;
    }
    int32_t CloseTrackOrSession(rt_stream&, uint32_t) override { return QS_StorageError_DeviceError; }
    int32_t Seek(rt_stream&, uint32_t, uint64_t) override { return QS_StorageError_DeviceError; }
    int32_t ReadJobProperty(rt_stream&, uint32_t, uint32_t, void*, uint32_t*) override
    {
        return QS_StorageError_DeviceError;
    }
};

// Guards g_devices for both replacement and the lazy creation in GetRecorderDevices, so two
// threads asking first cannot each build a device layer.
std::mutex g_devicesMutex;
std::shared_ptr<RecorderDevices> g_devices;

// Copied bytewise because the field is reached by offset; memcpy needs neither alignment nor a
// matching type at that address.
uint32_t RecordKind(const QS_StorageDevice& record)
{
    uint32_t kind = 0;
    std::memcpy(&kind, reinterpret_cast<const uint8_t*>(&record) + kRecordKindOffset, sizeof kind);
    return kind;
}

uint32_t DeviceNumber(const QS_StorageDevice& record)
{
    uint32_t number = 0;
    std::memcpy(&number, &record, sizeof number);
    return number;
}

} // namespace

std::shared_ptr<RecorderDevices> MakeDeviceLayerRecorders();

// A target keeps the shared pointer it was built with, so a replacement reaches only targets
// constructed afterwards. Installing null makes the next GetRecorderDevices build the default
// layer again.
void SetRecorderDevices(std::shared_ptr<RecorderDevices> devices)
{
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    g_devices = std::move(devices);
}

std::shared_ptr<RecorderDevices> GetRecorderDevices()
{
    std::lock_guard<std::mutex> lock(g_devicesMutex);
    if (!g_devices)
        g_devices = MakeDeviceLayerRecorders();
    if (!g_devices)
        g_devices = std::make_shared<NoRecorderDevices>();
    return g_devices;
}

// Matches the whole word, not single bits: 0x40 gives 13, but 0x41 matches no case and throws.
// Zero is accepted only for an image file, which then counts as type 3.
uint32_t MediaTypeFromKindBits(uint64_t kindBits, bool imageFile)
{
    if (kindBits == 0 && imageFile)
        return 3;
    switch (kindBits) {
    case 0x1:
    case 0x2: return 6;
    case 0x4: return 7;
    case 0x40: return 13;
    case 0x80: return 3;
    case 0x100: return 1;
    case 0x200: return 4;
    case 0x400: return 2;
    case 0x800: return 5;
    case 0x1000: return 10;
    case 0x2000: return 11;
    case 0x4000: return 15;
    case 0x8000: return 14;
    case 0x10000: return 17;
    case 0x20000: return 18;
    case 0x40000: return 19;
    case 0x80000: return 16;
    case 0x80000000ull: return 20;
    case 0x100000000ull: return 21;
    case 0x200000000ull: return 22;
    case 0x400000000ull: return 23;
    default:
        throw TovinException(Messages::VolInvalidFileSystem).SetDetail("Invalid Media type!");
    }
}

// The walk ends at the first track whose end does not lie beyond the largest so far, even if later
// ones do. Ends of 100, 250, 250, 400 give 250; an empty list gives 0.
uint32_t WalkTargetCapacity(const StreamFS::TrackList& tracks)
{
    uint32_t largest = 0;
    for (const StreamFS::TrackRecord& track : tracks) {
        const uint32_t end = track.End();
        if (end <= largest)
            break;
        largest = end;
    }
    return largest;
}

// Inside the initialiser the name devices means the parameter, in SetUp the member. The member
// must be set first, since SetUp already asks it for the media info.
DeviceTarget::DeviceTarget(const QS_StorageDevice& record, std::shared_ptr<RecorderDevices> devices)
    : devices(devices ? std::move(devices) : GetRecorderDevices())
{
    SetUp(1, &record);
}

DeviceTarget::DeviceTarget(uint32_t count, const QS_StorageDevice* list, std::shared_ptr<RecorderDevices> devices)
    : devices(devices ? std::move(devices) : GetRecorderDevices())
{
    SetUp(count, list);
}

DeviceTarget::~DeviceTarget()
{
    stream.Release();
    mediaInfo.reset();
    records.clear();
}

// Old state is dropped before the arguments are checked, so a refused call leaves no stream, media
// info or records behind.
void DeviceTarget::SetUp(uint32_t count, const QS_StorageDevice* list)
{
    stream.Release();
    mediaInfo.reset();
    records.clear();
    // Recorders beyond the sixteenth could not be joined to the primary stream and would silently
    // stay unwritten, so such a target is refused outright.
    if (count == 0 || list == nullptr || count > kMaxRecorders)
        throw TovinException(Messages::StatusInvalidParameter);
    // The first record alone decides the kind for the whole list.
    kind = RecordKind(list[0]);
    records.assign(list, list + count);
    if (kind != kTargetRecorder)
        return;
    mediaInfo = devices->GetMediaInfo(records.front());
    // Missing media info is tolerated here, and Media tries again later. With the status bit set,
    // 20000 recorded plus 10000 free bytes make 30000, below 32768, and the target is refused.
    if (mediaInfo && mediaInfo->HasStatusBit7()) {
        const uint64_t recorded = mediaInfo->GetRecordedBytes();
        const uint64_t free = mediaInfo->GetFreeBytes();
        if (recorded + free < kSmallestMedium)
            throw TovinException(Messages::DevInvalidMediaState).SetDetail("Bad disc");
    }
}

TargetMediaInfo& DeviceTarget::Media()
{
    if (!mediaInfo)
        mediaInfo = devices->GetMediaInfo(records.front());
    if (!mediaInfo)
        throw TovinException(Messages::VolInternalError).SetDetail("Bad media info pointer");
    return *mediaInfo;
}

void DeviceTarget::RefreshMedium()
{
    Media().Refresh();
}

std::string DeviceTarget::GetImageFilePath()
{
    if (kind != kTargetImageFile || records.empty())
        return {};
    PlannerHooks* hooks = GetPlannerHooks();
    return hooks != nullptr ? hooks->GetImageDevicePath(records.front()) : std::string();
}

uint32_t DeviceTarget::GetTargetKind()
{
    return kind;
}

// Only a stream that was obtained is kept; after an empty answer the next call asks the device
// layer again.
CountedPtr<rt_stream> DeviceTarget::GetOutputStream()
{
    if (!stream.IsNull())
        return stream;
    CountedPtr<rt_stream> primary = devices->GetStream(records.front());
    if (primary.IsNull())
        return {};
    if (records.size() >= 2 && devices->IsRecorderStream(*primary)) {
        // The primary is also the first element of the list handed to JoinStreams. Further records
        // that yield no stream, or one that is not a recorder's, are passed over.
        std::vector<CountedPtr<rt_stream>> all{primary};
        for (size_t i = 1; i < records.size(); ++i) {
            CountedPtr<rt_stream> other = devices->GetStream(records[i]);
            if (!other.IsNull() && devices->IsRecorderStream(*other))
                all.push_back(std::move(other));
        }
        devices->JoinStreams(*primary, all);
    }
    stream = std::move(primary);
    return stream;
}

uint32_t DeviceTarget::GetLayerCount()
{
    return Media().GetLayerCount();
}

// Layers count from 1 here: with two layers, 1 and 2 are passed to the media info, while 0 and 3
// give kNoLayerStart.
uint32_t DeviceTarget::GetLayerStart(uint32_t layer)
{
    TargetMediaInfo& media = Media();
    if (layer == 0 || media.GetLayerCount() == 0 || layer > media.GetLayerCount())
        return kNoLayerStart;
    return media.GetLayerStart(layer);
}

uint32_t DeviceTarget::GetTargetCapacity()
{
    return WalkTargetCapacity(*GetTrackList());
}

// Hands out the target's own list, which every call fills again, including those made through
// GetTargetCapacity. The pointer is valid only as long as the target.
StreamFS::TrackList* DeviceTarget::GetTrackList()
{
    Media().CopyTracks(trackList);
    return &trackList;
}

bool DeviceTarget::IsMediaReady()
{
    if (kind == kTargetImageFile)
        return true;
    return devices->WaitForMediaState(records.front());
}

uint32_t DeviceTarget::GetMediaType()
{
    TargetMediaInfo& media = Media();
    return MediaTypeFromKindBits(media.GetMediaKindBits(), media.IsImageFile());
}

bool DeviceTarget::IsWritable()
{
    return Media().IsWritable();
}

bool DeviceTarget::IsOverwriteMedia()
{
    return Media().IsOverwrite();
}

bool DeviceTarget::IsBlank()
{
    return Media().IsBlank();
}

bool DeviceTarget::HasMediaProperty29()
{
    return Media().GetMediaProperty29() != 0;
}

// For any other media type this succeeds without opening the output stream.
int32_t DeviceTarget::PositionAtStart()
{
    if (GetMediaType() != StreamFS::kMediaEngine20)
        return 0;
    const CountedPtr<rt_stream> output = GetOutputStream();
    if (output.IsNull() || !devices->IsRecorderStream(*output) || devices->Seek(*output, 1, 0) != 0)
        return QS_StorageError_DeviceError;
    return 0;
}

int32_t DeviceTarget::CloseTrackOrSession(uint32_t closeFlag)
{
    const CountedPtr<rt_stream> output = GetOutputStream();
    if (output.IsNull() || !devices->IsRecorderStream(*output) ||
        devices->CloseTrackOrSession(*output, closeFlag) != 0)
        return QS_StorageError_DeviceError;
    return 0;
}

bool DeviceTarget::GetDeviceJobStatus(std::vector<DeviceJobStatus>& status)
{
    status.clear();
    const CountedPtr<rt_stream> output = GetOutputStream();
    if (output.IsNull() || records.empty() || !devices->IsRecorderStream(*output))
        return false;
    uint32_t first[kMaxRecorders] = {};
    uint32_t second[kMaxRecorders] = {};
    uint32_t firstLength = 0;
    uint32_t secondLength = 0;
    if (devices->ReadJobProperty(*output, kJobPropertyA, sizeof first, first, &firstLength) != 0 ||
        devices->ReadJobProperty(*output, kJobPropertyB, sizeof second, second, &secondLength) != 0)
        return false;
    // The property length is in bytes, four per recorder: 8 bytes mean two recorders.
    size_t n = firstLength / 4;
    // An empty answer is reported as zero values for each recorder, not as a failure.
    if (n == 0) {
        n = records.size();
        std::memset(first, 0, sizeof first);
        std::memset(second, 0, sizeof second);
    }
    // Values are paired with records by index, so a differing count cannot be assigned; status
    // stays empty.
    if (n != records.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        status.push_back({DeviceNumber(records[i]), first[i], second[i]});
    return true;
}

bool DeviceTarget::GetTrackProgress(std::vector<Api::TrackProgressEntry>& entries)
{
    entries.clear();
    std::vector<DeviceJobStatus> status;
    if (!GetDeviceJobStatus(status))
        return false;
    for (const DeviceJobStatus& one : status)
        entries.push_back({one.deviceNumber, one.jobProperty2, one.jobProperty9});
    return true;
}
