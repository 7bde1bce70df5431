/*
 * Shared steps for planners that need a target's tracks or its recorder. A target's output stream
 * counts as a recorder only if it is a media_rt_stream, which is found by a run-time cast.
 * ReserveTrackOnTarget builds on the other helpers: it finds the recorder, reserves the track, and
 * on DVD-R DL reads the track list to write into the last track.
 */
#include "Planners/PlannerSupport.h"

#include "Planners/FormatTarget.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "devicemanager/media_rt_stream.h"
#include "streamfs/StreamFS_Utilities.h"

namespace Planners {

namespace {
constexpr char kSource[] = "PlannerSupport.cpp";
}

const StreamFS::TrackList& CheckedTrackList(FormatTarget& target, const char* method)
{
    const StreamFS::TrackList* tracks = target.GetTrackList();
    if (tracks == nullptr || tracks->empty())
        StreamFS::ThrowStreamFsException(method, kSource, __LINE__, TovinException(Messages::VolBadParameter),
                                         "Empty tracklist!");
    return *tracks;
}

DeviceManager::media_rt_stream* AsRecorderStream(rt_stream* stream)
{
    // The cast gives null both for a null stream and for a stream of another type.
    return dynamic_cast<DeviceManager::media_rt_stream*>(stream);
}

DeviceManager::media_rt_stream* FindRecorderStream(FormatTarget& target, CountedPtr<rt_stream>& holder)
{
    holder = target.GetOutputStream();
    return AsRecorderStream(holder.Get());
}

int32_t ReserveTrackOnTarget(uint32_t sectors, uint32_t trackNumber, FormatTarget& target)
{
    CountedPtr<rt_stream> holder;
    DeviceManager::media_rt_stream* recorder = FindRecorderStream(target, holder);
    if (recorder == nullptr)
        return 0;
    if (!recorder->ReserveTrack(sectors, trackNumber))
        return kDeviceError;
    if (target.GetMediaType() == StreamFS::kMediaDvdMinusRDl) {
        // The reservation of a DVD-R DL track takes effect with the first write into it.
        const StreamFS::TrackList& tracks = CheckedTrackList(target, "ReserveTrackOnTarget");
        const StreamFS::TrackRecord& last = tracks.back();
        // The address counts only when its valid flag is set; otherwise the zeros go to block 0.
        const uint64_t next = (last.flags & StreamFS::kTrackFlagNwaValid) != 0 ? last.nextWritableAddress : 0;
        // The position is in bytes: block 1000 becomes 2048000. The 64-bit operand keeps the
        // product from wrapping at 4 GiB.
        recorder->SetWritePosition(next * 2048);
        recorder->WriteZeros(65536);
        recorder->SetWritePosition(0);
    }
    return 0;
}

} // namespace Planners
