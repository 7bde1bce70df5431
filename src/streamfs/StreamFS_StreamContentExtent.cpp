/*
 * Copies a file extent's bytes from a client stream to the output. A write emits leading fill
 * sectors, the data in chunks of up to 32 sectors, padding to the sector end, then trailing fill.
 * The source is positioned at the extent's own data offset first, so pieces made by a split can
 * share one stream. Stream failures, a cancel and a short source all leave by exception, before
 * the extent is marked written.
 */
#include "streamfs/StreamFS_StreamContentExtent.h"

#include "streams/StreamStatusException.h"
#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streams/rt_stream.h"

#include <algorithm>
#include <vector>

namespace StreamFS {

namespace {

constexpr const char* kSource = "StreamFS_StreamContentExtent";
constexpr const char* kWriteTrace = "Exception thrown from StreamContentExtent::write";

// Takes whichever stream failed, source or output, since the exception is built from that stream's
// status.
[[noreturn]] void ThrowStatus(rt_stream& stream, int32_t line)
{
    WriteStreamTraceLog(kWriteTrace, kSource, line);
    throw MakeStreamStatusException(stream);
}

} // namespace

StreamContentExtent::StreamContentExtent(CountedPtr<rt_stream> stream, const SourceSectorInfo& layout, uint64_t offset,
                                         uint64_t bytesPerSector, uint32_t startSector)
    : FileExtent(bytesPerSector, offset, layout, startSector), source(std::move(stream))
{
}

StreamContentExtent::~StreamContentExtent() = default;

std::string StreamContentExtent::describe() const
{
    std::string text = "StreamContentExtent ";
    if (entry != nullptr)
        text += WideToAnsi(entry->GetFullPath());
    // Any piece with a nonzero offset gets this suffix, a third one included.
    if (dataOffset != 0)
        text += " (Part 2)";
    return text;
}

void StreamContentExtent::write(rt_stream& out, uint32_t writeFlags)
{
    const bool skip = (writeFlags & 0x10) != 0;
    if (source.IsNull()) {
        SkipWritten(out, "StreamContentExtent::write", __LINE__);
        FinishWrite();
        return;
    }
    // dataSize counts the fill sectors too: 10240 bytes with one leading and one trailing sector
    // of 2048 leave 6144 to read. Should the pads exceed it, nothing is read.
    const uint64_t pads = (uint64_t(info.leadingPad) + info.trailingPad) * bytesPerSector;
    uint64_t remaining = info.dataSize > pads ? info.dataSize - pads : 0;
    const uint64_t total = remaining;
    if (source->SetReadPosition(dataOffset) != 0)
        ThrowStatus(*source, __LINE__);
    WriteFillSectors(out, info.leadingPad, skip);
    std::vector<uint8_t> buffer(size_t(32 * bytesPerSector));
    while (remaining > 0) {
        if (isCanceled())
            ThrowExceptionFrom("StreamContentExtent::write", kSource, __LINE__,
                               TovinException(Messages::VolOperationAborted), "User Cancel");
        const uint64_t n = std::min<uint64_t>(remaining, buffer.size());
        uint64_t got = 0;
        if (source->Read(buffer.data(), n, &got) != 0)
            ThrowStatus(*source, __LINE__);
        // A successful read of zero bytes would loop forever, and a count above n would make the
        // unsigned remainder wrap.
        if (got == 0 || got > n)
            ThrowExceptionFrom("StreamContentExtent::write", kSource, __LINE__,
                               TovinException(Messages::VolStreamCallbackError), "Source stream read error");
        ClearIfoBits(buffer.data(), got, total - remaining);
        if (out.Write(buffer.data(), got) != 0)
            ThrowStatus(out, __LINE__);
        Progress(bytesPerSector == 0 ? 0 : got / bytesPerSector);
        remaining -= got;
    }
    PadToSector(out, skip);
    WriteFillSectors(out, info.trailingPad, skip);
    // Audio goes to the recorder track by track; its data must be out before the next track.
    if (bytesPerSector == 2352 && out.Flush() != 0)
        ThrowStatus(out, __LINE__);
    written = true;
    FinishWrite();
}

Extent* StreamContentExtent::splitAt(uint32_t sectors)
{
    // The new piece holds the same counted source, so the stream outlives whichever piece goes
    // first.
    return SplitInto(sectors, [this](uint64_t offset, const SourceSectorInfo& rest, uint32_t at) {
        return new StreamContentExtent(source, rest, offset, bytesPerSector, at);
    });
}

} // namespace StreamFS
