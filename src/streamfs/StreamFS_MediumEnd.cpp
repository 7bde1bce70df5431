/*
 * Decides from a volume's parameters and track list whether its flush reuses the medium, and which
 * sector the end area follows if not.
 */
#include "streamfs/StreamFS_MediumEnd.h"

#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/StreamVolume.h"

namespace StreamFS {

bool RewritesMediumInPlace(StreamVolume_Impl& volume)
{
    const VolumeParms& parms = *volume.GetVolumeParmsPtr();
    return parms.releaseWrittenSpace != 0 && parms.keepExistingLayout == 0 && parms.bridgeSession == 0 &&
           !parms.trackList.empty() && !volume.CanAppendToLastTrack();
}

bool RewritesMediumInPlace(const StreamVolume& volume)
{
    // A null implementation or one of another class makes the cast null, which counts as not
    // rewritten.
    auto* impl = dynamic_cast<StreamVolume_Impl*>(volume.GetStreamImplementation().Get());
    return impl != nullptr && RewritesMediumInPlace(*impl);
}

uint32_t RecordedEndToFollow(StreamVolume_Impl& volume)
{
    const TrackList& tracks = volume.GetVolumeParmsPtr()->trackList;
    // back() is undefined on an empty list, so emptiness is tested first.
    if (tracks.empty() || (tracks.back().flags & kTrackFlagNwaValid) == 0 || RewritesMediumInPlace(volume))
        return 0;
    return tracks.back().nextWritableAddress;
}

} // namespace StreamFS
