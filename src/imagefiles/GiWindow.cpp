// The location window of ".gi" images: the run of blocks of one track index where the last
// block asked for was found, kept while reads and writes stay in it, and the counts that reach the
// records when it is left.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "core/CommonFile.h"
#include "imagefiles/GiBytes.h"
#include "imagefiles/GiDataInternal.h"
#include "imagefiles/GiFile.h"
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

// One window at a time describes where the blocks around the last request lie, together with a
// copy of the track's record. LocateBlocks keeps it while the block is inside; otherwise it leaves
// the window, finds the track and index, and has SetWindow build a new one. WindowIo then
// transfers blocks relative to the window's first block and grows the counts in memory only.
// LeaveWindow writes these counts to the records and resets everything, so it has to come before
// records are read elsewhere. A track number of 0 means there is no window, and windowBusy keeps
// the record methods from leaving a window that is being set up or written out.
void GiFile::KeepRecordsCurrent()
{
    // What the window holds is written before any record is read or rewritten, so that a walk
    // over the records and every copy of them see the blocks written.
    if (window.track != 0 && !windowBusy)
        LeaveWindow();
}

bool GiFile::WriteWindowCounts()
{
    Window& w = window;
    // A window that was only read, or none at all, leaves the records alone.
    if (w.track == 0 || (!w.grown && !w.written)) {
        w.grown = w.written = false;
        return true;
    }
    // UpdateTrackRecord calls KeepRecordsCurrent, which would come back here through LeaveWindow
    // while the counts are still marked as pending.
    windowBusy = true;
    bool ok = true;
    if (w.grown && w.record.tag == GiTag::TrackExtents)
        ok = WriteExtent();
    // The blocks are in place: a record with its data inside ends in its trailer behind them.
    w.record.storedLength = w.record.length;
    // With the stored length equal to the new one, the record is rewritten where it is and not
    // moved. It is written even when an extent failed, and the failure is still returned.
    ok = UpdateTrackRecord(w.record) && ok;
    if (partFile && partFileWritable)
        ok = partFile->Flush() == CommonFile::kOk && ok;
    windowBusy = false;
    w.grown = w.written = false;
    return ok;
}

bool GiFile::WriteExtent()
{
    Window& w = window;
    bool ok = true;
    // An index beyond the chain means that there is no such extent. The follower is stored too,
    // because growth of the extent takes blocks from its front.
    if (w.extent < w.chain.size())
        ok = StoreExtent(w.chain[w.extent]);
    if (w.follower < w.chain.size())
        ok = StoreExtent(w.chain[w.follower]) && ok;
    return ok;
}

bool GiFile::LeaveWindow()
{
    // The window is dropped even when writing its counts fails; the result is the only trace of
    // that failure. The counts go first because they may need the part file, which is closed next.
    const bool ok = !file.HasFile() || WriteWindowCounts();
    if (partFile)
        partFile->Close();
    partFile.reset();
    partFilePath.clear();
    partFileWritable = false;
    window = Window{};
    return ok;
}

bool GiFile::InWindow(uint32_t block, bool writing) const
{
    const Window& w = window;
    if (w.track == 0 || block < w.first)
        return false;
    // A write may also start at the first block past the stored ones if there is room. With first
    // 100, stored 50 and room 10, writes are accepted from 100 to 150 and reads from 100 to 149; a
    // write further on needs a new window, which can fill the blocks skipped.
    const uint64_t beyond = writing ? (w.room > 0 ? 1 : 0) : w.gap;
    return uint64_t(block) < uint64_t(w.first) + w.stored + beyond;
}

// The count comes in as the blocks wanted and goes out as the run available at one place. A count
// of 0 with a gap above 0 tells the caller how many blocks read as zeros. A given entry names the
// track directly and skips the search.
EngineStatus GiFile::LocateBlocks(uint32_t block, uint32_t& count, bool writing, uint32_t& gap,
                                  const TrackEntry* entry, uint32_t number)
{
    gap = 0;
    if (!InWindow(block, writing) || (writing && window.track != number)) {
        if (!LeaveWindow())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 1);
        // The track and index of the block.
        uint32_t index = 0, indexEnd = 0;
        uint64_t gapFirst = 0, gapEnd = 0;
        for (uint32_t i = 0; i < file.tracks.size() && entry == nullptr; ++i) {
            const TrackEntry& t = file.tracks[i];
            for (uint32_t x = 0; x < t.Extents(); ++x) {
                const uint64_t s = t.extentStart[x], end = s + t.extentLength[x];
                if (s <= block && block < end) {
                    entry = &t;
                    number = i + 1;
                    index = x;
                    indexEnd = uint32_t(end);
                    break;
                }
            }
            const uint64_t trackEnd = uint64_t(t.extentStart[t.Extents() - 1]) + t.extentLength[t.Extents() - 1];
            // The last track has no next one, so its range stays open up to the largest block
            // number.
            const uint64_t next = i + 1 < file.tracks.size() ? file.tracks[i + 1].Start() : 0xFFFFFFFFull;
            if (entry != nullptr || block < trackEnd || block >= next)
                continue;
            // Blocks before the next track that its pregap value stores with this track form a
            // further index; a single index reads on as zeros up to there.
            uint64_t further = next;
            if (i + 1 < file.tracks.size()) {
                const int32_t value = PregapValue(i + 2);
                // A next track at 1000 with the value -150 gives 850, so blocks 850 to 999 belong
                // to the further index. The value is widened before it is negated, as the lowest
                // 32-bit value has no positive counterpart, and the result stops at 0.
                if (value < 0)
                    further = next - std::min<uint64_t>(next, uint64_t(-int64_t(value)));
            }
            if (block >= further && further < next) {
                entry = &t;
                number = i + 1;
                index = t.Extents();
                indexEnd = uint32_t(next);
            } else if (!writing && t.Extents() == 1 && block < further) {
                entry = &t;
                number = i + 1;
                indexEnd = uint32_t(trackEnd);
                gapFirst = trackEnd;
                gapEnd = further;
            }
        }
        if (entry == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 20);
        if (indexEnd == 0 && gapEnd == 0) {
            // A write names its track: the index is the one that holds the block.
            indexEnd = entry->Start() + entry->extentLength[0];
            for (uint32_t x = 0; x < entry->Extents(); ++x) {
                const uint64_t s = entry->extentStart[x], end = s + entry->extentLength[x];
                if (block < end) {
                    index = x;
                    indexEnd = uint32_t(end);
                    if (s <= block)
                        break;
                }
            }
        }
        if (entry->sectorSize == 0)
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 22);
        // A gap window has no stored blocks and no room, so it answers reads only: InWindow
        // refuses a write, and no counts can become pending.
        if (gapEnd > gapFirst) {
            window.track = number;
            window.index = index;
            window.blockSize = entry->sectorSize;
            window.indexEnd = indexEnd;
            window.first = uint32_t(gapFirst);
            window.gap = uint32_t(gapEnd - gapFirst);
        } else {
            EngineStatus status = SetWindow(*entry, number, index, indexEnd, block, count, writing);
            if (!IsSuccess(status)) {
                // The track number is still 0 here, so this clears what was set up without writing
                // counts to the records.
                LeaveWindow();
                return status;
            }
        }
    }
    // The run from the block within the window.
    const Window& w = window;
    if (w.gap > 0) {
        const uint64_t end = uint64_t(w.first) + w.stored + w.gap;
        // With first 500 and a gap of 100, block 520 leaves 80 blocks of zeros.
        gap = block < end ? uint32_t(end - block) : 0;
        count = 0;
        return QorStatus::Success;
    }
    const uint64_t limit = uint64_t(w.first) + w.stored + (writing ? w.room : 0);
    if (block >= limit) {
        // Unstored blocks of the index read as zeros; a write finds no room.
        count = 0;
        gap = !writing && block < w.indexEnd ? w.indexEnd - block : 0;
        return QorStatus::Success;
    }
    // With first 100, stored 50 and room 10, a request for 20 blocks at 145 gets 15 when writing
    // and 5 when reading.
    count = uint32_t(std::min<uint64_t>(count, limit - block));
    return QorStatus::Success;
}

EngineStatus GiFile::SetWindow(const TrackEntry& entry, uint32_t number, uint32_t index, uint32_t indexEnd,
                               uint32_t block, uint32_t count, bool writing)
{
    window = Window{};
    windowBusy = true;
    EngineStatus status = QorStatus::Success;
    if (!LoadTrack(number, window.record)) {
        status = SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 21);
    } else {
        window.index = index;
        window.indexEnd = indexEnd;
        window.blockSize = entry.sectorSize;
        if (window.record.tag == GiTag::TrackParts)
            status = WindowParts(entry, block, writing);
        else if (window.record.tag == GiTag::TrackExtents)
            status = WindowExtents(entry, block, count, writing);
        else
            status = WindowInside(entry, block, writing);
    }
    windowBusy = false;
    // The track number is set last, so a window whose set-up failed is not taken for a valid one.
    if (IsSuccess(status))
        window.track = number;
    return status;
}

// The blocks lie between the 42 fields and the trailer, counted from the start of the track. The
// window therefore starts there whatever block was asked for, and reaches to the end of the index.
EngineStatus GiFile::WindowInside(const TrackEntry& entry, uint32_t block, bool writing)
{
    Window& w = window;
    TrackCopy& track = w.record;
    const uint32_t bs = w.blockSize;
    const uint64_t start = entry.Start();
    const uint64_t relative = uint64_t(block) - start;
    const uint64_t trailer = track.data[41] == 1 ? kTrailerBytes : 0;
    const uint64_t reach = w.indexEnd > start ? w.indexEnd - start : 0;
    // With blocks of 2048 bytes and a trailer, a length of 20570 gives (20570 - 42 - 48) / 2048 =
    // 10 stored blocks. A record too short for fields and trailer holds none.
    uint64_t stored = track.length >= kFields + trailer ? (track.length - kFields - trailer) / bs : 0;
    w.first = uint32_t(start);
    w.offset = track.position + kGiEnvelopeBytes + kFields;
    auto last = [&] { return track.position + kGiEnvelopeBytes + track.length == usedEnd; };
    if (writing && relative >= stored && !last()) {
        // Blocks are appended inside the record only while nothing follows it in the file; one that
        // holds none yet moves to the end first.
        if (stored != 0 || relative != 0 || !MoveTrackToEnd(track) || !UpdateTrackRecord(track)) {
            // The room stays 0, so LocateBlocks reports a count of 0 to the writer.
            w.stored = uint32_t(std::min(stored, reach));
            return QorStatus::Success;
        }
        // The move changed the record's position, so the offset of its blocks is taken again.
        w.offset = track.position + kGiEnvelopeBytes + kFields;
    }
    if (writing && relative > stored) {
        // The blocks skipped read as zeros; the trailer moves behind the new end.
        std::vector<uint8_t> zeros(kPadPiece, 0);
        // With 10 blocks of 2048 bytes stored and a write at relative block 12, zeros fill offsets
        // 20480 to 24575. They overwrite the old trailer, which is written again from the copy
        // when the counts go out.
        for (uint64_t at = stored * bs, end = relative * bs; at < end;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(kPadPiece, end - at));
            if (!file.WriteAt(w.offset + at, zeros.data(), n))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 2);
            at += n;
        }
        stored = relative;
        track.length = kFields + stored * bs + trailer;
        usedEnd = std::max(usedEnd, track.position + kGiEnvelopeBytes + track.length);
        w.grown = true;
    }
    // The record may hold blocks of later indexes too; only those up to the end of this index
    // count here.
    w.stored = uint32_t(std::min(stored, reach));
    w.room = writing && last() && reach > stored ? uint32_t(reach - stored) : 0;
    return QorStatus::Success;
}

bool GiFile::WindowIo(uint32_t block, void* buffer, uint32_t blocks, bool writing)
{
    Window& w = window;
    const uint64_t bytes = uint64_t(blocks) * w.blockSize;
    // The byte count is kept within a signed 32-bit value, so the cast below loses nothing.
    if (w.track == 0 || block < w.first || bytes > 0x7FFFFFFF)
        return false;
    const uint64_t at = w.offset + uint64_t(block - w.first) * w.blockSize;
    const uint32_t n = uint32_t(bytes);
    bool ok = false;
    if (w.inImage) {
        // The image file is sought only when it is not already there.
        CommonFile* image = file.HasFile() ? file.file.get() : nullptr;
        uint64_t now = Window::kUnknown;
        uint32_t done = 0;
        if (image == nullptr)
            return false;
        if (image->Seek(0, CommonFile::kSeekCurrent, &now) == CommonFile::kOk && now == at)
            ok = writing ? image->Write(buffer, n, &done) == CommonFile::kOk && done == n
                         : image->Read(buffer, n, &done) == CommonFile::kOk && done == n;
        else if (writing)
            ok = file.WriteAt(at, buffer, n);
        else
            ok = file.ReadAt(at, buffer, n, done) && done == n;
    } else {
        if (!partFile || (writing && !partFileWritable))
            return false;
        uint64_t position = 0;
        uint32_t done = 0;
        // The part file's position is remembered so that consecutive transfers need no seek. After
        // a failure it is unknown, which forces a seek next time.
        if (w.position != at && partFile->Seek(int64_t(at), CommonFile::kSeekBegin, &position) != CommonFile::kOk) {
            w.position = Window::kUnknown;
            return false;
        }
        ok = writing ? partFile->Write(buffer, n, &done) == CommonFile::kOk && done == n
                     : partFile->Read(buffer, n, &done) == CommonFile::kOk && done == n;
        w.position = ok ? at + n : Window::kUnknown;
    }
    if (!ok || !writing)
        return ok;
    w.written = true;
    // Blocks written past W + S move from A to S, and the record or extent grows with them.
    const uint64_t end = uint64_t(block) + blocks;
    const uint64_t have = uint64_t(w.first) + w.stored;
    // Blocks that were already stored are overwritten and change no count.
    if (end <= have)
        return true;
    // With first 100, stored 50 and room 10, writing 5 blocks at 148 ends at 153: 3 are new,
    // stored becomes 53 and room 7.
    const uint32_t grow = uint32_t(end - have);
    w.stored += grow;
    w.room -= std::min(w.room, grow);
    w.grown = true;
    TrackCopy& track = w.record;
    if (track.tag == GiTag::TrackInside) {
        const uint64_t length = kFields + uint64_t(block + blocks - w.first) * w.blockSize +
                                (track.data[41] == 1 ? kTrailerBytes : 0);
        // The larger length is kept, since the record may hold blocks beyond this window.
        track.length = std::max(track.length, length);
        usedEnd = std::max(usedEnd, track.position + kGiEnvelopeBytes + track.length);
    } else if (track.tag == GiTag::TrackParts) {
        // The part's count lives in the record's own bytes, so it reaches the file with the
        // record.
        Set32(track.data, 46 + w.part * 4, w.stored);
    } else if (w.extent < w.chain.size()) {
        ExtentCopy& e = w.chain[w.extent];
        e.count = w.stored;
        if (w.inImage) {
            e.length = kExtentData + uint64_t(e.count) * w.blockSize;
            usedEnd = std::max(usedEnd, e.position + kGiEnvelopeBytes + e.length);
        }
        if (w.follower < w.chain.size()) {
            ExtentCopy& rest = w.chain[w.follower];
            // A follower starting at 150 with 20 blocks becomes 153 with 17 after a growth of 3.
            // The minimum keeps its count from going below 0.
            const uint32_t moved = std::min(rest.count, grow);
            rest.first += moved;
            rest.count -= moved;
        }
    }
    return true;
}
