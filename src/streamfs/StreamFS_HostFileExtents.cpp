// The content extents of files from host files and streams.
#include "streamfs/StreamFS_HostFileExtents.h"

#include "filesystem/FileSpec.h"
#include "streamfs/StreamFS_EntriesVcdExtent.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StreamContentExtent.h"

namespace StreamFS {

// Chooses extent classes by source, a non-null host file taking precedence over the stream, and
// links an extent to its directory entry in a separate, later step.
Extent* MakeContentExtent(const FileSpec* source, const CountedPtr<rt_stream>& stream, uint64_t bytesPerSector,
                          uint64_t dataOffset, const SourceSectorInfo& info, uint32_t start)
{
    // HDFileExtent holds its own FileSpec, so the pointer need not outlive this call.
    if (source != nullptr)
        return new HDFileExtent(*source, bytesPerSector, dataOffset, info, start);
    return new StreamContentExtent(stream, info, dataOffset, bytesPerSector, start);
}

// `spec` matters only when `source` is null; otherwise it is ignored, like `stream`.
Extent* MakeEntriesExtent(const FileSpec* source, const CountedPtr<rt_stream>& stream, const FileSpec& spec,
                          StreamVolume_Impl& volume)
{
    if (source != nullptr)
        return new EntriesVcdExtent(*source, &volume);
    return new EntriesVcdExtent(stream, spec, &volume);
}

void SetContentExtentEntry(Extent* extent, DirEntry* entry)
{
    // Null or another kind of extent is left alone. Set the entry before setStart, which otherwise
    // misses its PrePad.
    if (auto* content = dynamic_cast<FileExtent*>(extent))
        content->entry = entry;
}

} // namespace StreamFS
