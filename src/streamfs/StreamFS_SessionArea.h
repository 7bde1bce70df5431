// Where a new session's file-system area goes on a medium of sessions. A write-once medium
// written with creation mode 8 gets a track reserved for the area at the start of the session the
// volume is made for; the area must go into that track, so that the session begins with its
// volume descriptors and anchors, where every reader of the disc looks for them.
#pragma once

#include "streams/VolumeParms.h"

#include <cstdint>

namespace StreamFS {

// The first sector of the write zone on a medium whose list has more than one track and whose
// first track is not of kind 10: the session is the last recorded one, or the last track's when
// that is later (the recorded ones are closed). When the session's first track holds recorded
// data the zone goes to the last track's next writable address, else to that first track's start
// (the reserved track, or the last track itself when nothing was reserved).
uint32_t SessionWriteZoneStart(const TrackList& tracks);

// True when the session the last track belongs to already begins with a reserved track that holds
// nothing yet and has room for `sectors`: a second reservation would leave one of them unwritten
// at the start of the session.
bool HoldsReservedSessionArea(const TrackList& tracks, uint32_t sectors);

} // namespace StreamFS
