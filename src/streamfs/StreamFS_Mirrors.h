// What a mirror file asks of the file it reads: the source keeps the sectors the mirror's ranges
// name for as long as the mirror is there.
#pragma once

#include <cstdint>

namespace StreamFS {

class DirEntry;

// A new size for a file that would let go of sectors one of its mirrors reads throws (the mirror
// would read nothing there, and no flush could record it); any other size is left to the cut.
void RefuseCutUnderMirror(const DirEntry& source, uint64_t size);

} // namespace StreamFS
