#include "streamfs/StreamFS_StreamFileChannel_Impl.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streams/MediaWriteControls.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_PendingContentStream.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/multi_rt_stream.h"

#include <algorithm>

namespace StreamFS {

namespace {

constexpr const char* kSource = "StreamFS_StreamFileChannel_Impl";
constexpr uint64_t kMode2Sector = 2336;
constexpr uint32_t kRealtimeMinimumSectors = 1024;

[[noreturn]] void ThrowStatus(rt_stream& stream, const char* method, int32_t line)
{
    WriteStreamTraceLog((std::string("Exception thrown from ") + method).c_str(), kSource, line);
    throw MakeStreamStatusException(stream);
}

uint64_t CeilDiv(uint64_t value, uint64_t unit)
{
    return unit == 0 ? 0 : value / unit + (value % unit != 0 ? 1 : 0);
}

uint32_t FirstSector(const DirEntry& entry)
{
    return entry.FileExtents.empty() ? 0 : entry.FileExtents.front()->getStart();
}

PadExtent* FixedPad(uint32_t start, uint32_t sectors)
{
    auto* pad = new PadExtent(start, sectors, 2048);
    pad->fixed = true;
    pad->skipWrite = true;
    return pad;
}

} // namespace

StreamFileChannel_Impl::StreamFileChannel_Impl(uint32_t openMode, CountedPtr<StreamFileSpec_Impl> file,
                                               uint32_t minimumExtent, uint32_t fixedStart)
    : spec(std::move(file)), mode(openMode)
{
    if (spec.IsNull() || !spec->FileSpec_Exists()) {
        WriteStreamTraceLog("Exception thrown from StreamFileChannel_Impl c'tor", kSource, __LINE__);
        throw TovinException::TovinExceptionInternalError(kSource, __LINE__);
    }
    volume = &spec->GetVolume();
    DirEntry& entry = Entry();
    // A mirror's data is its source's ranges and nothing else: no sector would record what a
    // writer appends, and the stream a writer would get runs over the source's own sectors.
    if (IsWriteMode() && (entry.Flags & kEntryMirror) != 0)
        ThrowExceptionFrom("StreamFileChannel_Impl c'tor", kSource, __LINE__,
                           TovinException(Messages::VolInvalidOperation), "A mirror file cannot be written");
    CountedPtr<rt_stream>* filter = volume->GetFilterStream();
    target = filter != nullptr && !filter->IsNull() ? filter->Get() : volume->GetStream();
    uint64_t bytesPerSector = volume->GetVolumeInfoPtr()->logicalBlockSize;
    if (bytesPerSector == 0)
        bytesPerSector = 2048;
    blockSize = bytesPerSector;
    // Video CD track and item files are Mode 2 sectors: they bypass the filter that frames data.
    if (spec->IsVideoCdStreamFile()) {
        target = volume->GetStream();
        bytesPerSector = kMode2Sector;
    }
    if ((volume->GetFileSystem() & kVolumeXaIso) != 0) {
        const uint32_t lba = FirstSector(entry);
        const TrackRecord* holder = nullptr;
        for (const TrackRecord& track : volume->GetVolumeParmsPtr()->trackList)
            if (lba >= track.start && uint64_t(lba) < uint64_t(track.start) + track.size) {
                holder = &track;
                break;
            }
        if (holder == nullptr)
            ThrowExceptionFrom("StreamFileChannel_Impl c'tor", kSource, __LINE__,
                               TovinException(Messages::VolInternalError), "Invalid file extent location");
        if (holder->mediaValueC == 0 && holder->blockSize != 0)
            bytesPerSector = holder->blockSize;
    }
    if (target == nullptr && (IsReadMode() || IsWriteMode()))
        ThrowExceptionFrom("StreamFileChannel_Impl c'tor", kSource, __LINE__, TovinException(Messages::VolInternalError),
                           "Volume has no stream");

    if (IsReadMode()) {
        auto* ranges = new multi_rt_stream(false);
        stream.Reset(ranges);
        AddExtentRanges(*volume, entry, *ranges, *target, bytesPerSector, 0);
        mappedLayout = volume->GetMainExtentList().getLayoutGeneration();
        readSectorBytes = bytesPerSector;
    } else if (IsWriteMode()) {
        const uint32_t ecc = volume->GetNumEccBlocks();
        uint32_t minimum = minimumExtent;
        if (minimum == 0) {
            if ((entry.Flags & kEntryRealtime) != 0) {
                minimum = kRealtimeMinimumSectors;
                granule = ecc;
            } else {
                minimum = 1;
            }
        } else if (minimum >= ecc) {
            granule = ecc;
        }
        const VolumeParms& parms = *volume->GetVolumeParmsPtr();
        realtimeOption = parms.writeOption8 != 0 || (entry.Flags & kEntryRealtime) != 0;
        option3 = parms.writeOption32 != 0;
        if ((realtimeOption || option3) && (parms.mediaType == kMediaBdRe || parms.mediaType == kMediaBdR))
            granule = ecc;
        else if (volume->IsAppendable())
            granule = 1;
        if ((mode & FileSystem::kOpenTruncate) != 0)
            SetFileSize(*volume, entry, 0);
        const uint64_t claimedFrom = entry.FileExtents.size();
        const uint64_t used = entry.Size % blockSize;
        leadBytes = claimedFrom > 0 && used != 0 ? bytesPerSector - used : 0;
        minimumRun = minimum;
        sectorBytes = bytesPerSector;
        // A plain writer claims as it writes, so that what it holds while it is open is what it
        // wrote: files added beside it find the rest of the medium. A channel with a minimum
        // extent or a fixed start (a recorder's real-time stream) claims all the space it may use.
        claimsAsItWrites = minimumExtent == 0 && fixedStart == 0;
        if (!claimsAsItWrites)
            ReserveChannelSpace(*volume, entry, minimum, granule, fixedStart);
        auto* ranges = new multi_rt_stream(true);
        stream.Reset(ranges);
        AddExtentRanges(*volume, entry, *ranges, *target, bytesPerSector, claimedFrom);
        SwitchWriteOptions(true);
    }
    startSector = FirstSector(entry);
}

StreamFileChannel_Impl::~StreamFileChannel_Impl()
{
    if (!spec.IsNull())
        spec->RemoveChannel(this);
}

DirEntry& StreamFileChannel_Impl::Entry() const
{
    DirEntry* entry = spec->GetDirEntry();
    if (entry == nullptr) {
        // The file was deleted through another spec while the channel was open: the sectors it
        // had are free, and may hold another file's bytes by now.
        ThrowExceptionFrom("StreamFileChannel_Impl", kSource, __LINE__, TovinException(Messages::VolFileNotFound),
                           "The file was deleted");
    }
    return *entry;
}

void StreamFileChannel_Impl::SwitchWriteOptions(bool on)
{
    if (realtimeOption)
        SetMediaStreamWriteOption(target, true, on);
    if (option3)
        SetMediaStreamWriteOption3(target, true, on);
}

void StreamFileChannel_Impl::FileChannel_Close()
{
    if (mode == 0)
        return;
    // A deleted file's channel only lets go: its claimed sectors went back with the entry.
    if (IsWriteMode() && !stream.IsNull() && spec->GetDirEntry() != nullptr) {
        PadToAlignment(*stream, granule);
        FinishChannelWrite(*volume, Entry(), bytesWritten);
    }
    if (IsWriteMode())
        SwitchWriteOptions(false);
    mode = 0;
    stream.Release();
    spec->RemoveChannel(this);
}

uint64_t StreamFileChannel_Impl::FileChannel_GetSize()
{
    return spec->FileSpec_GetSize() + bytesWritten;
}

CountedPtr<FileSystem::FileSpec_IF>& StreamFileChannel_Impl::FileChannel_GetFileSpec(
    CountedPtr<FileSystem::FileSpec_IF>& out)
{
    out = CountedPtr<FileSystem::FileSpec_IF>(spec);
    return out;
}

uint64_t StreamFileChannel_Impl::FileChannel_GetPosition()
{
    if (seekedPast && IsReadMode())
        return *seekedPast;
    if (stream.IsNull())
        return 0;
    return IsReadMode() ? stream->GetReadPosition() : stream->GetWritePosition();
}

void StreamFileChannel_Impl::FollowLayout()
{
    if (!IsReadMode() || stream.IsNull() || target == nullptr)
        return;
    const uint64_t layout = volume->GetMainExtentList().getLayoutGeneration();
    if (layout == mappedLayout)
        return;
    const uint64_t position = stream->GetReadPosition();
    auto* ranges = new multi_rt_stream(false);
    CountedPtr<rt_stream> remapped(ranges);
    AddExtentRanges(*volume, Entry(), *ranges, *target, readSectorBytes, 0);
    remapped->SetReadPosition(position);
    stream = remapped;
    mappedLayout = layout;
}

void StreamFileChannel_Impl::FileChannel_Read(void* buffer, uint64_t count, uint64_t& done)
{
    done = 0;
    Entry();
    if (count == 0 || stream.IsNull())
        return;
    FollowLayout();
    const uint64_t size = FileChannel_GetSize();
    if (seekedPast) {
        if (*seekedPast >= size)
            return;
        // The file goes on where its recorded sectors stop: those bytes are missing, not zeros.
        ThrowExceptionFrom("StreamFileChannel_Impl::FileChannel_Read", kSource, __LINE__,
                           TovinException(Messages::VolFileReadError), "File data past the end of the medium");
    }
    const uint64_t position = FileChannel_GetPosition();
    const uint64_t available = size > position ? size - position : 0;
    const bool realtime = (Entry().Flags & kEntryRealtime) != 0;
    if (realtime)
        SetMediaStreamReadMode(target, true, true);
    const uint64_t wanted = std::min(count, available);
    int32_t status = 0;
    {
        // The sectors read are the file's own: the filter looks for content not yet written among
        // its extents first.
        const PendingContentStream::HintScope hint(target, Entry().FileExtents);
        status = stream->Read(buffer, wanted, &done);
    }
    if (realtime)
        SetMediaStreamReadMode(target, true, false);
    if (done > wanted)
        done = wanted;
    if (status == 0 && done == wanted)
        return;
    // The file's recorded sectors end early (a cut or damaged image, an extent past the medium):
    // the bytes that were there are handed out, and the read at the first missing byte fails, so
    // that a damaged file is never taken for a whole one.
    if (done > 0) {
        stream->SetReadPosition(position + done);
        return;
    }
    // A read that fails leaves the file where it was: the next read asks the same bytes again.
    if (status != 0 && status != rt_stream::EndOfFileStatus()) {
        TovinException error = MakeStreamStatusException(*stream);
        stream->SetReadPosition(position);
        WriteStreamTraceLog("Exception thrown from StreamFileChannel_Impl::FileChannel_Read", kSource, __LINE__);
        throw error;
    }
    stream->SetReadPosition(position);
    ThrowExceptionFrom("StreamFileChannel_Impl::FileChannel_Read", kSource, __LINE__,
                       TovinException(Messages::VolFileReadError), "File data past the end of the medium");
}

void StreamFileChannel_Impl::FileChannel_SetEndOfFile(uint64_t size)
{
    spec->FileSpec_SetSize(size);
}

void StreamFileChannel_Impl::FileChannel_Seek(uint64_t position)
{
    if (IsReadMode())
        seekedPast.reset();
    if (stream.IsNull()) {
        if (IsReadMode())
            seekedPast = position;
        return;
    }
    if (IsReadMode()) {
        stream->SetReadPosition(position);
        if (stream->GetReadPosition() != position)
            seekedPast = position;
    } else
        stream->SetWritePosition(position);
}

bool StreamFileChannel_Impl::CrossesBreak(uint64_t count)
{
    if (stream.IsNull())
        return false;
    const uint64_t position = stream->GetWritePosition();
    const uint64_t first = startSector + CeilDiv(position, blockSize);
    const uint64_t last = startSector + CeilDiv(position + count, blockSize);
    return first < nextBreak && last > nextBreak;
}

uint64_t StreamFileChannel_Impl::PadToAlignment(rt_stream& out, uint32_t units)
{
    const uint64_t unit = uint64_t(units) * blockSize;
    if (unit == 0)
        return 0;
    // A channel that goes on in the file's last sector starts with the rest of that sector; the
    // units count from the claimed space behind it. Counted from the stream's start instead, the
    // pad would run past the file's end into sectors that are not its own. A channel that wrote
    // nothing leaves that sector as it was.
    const uint64_t position = out.GetWritePosition();
    uint64_t pad = 0;
    if (position > leadBytes)
        pad = (unit - (position - leadBytes) % unit) % unit;
    else if (position > 0)
        pad = leadBytes - position;
    if (pad > 0 && out.WriteZeros(pad) != 0)
        ThrowStatus(out, "StreamFileChannel_Impl::PadToAlignment", __LINE__);
    return pad;
}

void StreamFileChannel_Impl::ReshapeAtBreak(uint64_t padBytes)
{
    DirEntry& entry = Entry();
    if (entry.FileExtents.empty())
        return;
    Extent* claimed = entry.FileExtents.back();
    const uint32_t start = claimed->getStart();
    const uint64_t size = claimed->getSize();
    const uint64_t written = CeilDiv(bytesWritten, blockSize);
    const uint64_t gap = CeilDiv(padBytes, blockSize);
    if (written + gap > size)
        return;
    const uint64_t rest = size - written - gap;
    ExtentList& list = claimed->owner != nullptr ? *claimed->owner : volume->GetMainExtentList();
    const bool lastUser = claimed->releaseUser() == 0;
    entry.EraseFileExtentPtr(entry.GetNumFileExtents() - 1);
    if (lastUser)
        list.deallocate(claimed);
    // The written part and the remainder stay the file's data; the padding in between is not.
    const auto place = [&](uint64_t at, uint64_t sectors, bool recorded) {
        if (sectors == 0)
            return;
        PadExtent* pad = FixedPad(uint32_t(at), uint32_t(sectors));
        try {
            list.allocate(pad, 0);
        } catch (...) {
            delete pad;
            throw;
        }
        pad->addUser();
        if (recorded)
            entry.AddFileExtentPtrSorted(pad);
        else
            entry.AddNonRecordedFileExtentPtrSorted(pad);
    };
    place(start, written, true);
    place(start + written, gap, false);
    place(start + written + gap, rest, true);
}

void StreamFileChannel_Impl::FileChannel_Write(const void* buffer, uint64_t count)
{
    if (stream.IsNull() || !IsWriteMode())
        ThrowExceptionFrom("StreamFileChannel_Impl::FileChannel_Write", kSource, __LINE__,
                           TovinException(Messages::VolInvalidOperation), "Channel not open for writing");
    Entry();
    if (claimsAsItWrites)
        ClaimFor(count);
    if (nextBreak != 0 && CrossesBreak(count)) {
        uint64_t pad = PadToAlignment(*stream, granule);
        const uint64_t sector = startSector + CeilDiv(stream->GetWritePosition(), blockSize);
        if (sector < nextBreak) {
            const uint64_t zeros = (nextBreak - sector) * blockSize;
            if (stream->WriteZeros(zeros) != 0)
                ThrowStatus(*stream, "StreamFileChannel_Impl::FileChannel_Write", __LINE__);
            pad += zeros;
        }
        for (size_t i = 0; i < regions.size(); ++i)
            if (regions[i].first == nextBreak)
                nextBreak = i + 1 < regions.size() ? regions[i].end : 0;
        ReshapeAtBreak(pad);
    }
    uint64_t done = 0;
    if (stream->Write(buffer, count, &done) != 0)
        ThrowStatus(*stream, "StreamFileChannel_Impl::FileChannel_Write", __LINE__);
    bytesWritten += done;
}

void StreamFileChannel_Impl::ClaimFor(uint64_t count)
{
    auto* ranges = dynamic_cast<multi_rt_stream*>(stream.Get());
    if (ranges == nullptr)
        return;
    const uint64_t position = stream->GetWritePosition();
    const uint64_t held = ranges->GetTotalLength();
    if (position + count <= held)
        return;
    // In whole units of the granule, so that the close's padding of the last unit lies in them.
    DirEntry& entry = Entry();
    const std::vector<ClaimedRun> runs =
        ClaimChannelSpace(*volume, entry, CeilDiv(position + count - held, sectorBytes), minimumRun, granule);
    AddClaimedRanges(entry, runs, *ranges, *target, sectorBytes);
    // Appending ranges puts the stream back at its first range; the write goes on where it was.
    stream->SetWritePosition(position);
    if (startSector == 0)
        startSector = FirstSector(entry);
}

bool StreamFileChannel_Impl::SetContiguousWrites(const WriteRegionList& given)
{
    auto* ranges = dynamic_cast<multi_rt_stream*>(stream.Get());
    if (ranges == nullptr || FileChannel_GetSize() != 0)
        return false;
    if (claimsAsItWrites && ranges->GetEntryCount() == 0) {
        // Writing across regions pads at their breaks inside one claimed run: the run is claimed
        // now, as a channel with a minimum extent claims it.
        DirEntry& entry = Entry();
        ReserveChannelSpace(*volume, entry, minimumRun, granule, 0);
        AddClaimedRanges(entry, *ranges, *target, sectorBytes, 0);
        stream->SetWritePosition(0);
        startSector = FirstSector(entry);
        claimsAsItWrites = false;
    }
    if (ranges->GetEntryCount() != 1)
        return false;
    regions = given;
    nextBreak = regions.size() >= 2 ? regions[1].first : 0;
    return true;
}

} // namespace StreamFS
