// Writing a planned volume into its output stream, verifying what was written by writing it once
// more into a comparing stream, and filling an appendable medium with zeros up to where a volume
// will start.
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streams/MediaWriteControls.h"
#include "filesystem/FileSpec.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_FileExtentEdits.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_PendingContentStream.h"
#include "streamfs/StreamFS_TaskGuard.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/filter_rt_stream.h"
#include "streams/sector_rt_stream.h"
#include "streams/verify_image_rt_stream.h"

#include <algorithm>
#include <limits>

namespace StreamFS {
namespace {

// Drives the volume's extent list through filterStream into stream, the pair that SV_SetStream
// sets up. Write and WriteFromTo share WriteRange, which also handles failures and the state left
// behind for the next plan. Verification sends the same extents down the same path, with a
// comparing stream temporarily placed below the filters. Progress is kept in the extent list's
// sector counters, which a range starting at sector 0 resets. PrepareMediaForWriteAt bypasses the
// filter and the extents and writes zeros straight to stream.
const char kSource[] = "StreamFS_StreamVolume_Impl";

// Mode 2 Form 1 subheader, twice: file 0, channel 0, submode data, coding 0.
const uint8_t kMode2Subheader[8] = {0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
// With the 8 subheader bytes and 2048 data bytes, a padded sector comes to 8 + 2048 + 280 = 2336
// bytes.
constexpr uint64_t kMode2Trailer = 280;
constexpr uint64_t kZeroFillPiece = 32768;

// For use right after a stream call has returned non-zero: the exception is built from the status
// the stream holds at that moment.
[[noreturn]] void ThrowStreamStatus(const rt_stream& stream, const char* method, int32_t line)
{
    const std::string text = std::string("Exception thrown from ") + method;
    WriteStreamTraceLog(text.c_str(), kSource, line);
    throw MakeStreamStatusException(stream);
}

// The volume's filter stream always has the output stream beneath it while a write runs.
void AttachFilter(rt_stream* filter, rt_stream* output)
{
    if (auto* front = dynamic_cast<filter_rt_stream*>(filter))
        front->SetInnerStream(output);
}

} // namespace

// The filter is chosen from the flags as they stand at this call. Both filters are built on the
// new stream, so stream has to be assigned first.
void StreamVolume_Impl::SV_SetStream(CountedPtr<rt_stream> newStream)
{
    stream = std::move(newStream);
    if ((flags & kVolumeMode2) != 0) {
        // Every sector carries the same trailer; it is left zero rather than computing EDC/ECC.
        xaTrailerBuffer.assign(kMode2Trailer, 0);
        filterStream.Reset(new sector_padding_rt_stream(stream, kMode2Subheader, sizeof kMode2Subheader, 2048,
                                                        kMode2Trailer, xaTrailerBuffer.data()));
    } else {
        filterStream.Reset(new PendingContentStream(stream.Get(), *this));
    }
}

int32_t StreamVolume_Impl::Write(Tickler* progress, bool option)
{
    return static_cast<int32_t>(WriteRange(progress, 0, 0xFFFFFFFF, option));
}

void StreamVolume_Impl::WriteFromTo(Tickler* progress, uint32_t from, uint32_t to, bool option)
{
    WriteRange(progress, from, to, option);
}

// Writes the sectors from `from` up to but not including `to`, and returns the extent list's first
// error, or 0 when no stream is set. Only a range starting at 0 rewinds the streams and restarts
// the progress count.
uint32_t StreamVolume_Impl::WriteRange(Tickler* progress, uint32_t from, uint32_t to, bool option)
{
    TaskGuard task(currentTask, kTaskWrite);
    // Checked before any stream or extent is touched; data that ends exactly at the capacity still
    // fits.
    if (GetEndOfDataWithEOMData() > capacity)
        ThrowStreamFsException("StreamVolume_Impl::WriteFromTo", kSource, __LINE__,
                               TovinException(Messages::VolNoCapacity), "Write: Data exceeds space on media.");
    if (stream.IsNull() || filterStream.IsNull())
        return 0;
    AttachFilter(filterStream.Get(), stream.Get());
    extents->freezeSizes(true);
    if (from == 0) {
        extents->totalSectors = plannedSectors;
        extents->doneSectors = 0;
        filterStream->SetWritePosition(0);
        stream->SetWritePosition(0);
    }
    // Taken after the reset above, so it is 0 for a range that starts at sector 0.
    const uint32_t doneBefore = extents->doneSectors;

    // A range that ends inside a file ends with the first part of it; the next range starts with
    // the second.
    if (Extent* inside = FindExtentAt(to)) {
        SplitFileExtentAt(inside, to);
        MarkExtentsToWrite();
    }

    uint32_t writeFlags = option ? WriteFlags::Rewrite : 0;
    if (parms.writeOption8 != 0)
        writeFlags |= WriteFlags::AllRealtime;
    if (parms.writeOption32 != 0)
        writeFlags |= WriteFlags::AllOption3;
    if (parms.writeOption64 != 0)
        writeFlags |= WriteFlags::SkipUnreadable;

    // Looked up ahead of the try block because both handlers need it. It may be null, and then the
    // sense handling and FinishWrite are skipped.
    MediaWriteControls* media = FindMediaWriteControls(stream.Get());
    try {
        extents->writeFromTo(*filterStream, writeFlags, progress, from, to);
    } catch (const TovinException& failure) {
        WriteStreamTraceLog("TovinException thrown from StreamVolume_Impl::WriteFromTo", kSource, __LINE__);
        uint8_t sense[4] = {0, 0, 0, 0};
        bool deviceError = false;
        if (media != nullptr) {
            // Sense data and stream status are both read before the flush and FinishWrite below,
            // since those can reach the drive again and replace them.
            media->GetLastSense(&sense[0], &sense[1], &sense[2], &sense[3]);
            // The sense key alone says too little; a drive that failed gives a code or qualifier.
            deviceError = sense[0] != 0 || sense[2] != 0 || sense[3] != 0;
        }
        const TovinException streamFailure = MakeStreamStatusException(*stream);
        ForgetFailedWriteMarks(*extents);
        stream->Flush();
        if (media != nullptr)
            media->FinishWrite(nullptr, nullptr);
        if (deviceError) {
            // deviceError can only be true when media is not null, so no further check is needed.
            // The saved sense is put back so that the caller sees the failure itself, not the
            // result of the cleanup.
            media->SetLastSense(sense[0], sense[1], sense[2], sense[3]);
            throw streamFailure;
        }
        throw;
    } catch (...) {
        WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::WriteFromTo", kSource, __LINE__);
        ForgetFailedWriteMarks(*extents);
        stream->Flush();
        if (media != nullptr)
            media->FinishWrite(nullptr, nullptr);
        throw;
    }
    ReleasePlanHeldPads(*extents);

    // What the write put on the medium stays where it lies until the next plan lays the volume
    // anew: no placement or writer's claim in between may push it along the list.
    for (auto it = extents->begin(); it != extents->end(); ++it)
        if (Extent* written = *it; written != nullptr && written->planned && !written->isFreeSpace() &&
                                   written->getStart() >= from && written->getStart() < to)
            written->fixed = true;

    // Only the range that reaches the end of the data flushes here. With data ending at sector
    // 5000, a range up to 3000 does not, while one up to 5000 or 0xFFFFFFFF does.
    if (to >= GetEndOfData()) {
        if (stream->Flush() != 0)
            ThrowStreamStatus(*stream, "StreamVolume_Impl::WriteFromTo", __LINE__);
        staleEnd = 0;
        if (progress != nullptr && extents->totalSectors != 0)
            progress->ReportFraction(double(extents->doneSectors) / double(extents->totalSectors));
    }
    // A later range puts doneSectors back to its value from before the range; the fraction
    // reported above still includes this range's sectors.
    if (from != 0) {
        extents->totalSectors = plannedSectors;
        extents->doneSectors = doneBefore;
    }
    // Searches the whole volume, not just this range, so the flag stays set while content is
    // pending anywhere.
    if (pendingContent)
        pendingContent = FindPendingContent(0, std::numeric_limits<uint64_t>::max()) != nullptr;
    return extents->firstError;
}

void StreamVolume_Impl::Verify(Tickler* progress)
{
    VerifyFromTo(progress, 0, 0xFFFFFFFF);
}

// Sends the extents through the volume's filter again, so the comparing stream receives the
// sectors in the form they were written, Mode 2 padding included. It returns 0 in every case;
// failures arrive as exceptions.
uint32_t StreamVolume_Impl::VerifyFromTo(Tickler* progress, uint32_t from, uint32_t to)
{
    TaskGuard task(currentTask, kTaskVerify);
    if (stream.IsNull() || filterStream.IsNull())
        return 0;
    AttachFilter(filterStream.Get(), stream.Get());

    // The comparing stream goes directly above the medium: below the output stream's own
    // filters when it has some, else below the volume's filter.
    filter_rt_stream* innermost = dynamic_cast<filter_rt_stream*>(stream.Get());
    // Walks down to the last filter whose inner stream is not a filter. For filter A over filter B
    // over the medium, B becomes the host and the medium the stream replaced.
    while (innermost != nullptr) {
        auto* next = dynamic_cast<filter_rt_stream*>(innermost->GetInnerStream());
        if (next == nullptr)
            break;
        innermost = next;
    }
    auto* front = dynamic_cast<filter_rt_stream*>(filterStream.Get());
    // When stream is no filter itself, the volume's own filter is the host, and so must be a
    // filter_rt_stream.
    filter_rt_stream* host = innermost != nullptr ? innermost : front;
    rt_stream* replaced = host->GetInnerStream();
    CountedPtr<rt_stream> verifier;
    if (innermost != nullptr)
        verifier.Reset(new verify_image_rt_stream(replaced));
    else
        verifier.Reset(new verify_image_rt_stream(stream));

    // Declared after verifier and so destroyed before it: the host gets its old inner stream back
    // while the comparing stream still exists, on normal return and on exceptions alike.
    struct Restore
    {
        filter_rt_stream* host;
        rt_stream* replaced;
        ~Restore() { host->SetInnerStream(replaced); }
    } restore{host, replaced};
    host->SetInnerStream(verifier.Get());

    if (from == 0) {
        filterStream->SetWritePosition(0);
        extents->totalSectors = plannedSectors;
        extents->doneSectors = 0;
    }
    try {
        extents->writeFromTo(*filterStream, WriteFlags::Rewrite, progress, from, to);
    } catch (...) {
        filterStream->Flush();
        WriteStreamTraceLog("Exception thrown from StreamVolume_Impl::VerifyFromTo", kSource, __LINE__);
        throw;
    }
    // The comparing stream is still in place here, so data the filter has held back is compared as
    // well.
    if (filterStream->Flush() != 0)
        ThrowStreamStatus(*filterStream, "StreamVolume_Impl::VerifyFromTo", __LINE__);
    return 0;
}

// Works in two passes, first the extents and then the entry tree from the root. The result is the
// extent list's first error.
int32_t StreamVolume_Impl::WriteToFolder(FileSpec folder, Tickler* progress)
{
    extents->writeToFolder(folder.GetPath(), progress);
    MakeEntriesWithoutData(root.get(), folder.GetPath());
    return static_cast<int32_t>(extents->firstError);
}

// Fills from the last track's next writable address, or from its end if that address is not valid,
// up to but not including `sector`. The track list must not be empty. If nothing needs filling,
// progress still goes to 1.0.
void StreamVolume_Impl::PrepareMediaForWriteAt(uint32_t sector, Tickler* progress)
{
    const TrackRecord& last = parms.trackList.back();
    const uint32_t end = (last.flags & kTrackFlagNwaValid) != 0 ? last.nextWritableAddress : last.End();
    if (end < sector && !stream.IsNull()) {
        const uint64_t blockSize = info.logicalBlockSize;
        // The test above keeps the subtraction from wrapping. From 1000 to 1500 with 2048-byte
        // blocks this is 500 * 2048 = 1,024,000 bytes.
        const uint64_t total = uint64_t{sector - end} * blockSize;
        stream->SetWritePosition(uint64_t{end} * blockSize);
        if (progress == nullptr) {
            if (stream->WriteZeros(total) != 0)
                ThrowStreamStatus(*stream, "StreamVolume_Impl::PrepareMediaForWriteAt", __LINE__);
        } else {
            // Split into pieces only so that progress can be reported between them: 1,024,000
            // bytes make 31 pieces of 32,768 and a last one of 8,192.
            for (uint64_t done = 0; done < total;) {
                const uint64_t piece = std::min(kZeroFillPiece, total - done);
                if (stream->WriteZeros(piece) != 0)
                    ThrowStreamStatus(*stream, "StreamVolume_Impl::PrepareMediaForWriteAt", __LINE__);
                done += piece;
                progress->ReportFraction(double(done) / double(total));
            }
        }
        if (stream->Flush() != 0)
            ThrowStreamStatus(*stream, "StreamVolume_Impl::PrepareMediaForWriteAt", __LINE__);
        stream->SetWritePosition(0);
    }
    if (progress != nullptr)
        progress->ReportFraction(1.0);
}

} // namespace StreamFS
