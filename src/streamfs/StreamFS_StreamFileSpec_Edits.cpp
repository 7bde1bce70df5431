// The spec's side of the edits of a file's extents and of the channel services: the settings a
// spec keeps while it has no entry, the hand-over of its volume and entry to the edits, and the
// channels opened on the file.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_Mirrors.h"
#include "streamfs/StreamFS_StreamFileChannel_Impl.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

// These methods carry edits and channel requests from a spec to free functions of the StreamFS
// namespace, handing over the spec's volume and its current entry. Where an edit makes no sense
// without an entry, RequireEntry throws; real-time and pre-pad settings are kept in pending fields
// instead, and a few calls quietly do nothing. Opening a channel puts its raw pointer in the
// channels list, which SetContiguousWrites reads, so a channel has to be taken out through
// RemoveChannel before it is destroyed.
const char kSource[] = "StreamFS_StreamFileSpec_Impl";

} // namespace

// Relies on ThrowStreamFsException not returning, since the dereference follows without a second
// test. `line` is only a number for the exception; callers may pass a fixed one.
DirEntry& StreamFileSpec_Impl::RequireEntry(const char* method, int32_t line)
{
    if (entry == nullptr)
        ThrowStreamFsException(method, kSource, line, TovinException(Messages::VolFileNotFound),
                               "No entry at the path");
    return *entry;
}

// The zeros ask for the default minimum extent and no fixed start. Passing false leaves the
// entry's real-time flag as it is; it does not clear it.
CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::FileSpec_OpenFileChannel(
    CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, CountedPtr<FileSystem::FileSpec_IF> self)
{
    return OpenFileChannelEx(channel, mode, 0, 0, false, std::move(self));
}

CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::OpenFileChannelEx(
    CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, uint32_t minimumExtent, uint32_t startBlock,
    bool realtime, CountedPtr<FileSystem::FileSpec_IF> self)
{
    // The flag has to be set before the channel is built, because a minimum extent of 0 is
    // resolved by whether the file is real-time: 1024 sectors if so, else 1.
    if (realtime)
        RequireEntry("StreamFileSpec_Impl::OpenFileChannelEx", __LINE__).Flags |= kEntryRealtime;
    // `self` must be a handle on this very spec: the channel is listed here but later leaves the
    // list of the spec it was given.
    CountedPtr<StreamFileSpec_Impl> me = self.DynamicCast<StreamFileSpec_Impl>();
    self.Release();
    CountedPtr<FileSystem::FileChannel_IF> made(new StreamFileChannel_Impl(mode, me, minimumExtent, startBlock));
    channels.push_back(made.Get());
    channel = made;
    return channel;
}

// Works only with exactly one open channel, as there would be no telling which of several is
// meant. That channel can still refuse the regions.
bool StreamFileSpec_Impl::SetContiguousWrites(const WriteRegionList* regions)
{
    if (channels.size() != 1 || regions == nullptr)
        return false;
    auto* channel = dynamic_cast<StreamFileChannel_Impl*>(channels.front());
    return channel != nullptr && channel->SetContiguousWrites(*regions);
}

void StreamFileSpec_Impl::FileSpec_SetSize(uint64_t size)
{
    DirEntry& file = RequireEntry("StreamFileSpec_Impl::FileSpec_SetSize", 58);
    // Checked before anything changes, so that a refusal by exception leaves the size untouched.
    RefuseCutUnderMirror(file, size);
    SetFileSize(*volume, file, size);
}

void StreamFileSpec_Impl::DeletePart(uint32_t firstBlock, uint32_t lastBlock)
{
    DeleteFilePart(*volume, RequireEntry("StreamFileSpec_Impl::StreamFileSpec_DeletePart", 63), firstBlock, lastBlock);
}

uint32_t StreamFileSpec_Impl::Split(uint64_t byteOffset, uint32_t gapBlocks)
{
    return SplitFile(*volume, RequireEntry("StreamFileSpec_Impl::StreamFileSpec_Split", 68), byteOffset, gapBlocks);
}

// Without an entry this does nothing. The track number is read from the name only for a Video CD
// MPEG track; for other files 0 is passed.
void StreamFileSpec_Impl::MoveTo(uint32_t block)
{
    if (entry == nullptr)
        return;
    SourceSectorInfo track;
    if (IsVideoCdMpegTrack())
        TrackNumberFromName(track);
    MoveFileTo(*volume, *entry, block, IsVideoCdMpegTrack() ? track.trackNumber : 0);
}

// The result is the same with and without an entry, so it does not tell a caller whether anything
// was done.
uint32_t StreamFileSpec_Impl::FixLocation(bool fix)
{
    if (entry != nullptr)
        FixFileLocation(*entry, fix);
    return 0;
}

void StreamFileSpec_Impl::SetRealtime(bool realtime)
{
    if (entry == nullptr) {
        // GetRealtime answers with this value while there is no entry. Once there is one, this
        // method changes the entry alone and leaves the pending value behind.
        pendingRealtime = realtime;
        return;
    }
    SetFileRealtime(*volume, *entry, realtime);
}

void StreamFileSpec_Impl::SetPrePad(uint32_t blocks)
{
    if (entry == nullptr) {
        pendingPrePad = blocks;
        return;
    }
    SetFilePrePad(*entry, blocks);
}

void StreamFileSpec_Impl::PadToEccBlock(Extent* extent)
{
    // The qualified name is needed: inside the class, plain PadToEccBlock finds this one-argument
    // member and hides the free function. The same holds for the other StreamFS:: calls below.
    if (entry != nullptr && extent != nullptr)
        StreamFS::PadToEccBlock(*volume, *entry, *extent);
}

void StreamFileSpec_Impl::ReserveChannelSpace(uint32_t minimumSectors, uint32_t alignment, uint32_t startSector)
{
    StreamFS::ReserveChannelSpace(*volume, RequireEntry("StreamFileSpec_Impl::ReserveChannelSpace", 112),
                                  minimumSectors, alignment, startSector);
}

void StreamFileSpec_Impl::FinishChannelWrite(uint64_t bytesWritten)
{
    // A channel keeps its spec alive but not the entry, so if the file was deleted meanwhile this
    // throws instead of using an entry that is gone.
    StreamFS::FinishChannelWrite(*volume, RequireEntry("StreamFileSpec_Impl::FinishChannelWrite", 118), bytesWritten);
}

uint64_t StreamFileSpec_Impl::AddExtentRanges(multi_rt_stream& out, CountedPtr<rt_stream> volumeStream,
                                              uint64_t bytesPerSector, uint64_t firstIndex)
{
    // Holds the caller's count until the return, because the stream is passed on by reference.
    const CountedPtr<rt_stream> held = std::move(volumeStream);
    if (held.IsNull())
        throw TovinException::TovinExceptionInternalError(kSource, 126);
    return StreamFS::AddExtentRanges(*volume, RequireEntry("StreamFileSpec_Impl::AddExtentRanges", 127), out, *held,
                                     bytesPerSector, firstIndex);
}

void StreamFileSpec_Impl::RemoveChannel(FileSystem::FileChannel_IF* channel)
{
    // Compares pointer values and does not touch the channel, so a channel being destroyed can
    // call it. An unknown pointer is ignored, which makes a second call harmless.
    auto it = std::find(channels.begin(), channels.end(), channel);
    if (it != channels.end())
        channels.erase(it);
}

uint32_t StreamFileSpec_Impl::SectorsForBytes(uint64_t bytes) const
{
    // Clamps before narrowing: 4294967296 sectors would become 0 by the cast alone, while here
    // they give 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(StreamFS::SectorsForBytes(*volume, bytes), 0xFFFFFFFFu));
}

void StreamFileSpec_Impl::RemoveNonRecordedExtentAt(uint32_t sector)
{
    StreamFS::RemoveNonRecordedExtentAt(*volume, RequireEntry("StreamFileSpec_Impl::RemoveNonRecordedExtentAt", 146),
                                        sector);
}

void StreamFileSpec_Impl::AddNonRecordedExtent(Extent* extent)
{
    StreamFS::AddNonRecordedExtent(*volume, RequireEntry("StreamFileSpec_Impl::AddNonRecordedExtent", 152), extent);
}

} // namespace StreamFS
