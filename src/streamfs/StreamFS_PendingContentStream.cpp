#include "streamfs/StreamFS_PendingContentStream.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "filesystem/FileChannel.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_HDFileExtent.h"
#include "streamfs/StreamFS_StreamContentExtent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace StreamFS {

namespace {

// The filter's positions are those of the volume's 2048-byte sectors.
constexpr std::uint64_t kSectorBytes = 2048;

int32_t ReadErrorStatus()
{
    return TovinException(Messages::VolFileReadError).GetNumber();
}

// Whether the volume's walk would answer with this extent: file content of 2048-byte sectors not
// yet written, with a source to read it from.
bool IsPendingContent(const Extent& extent)
{
    const auto* file = dynamic_cast<const FileExtent*>(&extent);
    if (file == nullptr || file->written || file->bytesPerSector != kSectorBytes)
        return false;
    const auto* streamed = dynamic_cast<const StreamContentExtent*>(file);
    return streamed == nullptr || !streamed->GetSource().IsNull();
}

} // namespace

PendingContentStream::HintScope::HintScope(rt_stream* target, const std::vector<Extent*>& extents)
    : filter(dynamic_cast<PendingContentStream*>(target))
{
    if (filter != nullptr)
        filter->SetReadHint(&extents);
}

PendingContentStream::HintScope::~HintScope()
{
    if (filter != nullptr)
        filter->SetReadHint(nullptr);
}

const FileExtent* PendingContentStream::FindPending(std::uint64_t from, std::uint64_t to) const
{
    if (hint != nullptr) {
        // Held by the main list or by a zone inside it (the write zone of a new volume): the
        // extents of one list never overlap, and a zone holds the sectors it covers.
        for (const Extent* extent : *hint) {
            if (extent == nullptr || extent->getSize() == 0 || extent->owner == nullptr)
                continue;
            const std::uint64_t first = std::uint64_t{extent->getStart()} * kSectorBytes;
            const std::uint64_t last = first + std::uint64_t{extent->getSize()} * kSectorBytes;
            if (first <= from && to <= last)
                return IsPendingContent(*extent) ? static_cast<const FileExtent*>(extent) : nullptr;
        }
    }
    return volume.FindPendingContent(from, to);
}

PendingContentStream::PendingContentStream(rt_stream* inner, StreamVolume_Impl& volume)
    : filter_rt_stream(inner), volume(volume)
{
}

std::int32_t PendingContentStream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                          std::uint64_t* count)
{
    if (!volume.HasPendingContent())
        return filter_rt_stream::ReadAt(position, buffer, length, count);
    if (count != nullptr)
        *count = 0;
    if (SetReadPosition(position) != 0)
        return status;
    return Read(buffer, length, count);
}

std::int32_t PendingContentStream::Read(void* buffer, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = count != nullptr ? *count : scratch;
    done = 0;
    if (!HasInner())
        return NotSupported();
    if (!volume.HasPendingContent())
        return filter_rt_stream::Read(buffer, length, count);

    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::uint64_t position = inner->GetReadPosition();
    status = 0;
    while (done < length) {
        const std::uint64_t end = position + (length - done);
        const FileExtent* pending = FindPending(position, end);
        if (pending == nullptr) {
            std::uint64_t got = 0;
            status = inner->Read(bytes + done, length - done, &got);
            done += got;
            return status;
        }
        const std::uint64_t first = std::uint64_t{pending->getStart()} * kSectorBytes;
        const std::uint64_t last = first + std::uint64_t{pending->getSize()} * kSectorBytes;
        if (first > position) {
            // The medium's sectors in front of the extent.
            std::uint64_t got = 0;
            status = inner->Read(bytes + done, first - position, &got);
            done += got;
            if (status != 0 || got != first - position)
                return status;
            position = first;
            continue;
        }
        const std::uint64_t n = std::min(last, end) - position;
        if (ReadContent(*pending, position - first, bytes + done, n) != 0)
            return status;
        done += n;
        position += n;
        if (inner->SetReadPosition(position) != 0) {
            status = inner->GetStatus();
            return status;
        }
    }
    return status;
}

std::int32_t PendingContentStream::CopyTo(rt_stream* target, std::uint64_t length, std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& done = count != nullptr ? *count : scratch;
    done = 0;
    if (!volume.HasPendingContent())
        return filter_rt_stream::CopyTo(target, length, count);
    if (target == nullptr)
        return NotSupported();
    std::vector<std::uint8_t> chunk(size_t(std::min<std::uint64_t>(length, 65536)));
    while (done < length) {
        std::uint64_t got = 0;
        if (Read(chunk.data(), std::min<std::uint64_t>(chunk.size(), length - done), &got) != 0)
            return status;
        if (got == 0)
            break;
        std::uint64_t put = 0;
        status = target->Write(chunk.data(), got, &put);
        done += put;
        if (status != 0 || put != got)
            return status;
    }
    return status;
}

std::int32_t PendingContentStream::ReadContent(const FileExtent& extent, std::uint64_t offset, std::uint8_t* buffer,
                                               std::uint64_t length)
{
    // Only plain data sectors map byte for byte onto their source; a track file's fill sectors
    // and unwrapping are made by the write alone.
    const SourceSectorInfo& layout = extent.info;
    if (extent.bytesPerSector != kSectorBytes || layout.kind != 0 || layout.leadingPad != 0 || layout.trailingPad != 0)
        return status = ReadErrorStatus();
    // The file's bytes this piece of it holds, then zeros to the end of its last sector.
    const std::uint64_t fileOffset = extent.dataOffset + offset;
    const std::uint64_t pieceEnd = extent.dataOffset + extent.info.dataSize;
    const std::uint64_t fileEnd = std::min(pieceEnd, extent.entry != nullptr ? extent.entry->Size : pieceEnd);
    const std::uint64_t want = fileOffset < fileEnd ? std::min(length, fileEnd - fileOffset) : 0;
    std::memset(buffer + want, 0, size_t(length - want));
    if (want == 0)
        return status = 0;

    std::uint64_t got = 0;
    if (const auto* host = dynamic_cast<const HDFileExtent*>(&extent)) {
        try {
            FileChannel channel = host->GetSource().OpenFileChannel(1);
            channel.Seek(fileOffset);
            while (got < want) {
                std::uint64_t n = 0;
                channel.Read(buffer + got, want - got, n);
                if (n == 0)
                    break;
                got += std::min(n, want - got);
            }
        } catch (const TovinException& error) {
            return status = error.GetNumber();
        }
    } else if (const auto* streamed = dynamic_cast<const StreamContentExtent*>(&extent)) {
        // Read at each place, never moved there first: a client's callback source knows no size
        // to move within, and answers reads at any position.
        rt_stream& source = *streamed->GetSource();
        while (got < want) {
            std::uint64_t n = 0;
            if (const std::int32_t failed = source.ReadAt(fileOffset + got, buffer + got, want - got, &n))
                return status = failed;
            if (n == 0)
                break;
            got += std::min(n, want - got);
        }
    }
    // A source that ends early (a host file that shrank) has no bytes to give for the rest.
    return status = got == want ? 0 : ReadErrorStatus();
}

} // namespace StreamFS
