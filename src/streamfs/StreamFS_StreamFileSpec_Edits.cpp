// Edits of a file's extents and the channel services of a spec: the spec hands its volume and
// entry to the extent edits and opens the stream file channels.
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_StreamFileChannel_Impl.h"
#include "streamfs/StreamFS_Utilities.h"

#include <algorithm>

namespace StreamFS {
namespace {

const char kSource[] = "StreamFS_StreamFileSpec_Impl";

// The edits need the file itself; a spec of a path where nothing exists has nothing to edit.
[[noreturn]] void NoEntry(const char* method)
{
    ThrowStreamFsException(method, kSource, 22, TovinException(Messages::VolFileNotFound), "File does not exist");
}

} // namespace

CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::FileSpec_OpenFileChannel(
    CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, CountedPtr<FileSystem::FileSpec_IF> self)
{
    return OpenFileChannelEx(channel, mode, 0, 0, false, std::move(self));
}

CountedPtr<FileSystem::FileChannel_IF>& StreamFileSpec_Impl::OpenFileChannelEx(
    CountedPtr<FileSystem::FileChannel_IF>& channel, uint32_t mode, uint32_t minimumExtent, uint32_t startBlock,
    bool realtime, CountedPtr<FileSystem::FileSpec_IF> self)
{
    if (realtime) {
        if (entry == nullptr)
            NoEntry("StreamFileSpec_Impl::OpenFileChannelEx");
        entry->Flags |= kEntryRealtime;
    }
    CountedPtr<StreamFileSpec_Impl> me = self.DynamicCast<StreamFileSpec_Impl>();
    self.Release();
    CountedPtr<FileSystem::FileChannel_IF> made(new StreamFileChannel_Impl(mode, me, minimumExtent, startBlock));
    channels.push_back(made);
    channel = made;
    return channel;
}

void StreamFileSpec_Impl::FileSpec_SetSize(uint64_t size)
{
    if (entry == nullptr)
        NoEntry("StreamFileSpec_Impl::FileSpec_SetSize");
    SetFileSize(*volume, *entry, size);
}

void StreamFileSpec_Impl::DeletePart(uint32_t firstBlock, uint32_t lastBlock)
{
    if (entry == nullptr)
        NoEntry("StreamFileSpec_Impl::DeletePart");
    DeleteFilePart(*volume, *entry, firstBlock, lastBlock);
}

uint32_t StreamFileSpec_Impl::Split(uint64_t byteOffset, uint32_t gapBlocks)
{
    if (entry == nullptr)
        NoEntry("StreamFileSpec_Impl::Split");
    return SplitFile(*volume, *entry, byteOffset, gapBlocks);
}

void StreamFileSpec_Impl::MoveTo(uint32_t block)
{
    if (entry == nullptr)
        return;
    uint32_t track = 0;
    if (IsVideoCdMpegTrack()) {
        // AVSEQnn and MUSICnn carry the track number in the sixth and seventh characters.
        std::string name;
        FileSpec_GetName(name);
        if (name.size() >= 7)
            track = 10 * uint32_t(name[5] - '0') + uint32_t(name[6] - '0');
    }
    MoveFileTo(*volume, *entry, block, track);
}

void StreamFileSpec_Impl::SetRealtime(bool realtime)
{
    if (entry == nullptr) {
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

uint32_t StreamFileSpec_Impl::FixLocation(bool fix)
{
    if (entry != nullptr)
        FixFileLocation(*entry, fix);
    return 0;
}

bool StreamFileSpec_Impl::SetContiguousWrites(const WriteRegionList* regions)
{
    if (channels.size() != 1 || regions == nullptr)
        return false;
    auto* channel = dynamic_cast<StreamFileChannel_Impl*>(channels.front().Get());
    return channel != nullptr && channel->SetContiguousWrites(*regions);
}

void StreamFileSpec_Impl::PadToEccBlock(Extent* extent)
{
    if (entry != nullptr && extent != nullptr)
        StreamFS::PadToEccBlock(*volume, *entry, *extent);
}

void StreamFileSpec_Impl::ReserveChannelSpace(uint32_t minimumSectors, uint32_t alignment, uint32_t startSector)
{
    if (entry == nullptr)
        NoEntry("StreamFileSpec_Impl::ReserveChannelSpace");
    StreamFS::ReserveChannelSpace(*volume, *entry, minimumSectors, alignment, startSector);
}

void StreamFileSpec_Impl::FinishChannelWrite(uint64_t bytesWritten)
{
    if (entry == nullptr)
        NoEntry("StreamFileSpec_Impl::FinishChannelWrite");
    StreamFS::FinishChannelWrite(*volume, *entry, bytesWritten);
}

uint64_t StreamFileSpec_Impl::AddExtentRanges(multi_rt_stream& out, CountedPtr<rt_stream> volumeStream,
                                              uint64_t bytesPerSector, uint64_t firstIndex)
{
    if (entry == nullptr || volumeStream.IsNull())
        return 0;
    return StreamFS::AddExtentRanges(*volume, *entry, out, *volumeStream, bytesPerSector, firstIndex);
}

void StreamFileSpec_Impl::RemoveChannel(FileSystem::FileChannel_IF* channel)
{
    auto it = std::find_if(channels.begin(), channels.end(),
                           [channel](const CountedPtr<FileSystem::FileChannel_IF>& c) { return c.Get() == channel; });
    if (it == channels.end())
        return;
    // The element may hold the last reference: it goes after the vector no longer lists it.
    CountedPtr<FileSystem::FileChannel_IF> last = *it;
    channels.erase(it);
}

uint32_t StreamFileSpec_Impl::SectorsForBytes(uint64_t bytes) const
{
    return static_cast<uint32_t>(StreamFS::SectorsForBytes(*volume, bytes));
}

void StreamFileSpec_Impl::RemoveNonRecordedExtentAt(uint32_t sector)
{
    if (entry != nullptr)
        StreamFS::RemoveNonRecordedExtentAt(*volume, *entry, sector);
}

void StreamFileSpec_Impl::AddNonRecordedExtent(Extent* extent)
{
    if (entry == nullptr) {
        delete extent;
        NoEntry("StreamFileSpec_Impl::AddNonRecordedExtent");
    }
    StreamFS::AddNonRecordedExtent(*volume, *entry, extent);
}

} // namespace StreamFS
