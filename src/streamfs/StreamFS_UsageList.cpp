#include "streamfs/StreamFS_UsageList.h"

#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/bitmap_rt_stream.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamVolume_Impl";
constexpr uint32_t kBitmapBytes = 1024;
constexpr uint32_t kBitmapBits = kBitmapBytes * 8;
// Flags of media whose used sectors the file systems cannot tell: audio, Video CD style mode 2,
// unfinalised video and the bridge of the oldest UDF revision.
constexpr uint32_t kNotScannable = kVolumeAudioCd | kVolume10000 | kVolumeXaIso | kVolumeTmpVmg | kVolumeBridge102;
constexpr uint32_t kContentPlainData = 1;
constexpr uint32_t kContentVideoCd = 3;
constexpr uint32_t kContentSuperVideoCd = 4;

uint32_t DefaultContentType(uint32_t volumeFlags, const TrackList&, CountedPtr<rt_stream>)
{
    return volumeFlags != 0 ? kContentPlainData : 0;
}

std::atomic<VolumeContentDetector> g_detector{&DefaultContentType};

// The bitmap of one scan: its bits cover the medium up to the end of its last recorded session.
struct UsageBitmap
{
    UsageBitmap(rt_stream* medium, uint32_t lastSector)
    {
        const uint32_t sectorsPerBit = (lastSector + kBitmapBits) / kBitmapBits;
        stream.Reset(new bitmap_rt_stream(medium, 2048, sectorsPerBit, lastSector + 1, bits, kBitmapBytes));
    }
    bitmap_rt_stream& Bitmap() { return static_cast<bitmap_rt_stream&>(*stream); }

    uint8_t bits[kBitmapBytes] = {};
    CountedPtr<rt_stream> stream;
};

uint32_t LastSectorOfLastSession(const TrackList& tracks)
{
    uint32_t first = 0;
    uint32_t last = 0;
    GetSessionInfo(tracks, GetLastRecordedSession(tracks), first, last);
    return last;
}

uint32_t MountForUsage(const CountedPtr<rt_stream>& stream, uint32_t sectors, uint32_t volumeFlags,
                       const VolumeParms& parameters, RealtimeCopyExtentList* realtime, Tickler* progress)
{
    auto volume = std::make_unique<StreamVolume_Impl>(sectors, volumeFlags, parameters);
    volume->SV_SetStream(stream);
    volume->SV_Mount(progress);
    const uint32_t bootType = volume->GetBootType();
    // A boot image's emulated disk lies outside every file of the volume and would not be copied.
    if ((bootType == 4 || bootType == 5) && sectors < 0x500000)
        throw TovinException(Messages::VolInvalidFileSystem)
            .SetDetail("Don't do Smart Copy map NOEMU and HD bootable CD or DVD");
    if (realtime != nullptr)
        volume->GetRealtimeCopyExtents(*realtime);
    return volume->GetVolumeInfoPtr()->volumeSpaceSize;
}

bool MarkUsedSectors(const TrackList& tracks, uint32_t volumeFlags, const CountedPtr<rt_stream>& bitmap,
                     RealtimeCopyExtentList& realtime, uint32_t* end, Tickler* progress)
{
    if ((volumeFlags & kNotScannable) != 0)
        return false;
    const bool iso = (volumeFlags & kVolumeIso9660) != 0;
    const bool secondTree = (volumeFlags & kVolumeIsoSecondTree) != 0;
    const bool udf = (volumeFlags & kVolumeUdfAny) != 0;
    std::vector<Tickler> parts;
    if (progress != nullptr)
        parts = progress->SplitEvenly(uint32_t{iso} + uint32_t{secondTree} + uint32_t{udf});
    size_t next = 0;
    auto part = [&]() -> Tickler* { return next < parts.size() ? &parts[next++] : nullptr; };

    const uint32_t sectors = LastSectorOfLastSession(tracks) + 1;
    VolumeParms parameters;
    parameters.trackList = tracks;
    parameters.readOnly = 1;
    parameters.udfUsageScan = 1;
    const uint32_t mode2 = volumeFlags & kVolumeMode2;
    uint32_t used = 0;
    if (iso) {
        parameters.isoUsageScan = 1;
        used = std::max(used, MountForUsage(bitmap, sectors, mode2 | kVolumeIso9660, parameters, nullptr, part()));
        parameters.isoUsageScan = 0;
    }
    if (secondTree)
        used = std::max(used, MountForUsage(bitmap, sectors, mode2 | kVolumeIsoSecondTree, parameters, nullptr, part()));
    if (udf)
        used = std::max(used, MountForUsage(bitmap, sectors, volumeFlags, parameters, &realtime, part()));
    if (end != nullptr)
        *end = used;
    return true;
}

bool UsageListOfSingleTrack(const CountedPtr<rt_stream>& medium, const TrackList& tracks,
                            RealtimeCopyExtentList& usage, uint32_t* end, Tickler* progress)
{
    const uint32_t last = LastSectorOfLastSession(tracks);
    const uint32_t volumeFlags = ProbeVolumeFlags(medium, tracks);
    usage.clear();
    UsageBitmap bitmap(medium.Get(), last);
    RealtimeCopyExtentList realtime;
    if (!MarkUsedSectors(tracks, volumeFlags, bitmap.stream, realtime, end, progress))
        return false;
    BuildUsageList(bitmap.Bitmap(), realtime, usage);
    return true;
}

bool UsageListByTracks(const CountedPtr<rt_stream>& medium, const TrackList& tracks, RealtimeCopyExtentList& usage,
                       uint32_t* end, Tickler* progress)
{
    const uint32_t last = LastSectorOfLastSession(tracks);
    bool audio = false;
    for (const TrackRecord& track : tracks) {
        if (track.recordedLength == 0)
            continue;
        RealtimeCopyExtent record{track.start, track.recordedLength, 0, 0};
        if (track.mediaValueC == 0) {
            audio = true;
            record.realtime = 1;
            // The pregap of an audio track is copied with it.
            if (track.mediaValueE <= track.start) {
                record.start -= track.mediaValueE;
                record.length += track.mediaValueE;
            }
        }
        usage.push_back(record);
    }
    auto endOfLast = [&] {
        if (end != nullptr)
            *end = usage.empty() ? 0 : usage.back().start + usage.back().length;
    };
    if (audio) {
        endOfLast();
        return true;
    }

    std::string name;
    const uint32_t volumeFlags = ProbeVolumeName(medium, tracks, name, 0, nullptr);
    const uint32_t content = DetectVolumeContentType(volumeFlags, tracks, medium);
    if (content == kContentVideoCd || content == kContentSuperVideoCd) {
        // The first two tracks hold the file system and its files; the rest are MPEG tracks.
        for (size_t i = 2; i < usage.size(); ++i)
            usage[i].realtime = 1;
        endOfLast();
        return true;
    }
    if (content == kContentPlainData) {
        if (end != nullptr)
            *end = 0;
        usage.clear();
        return false;
    }
    usage.clear();
    UsageBitmap bitmap(medium.Get(), last);
    RealtimeCopyExtentList realtime;
    if (!MarkUsedSectors(tracks, volumeFlags, bitmap.stream, realtime, end, progress))
        return false;
    BuildUsageList(bitmap.Bitmap(), realtime, usage);
    return true;
}

} // namespace

VolumeContentDetector SetVolumeContentDetector(VolumeContentDetector detector)
{
    return g_detector.exchange(detector != nullptr ? detector : &DefaultContentType);
}

uint32_t DetectVolumeContentType(uint32_t volumeFlags, const TrackList& tracks, CountedPtr<rt_stream> medium)
{
    return g_detector.load()(volumeFlags, tracks, std::move(medium));
}

bool GetMediaUsageList(CountedPtr<rt_stream> medium, const TrackList& tracks, RealtimeCopyExtentList& usage,
                       uint32_t* end, Tickler* progress)
{
    const CountedPtr<rt_stream> held = std::move(medium);
    try {
        if (tracks.size() == 1 && (tracks.front().flags & kTrackFlagClosed) != 0)
            return UsageListOfSingleTrack(held, tracks, usage, end, progress);
        return UsageListByTracks(held, tracks, usage, end, progress);
    } catch (...) {
        WriteStreamTraceLog("Exception caught by StreamVolume_Impl::GetMediaUsageList", kSource, __LINE__);
        return false;
    }
}

void BuildUsageList(bitmap_rt_stream& bitmap, RealtimeCopyExtentList realtime, RealtimeCopyExtentList& usage)
{
    std::stable_sort(realtime.begin(), realtime.end(),
                     [](const RealtimeCopyExtent& a, const RealtimeCopyExtent& b) { return a.start < b.start; });
    uint32_t runStart = 0;
    uint32_t runLength = 0;
    // A run always lies after what was taken: the bitmap answers in whole bits, and the bit that
    // holds `from` may reach back before it.
    auto nextRun = [&](uint32_t from) {
        bitmap.GetNextRange(from, &runStart, &runLength);
        const uint64_t end = uint64_t{runStart} + runLength;
        if (runLength != 0 && end <= from)
            runLength = 0;
        else if (runLength != 0 && runStart < from) {
            runLength = static_cast<uint32_t>(end - from);
            runStart = from;
        }
    };
    nextRun(0);
    size_t index = 0;
    for (;;) {
        const bool haveRun = runLength != 0;
        const bool haveRealtime = index < realtime.size();
        if (!haveRun && !haveRealtime)
            return;
        const uint64_t runEnd = uint64_t{runStart} + runLength;
        if (!haveRealtime || (haveRun && runEnd <= realtime[index].start)) {
            usage.push_back({runStart, runLength, 0, 0});
            nextRun(static_cast<uint32_t>(runEnd));
            continue;
        }
        const RealtimeCopyExtent& r = realtime[index];
        const uint64_t realtimeEnd = uint64_t{r.start} + r.length;
        if (!haveRun || realtimeEnd <= runStart) {
            usage.push_back(r);
            ++index;
            continue;
        }
        if (runStart < r.start)
            usage.push_back({runStart, r.start - runStart, 0, 0});
        while (runLength != 0 && uint64_t{runStart} + runLength <= realtimeEnd)
            nextRun(runStart + runLength);
        if (runLength != 0 && runStart < realtimeEnd) {
            runLength = static_cast<uint32_t>(uint64_t{runStart} + runLength - realtimeEnd);
            runStart = static_cast<uint32_t>(realtimeEnd);
        }
        usage.push_back(r);
        ++index;
    }
}

} // namespace StreamFS
