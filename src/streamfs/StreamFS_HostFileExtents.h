// The content extents a file spec makes for files from host files and streams, kept apart from the
// placement rules that use them.
#pragma once

#include "core/CountedPtr.h"
#include "streamfs/SourceSectorInfo.h"

#include <cstdint>

class FileSpec;
#include "streams/rt_stream.h"

namespace StreamFS {

class DirEntry;
class Extent;
class StreamVolume_Impl;

// A host-file extent over the source when one is given, else a stream extent over the stream; a
// start of 0 leaves it movable.
Extent* MakeContentExtent(const FileSpec* source, const CountedPtr<rt_stream>& stream, uint64_t bytesPerSector,
                          uint64_t dataOffset, const SourceSectorInfo& info, uint32_t start);
// The generated Video CD entries table of the file `spec` being made.
Extent* MakeEntriesExtent(const FileSpec* source, const CountedPtr<rt_stream>& stream, const FileSpec& spec,
                          StreamVolume_Impl& volume);
// Tells a content extent which entry it writes for.
void SetContentExtentEntry(Extent* extent, DirEntry* entry);

} // namespace StreamFS
