// Edits of a file's extents and the channel services of a spec. Only the settings a spec keeps
// for itself are in place here; the extent edits and channels come with the content extents, and
// until then they refuse with "Not Implemented".
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamFileSpec_Impl";

[[noreturn]] void NotYet(const char* method)
{
    ThrowStreamFsException(method, kSource, 20, TovinException(Messages::VolNotImplemented),
                           "not available in this build of the stream volume");
}

} // namespace

CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::FileSpec_OpenFileChannel(CountedPtr<FileSystem::FileChannel_IF>&,
                                                                                     uint32_t,
                                                                                     CountedPtr<FileSystem::FileSpec_IF>)
{
    NotYet("StreamFileSpec_Impl::FileSpec_OpenFileChannel");
}

CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::OpenFileChannelEx(CountedPtr<FileSystem::FileChannel_IF>&,
                                                                              uint32_t, uint32_t, uint32_t, bool,
                                                                              CountedPtr<FileSystem::FileSpec_IF>)
{
    NotYet("StreamFileSpec_Impl::OpenFileChannelEx");
}

void StreamFileSpec_Impl::FileSpec_SetSize(uint64_t)
{
    NotYet("StreamFileSpec_Impl::FileSpec_SetSize");
}

void StreamFileSpec_Impl::DeletePart(uint32_t, uint32_t)
{
    NotYet("StreamFileSpec_Impl::DeletePart");
}

uint32_t StreamFileSpec_Impl::Split(uint64_t, uint32_t)
{
    NotYet("StreamFileSpec_Impl::Split");
}

void StreamFileSpec_Impl::MoveTo(uint32_t)
{
    NotYet("StreamFileSpec_Impl::MoveTo");
}

void StreamFileSpec_Impl::SetRealtime(bool realtime)
{
    if (entry == nullptr) {
        pendingRealtime = realtime;
        return;
    }
    NotYet("StreamFileSpec_Impl::SetRealtime");
}

void StreamFileSpec_Impl::SetPrePad(uint32_t blocks)
{
    if (entry == nullptr) {
        pendingPrePad = blocks;
        return;
    }
    NotYet("StreamFileSpec_Impl::SetPrePad");
}

uint32_t StreamFileSpec_Impl::FixLocation(bool fix)
{
    if (entry != nullptr)
        for (Extent* extent : entry->FileExtents)
            extent->setFixed(fix);
    return 0;
}

bool StreamFileSpec_Impl::SetContiguousWrites(const WriteRegionList*)
{
    if (channels.size() != 1)
        return false;
    NotYet("StreamFileSpec_Impl::SetContiguousWrites");
}

void StreamFileSpec_Impl::ReserveChannelSpace(uint32_t, uint32_t, uint32_t)
{
    NotYet("StreamFileSpec_Impl::ReserveChannelSpace");
}

void StreamFileSpec_Impl::FinishChannelWrite(uint64_t)
{
    NotYet("StreamFileSpec_Impl::FinishChannelWrite");
}

uint64_t StreamFileSpec_Impl::AddExtentRanges(multi_rt_stream&, CountedPtr<rt_stream>, uint64_t, uint64_t)
{
    NotYet("StreamFileSpec_Impl::AddExtentRanges");
}

void StreamFileSpec_Impl::RemoveChannel(FileSystem::FileChannel_IF* channel)
{
    auto it = std::find_if(channels.begin(), channels.end(),
                           [channel](const CountedPtr<FileSystem::FileChannel_IF>& c) { return c.Get() == channel; });
    if (it != channels.end())
        channels.erase(it);
}

uint32_t StreamFileSpec_Impl::SectorsForBytes(uint64_t bytes) const
{
    const uint64_t block = volume->GetVolumeInfoPtr()->logicalBlockSize == 0 ? 2048
                                                                              : volume->GetVolumeInfoPtr()->logicalBlockSize;
    return static_cast<uint32_t>((bytes + block - 1) / block);
}

void StreamFileSpec_Impl::RemoveNonRecordedExtentAt(uint32_t)
{
    NotYet("StreamFileSpec_Impl::RemoveNonRecordedExtentAt");
}

void StreamFileSpec_Impl::AddNonRecordedExtent(Extent*)
{
    NotYet("StreamFileSpec_Impl::AddNonRecordedExtent");
}

} // namespace StreamFS
