// The data path of writing: job buffers of the transfer size aligned to the write unit, zero
// fill of gaps, the layer jump of DVD-R DL media, padding of the last buffer; then closing of
// tracks, sessions and media, the end of a write sequence, reservation, erasing and client
// buffers.
#include "devicemanager/drive_media_rt_stream.h"

#include <algorithm>
#include <cstring>

#include "devicemanager/EngineCalls.h"
#include "imagefiles/FileIoDispatch.h"

namespace DeviceManager {

namespace {

uint64_t RoundUp(uint64_t value, uint64_t unit)
{
    return unit == 0 ? value : (value + unit - 1) / unit * unit;
}

} // namespace

uint64_t drive_media_rt_stream::UnitInForce() const
{
    const bool alternate = (options & (StreamOption::WriteOptionA | StreamOption::WriteOptionB)) != 0;
    return alternate ? alternateWriteUnit : writeUnit;
}

bool drive_media_rt_stream::FillBuffer(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count)
{
    status = 0;
    if (transferSize == 0)
        transferSize = 65536;
    if (poolReady && poolBufferSize != 0 && transferSize > poolBufferSize)
        transferSize = std::max<uint64_t>(1, poolBufferSize / sectorSize) * sectorSize;
    if (writeUnit == 0)
        writeUnit = sectorSize;
    if (alternateWriteUnit == 0)
        alternateWriteUnit = writeUnit;
    const uint64_t unit = std::min(UnitInForce(), transferSize);
    if (fillPosition == 0) {
        if (writeBuffer == nullptr) {
            if (jobHandle == kNoJob) {
                // Without a job nothing is queued: the stream's own buffer serves.
                ownBuffer.assign(size_t(transferSize), 0);
                writeBuffer = ownBuffer.data();
            } else {
                void* taken = nullptr;
                const uint32_t result = GetEngineCalls().GetJobBuffer(jobHandle, &taken, true);
                if (!EngineSucceeded(result) || taken == nullptr) {
                    MapEngineStatus(EngineSucceeded(result) ? 0x20005 : result, false);
                    return false;
                }
                writeBuffer = static_cast<uint8_t*>(taken);
            }
            bufferOwnership = BufferOwner::Stream;
        }
        const uint64_t misalignment = unit != 0 ? position % unit : 0;
        const uint64_t aligned = position - misalignment;
        if (misalignment != 0) {
            // The unit's head keeps what the medium holds there. Past the end of the written data
            // a write-once medium holds nothing to keep (and nothing a read would return), so the
            // head is zeros there, as the flush of a unit's tail treats it. A medium of no known
            // kind (a plain image file) is read back as it stands.
            const uint64_t kind = MediaKind();
            const bool overwritable = kind == MediaType::DvdPlusRw || kind == MediaType::DvdRam ||
                                      kind == MediaType::BdRe || kind == MediaType::HdDvdRw ||
                                      (kind == MediaType::CdRw && targetInfos[0]->formatted);
            uint64_t kept = misalignment;
            if (kind != 0 && !overwritable)
                kept = endOfWrittenData > aligned ? std::min(misalignment, endOfWrittenData - aligned) : 0;
            std::memset(writeBuffer, 0, size_t(misalignment));
            uint64_t got = 0;
            if (kept != 0 &&
                (EndEngineWriteForRead() != 0 || ReadInternal(aligned, writeBuffer, RoundUp(kept, sectorSize), &got) != 0))
                return false;
        }
        fillPointer = writeBuffer + misalignment;
        bufferStart = aligned;
        fillPosition = position;
    }
    const uint64_t room = transferSize - (fillPosition - bufferStart);
    const uint64_t n = std::min(room, length);
    std::memcpy(fillPointer, data, size_t(n));
    fillPosition += n;
    fillPointer += n;
    *count += n;
    return bufferStart + transferSize == fillPosition;
}

// A read of the medium ends the engine's write on it (the drive flushes its cache first), so the
// stream closes the write itself, after the queued writes, and opens it again for the next one.
int32_t drive_media_rt_stream::EndEngineWriteForRead()
{
    if (!writeOpen)
        return status;
    const uint32_t finished = WaitIdle();
    if (MapEngineStatus(finished == 1 ? 0 : finished, false) != 0)
        return status;
    return CloseEngineWrite(2);
}

int32_t drive_media_rt_stream::EngineWrite(uint64_t bytes, const void* buffer, uint32_t firstBlock)
{
    EmptyCache();
    if (state != StreamState::Writing || !writeOpen) {
        if (OpenEngineWrite(writeMode, dataType, writeFlags) != 0)
            return status;
        state = StreamState::Writing;
    }
    uint32_t flags = 0;
    if ((options & StreamOption::WriteOptionA) != 0)
        flags |= 2;
    if ((options & StreamOption::WriteOptionB) != 0)
        flags |= 4;
    const uint32_t result =
        GetEngineCalls().Write(ioHandle, flags, firstBlock, uint32_t(bytes / sectorSize), buffer);
    if (buffer == writeBuffer && buffer != ownBuffer.data())
        ForgetWriteBuffer();
    clientBuffers.erase(std::remove(clientBuffers.begin(), clientBuffers.end(), buffer), clientBuffers.end());
    if (!EngineSucceeded(result))
        return MapEngineStatus(result, true);
    lastWriteEnd = uint64_t(firstBlock) * sectorSize + bytes;
    endOfWrittenData = std::max(endOfWrittenData, lastWriteEnd);
    if (jobHandle != kNoJob && ioHandle == jobHandle) {
        const uint32_t jobState = PollJob(jobHandle);
        return MapEngineStatus(jobState == 1 ? 0 : jobState, false);
    }
    return MapEngineStatus(result, false);
}

int32_t drive_media_rt_stream::WriteRange(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count,
                                          bool buffered)
{
    if (!buffered) {
        *count += length;
        return EngineWrite(length, data, uint32_t(position / sectorSize));
    }
    while (length > 0) {
        uint64_t taken = 0;
        const bool full = FillBuffer(position, data, length, &taken);
        if (status != 0)
            return status;
        *count += taken;
        position += taken;
        data += taken;
        length -= taken;
        if (full) {
            const uint64_t start = bufferStart;
            ClearBufferPositions();
            if (EngineWrite(transferSize, writeBuffer, uint32_t(start / sectorSize)) != 0)
                return status;
            ForgetWriteBuffer();
        }
    }
    return status;
}

// A buffer the job did not hand out is copied into job buffers: the engine keeps what it queues.
int32_t drive_media_rt_stream::CopyOutWrite(uint64_t position, const uint8_t* data, uint64_t length, uint64_t* count)
{
    const uint64_t piece = std::max<uint64_t>(sectorSize, poolBufferSize / sectorSize * sectorSize);
    while (length > 0 && status == 0) {
        const uint64_t n = std::min(piece, length);
        void* taken = nullptr;
        if (jobHandle == kNoJob) {
            *count += n;
            EngineWrite(n, data, uint32_t(position / sectorSize));
        } else {
            const uint32_t result = GetEngineCalls().GetJobBuffer(jobHandle, &taken, true);
            if (!EngineSucceeded(result) || taken == nullptr)
                return MapEngineStatus(EngineSucceeded(result) ? 0x20005 : result, false);
            std::memcpy(taken, data, size_t(n));
            *count += n;
            EngineWrite(n, taken, uint32_t(position / sectorSize));
        }
        position += n;
        data += n;
        length -= n;
    }
    return status;
}

std::int32_t drive_media_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                            std::uint64_t* count)
{
    std::uint64_t scratch = 0;
    std::uint64_t& accepted = CountRef(count, scratch);
    status = 0;
    accepted = 0;
    if (length == 0)
        return 0;
    if (buffer == nullptr)
        return MapEngineStatus(0x20003, false);
    if (state != StreamState::Writing && PrepareWrite(position) != 0)
        return status;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    if (bufferOwnership == BufferOwner::Client) {
        if (std::find(clientBuffers.begin(), clientBuffers.end(), buffer) != clientBuffers.end())
            return WriteRange(position, data, length, &accepted, false);
        return CopyOutWrite(position, data, length, &accepted);
    }
    const uint64_t kind = MediaKind();
    if (kind == MediaType::DvdRDl) {
        // The medium's own boundary where it reports two layers (smaller discs and images have
        // theirs elsewhere), else the standard one.
        uint32_t secondLayer = kDvdRDlLayerBoundary;
        if (targetInfos[0]->GetLayerCount() == 2) {
            const uint32_t reported = targetInfos[0]->GetLayerStart(2);
            if (reported != 0 && reported != 0xFFFFFFFF)
                secondLayer = reported;
        }
        const uint64_t boundary = uint64_t(secondLayer) * sectorSize;
        if (position < boundary && position + length > boundary) {
            const uint64_t head = boundary - position;
            if (WriteSegment(position, data, head, &accepted, false, false) != 0)
                return status;
            return WriteSegment(boundary, data + head, length - head, &accepted, true, true);
        }
    }
    return WriteSegment(position, data, length, &accepted, false, false);
}

int32_t drive_media_rt_stream::WriteSegment(uint64_t position, const uint8_t* data, uint64_t length,
                                            uint64_t* count, bool crossing, bool layerJump)
{
    const uint64_t kind = MediaKind();
    const MediaInfo& info = *targetInfos[0];
    const bool sectorMultiple = length % sectorSize == 0;
    const bool filling = fillPosition != 0;
    // The part of a write beyond the layer boundary continues on the other layer.
    bool discontinuous = crossing || (filling ? position != fillPosition : position != lastWriteEnd);
    bool gap = discontinuous && position > endOfWrittenData;
    const bool dualLayer = kind == MediaType::DvdRDl;
    if (dualLayer && !layerJump) {
        const std::vector<TrackRecord> tracks = info.CopyTracks();
        layerJump = !tracks.empty() && tracks.back().kind == 9;
    }
    bool skipContinuity = false;
    if (kind == MediaType::Tape) {
        discontinuous = false;
        gap = false;
    } else if (dualLayer && !filling && !crossing) {
        uint64_t next = 0;
        if (LocateTrack(position, &next, nullptr) && position == next)
            skipContinuity = true;
    }
    if (!skipContinuity && discontinuous) {
        if (dualLayer && layerJump) {
            if (filling && writeBuffer != nullptr) {
                const uint64_t start = bufferStart;
                const uint64_t held = RoundUp(fillPosition - bufferStart, sectorSize);
                ClearBufferPositions();
                if (EngineWrite(held, writeBuffer, uint32_t(start / sectorSize)) != 0)
                    return status;
                ForgetWriteBuffer();
            }
            lastWriteEnd = position;
            ClearBufferPositions();
            gap = false;
        } else if (EndWrite(false) != 0) {
            return status;
        }
        if (!dualLayer && kind != MediaType::Tape && targetStreams.size() > 1 && OnlyImageTargets() &&
            position > lastWriteEnd && CopySkipToJoined(lastWriteEnd, position) != 0)
            return status;
        const bool noFill = dualLayer || kind == MediaType::BdRe || kind == MediaType::Tape ||
                            kind == MediaType::DvdPlusRw || kind == MediaType::DvdRam ||
                            ((kind == MediaType::BdR || kind == MediaType::CdRw) && info.formatted);
        if (gap && !noFill) {
            uint64_t next = 0;
            // A position in no track has no gap to fill: the write is refused there, and a fill
            // from the start would have overwritten the whole medium first.
            const bool inTrack = LocateTrack(position, &next, nullptr);
            endOfWrittenData = next;
            if (inTrack && position > next && !LeaveGap(position) && ZeroFillGap(next, position) != 0)
                return status;
        }
    }
    if (transferSize != 0 || !sectorMultiple) {
        const uint64_t unit = UnitInForce();
        if (unit != 0 && position % unit != 0) {
            const uint64_t head = std::min(length, unit - position % unit);
            if (WriteRange(position, data, head, count, true) != 0)
                return status;
            position += head;
            data += head;
            length -= head;
        }
        while (length >= transferSize && transferSize != 0) {
            if (fillPosition != 0 && unit < transferSize && writeBuffer != nullptr) {
                const uint64_t start = bufferStart;
                const uint64_t held = RoundUp(fillPosition - bufferStart, sectorSize);
                ClearBufferPositions();
                if (EngineWrite(held, writeBuffer, uint32_t(start / sectorSize)) != 0)
                    return status;
                ForgetWriteBuffer();
            }
            // The larger of the two units that fits; an image file's transfer outgrows the read buffer.
            const uint64_t chunk =
                length >= readBufferSize && readBufferSize > transferSize ? readBufferSize : transferSize;
            const bool direct = reinterpret_cast<uintptr_t>(data) % 8 == 0 && jobHandle == kNoJob &&
                                fillPosition == 0 && chunk % sectorSize == 0;
            if (WriteRange(position, data, chunk, count, !direct) != 0)
                return status;
            position += chunk;
            data += chunk;
            length -= chunk;
        }
        if (length > 0)
            WriteRange(position, data, length, count, true);
        return status;
    }
    return WriteRange(position, data, length, count, false);
}

bool drive_media_rt_stream::LeaveGap(uint64_t position)
{
    // A file of sectors alone is told where the next write starts and keeps the gap itself: a
    // hole of the file, never gigabytes of zeros the stream writes through. Other media (and a
    // ".gi" image, which records its data in extents of its own) are filled.
    if (targetInfos.empty() || targetInfos[0] == nullptr || !targetInfos[0]->IsImageBacked() ||
        FirstHandle() == kNoMediaHandle || ioHandle == kNoMediaHandle || sectorSize == 0)
        return false;
    EngineCalls& engine = GetEngineCalls();
    uint32_t format = 0;
    uint32_t length = 0;
    if (!EngineSucceeded(engine.GetMediaProperty(FirstHandle(), 31, sizeof format, &format, &length, 0, 0)) ||
        format < ImageFormat::Bytes || format > ImageFormat::Raw2352)
        return false;
    const uint64_t block = position / sectorSize;
    if (block > 0xFFFFFFFFull)
        return false;
    // Through the write's own handle: on a job the setting takes its turn among the queued writes.
    const uint32_t value = uint32_t(block);
    return EngineSucceeded(engine.SetMediaProperty(ioHandle, ImageProperty::GapTo, sizeof value, &value, 0, 0));
}

// A volume written again skips what the primary image holds already, but an image joined to it
// since holds only what this write gave it: the skipped blocks the primary holds are read back and
// written through the job to every image. Past the primary's data the gap stays a gap.
int32_t drive_media_rt_stream::CopySkipToJoined(uint64_t from, uint64_t to)
{
    uint64_t held = 0;
    LocateTrack(from, &held, nullptr);
    to = std::min(to, held) / sectorSize * sectorSize;
    const uint64_t piece = 1024 * sectorSize;
    std::vector<uint8_t> bytes;
    for (uint64_t start = from; start < to && status == 0;) {
        const uint64_t n = std::min(piece, to - start);
        bytes.assign(size_t(n), 0);
        uint64_t got = 0;
        if (EndEngineWriteForRead() != 0 || ReadInternal(start, bytes.data(), n, &got) != 0)
            return status;
        if (got != n)
            return MapEngineStatus(0x20005, false);
        uint64_t written = 0;
        if (CopyOutWrite(start, bytes.data(), n, &written) != 0)
            return status;
        start += n;
    }
    return status;
}

int32_t drive_media_rt_stream::ZeroFillGap(uint64_t from, uint64_t to)
{
    EngineCalls& engine = GetEngineCalls();
    uint8_t* zeros = nullptr;
    std::vector<uint8_t> local;
    const uint64_t piece = transferSize != 0 ? transferSize : 65536;
    const bool job = jobHandle != kNoJob;
    if (job) {
        void* taken = nullptr;
        const uint32_t result = engine.GetJobBuffer(jobHandle, &taken, true);
        if (!EngineSucceeded(result) || taken == nullptr)
            return MapEngineStatus(EngineSucceeded(result) ? 0x20005 : result, false);
        zeros = static_cast<uint8_t*>(taken);
        bufferOwnership = BufferOwner::Stream;
        engine.SetJobProperty(jobHandle, 15, 0, zeros);
    } else {
        local.assign(size_t(piece), 0);
        zeros = local.data();
    }
    std::memset(zeros, 0, size_t(piece));
    // The fill stops at the position: beyond it a CD-R refuses the data that follows.
    for (uint64_t start = from; start < to && status == 0; start += piece) {
        const uint64_t n = RoundUp(std::min(piece, to - start), sectorSize);
        EngineWrite(n, zeros, uint32_t(start / sectorSize));
    }
    if (job)
        engine.SetJobProperty(jobHandle, 16, 0, zeros);
    return status;
}

int32_t drive_media_rt_stream::EndWrite(bool keepState)
{
    status = 0;
    if (state == StreamState::Comparing && fillPosition != 0)
        CompareHeld();
    if (state != StreamState::Writing && state != StreamState::Ending) {
        ClearBufferPositions();
        if (jobHandle == kNoJob)
            return status;
        const uint32_t finished = WaitIdle();
        MapEngineStatus(finished == 1 ? 0 : finished, false);
        return status;
    }
    if (trackPlanActive && fillPosition == 0 && state == StreamState::Writing)
        return AdvancePlan();
    const uint32_t remembered = state;
    state = StreamState::Ending;
    const uint64_t kind = MediaKind();
    MediaInfo& info = *targetInfos[0];
    const bool buffered = fillPosition != 0;
    if (!keepState && !(buffered && !info.formatted)) {
        if (kind != MediaType::DvdPlusRw) {
            if (CloseEngineWrite(2) != 0)
                return status;
            const uint32_t finished = WaitIdle();
            if (MapEngineStatus(finished == 1 ? 0 : finished, false) != 0)
                return status;
            if (writeMode != 10)
                info.Reload(FirstHandle());
        } else if (!buffered) {
            // The write stays open on DVD+RW, but the flush still answers for the queued
            // writes: without the wait a refused last write went unreported whenever the job
            // thread had not reached it yet.
            const uint32_t finished = WaitIdle();
            if (MapEngineStatus(finished == 1 ? 0 : finished, false) != 0)
                return status;
        }
    }
    uint64_t newEnd = 0;
    bool leaveAlone = false;
    if (kind == MediaType::DvdRw || kind == MediaType::HdDvdRw) {
        info.Reload(FirstHandle());
        const std::vector<TrackRecord> tracks = info.CopyTracks();
        if (!tracks.empty()) {
            if (tracks.back().nextWritableAddress != tracks.back().size)
                newEnd = tracks.back().nextWritableAddress;
            else
                leaveAlone = true;
        }
    }
    if (buffered && !info.formatted)
        newEnd = bufferStart / sectorSize;
    if (!leaveAlone)
        endOfWrittenData = newEnd * sectorSize;
    if (buffered) {
        if (PadLastBuffer() != 0)
            return status;
        EndWrite(keepState);
    }
    if (keepState)
        state = remembered;
    return status;
}

int32_t drive_media_rt_stream::PadLastBuffer()
{
    if (writeBuffer == nullptr) {
        ClearBufferPositions();
        return 0;
    }
    const uint64_t kind = MediaKind();
    const MediaInfo& info = *targetInfos[0];
    std::vector<uint8_t> medium(size_t(transferSize), 0);
    const bool overwritable = kind == MediaType::DvdPlusRw || kind == MediaType::DvdRam ||
                              kind == MediaType::BdRe || kind == MediaType::HdDvdRw ||
                              (kind == MediaType::CdRw && info.formatted);
    const bool readBack = (endOfWrittenData == 0 && overwritable) ||
                          (endOfWrittenData != 0 && bufferStart < endOfWrittenData);
    bool readFailed = false;
    if (readBack) {
        const uint64_t n = endOfWrittenData == 0 ? transferSize : std::min(transferSize, endOfWrittenData - bufferStart);
        uint64_t got = 0;
        if (EndEngineWriteForRead() != 0 ||
            ReadInternal(bufferStart, medium.data(), RoundUp(n, sectorSize), &got) != 0) {
            if (kind != MediaType::DvdPlusRw) {
                ClearBufferPositions();
                return status;
            }
            status = 0;
            readFailed = true;
            std::fill(medium.begin(), medium.end(), 0);
        }
    }
    const uint64_t filled = fillPosition - bufferStart;
    std::memcpy(writeBuffer + filled, medium.data() + filled, size_t(transferSize - filled));
    const uint64_t unit = UnitInForce();
    uint64_t bytes = unit != 0 ? RoundUp(filled, unit) : transferSize;
    // Without the medium's content the tail would overwrite it with zeros: only the sectors the
    // data reaches are written. A medium of no known kind (a plain image file) takes a write of
    // any length, and what lies behind the data there is the file's own: a volume written again
    // skips the files it wrote before, and files written through handles take turns, either of
    // which may share the unit.
    if (readFailed || kind == 0)
        bytes = RoundUp(filled, sectorSize);
    bytes = std::min(bytes, transferSize);
    // A last buffer near the end of the track is padded only up to that end: the blocks past it
    // are no part of the track (a formatted disc may hold a few more than the track shows), and
    // a write across the end is refused.
    for (const TrackRecord& track : info.CopyTracks()) {
        const uint64_t trackStart = uint64_t(track.start) * sectorSize;
        const uint64_t trackEnd = trackStart + uint64_t(track.size) * sectorSize;
        if (bufferStart >= trackStart && bufferStart < trackEnd)
            bytes = std::max(std::min(bytes, trackEnd - bufferStart), RoundUp(filled, sectorSize));
    }
    const uint64_t start = bufferStart;
    uint8_t* buffer = writeBuffer;
    ClearBufferPositions();
    EngineWrite(bytes, buffer, uint32_t(start / sectorSize));
    ForgetWriteBuffer();
    return status;
}

int32_t drive_media_rt_stream::AdvancePlan()
{
    const uint64_t kind = MediaKind();
    if (kind != MediaType::CdR && kind != MediaType::CdRw)
        return status;
    if (trackPlanActive && sectorSize == 2336) {
        endOfWrittenData += 350400;
        lastWriteEnd = endOfWrittenData;
    }
    if (trackPlanActive) {
        bool onBoundary = false;
        for (const TrackRecord& track : trackPlan) {
            const uint64_t blockSize = track.sectorSize != 0 ? track.sectorSize : sectorSize;
            for (size_t j = 0; j < track.fragmentStarts.size() && j < track.fragmentLengths.size(); ++j) {
                const uint64_t start = uint64_t(track.fragmentStarts[j]) * blockSize;
                const uint64_t end = (uint64_t(track.fragmentStarts[j]) + track.fragmentLengths[j]) * blockSize;
                if (lastWriteEnd == start || lastWriteEnd == end)
                    onBoundary = true;
            }
        }
        if (!onBoundary) {
            trackPlanActive = false;
            Flush();
            trackPlanActive = true;
        }
    }
    return status;
}

int32_t drive_media_rt_stream::CloseTrackSession(bool closeTrack, bool closeSession, bool finalize, uint32_t number,
                                                 bool refresh, MediaProgressCallback callback, void* context)
{
    if (trackPlanActive && closeTrack) {
        if (state == StreamState::Writing && AdvancePlan() != 0)
            return status;
        return status;
    }
    if (HasPendingWrite() && Flush() != 0)
        return status;
    CloseEngineWrite(2);
    state = StreamState::Idle;
    const uint32_t opened = OpenWriteJob(1);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    ApplyDeferredSetting();
    if ((options & StreamOption::TestWrite) == 0) {
        const uint32_t kind = finalize ? 3 : closeSession ? 2 : closeTrack ? 1 : 0;
        if (kind != 0) {
            const uint32_t flags = finalize && MediaKind() == MediaType::DvdRw ? 16 : 0;
            const uint32_t result = GetEngineCalls().CloseSection(ioHandle, kind, number, flags);
            const uint32_t waited = WaitForJob(result, jobHandle, callback, context);
            MapEngineStatus(waited, true);
        }
    }
    if (refresh || status != 0)
        targetInfos[0]->Reload(FirstHandle());
    CloseWriteJob(0);
    return status;
}

int32_t drive_media_rt_stream::CloseOpenTracks(MediaProgressCallback callback, void* context)
{
    for (const TrackRecord& track : targetInfos[0]->CopyTracks()) {
        if ((track.flags & kTrackOpen) == 0 || (track.flags & kTrackFlag1000) != 0)
            continue;
        if (CloseTrackSession(true, false, false, track.trackNumber, false, callback, context) != 0)
            break;
    }
    return status;
}

namespace {

uint32_t LastTrackSession(const MediaInfo& info)
{
    const std::vector<TrackRecord> tracks = info.CopyTracks();
    return tracks.empty() ? 0 : tracks.back().session;
}

} // namespace

int32_t drive_media_rt_stream::CloseDisc(bool finalize, MediaProgressCallback callback, void* context)
{
    status = 0;
    const uint64_t kind = MediaKind();
    const MediaInfo& info = *targetInfos[0];
    auto closeSession = [&] {
        if (CloseOpenTracks(callback, context) != 0)
            return status;
        return CloseTrackSession(false, true, finalize, info.sessionCount, true, callback, context);
    };
    switch (kind) {
    case MediaType::None:
        return status;
    case MediaType::CdRom:
    case MediaType::CdR:
    case MediaType::CdRw:
        if (writeMode != 1 && writeMode != 2 && writeMode != 8 && CloseOpenTracks(callback, context) != 0)
            return status;
        // A CD closes its open session: the session of its last track (the invisible track's, or
        // the one just written), past the sessions counted when the medium was read.
        return CloseTrackSession(false, true, finalize, std::max(info.sessionCount, LastTrackSession(info)), true,
                                 callback, context);
    case MediaType::DvdRom:
    case MediaType::DvdR:
    case MediaType::DvdPlusR:
    case MediaType::DvdPlusRDl:
    case MediaType::DvdRDl:
    case MediaType::HdDvdR:
    case MediaType::HdDvdRw:
    case MediaType::Other100000000:
    case MediaType::Other200000000:
        return closeSession();
    case MediaType::BdR: {
        const std::vector<TrackRecord> tracks = info.CopyTracks();
        if (!finalize && !tracks.empty() && tracks.front().kind == 10)
            return status;
        return closeSession();
    }
    case MediaType::DvdRw:
    case MediaType::BdRe:
        return CloseTrackSession(false, true, finalize, 1, true, callback, context);
    case MediaType::DvdPlusRw: {
        std::lock_guard<std::recursive_mutex> lock(writeOpenLock);
        if (!writeOpen) {
            if (ioHandle == kNoMediaHandle) {
                SetOpenMode(2, false);
                const uint32_t opened = OpenWriteJob(0);
                if (opened >= 0x20000)
                    return MapEngineStatus(opened, false);
            }
            if (OpenEngineWrite(writeMode, dataType, writeFlags) != 0)
                return status;
        }
        CloseEngineWrite(0);
        return status;
    }
    default:
        return status;
    }
}

int32_t drive_media_rt_stream::FinishWrite(FinishWriteCallback callback, void* context)
{
    status = 0;
    if (HasPendingWrite())
        Flush();
    const std::vector<TrackRecord> tracks = targetInfos[0]->CopyTracks();
    if (MediaKind() == MediaType::DvdPlusRw && !tracks.empty() && (tracks.front().extraFlags & 1) != 0)
        CloseTrackSession(false, true, false, 1, true, callback, context);
    CloseEngineWrite(2);
    CloseWriteJob(1);
    // The write is closed: the next one prepares anew instead of ending this one again.
    state = StreamState::Idle;
    targetInfos.resize(1);
    mediaHandles.resize(1);
    openModes.resize(1);
    targetStreams.resize(1);
    return status;
}

bool drive_media_rt_stream::ReserveTrack(uint32_t size, uint32_t reservation)
{
    SetOpenMode(2, false);
    if (OpenWriteJob(0) >= 0x20000)
        return false;
    if (state != StreamState::Writing && PrepareWrite(0) != 0)
        return false;
    uint32_t result = GetEngineCalls().ReserveTrack(ioHandle, reservation, size);
    result = WaitForJob(result, jobHandle, nullptr, nullptr);
    targetInfos[0]->Reload(FirstHandle());
    return result < 0x10000;
}

int32_t drive_media_rt_stream::PrepareAndRelease()
{
    if (state != StreamState::Writing && PrepareWrite(0) != 0)
        return status;
    CloseWriteJob(0);
    state = StreamState::Idle;
    return status;
}

int32_t drive_media_rt_stream::Erase(uint32_t kind, uint32_t flags, int64_t value, MediaProgressCallback callback,
                                     void* context)
{
    status = 0;
    SetOpenMode(2, false);
    const uint32_t opened = OpenWriteJob(0);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    const uint32_t result = GetEngineCalls().Erase(ioHandle, kind, flags, value);
    const int32_t erased = MapEngineStatus(WaitForJob(result, jobHandle, callback, context), true);
    CloseWriteJob(2);
    if (erased != 0)
        return erased;
    if (SetWriteMode(0, 1) != 0)
        return status;
    return 0;
}

int32_t drive_media_rt_stream::GetClientBuffer(void** buffer)
{
    status = 0;
    if (buffer == nullptr)
        return MapEngineStatus(0x20003, false);
    *buffer = nullptr;
    // Client buffers come from a job's pool: the job is opened even when the stream reads
    // per operation.
    SetOpenMode(2, false);
    const uint32_t opened = OpenWriteJob(3);
    if (opened >= 0x20000)
        return MapEngineStatus(opened, false);
    void* taken = nullptr;
    const uint32_t result = GetEngineCalls().GetJobBuffer(jobHandle, &taken, true);
    if (EngineSucceeded(result) && taken != nullptr) {
        *buffer = taken;
        bufferOwnership = BufferOwner::Client;
        clientBuffers.push_back(taken);
    }
    return MapEngineStatus(result, false);
}

} // namespace DeviceManager
