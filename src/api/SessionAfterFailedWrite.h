// What a failed write leaves on a write-once medium written with creation mode 8.
#pragma once

#include <cstdint>

class FormatTarget;

namespace Api {

class VolumeContext;

// A write that failed after it recorded part of a session left that session open with the start
// of its file systems written. A later flush of the volume would write its session behind those
// torn descriptors, where readers never look, and report success: the volume's layout is marked
// stale instead, so the next prepare, flush or open for writing is refused before it writes.
void RefuseFlushesAfterTornSession(VolumeContext& context);

// The session a mount reads in place of a torn last one, 0 when the last recorded session is not
// torn. Every whole session of a write-once medium is closed by its flush, unless its volume grows
// in place (a virtual partition, written with creation mode 4): an open last session with data
// that holds no such volume was left by a write that stopped part way, and its files may name
// blocks that were never written. The whole session before it is the last one a reader can trust.
uint32_t WholeSessionBeforeTornOne(FormatTarget& target, bool growingVolume);

} // namespace Api
