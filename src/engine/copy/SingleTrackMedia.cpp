#include "engine/copy/SingleTrackMedia.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kReadOnlyOpenMode = 3;

// The extent a read is served from, its first extent widened over the track's pregap.
struct Span
{
    uint64_t start = 0;
    uint64_t length = 0;
};

Span SpanOf(const TrackEntry& track, uint32_t extent)
{
    Span span{track.extentStart[extent], track.extentLength[extent]};
    if (extent == 0 && track.pregap != 0) {
        if (span.start > track.pregap) {
            span.start -= track.pregap;
            span.length += track.pregap;
        } else {
            span.length += span.start;
            span.start = 0;
        }
    }
    return span;
}

} // namespace

SingleTrackMedia::SingleTrackMedia(uint32_t* outHandle, QorMedia* source)
    : QorMedia(outHandle, source->device, kReadOnlyOpenMode), source_(source)
{
    // Reads go to the source: the view is guarded by the source's own mutex, when it has one.
    ownMutex = source->ownMutex;
    ResetMediaState();
    mediaValueD = DataMode::Undetermined;
    speedsLoaded = 1;
    Rebuild();
}

EngineStatus SingleTrackMedia::RefreshMedia(uint32_t how)
{
    EngineStatus status = source_->RefreshMedia(how);
    Rebuild();
    return status;
}

void SingleTrackMedia::Rebuild()
{
    const QorMedia& s = *source_;
    device = s.device;
    job = s.job;
    mediaType = s.mediaType;
    mediaFlags = s.mediaFlags;
    mediaFlags2 = s.mediaFlags2;
    layerMode = s.layerMode;
    layerFlags = s.layerFlags;
    formatState = s.formatState;
    formatCount = s.formatCount;
    std::copy(std::begin(s.formatKinds), std::end(s.formatKinds), std::begin(formatKinds));
    backgroundFormat = s.backgroundFormat;
    recordedBytes = s.recordedBytes;
    writableBytes = s.writableBytes;
    mediaValue21 = s.mediaValue21;
    mediaValue14 = s.mediaValue14;
    mediaValue28 = s.mediaValue28;
    mediaValue32 = s.mediaValue32;
    readSpeed = s.readSpeed;
    writeSpeed = s.writeSpeed;
    speeds = s.speeds;
    speedUnit = s.speedUnit;
    spareSize = s.spareSize;
    spareUsed = s.spareUsed;

    ResizeTrackTable(0);
    if (!s.tracks.empty()) {
        const TrackEntry* last = nullptr;
        uint64_t end = 0;
        for (const TrackEntry& track : s.tracks) {
            if ((track.flags & TrackFlag::Blank) != 0)
                continue;
            for (uint32_t e = 0; e < track.Extents(); ++e)
                end = std::max<uint64_t>(end, uint64_t(track.extentStart[e]) + track.extentLength[e]);
            last = &track;
        }
        TrackEntry entry = last != nullptr ? *last : s.tracks.back();
        entry.extentCount = 1;
        entry.currentExtent = 0;
        std::fill(std::begin(entry.extentStart), std::end(entry.extentStart), 0u);
        std::fill(std::begin(entry.extentLength), std::end(entry.extentLength), 0u);
        entry.extentLength[0] = uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu));
        // The one track is recorded to its end: the last source track's recorded length would cut
        // a copy of the view short at that track's length.
        entry.recordedLength = entry.extentLength[0];
        entry.lastRecorded = entry.extentLength[0] != 0 ? entry.extentLength[0] - 1 : 0;
        entry.pregap = 0;
        tracks.push_back(entry);
        tableValid = 1;
    } else {
        tableValid = 0;
    }
    ResizeLayerTable(0);
    if (!s.layers.empty()) {
        ResizeLayerTable(uint32_t(s.layers.size()));
        layers[0] = s.layers[0];
    }
    needsRefresh = 0;
}

EngineStatus SingleTrackMedia::Read(uint32_t flags, uint32_t block, uint32_t count, void* buffer, uint32_t mode,
                                    uint32_t* resultWord, uint32_t raw)
{
    QorMedia& s = *source_;
    auto* out = static_cast<uint8_t*>(buffer);
    EngineStatus last = QorStatus::Success;
    while (count > 0) {
        bool done = false;
        const EngineStatus found = s.FindTrackForBlock(block, 1);
        uint32_t t = s.cursorTrack;
        uint32_t e = s.cursorExtent;
        bool direct = false;
        if (IsSuccess(found) && t < s.TrackCount() && e < s.tracks[t].Extents()) {
            const TrackEntry& track = s.tracks[t];
            const uint64_t extentEnd = uint64_t(track.extentStart[e]) + track.extentLength[e];
            const bool recorded = track.Extents() > 1
                                      ? ((track.flags & TrackFlag::Packet) != 0 || block <= track.lastRecorded)
                                      : uint64_t(block) <= uint64_t(track.Start()) + track.recordedLength;
            direct = (track.flags & TrackFlag::Blank) == 0 && block < extentEnd && recorded;
        }
        if (!direct) {
            // A gap: the nearest extent of any track that starts at or after the block.
            bool any = false;
            uint32_t best = 0;
            for (uint32_t i = 0; i < s.TrackCount(); ++i) {
                const TrackEntry& track = s.tracks[i];
                for (uint32_t x = 0; x < track.Extents(); ++x) {
                    uint32_t start = track.extentStart[x];
                    if (start >= block && (!any || start < best)) {
                        any = true;
                        best = start;
                        t = i;
                        e = x;
                    }
                }
            }
            if (!any)
                return SetLastEngineStatus(QorStatus::InvalidParameter, QorOp::BlockToTrack, 0x20000);
            s.cursorTrack = t;
            s.cursorExtent = e;
        }
        const TrackEntry& track = s.tracks[t];
        const Span span = SpanOf(track, e);
        const uint32_t sector = track.sectorSize;
        if (!direct && span.start > block) {
            // Only the blocks before the extent (whose start the pregap may have moved below the
            // block) are zeros.
            const uint32_t zeros = uint32_t(std::min<uint64_t>(span.start - block, count));
            std::memset(out, 0, size_t(zeros) * sector);
            out += size_t(zeros) * sector;
            block += zeros;
            count -= zeros;
            done = true;
        }
        if (count > 0 && block >= span.start && block < span.start + span.length) {
            const uint32_t n = uint32_t(std::min<uint64_t>(span.start + span.length, uint64_t(block) + count) - block);
            last = s.Read(flags, block, n, out, mode, resultWord, raw);
            if (!IsSuccess(last))
                return last;
            out += size_t(n) * sector;
            block += n;
            count -= n;
            done = true;
        }
        if (!done)
            return SetLastEngineStatus(QorStatus::ReadError, QorOp::Read, 0x20001);
    }
    return last;
}
