#include "streamfs/StreamFS_SessionArea.h"

#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {

uint32_t SessionWriteZoneStart(const TrackList& tracks)
{
    const TrackRecord& last = tracks.back();
    uint32_t session = GetLastRecordedSession(tracks);
    if (session == 0)
        session = 1;
    // Nothing more goes into a recorded session that the last track does not belong to: it is
    // closed, and its first track may be a reservation that was never written.
    session = std::max(session, last.session);
    const TrackRecord first = GetFirstTrackOfSession(tracks, session);
    return first.recordedLength != 0 ? last.nextWritableAddress : first.start;
}

bool HoldsReservedSessionArea(const TrackList& tracks, uint32_t sectors)
{
    if (tracks.empty())
        return false;
    const TrackRecord& last = tracks.back();
    const TrackRecord first = GetFirstTrackOfSession(tracks, last.session);
    return first.trackNumber != last.trackNumber && first.recordedLength == 0 &&
           (first.flags & kTrackFlagNwaValid) != 0 && first.nextWritableAddress == first.start &&
           first.FirstFragmentLength() >= sectors;
}

} // namespace StreamFS
