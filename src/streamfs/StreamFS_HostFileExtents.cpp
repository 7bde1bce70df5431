// The content extents of files from host files and streams.
#include "streamfs/StreamFS_HostFileExtents.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/StreamFS_Utilities.h"

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_HostFileExtents";

[[noreturn]] void NotYet(const char* method)
{
    ThrowStreamFsException(method, kSource, 14, TovinException(Messages::VolNotImplemented),
                           "not available in this build of the stream volume");
}

} // namespace

Extent* MakeContentExtent(const FileSpec*, const CountedPtr<rt_stream>&, uint64_t, uint64_t, const SourceSectorInfo&,
                          uint32_t)
{
    NotYet("MakeContentExtent");
}

Extent* MakeEntriesExtent(const FileSpec*, const CountedPtr<rt_stream>&, const std::string&, StreamVolume_Impl&)
{
    NotYet("MakeEntriesExtent");
}

void SetContentExtentEntry(Extent*, DirEntry*) {}

} // namespace StreamFS
