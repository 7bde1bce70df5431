// Writing a list: every extent in address order into the output stream, with the media stream's
// write options switched only when they change, progress on the outermost list, cancellation
// before each extent, and a check that each extent moved the write position by exactly its size.
#include "streamfs/ExtentList.h"

#include "streams/StreamStatusException.h"
#include "core/Tickler.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "streams/MediaWriteControls.h"
#include "filesystem/StreamTrace.h"
#include "streams/filter_rt_stream.h"
#include "streamfs/HostReadAhead.h"
#include "streamfs/StreamFS_HDFileExtent.h"

namespace StreamFS {

namespace {

// The reporter is the caller's and lives only for the call.
class ProgressScope
{
public:
    ProgressScope(Tickler*& slot, Tickler* value) : slot(slot) { slot = value; }
    ~ProgressScope() { slot = nullptr; }

private:
    Tickler*& slot;
};

[[noreturn]] void FailStream(const rt_stream& stream, int32_t line)
{
    WriteStreamTraceLog("Exception thrown from ExtentList::writeFromTo", "ExtentList", line);
    throw MakeStreamStatusException(stream);
}

// Queues the host files of the extents a pass will write, in the order it writes them, as far
// ahead of the writer as the read-ahead's window lets it.
class ReadAheadFeed
{
public:
    ReadAheadFeed(HostReadAhead& readAhead, uint32_t writeFlags, uint32_t to)
        : readAhead(readAhead), writeFlags(writeFlags), to(to)
    {
    }
    void Restart(ExtentList::iterator from, ExtentList::iterator last, int writtenInPass)
    {
        readAhead.Clear();
        at = from;
        end = last;
        pass = writtenInPass;
        pendingKnown = false;
    }
    void TopUp()
    {
        if (!readAhead.WantsMore())
            return;
        bool queued = false;
        while ((pendingKnown || FindNext()) && readAhead.HasRoom(pendingBytes)) {
            queued = readAhead.Queue(*at, std::move(pendingPath), pendingBytes) || queued;
            pendingKnown = false;
            ++at;
        }
        if (queued)
            readAhead.Wake();
    }

private:
    // Moves to the next extent of the pass whose file can be read ahead.
    bool FindNext()
    {
        for (; at != end && at->getStart() < to; ++at) {
            Extent* extent = *at;
            if ((extent->deferred ? 2 : 1) != pass)
                continue;
            auto* file = dynamic_cast<HDFileExtent*>(extent);
            if (file != nullptr && file->CanReadAhead(writeFlags, pendingPath, pendingBytes)) {
                pendingKnown = true;
                return true;
            }
        }
        return false;
    }

    HostReadAhead& readAhead;
    const uint32_t writeFlags;
    const uint32_t to;
    ExtentList::iterator at;
    ExtentList::iterator end;
    int pass = 1;
    bool pendingKnown = false;
    std::string pendingPath;
    uint64_t pendingBytes = 0;
};

} // namespace

void ExtentList::setStreamOptions(rt_stream* mediaBase, const Extent& extent, uint32_t writeFlags)
{
    MediaWriteControls* media = FindMediaWriteControls(mediaBase);
    const bool realtime = !extent.planned && ((writeFlags & WriteFlags::AllRealtime) != 0 || extent.isRealtime());
    if (realtime != realtimeOn) {
        realtimeOn = realtime;
        if (media != nullptr)
            media->SetWriteOptionA(realtime);
    }
    const bool option3 = (writeFlags & WriteFlags::AllOption3) != 0 && !extent.planned;
    if (option3 != option3On) {
        option3On = option3;
        if (media != nullptr)
            media->SetWriteOptionB(option3);
    }
}

void ExtentList::writeFromTo(rt_stream& stream, uint32_t writeFlags, Tickler* reporter, uint32_t from, uint32_t to)
{
    // A write pass may mark kept sectors as passed over.
    outermost().writtenPadsPending = true;
    ProgressScope scope(progress, reporter);
    auto* filter = dynamic_cast<filter_rt_stream*>(&stream);
    rt_stream* inner = filter != nullptr && filter->GetInnerStream() != nullptr ? filter->GetInnerStream() : &stream;

    canceled = false;
    realtimeOn = false;
    SetMediaStreamWriteOption(inner, true, false);
    if (from == 0)
        firstError = 0;

    // Declared before the feed and the loop: whatever ends the write, the workers are joined and
    // nothing is read after it returns.
    HostReadAhead readAhead(readAheadWindow);
    ReadAheadFeed feed(readAhead, writeFlags, to);
    bool reachedEnd = false;
    bool secondPass = false;
    for (int pass = 1; pass <= 2; ++pass) {
        iterator it = begin();
        const iterator last = end();
        while (it != last && it->getStart() < from)
            ++it;
        feed.Restart(it, last, pass);
        while (it != last && it->getStart() < to) {
            if (canceled)
                ThrowExceptionFrom("ExtentList::writeFromTo", "ExtentList", __LINE__,
                                   TovinException(Messages::VolOperationAborted), "User Cancel");
            Extent& extent = **it;
            rt_stream& target = extent.bytesPerSector == 2048 ? stream : *inner;
            const uint64_t bytes = uint64_t(extent.getSize()) * extent.bytesPerSector;
            const uint64_t before = target.GetWritePosition();
            if (extent.deferred)
                secondPass = true;
            if ((extent.deferred ? 2 : 1) == pass) {
                if (extent.getSize() != 0 && !extent.isSkipWrite())
                    setStreamOptions(inner, extent, writeFlags);
                feed.TopUp();
                if (readAhead.FrontKey() == &extent) {
                    HostReadAhead::Bytes bytes;
                    const bool whole = readAhead.Take(&extent, bytes);
                    static_cast<HDFileExtent&>(extent).write(target, writeFlags, whole ? &bytes : nullptr);
                } else {
                    extent.write(target, writeFlags);
                }
            } else if (bytes != 0) {
                target.SkipWrite(bytes);
            }
            if (stream.GetStatus() != 0)
                FailStream(stream, __LINE__);
            if (target.GetStatus() != 0)
                FailStream(target, __LINE__);
            if (target.GetWritePosition() - before != bytes)
                ThrowExceptionFrom("ExtentList::writeFromTo", "ExtentList", __LINE__,
                                   TovinException(Messages::VolWriteError),
                                   "Stream position does not match extent position");
            ++it;
        }
        reachedEnd = it == last;
        if (pass == 1 && !secondPass)
            break;
        if (pass == 1)
            stream.SetWritePosition(0);
    }
    if (reachedEnd)
        doneSectors = totalSectors;
}

} // namespace StreamFS
