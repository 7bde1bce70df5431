// Reading through the sector cache, comparing through the job, the medium's size and the two
// commands of sequential media.
#include "devicemanager/drive_media_rt_stream.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"
#include "devicemanager/MediaInfo.h"
#include "devicemanager/Pause.h"

namespace DeviceManager {

namespace {

// The medium's recorded bytes (for an image file, the file's size) and the engine's read error.
constexpr uint32_t kImageSizeProperty = 18;
constexpr uint32_t kEngineReadError = 0x60003;

} // namespace

std::int32_t drive_media_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                           std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& delivered = CountRef(count, scratch);
    status = 0;
    delivered = 0;
    // An empty read succeeds even with a null buffer, which is why this test comes before the
    // buffer check.
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return MapEngineStatus(0x20003, false);
    // Data still waiting to be written must reach the medium first, or the read could return what
    // was there before. If the flush fails, nothing is read and its status is returned.
    if (HasPendingWrite()) {
        if (Flush() != 0)
            return status;
        state = StreamState::Reading;
    }
    return ReadInternal(position, static_cast<uint8_t*>(buffer), length, &delivered);
}

// The read without ending a pending write: the write path reads back the medium around its own
// buffer, and flushing there would close the write it is in the middle of.
int32_t drive_media_rt_stream::ReadInternal(uint64_t position, uint8_t* buffer, uint64_t length, uint64_t* count)
{
    *count = 0;
    // The last sector touched must lie below 0xFFFFFFFF, since sector numbers are passed on as 32
    // bits and that value marks an empty cache. Position 4000 with length 200 ends at byte 4199,
    // which is sector 2 at 2048 bytes. The length must not be 0 here, as the subtraction would
    // wrap at position 0; ReadAt has already turned that case away.
    if (sectorSize == 0 || (position + length - 1) / sectorSize > 0xFFFFFFFE)
        return MapEngineStatus(0x20003, false);
    const std::vector<TrackRecord> tracks = targetInfos[0]->CopyTracks();
    const uint64_t firstSector = position / sectorSize;
    bool limited = false;
    uint64_t limit = 0;
    // Looks for the extent holding the first sector, so that one engine read does not run over its
    // end. If no extent holds it, limited stays false and reads are bounded only by the chunk.
    for (const TrackRecord& track : tracks) {
        for (size_t j = 0; j < track.fragmentStarts.size() && j < track.fragmentLengths.size(); ++j) {
            const uint64_t start = track.fragmentStarts[j];
            const uint64_t end = start + track.fragmentLengths[j];
            if (firstSector >= start && firstSector < end) {
                limited = true;
                // A track in one piece is limited by its recorded length, which can be shorter
                // than the extent; for a track in several pieces the end of the piece is the
                // limit.
                limit = track.fragmentStarts.size() == 1 ? uint64_t(track.start) + track.recordedLength : end;
                break;
            }
        }
        if (limited)
            break;
    }
    const bool bdRe = MediaKind() == MediaType::BdRe && !tracks.empty();
    const uint64_t bdEnd = bdRe ? uint64_t(tracks.front().FirstFragmentStart()) + tracks.front().FirstFragmentLength() : 0;
    // At least one sector is read at a time, even if the read buffer is smaller than a sector.
    // With 65536 and 2048 the chunk is 32 sectors.
    const uint64_t chunk = std::max<uint64_t>(1, readBufferSize / sectorSize);
    if (cache.size() < chunk * sectorSize)
        cache.assign(chunk * sectorSize, 0);

    uint64_t delivered = 0;
    // Each round either copies from the cache or reads from the medium. A read into the cache
    // delivers nothing itself; the next round finds the sector there and copies it.
    while (delivered < length && status == 0) {
        const uint64_t current = position + delivered;
        const uint64_t sector = current / sectorSize;
        if (cacheFirst != 0xFFFFFFFF && sector >= cacheFirst && sector < uint64_t(cacheFirst) + cacheCount) {
            // With 2048-byte sectors and a cache of 32 sectors from sector 10, byte 21000 is in
            // sector 10 at offset 21000 - 20480 = 520, which leaves up to 65016 bytes to copy.
            const uint64_t offset = current - uint64_t(cacheFirst) * sectorSize;
            const uint64_t n = std::min(length - delivered, uint64_t(cacheCount) * sectorSize - offset);
            std::memcpy(buffer + delivered, cache.data() + offset, n);
            delivered += n;
            continue;
        }
        uint64_t n = chunk;
        if (bdRe) {
            // Past the first extent of a BD-RE the spare area follows: the read ends quietly.
            if (sector >= bdEnd)
                break;
            n = std::min(n, bdEnd - sector);
        } else if (limited && sector < limit) {
            n = std::min(n, limit - sector);
        }
        // Whole aligned chunks go straight into the caller's buffer and leave the cache as it is.
        // An unaligned start or a short rest goes through the cache, since the engine reads whole
        // sectors only and would write past the caller's buffer.
        const bool direct = current % sectorSize == 0 && length - delivered >= n * sectorSize;
        uint8_t* target = direct ? buffer + delivered : cache.data();
        // The cache memory is about to be overwritten. If the read then fails, the old sector
        // range must not go on describing it.
        if (!direct)
            EmptyCache();
        // A failed read is tried again with half the sectors, 32, 16, 8 and so on down to 1, so
        // everything before a bad sector is still delivered. The status is cleared before each
        // retry, and only a failure on a single sector ends the read with an error.
        for (;;) {
            const int32_t result = ReadBlocks(uint32_t(sector), uint32_t(n), target);
            if (result == 0)
                break;
            if (n == 1)
                break;
            n /= 2;
            status = 0;
        }
        if (status != 0)
            break;
        if (direct) {
            delivered += n * sectorSize;
        } else {
            cacheFirst = uint32_t(sector);
            cacheCount = uint32_t(n);
        }
    }
    if (delivered > 0 && tracks.size() == 1) {
        // An image file that is not whole sectors long ends inside its last sector: the image's
        // reader fills the rest of that sector, which is no data of the medium.
        const uint64_t recordedEnd = uint64_t(tracks.front().start) + tracks.front().recordedLength;
        uint64_t end = 0;
        // The engine is asked for the image's size only when the read reached into the last
        // recorded sector.
        if (recordedEnd > 0 && position + delivered > (recordedEnd - 1) * sectorSize &&
            PartialImageEnd(recordedEnd, end) && position + delivered > end) {
            // With 2048-byte sectors, a recorded end of 3 and an image of 5000 bytes, a read of
            // 2048 bytes at 4096 is cut from 2048 to 904. Since that is less than was asked for,
            // the read also reports the engine's read error.
            delivered = end > position ? end - position : 0;
            if (delivered < length && status == 0)
                MapEngineStatus(kEngineReadError, false);
        }
    }
    *count = delivered;
    return status;
}

// Sets end to the image's size in bytes and returns true only if the image stops inside its last
// recorded sector. A physical medium, a failed query or an image of whole sectors gives false and
// leaves end unchanged.
bool drive_media_rt_stream::PartialImageEnd(uint64_t recordedEnd, uint64_t& end)
{
    if (targetInfos[0] == nullptr || !targetInfos[0]->IsImageBacked() || sectorSize == 0)
        return false;
    uint64_t bytes = 0;
    uint32_t length = sizeof bytes;
    const uint32_t result =
        GetEngineCalls().GetMediaProperty(FirstHandle(), kImageSizeProperty, sizeof bytes, &bytes, &length, 0, 0);
    if (!EngineSucceeded(result))
        return false;
    // Only an image whose sectors lie back to back has its byte size end inside its last
    // recorded sector; for any other layout the size counts other bytes.
    if (bytes % sectorSize == 0 || bytes / sectorSize + 1 != recordedEnd)
        return false;
    end = bytes;
    return true;
}

int32_t drive_media_rt_stream::ReadBlocks(uint32_t firstBlock, uint32_t blockCount, void* buffer)
{
    // Queued writes and compares run first; a failed job's status is left for the write path.
    WaitIdle();
    // The medium is opened on the first read and stays open, so later reads do not pay for another
    // open.
    if (!mediaOpen) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        if (OpenFirstTarget(openMode) == OpenResult::Failed)
            return MapEngineStatus(0x2000C, false);
        mediaOpen = true;
    }
    // A tape has to know its block size before blocks can be counted on it, so a refused size ends
    // the read here.
    if (MediaKind() == MediaType::Tape && SetTapeBlockSize() != 0)
        return status;
    const uint32_t flags = (options & StreamOption::ReadMode) != 0 ? 2 : 0;
    return MapEngineStatus(GetEngineCalls().Read(FirstHandle(), flags, firstBlock, blockCount, buffer), true);
}

int32_t drive_media_rt_stream::SetTapeBlockSize()
{
    // The size is sent once and then remembered; SetSectorSize clears the mark whenever the sector
    // size changes.
    if (tapeBlockSizeSet)
        return 0;
    const uint32_t size = uint32_t(sectorSize);
    // While a job or write handle exists the setting goes there, so that it applies to the handle
    // the data will use.
    const uint32_t handle = ioHandle != kNoMediaHandle ? ioHandle : FirstHandle();
    const uint32_t result = GetEngineCalls().SetTrackProperty(handle, 1, 1, sizeof size, &size, 0, 0);
    if (!EngineSucceeded(result))
        return MapEngineStatus(result, false);
    tapeBlockSizeSet = true;
    return 0;
}

// Passes a block read straight to the engine. It neither uses the sector cache, waits for queued
// writes, nor retries with fewer blocks, and count is given in blocks, not bytes.
int32_t drive_media_rt_stream::ReadSectors(uint32_t firstBlock, uint32_t blockCount, void* buffer, uint64_t* count)
{
    status = 0;
    if (count != nullptr)
        *count = 0;
    if (buffer == nullptr)
        return MapEngineStatus(0x20003, false);
    if (!mediaOpen) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        if (OpenFirstTarget(openMode) == OpenResult::Failed)
            return MapEngineStatus(0x2000C, false);
        mediaOpen = true;
    }
    // ReadBlocks sends only the ReadMode bit; the client's own flag has an effect in this method
    // alone.
    uint32_t flags = (options & StreamOption::ReadMode) != 0 ? 2 : 0;
    if ((options & StreamOption::ClientReadFlag) != 0)
        flags |= 1;
    const uint32_t result = GetEngineCalls().Read(FirstHandle(), flags, firstBlock, blockCount, buffer);
    if (EngineSucceeded(result) && count != nullptr)
        *count = blockCount;
    // A non-zero result is mapped even when the engine counts it as a success, so a warning is not
    // lost. A result of 0 keeps the status cleared above.
    if (result != 0)
        MapEngineStatus(result, true);
    return status;
}

void drive_media_rt_stream::SetReadMode(bool on)
{
    options = on ? options | StreamOption::ReadMode : options & ~StreamOption::ReadMode;
}

void drive_media_rt_stream::SetReadFlags(bool on)
{
    options = on ? options | StreamOption::ClientReadFlag : options & ~StreamOption::ClientReadFlag;
}

bool drive_media_rt_stream::GetReadFlags()
{
    return (options & StreamOption::ClientReadFlag) != 0;
}

int32_t drive_media_rt_stream::TakeCompareResult(uint32_t engineStatus)
{
    // When compares run through the job, the call's own return value is not the outcome of the
    // compare, so the job is polled instead. Job state 1 counts as no error, and another state is
    // passed on as the status.
    if (jobHandle != kNoJob && ioHandle == jobHandle) {
        const uint32_t jobState = PollJob(jobHandle);
        return MapEngineStatus(jobState == 1 ? 0 : jobState, false);
    }
    return MapEngineStatus(engineStatus, true);
}

int32_t drive_media_rt_stream::CompareUnbuffered(uint64_t position, const void* data, uint64_t length,
                                                 uint64_t* count)
{
    if (count != nullptr)
        *count = length;
    // The engine counts in sectors: 65536 bytes at 2048 are compared as 32 sectors.
    const uint32_t result = GetEngineCalls().Compare(ioHandle, 0, uint32_t(position / sectorSize),
                                                     uint32_t(length / sectorSize), data);
    // Only the stream's own buffer is given up here, and before the result is known, so it happens
    // on failure too. Memory that belongs to the caller is left alone.
    if (data == writeBuffer)
        ForgetWriteBuffer();
    // The positions are cleared only after a good compare, so the next data starts a new buffer.
    if (TakeCompareResult(result) == 0)
        ClearBufferPositions();
    return status;
}

int32_t drive_media_rt_stream::CompareHeld()
{
    if (fillPosition == 0 || writeBuffer == nullptr)
        return status;
    // The held bytes run from bufferStart to fillPosition, both positions on the medium: 65536 and
    // 69632 leave 4096 bytes to compare.
    return CompareUnbuffered(bufferStart, writeBuffer, fillPosition - bufferStart, nullptr);
}

// Collects the data into the write buffer and compares each time a full transfer is reached. A
// rest that does not fill the buffer stays held for the next call or for CompareHeld, so a
// mismatch in it shows up only then. count must not be null; CompareAt passes a valid reference.
int32_t drive_media_rt_stream::CompareBuffered(uint64_t position, const uint8_t* data, uint64_t length,
                                               uint64_t* count)
{
    while (length > 0 && status == 0) {
        uint64_t taken = 0;
        const bool full = FillBuffer(position, data, length, &taken);
        if (status != 0)
            break;
        *count += taken;
        position += taken;
        data += taken;
        length -= taken;
        if (!full)
            continue;
        const uint32_t result = GetEngineCalls().Compare(ioHandle, 0, uint32_t(bufferStart / sectorSize),
                                                         uint32_t(transferSize / sectorSize), writeBuffer);
        // The buffer is given up before the result is checked, as in CompareUnbuffered, so a
        // failed compare does not leave it behind for refilling.
        ForgetWriteBuffer();
        if (TakeCompareResult(result) != 0)
            break;
        ClearBufferPositions();
    }
    return status;
}

std::int32_t drive_media_rt_stream::CompareAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                              std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& compared = CountRef(count, scratch);
    status = 0;
    compared = 0;
    if (HasPendingWrite() && Flush() != 0)
        return status;
    // The state changes before the length is looked at, so even an empty compare switches the
    // stream to comparing.
    state = StreamState::Comparing;
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return MapEngineStatus(0x20003, false);
    if (ioHandle == kNoMediaHandle) {
        const uint32_t opened = OpenWriteJob(2);
        if (opened >= 0x20000)
            return MapEngineStatus(opened, false);
    }
    if (MediaKind() == MediaType::Tape && SetTapeBlockSize() != 0)
        return status;
    // Position 0 begins a new pass, and bytes held from an earlier one are dropped without being
    // compared.
    if (position == 0)
        ClearBufferPositions();
    // The buffer holds one unbroken run of bytes. If 69632 was reached and the new data starts at
    // 131072, the held part is compared first; a failure there ends the call before new data is
    // taken.
    if (fillPosition != 0 && position != fillPosition && CompareHeld() != 0)
        return status;
    return CompareBuffered(position, static_cast<const uint8_t*>(buffer), length, &compared);
}

std::int32_t drive_media_rt_stream::GetSize(std::uint64_t* size)
{
    const std::vector<TrackRecord> tracks = targetInfos[0]->CopyTracks();
    uint64_t bytes = 0;
    // The size is the end of the last track, gaps before it included: a start of 1000 and a size
    // of 500 give 1500 sectors, or 3072000 bytes at 2048.
    if (!tracks.empty())
        bytes = (uint64_t(tracks.back().start) + tracks.back().size) * sectorSize;
    // With no tracks, or a last track ending at 0, used plus free space is taken, and these are
    // not multiplied by the sector size.
    if (bytes == 0)
        bytes = targetInfos[0]->usedSize + targetInfos[0]->freeSize;
    if (size != nullptr)
        *size = bytes;
    return 0;
}

uint32_t drive_media_rt_stream::Seek(uint32_t kind, int64_t count, uint64_t position)
{
    uint32_t opened = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        // Mode 1 is kept as it is; any other mode becomes 3 for the time of the seek.
        if (openMode != 1)
            openMode = 3;
        opened = OpenFirstTarget(openMode);
        if (opened != OpenResult::Failed)
            mediaOpen = true;
    }
    const uint32_t result = GetEngineCalls().Seek(FirstHandle(), kind, count, position);
    // The engine's result is stored and returned as it came, without MapEngineStatus.
    status = int32_t(result);
    // A handle that this call opened or reopened is closed again, unless the stream holds it in
    // mode 1.
    if ((opened == OpenResult::Opened || opened == OpenResult::Reopened) && openMode != 1) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        CloseMediaHandle(0);
        openMode = 3;
    }
    return result;
}

uint32_t drive_media_rt_stream::WriteFilemark(uint32_t count, uint64_t filemarkOptions)
{
    uint32_t opened = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        // A filemark is written, so the medium is opened in mode 2 where Seek uses 3.
        if (openMode != 1)
            openMode = 2;
        opened = OpenFirstTarget(openMode);
        if (opened != OpenResult::Failed)
            mediaOpen = true;
    }
    // Buffered data has to reach the tape first, or the mark would land in front of data that
    // belongs before it. If the flush fails, no mark is written.
    if (state == StreamState::Writing) {
        if (Flush() != 0)
            return uint32_t(status);
        state = StreamState::Reading;
    }
    const uint32_t result = GetEngineCalls().WriteFilemark(FirstHandle(), count, filemarkOptions);
    status = int32_t(result);
    if (opened == OpenResult::Opened && openMode != 1) {
        std::lock_guard<std::recursive_mutex> lock(mediaLock);
        CloseMediaHandle(0);
        // The mode goes back to 3 so that a later open does not ask for write access.
        openMode = 3;
    }
    return result;
}

} // namespace DeviceManager
