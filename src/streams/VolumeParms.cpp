/*
 * Computes where a track ends and compares track records.
 */
#include "streams/VolumeParms.h"

namespace StreamFS {

uint32_t TrackRecord::End() const
{
    // Fragments at 100 and 500 with lengths 50 and 20 give 520; without fragments, start 100 and
    // size 50 give 150.
    return LastFragmentStart() + LastFragmentLength();
}

bool TrackRecord::operator==(const TrackRecord& other) const
{
    // Fragment lists must match in order and count. A new layout field has to be added here by
    // hand.
    return trackNumber == other.trackNumber && blockSize == other.blockSize && sectorSize == other.sectorSize &&
           trackMode == other.trackMode && session == other.session && start == other.start &&
           size == other.size && recordedLength == other.recordedLength &&
           nextWritableAddress == other.nextWritableAddress && mediaValueC == other.mediaValueC &&
           kind == other.kind && flags == other.flags && extraFlags == other.extraFlags &&
           mediaValueD == other.mediaValueD && mediaValueE == other.mediaValueE &&
           fragmentStarts == other.fragmentStarts && fragmentLengths == other.fragmentLengths;
}

} // namespace StreamFS
