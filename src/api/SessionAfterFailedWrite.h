// What a failed write leaves on a write-once medium written with creation mode 8.
#pragma once

namespace Api {

class VolumeContext;

// A write that failed after it recorded part of a session left that session open with the start
// of its file systems written. A later flush of the volume would write its session behind those
// torn descriptors, where readers never look, and report success: the volume's layout is marked
// stale instead, so the next prepare, flush or open for writing is refused before it writes.
void RefuseFlushesAfterTornSession(VolumeContext& context);

} // namespace Api
