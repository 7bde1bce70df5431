// Reading and writing the sector data of ".gi" images by block address: reads that fill unstored
// runs with zeros, writes that begin a track at its first block, blocks of a pregap written before
// its track, and the catalogue number and CD-TEXT of a disc written at once.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "core/CommonFile.h"
#include "imagefiles/GiBytes.h"
#include "imagefiles/GiDataInternal.h"
#include "imagefiles/GiFile.h"
#include "imagefiles/GiLayerJump.h"
#include "imagefiles/GiRecordSizes.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

using namespace gibytes;
using namespace girecord;
using namespace gidata;

EngineStatus GiFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    uint32_t block = start;
    uint32_t left = count;
    uint8_t* out = buffer;
    // The buffer holds count blocks of the size of the track the read begins in; runs of tracks
    // with larger blocks never write past it.
    size_t room = 0;
    for (const TrackEntry& t : file.tracks)
        for (uint32_t x = 0; x < t.Extents() && room == 0; ++x)
            if (t.extentStart[x] <= start && uint64_t(start) < uint64_t(t.extentStart[x]) + t.extentLength[x])
                room = size_t(count) * t.sectorSize;
    if (room == 0)
        room = size_t(count) * file.tracks.back().sectorSize;
    while (left > 0) {
        uint32_t n = left, gap = 0;
        EngineStatus status = LocateBlocks(block, n, false, gap);
        if (!IsSuccess(status))
            return status;
        const uint32_t number = window.track;
        uint32_t size = std::max<uint32_t>(1, window.blockSize);
        if (n > 0) {
            n = uint32_t(std::min<size_t>(n, room / size));
            if (n == 0)
                return QorStatus::Success;
            if (!WindowIo(block, out, n, false))
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
        } else {
            // A run without storage reads as zeros. Unstored pregap blocks of a data track that
            // is not the last carry a marker with the number of the track before them, in the
            // next track's block size.
            n = gap != 0 ? std::min(gap, left) : left;
            bool marked = false;
            if (block >= window.indexEnd && number < file.tracks.size()) {
                const TrackEntry& next = file.tracks[number];
                const uint32_t from = next.Start() - std::min(next.pregap, next.Start());
                if (block < from) {
                    n = std::min(n, from - block);
                } else {
                    size = std::max<uint32_t>(1, next.sectorSize);
                    marked = number + 1 < file.tracks.size() &&
                             (next.dataMode == DataMode::Mode1 || next.dataMode == DataMode::Mode2);
                }
            }
            n = uint32_t(std::min<size_t>(n, room / size));
            if (n == 0)
                return QorStatus::Success;
            std::memset(out, 0, size_t(n) * size);
            if (marked) {
                const uint8_t bcd = uint8_t((number / 10 % 10) << 4 | number % 10);
                const uint8_t marker[13] = {'T', 'D', 'I', 0x01, 'P', 0x01, bcd, bcd, bcd, 0x80, 0xFF, 0xFF, 0xFF};
                const size_t at = file.tracks[number].dataMode == DataMode::Mode2 ? 8 : 0;
                for (uint32_t k = 0; k < n; ++k)
                    std::memcpy(out + size_t(k) * size + at, marker, sizeof(marker));
            }
        }
        out += size_t(n) * size;
        room -= size_t(n) * size;
        block += n;
        left -= n;
    }
    return QorStatus::Success;
}

EngineStatus GiFile::BeginTrack(TrackEntry& entry, uint32_t number)
{
    KeepRecordsCurrent();
    // A blank track is one run of blocks, though on a two-layer DVD-R it shows a part in each layer.
    const bool unbegun = (entry.flags & (TrackFlag::Blank | TrackFlag::Incomplete)) != 0;
    // A track planned before the write begins as planned: its data mode, audio values and,
    // for a track not yet begun, its length.
    if (const TrackEntry* plan = file.PlannedEntry(number); plan != nullptr && plan != &entry) {
        if (plan->dataMode != DataMode::Undetermined) {
            QorMedia::SetTrackDataMode(entry, plan->dataMode);
            entry.copyProhibited = plan->copyProhibited;
            entry.preEmphasis = plan->preEmphasis;
            std::memcpy(entry.isrc, plan->isrc, sizeof(entry.isrc));
        }
        // Its planned length: the write closes it where it ends, and the next planned track
        // is laid out in the room behind it.
        if ((entry.flags & TrackFlag::Incomplete) != 0 && plan->extentCount >= 1 &&
            plan->extentLength[0] != 0 && plan->extentLength[0] <= entry.extentLength[0])
            entry.extentLength[0] = plan->extentLength[0];
    }
    if (entry.dataMode == DataMode::Undetermined)
        QorMedia::SetTrackDataMode(entry, blankDataMode);
    if (entry.writeType == WriteType::None)
        entry.writeType = pendingKind;
    if (entry.writeType == WriteType::RestrictedOverwrite || entry.writeType == WriteType::SequentialWithSpares)
        entry.flags |= 0x20;
    TrackCopy track;
    const bool have = LoadTrack(number, track);
    if (!have) {
        track = TrackCopy{};
        track.position = usedEnd;
        track.number = number;
    }
    const uint32_t bs = entry.sectorSize;
    uint64_t length = 0;
    for (uint32_t x = 0; x < entry.Extents(); ++x)
        length += entry.extentLength[x];
    const uint32_t trackLength = unbegun ? gilayerjump::TrackSpan(entry) : entry.extentLength[0];
    if (!have || (entry.flags & TrackFlag::Incomplete) != 0) {
        const uint64_t bytes = uint64_t(trackLength) * bs;
        const bool simple = ownNameRecord == 0 && lastPartNumber == 0 && file.tracks.size() <= 160 &&
                            trackLength != 0 && pendingKind != WriteType::LayerJump &&
                            !file.IsOverwriteMedium() && (file.IsCdOrDdcd() || (file.mediaType & MediaKind::Dvd) != 0) &&
                            bytes <= kInsideTrackLimit;
        if (!simple)
            track.tag = GiTag::TrackExtents;
        else if (bytes + usedEnd > InsideLimit())
            track.tag = GiTag::TrackParts;
        else
            track.tag = GiTag::TrackInside;
        track.data.assign(track.tag == GiTag::TrackParts ? kPartsBytes : track.tag == GiTag::TrackExtents ? kExtentsBytes : kInsideNew, 0);
        track.length = track.tag == GiTag::TrackParts ? kPartsBytes : track.tag == GiTag::TrackExtents ? kExtentsBytes : kInsideNew;
        Set32(track.data, 0, number);
        Set32(track.data, 4, entry.session);
        Set32(track.data, 8, entry.Start());
        track.data[41] = 1;
        // A record that will take its blocks inside must be the last one of the file: one that
        // another record follows moves to the end.
        if (track.tag == GiTag::TrackInside && have && track.position + kGiEnvelopeBytes + track.storedLength != usedEnd &&
            !MoveTrackToEnd(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 20);
        if (!UpdateTrackRecord(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 20);
        if (track.tag == GiTag::TrackExtents &&
            !AddTrackRange(track, entry.Start(), uint32_t(std::min<uint64_t>(length, 0xFFFFFFFFu))))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 21);
    }
    // Begun once: the following writes of the open write go on in this record.
    entry.flags &= ~(TrackFlag::Blank | TrackFlag::Incomplete);
    std::fill(track.data.begin() + 28, track.data.begin() + 41, 0);
    Set32(track.data, 16, entry.dataMode);
    if (entry.dataMode == DataMode::Audio) {
        Set32(track.data, 12, trackLength);
        Set32(track.data, 20, entry.copyProhibited);
        Set32(track.data, 24, entry.preEmphasis);
        std::memcpy(track.data.data() + 28, entry.isrc, 12);
    } else {
        Put32(track.data.data() + 29, trackLength);
        track.data[33] = 1;
    }
    const size_t trailer = track.TrailerAt();
    Set32(track.data, trailer + 0, entry.writeType);
    Set32(track.data, trailer + 4, 0);
    Set32(track.data, trailer + 8, entry.nextWritable);
    Set32(track.data, trailer + 24, entry.flags);
    if (!UpdateTrackRecord(track))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 22);
    return QorStatus::Success;
}

EngineStatus GiFile::FindTrackIndexForWrite(uint32_t start, uint32_t count, TrackEntry*& entry, uint32_t& number)
{
    // The write goes to the track table's entry that holds its blocks.
    entry = nullptr;
    number = 0;
    for (uint32_t i = 0; i < file.tracks.size() && entry == nullptr; ++i) {
        TrackEntry& t = file.tracks[i];
        for (uint32_t x = 0; x < t.Extents(); ++x) {
            const uint64_t s = t.extentStart[x], end = s + t.extentLength[x];
            const uint64_t gap = x == 0 && file.IsCdOrDdcd() ? t.pregap : 0;
            if (s <= uint64_t(start) + gap && start < end) {
                if (uint64_t(start) + count > end)
                    return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 3);
                entry = &t;
                number = i + 1;
                break;
            }
        }
    }
    if (entry == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 3);
    return QorStatus::Success;
}

uint32_t GiFile::BlocksToTrackEnd(uint32_t start) const
{
    for (const TrackEntry& t : file.tracks)
        for (uint32_t x = 0; x < t.Extents(); ++x)
            if (t.extentStart[x] <= start && start < uint64_t(t.extentStart[x]) + t.extentLength[x])
                return uint32_t(uint64_t(t.extentStart[x]) + t.extentLength[x] - start);
    return 0;
}

EngineStatus GiFile::WriteBlocks(uint32_t, uint32_t start, uint32_t count, const uint8_t* buffer)
{
    if (!file.HasFile() || pendingKind == 0)
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Write, 1);
    if (count == 0)
        return QorStatus::Success;
    if (uint64_t(start) + count > 0xFFFFFFFFull)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 2);
    if (start == 0 && pendingKind == WriteType::SessionAtOnce) {
        EngineStatus status = WriteDiscTexts();
        if (!IsSuccess(status))
            return status;
    }
    // A medium written with spares takes one write over the boundary of two reserved tracks, as a
    // drive does: each track gets its part.
    if (!file.tracks.empty() && file.tracks[0].writeType == WriteType::SequentialWithSpares) {
        const uint32_t here = BlocksToTrackEnd(start);
        if (here != 0 && here < count) {
            if (EngineStatus status = WriteBlocks(0, start, here, buffer); !IsSuccess(status))
                return status;
            return WriteBlocks(0, start + here, count - here, buffer + size_t(here) * file.tracks[0].sectorSize);
        }
    }
    TrackEntry* entry = nullptr;
    uint32_t number = 0;
    if (EngineStatus status = FindTrackIndexForWrite(start, count, entry, number); !IsSuccess(status))
        return status;
    if (start < entry->Start()) {
        // Pregap blocks go with the previous track's data; the rest from the track's start. The
        // first such write begins the pregap; later ones go on inside it.
        const uint32_t before = entry->Start() - start;
        const bool begun = PregapValue(number) == -int32_t(entry->pregap);
        if (!file.IsCdOrDdcd() || number < 2 || before > entry->pregap || (before != entry->pregap && !begun))
            return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 4);
        EngineStatus status = WritePregapBlocks(number, start, std::min(count, before), buffer);
        if (!IsSuccess(status))
            return status;
        file.writeTrack = entry;
        file.writeTrackNumber = number;
        writtenSinceOpen = true;
        if (count <= before)
            return QorStatus::Success;
        return WriteBlocks(0, entry->Start(), count - before, buffer + size_t(before) * file.tracks[number - 2].sectorSize);
    }
    if (entry != file.writeTrack || !writtenSinceOpen) {
        // Another track: the window is left, and the record of the track it was on is brought up
        // to date.
        if (!LeaveWindow())
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
        if (file.IsCdOrDdcd() && entry->pregap != 0) {
            if (start != entry->nextWritable && start != entry->Start())
                return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 4);
            if (!SetPregap(number, int32_t(entry->pregap)))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
        }
        file.writeTrack = entry;
        file.writeTrackNumber = number;
    }
    if ((entry->flags & TrackFlag::NextWritableValid) != 0 && (entry->flags & TrackFlag::Packet) == 0 &&
        start != entry->nextWritable)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 6);
    // A write-once medium is never written twice, in packets neither: blocks below the next
    // writable one are recorded, and a track that is complete holds no writable block at all. A
    // write over them is refused before any of it is written.
    if (!file.IsOverwriteMedium() && (entry->flags & TrackFlag::Packet) == 0 && start >= entry->Start()) {
        const bool complete = (entry->flags & (TrackFlag::NextWritableValid | TrackFlag::Blank |
                                               TrackFlag::Incomplete)) == 0 &&
                              entry->dataMode != DataMode::Undetermined && entry->writeType != WriteType::None;
        if (complete || ((entry->flags & TrackFlag::NextWritableValid) != 0 && start < entry->nextWritable))
            return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 6);
    }
    if ((entry->dataMode == DataMode::Undetermined || entry->writeType == WriteType::None ||
         (entry->flags & (TrackFlag::Blank | TrackFlag::Incomplete)) != 0) &&
        start >= entry->Start()) {
        EngineStatus status = BeginTrack(*entry, number);
        if (!IsSuccess(status))
            return status;
    }
    uint32_t block = start;
    uint32_t left = count;
    const uint8_t* in = buffer;
    while (left > 0) {
        uint32_t n = left, gap = 0;
        EngineStatus status = LocateBlocks(block, n, true, gap, entry, number);
        if (!IsSuccess(status))
            return status;
        if (n == 0)
            return SetLastEngineStatus(QorStatus::InternalError, ImageOp::Write, 7);
        if (!WindowIo(block, const_cast<uint8_t*>(in), n, true))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 8);
        block += n;
        left -= n;
        in += size_t(n) * entry->sectorSize;
    }
    writtenSinceOpen = true;
    const uint32_t end = start + count;
    entry->lastRecorded = std::max(entry->lastRecorded, end - 1);
    file.mediaFlags &= ~MediaFlag::Blank;
    bool closeTrack = false;
    EngineStatus result = QorStatus::Success;
    if ((entry->flags & TrackFlag::NextWritableValid) != 0 && (entry->flags & TrackFlag::Packet) == 0) {
        if (entry->nextWritable < end) {
            // Blocks skipped by a rounded next writable address count as recorded.
            entry->recordedLength = std::max(entry->recordedLength + (end - entry->nextWritable), end - entry->Start());
            entry->nextWritable = end;
        }
        // The index the write ended in; at its end the write goes on at the next index, or, at
        // the last one, the track is done.
        const TrackEntry& t = *entry;
        uint32_t x = t.Extents() - 1;
        for (uint32_t i = 0; i + 1 < t.Extents(); ++i)
            if (t.extentStart[i] <= end - 1 && end - 1 < uint64_t(t.extentStart[i]) + t.extentLength[i])
                x = i;
        const uint64_t indexEnd = uint64_t(t.extentStart[x]) + t.extentLength[x];
        if (entry->nextWritable >= indexEnd && x + 1 == t.Extents()) {
            entry->flags &= ~TrackFlag::NextWritableValid;
            closeTrack = true;
        } else if (entry->nextWritable >= indexEnd) {
            if (!WriteWindowCounts())
                result = file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 18);
            entry->nextWritable = std::max(entry->nextWritable, t.extentStart[x + 1]);
        }
    } else if (end > entry->Start() && end - entry->Start() > entry->recordedLength) {
        entry->recordedLength = end - entry->Start();
        if ((entry->flags & TrackFlag::NextWritableValid) != 0)
            entry->nextWritable = std::max(entry->nextWritable, end);
    }
    // The window's copy of the record follows the track (fields, trailer and, for data kept
    // inside, its length); it reaches the file when the window is left.
    TrackCopy& track = window.record;
    const size_t trailer = track.TrailerAt();
    Set32(track.data, 12, (entry->flags & 0x20) != 0 ? Get32(track.data, 12) : entry->recordedLength);
    Set32(track.data, trailer + 4, entry->lastRecorded);
    Set32(track.data, trailer + 8, entry->nextWritable);
    Set32(track.data, trailer + 24, entry->flags);
    window.written = true;
    if (file.layerBreak != 0 && entry->lastRecorded >= file.layerBreak) {
        // Behind the jump the track goes on in another index: the extent stops growing here, and
        // what it holds is written before the layer records change.
        if (!WriteWindowCounts())
            result = file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 10);
        if (track.tag == GiTag::TrackExtents)
            window.room = 0;
        const EngineStatus jumped = ApplyLayerJump(file.layerBreak);
        if (IsSuccess(result))
            result = jumped;
        file.layerBreak = 0;
    }
    if (closeTrack) {
        EngineStatus closed = CloseTrackOrSession(1, number);
        if (IsSuccess(result))
            result = closed;
    }
    return result;
}

EngineStatus GiFile::WritePregapBlocks(uint32_t number, uint32_t start, uint32_t count, const uint8_t* buffer)
{
    KeepRecordsCurrent();
    const uint32_t k = file.tracks[number - 1].pregap;
    TrackEntry& previous = file.tracks[number - 2];
    const uint32_t bs = previous.sectorSize;
    const int32_t old = PregapValue(number);
    // Only the layout in which the blocks directly follow the previous track's data is taken:
    // its record holds its blocks inside, its data ends where the pregap begins, and what
    // follows it is at most this track's record without blocks, the last of the file. Anything
    // else would let the previous record grow over another one.
    TrackCopy prev, own;
    if ((old != 0 && old != int32_t(k) && old != -int32_t(k)) || !LoadTrack(number - 1, prev) ||
        prev.tag != GiTag::TrackInside || prev.data[41] != 1 || prev.length < kInsideNew || bs == 0)
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 14);
    if (old != -int32_t(k)) {
        if (!SetPregap(number, old) || !LoadTrack(number - 1, prev))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 14);
        const uint64_t stored = (prev.length - kInsideNew) / bs;
        const uint64_t prevEnd = prev.position + kGiEnvelopeBytes + prev.length;
        const bool haveOwn = LoadTrack(number, own);
        const bool fits = stored == uint64_t(file.tracks[number - 1].Start()) - k - previous.Start() &&
                          (haveOwn ? own.position == prevEnd && own.position + kGiEnvelopeBytes + own.length == usedEnd &&
                                         own.length <= kInsideNew
                                   : prevEnd == usedEnd);
        if (!fits)
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 15);
        if (haveOwn) {
            own.position += uint64_t(k) * bs;
            own.storedLength = 0;
            if (!UpdateTrackRecord(own))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 16);
        }
        prev.length += uint64_t(k) * bs;
        prev.storedLength = prev.length;
        Set32(prev.data, 12, Get32(prev.data, 12) + k);
        // Offsets 28-39 of an audio track hold its ISRC, not a data-track length.
        if (Get32(prev.data, 16) != DataMode::Audio && Le32(prev.data.data() + 29) != 0)
            Put32(prev.data.data() + 29, Le32(prev.data.data() + 29) + k);
        if (!UpdateTrackRecord(prev) || !SetPregap(number, -int32_t(k)))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 16);
    }
    const uint64_t offset = prev.position + kGiEnvelopeBytes + kFields + uint64_t(start - previous.Start()) * bs;
    if (!file.WriteAt(offset, buffer, uint32_t(uint64_t(count) * bs)))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 17);
    return QorStatus::Success;
}

EngineStatus GiFile::WriteDiscTexts()
{
    KeepRecordsCurrent();
    Found disc;
    if (file.mcn[0] != 0 && FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc) && disc.length >= 66 &&
        !file.WriteAt(disc.position + kGiEnvelopeBytes + 52, file.mcn, 13))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 11);
    Optical& media = file;
    CdTextStore& store = media.cdText;
    Found existing;
    if ((store.head == nullptr && store.rawPacks.empty()) || FindRecord(GiTag::CdText, 0, 4, existing))
        return QorStatus::Success;
    std::vector<uint8_t> raw;
    if (!store.rawPacks.empty()) {
        raw = store.rawPacks;
    } else {
        raw.assign(49152, 0);
        uint32_t used = 0;
        EngineStatus status = BuildCdTextPacks(store, uint32_t(file.tracks.size()), raw.data(), uint32_t(raw.size()), &used);
        if (!IsSuccess(status))
            return status;
        raw.resize(std::min<size_t>(used, raw.size()));
    }
    const size_t packs = raw.size() / kCdTextRawPackSize;
    if (packs == 0)
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::Write, 12);
    // READ TOC format 5 data: a big-endian length, two zero bytes and the 18-byte packs.
    const size_t bytes = 4 + packs * 18;
    std::vector<uint8_t> record(4 + bytes, 0);
    Put32(record.data(), uint32_t(bytes));
    const uint32_t length = uint32_t(packs * 18 + 2);
    record[4] = uint8_t(length >> 8);
    record[5] = uint8_t(length);
    for (size_t i = 0; i < packs; ++i)
        CdTextRawToPack(raw.data() + i * kCdTextRawPackSize, record.data() + 8 + i * 18);
    if (!Append(GiTag::CdText, record) || !WriteHeader())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 13);
    return QorStatus::Success;
}
