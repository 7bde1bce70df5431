// Where a volume's medium ends after a flush. A medium whose recorded sectors stay (a disc, a
// session behind another) keeps what it recorded, and the volume's end area follows it; a medium
// the flush rewrites in place ends where its new volume does.
#pragma once

#include <cstdint>

class StreamVolume;

namespace StreamFS {

class StreamVolume_Impl;

// True when a flush rewrites the medium in place from its start: its written space is used again
// and its last track takes no appended session (a plain image file, mounted or made anew). What
// its last recording left past the new volume's end belongs to no volume then.
bool RewritesMediumInPlace(StreamVolume_Impl& volume);
bool RewritesMediumInPlace(const StreamVolume& volume);

// The sector the volume's end area follows: the last track's next writable address where what it
// recorded stays, 0 on a medium rewritten in place (and where no such address is known).
uint32_t RecordedEndToFollow(StreamVolume_Impl& volume);

} // namespace StreamFS
