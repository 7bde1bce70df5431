// Recording into ".gi" images: opening a write, adding, reserving and splitting tracks, closing
// tracks and sessions.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "core/CommonFile.h"
#include "imagefiles/GiBytes.h"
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

namespace {

// True when the track's next writable address is the first block of one of its indexes: a
// layer-jump track that stops there goes on at that block, not past a rounding.
bool AtIndexStart(const TrackEntry& t)
{
    // An index matches when its first block equals the next writable address exactly; one block
    // past the start already gives false, and so does a track without indexes.
    for (uint32_t x = 0; x < t.Extents(); ++x)
        if (t.extentStart[x] == t.nextWritable)
            return true;
    return false;
}

} // namespace

// Words 0 and 2 choose the write type, word 1 is the data mode for blank tracks, words 3 and 4 may
// give a spare area. The track picked here serves to settle pendingKind and to prove that
// something can be written; it is dropped again at the end. From then on a nonzero pendingKind
// marks the open write, which is how CloseWrite recognises one.
EngineStatus GiFile::OpenWrite(const uint64_t* words)
{
    // Records are read and rewritten below: what the location window holds reaches them first
    // (the same in every structural operation).
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::OpenWrite, 2);
    if (!file.HasFile())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::OpenWrite, 1);
    uint32_t type = file.ChooseWriteType(uint32_t(words[0]), uint32_t(words[2]));
    sessionAtOnce = false;
    // Both disc-wide types are mapped to a type the track code handles, so sessionAtOnce has to
    // remember the difference. CloseSection reads it to turn the closing of a session into the
    // closing of the disc.
    if (type == WriteType::DualLayerSequential || type == WriteType::DiscAtOnce) {
        sessionAtOnce = true;
        type = type == WriteType::DiscAtOnce ? WriteType::SessionAtOnce : WriteType::IncrementalSequential;
    }
    file.SelectWriteTrack(type);
    if (file.writeTrack == nullptr) {
        // The image's tracks decide: the open last track, else the reserved or incremental one.
        for (uint32_t i = uint32_t(file.tracks.size()); i > 0 && file.writeTrack == nullptr; --i) {
            // The loop counts one-based track numbers downwards and ends at the first hit, so with
            // tracks 2 and 4 both carrying one of these flags, track 4 is taken.
            TrackEntry& t = file.tracks[i - 1];
            if ((t.flags & (TrackFlag::Incomplete | TrackFlag::Packet | TrackFlag::NextWritableValid)) != 0) {
                file.writeTrack = &t;
                file.writeTrackNumber = i;
            }
        }
    }
    if (file.writeTrack == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidWriteMode, ImageOp::OpenWrite, 3);
    // A spare area can change only while the medium is blank, since its size moves the end of the
    // room that data may take.
    if ((type == WriteType::RandomOverwrite || type == WriteType::SequentialWithSpares) &&
        (file.mediaFlags & MediaFlag::Blank) != 0 && !file.tracks.empty()) {
        // The spare area: given, or what the medium has, or by the size of a disc written with spares.
        const auto* given = reinterpret_cast<const uint32_t*>(uintptr_t(words[4]));
        // Without a given value or a default the spare stays what the medium has, and the
        // comparison below then leaves the disc record alone.
        uint32_t spare = file.spareSize;
        if (uint32_t(words[3]) >= 1 && given != nullptr)
            spare = *given;
        else if (type == WriteType::SequentialWithSpares && spare == 0)
            spare = file.tracks[0].extentLength[0] < 24438784 ? 0x60000 : 0xC0000;
        if (spare != file.spareSize) {
            // The writable room changes by the difference between the two spare areas, at 2048
            // bytes a block. Going from none to 0x60000 blocks takes 393216 * 2048 = 805306368
            // bytes. The sum is signed because a smaller spare gives room back and a larger one
            // could take more than is left, which ends at 0.
            const int64_t bytes = int64_t(file.writableBytes) - (int64_t(spare) - int64_t(file.spareSize)) * 2048;
            file.writableBytes = uint64_t(std::max<int64_t>(bytes, 0));
            file.spareSize = spare;
            if (!WriteDiscRecord())
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::OpenWrite, 2);
        }
        // The type goes into the table entry and into the first word of the record's trailer, so
        // that it is still known after the table is built again from the records. A track that
        // already has a type keeps it.
        if (type == WriteType::SequentialWithSpares && file.tracks[0].writeType == WriteType::None) {
            file.tracks[0].writeType = type;
            TrackCopy first;
            if (LoadTrack(1, first)) {
                Set32(first.data, first.TrailerAt(), type);
                if (!UpdateTrackRecord(first))
                    return file.RecordMediaError(QorStatus::WriteError, ImageOp::OpenWrite, 2);
            }
        }
    }
    if (file.mediaType == 0x100 && type != WriteType::RestrictedOverwrite && !file.tracks.empty()) {
        file.mediaFlags &= ~0x20u;
        file.tracks[0].flags &= ~0x20u;
    }
    // AddBlankTrack stores the pregap of each track it adds, but track 1 is not made there, so its
    // 150 blocks (two seconds of a CD) are set here.
    if (type == WriteType::SessionAtOnce && file.IsCdOrDdcd() && !SetPregap(1, 150))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::OpenWrite, 4);
    // With no type asked for, the chosen track's own type counts, and failing that the usual one
    // for the medium. This has to come before writeTrack is dropped below, and a kind left at 0
    // would look to CloseWrite like no open write.
    pendingKind = type == 0 ? file.writeTrack->writeType : type;
    if (pendingKind == 0)
        pendingKind = file.IsCdOrDdcd() ? WriteType::TrackAtOnce : WriteType::IncrementalSequential;
    blankDataMode = uint32_t(words[1]);
    // Blank tracks take the blocks of the data mode given, so that writes into them are counted
    // in those blocks.
    if (blankDataMode <= DataMode::Mode2)
        for (TrackEntry& t : file.tracks)
            if (t.dataMode == DataMode::Undetermined && (t.flags & TrackFlag::Blank) != 0)
                QorMedia::SetTrackDataMode(t, blankDataMode);
    writtenSinceOpen = false;
    // The track is left open on purpose: the first block written decides it, and an open write
    // without blocks must not close a track.
    file.writeTrack = nullptr;
    file.writeTrackNumber = 0;
    return QorStatus::Success;
}

// Writes the record of the empty track that follows `previous`, which gives it its session (offset
// 4). `start` is the first block behind the previous track; the gap the medium needs is added
// here, so callers must not add it. The in-memory table is not extended, so callers that need the
// new entry reset the media state afterwards.
bool GiFile::AddBlankTrack(const TrackCopy& previous, uint32_t number, uint32_t start)
{
    uint32_t end = file.MediumEndAddress();
    // Behind a layer-jump track the room left is what its second half did not take: the new
    // track ends where that half ends.
    if (number >= 2 && number - 2 < file.tracks.size()) {
        // Track numbers are one-based, so number - 2 is the table index of the track just before
        // the new one.
        const TrackEntry& p = file.tracks[number - 2];
        if (p.writeType == WriteType::LayerJump && p.Extents() >= 2) {
            // The ends are summed in 64 bits, as start plus length may pass 32 bits, and the
            // medium's end still caps the result.
            uint64_t halfEnd = 0;
            for (uint32_t x = 0; x < p.Extents(); ++x)
                halfEnd = std::max<uint64_t>(halfEnd, uint64_t(p.extentStart[x]) + p.extentLength[x]);
            end = uint32_t(std::min<uint64_t>(halfEnd, end));
        }
    }
    if (file.IsCdOrDdcd()) {
        // Written at once, the track follows after its pregap: the planned one, or 150 blocks.
        uint32_t pregap = 150;
        if (const TrackEntry* plan = file.PlannedEntry(number); plan != nullptr && pendingKind == WriteType::SessionAtOnce)
            pregap = plan->pregap;
        // Behind a track ending at block 10000 the new one starts at 10150 with a pregap of 150 in
        // a session written at once, and at 10152 otherwise. The pregap table gets 150 in the
        // second case too, not the 152 blocks skipped.
        start += pendingKind == WriteType::SessionAtOnce ? pregap : 152;
        if (!SetPregap(number, int32_t(pregap)))
            return false;
    } else if ((file.mediaType & (MediaKind::DvdMinusRFamily | MediaKind::DvdPlusR)) != 0) {
        start += 16;
    }
    // A full medium is no error: there is simply no further track, and the disc record keeps its
    // old track count.
    if (start >= end)
        return true;
    // Behind the first track of an overwritable medium the room is kept in extents, like the
    // first track of a new image of that medium.
    const bool extents = file.IsOverwriteMedium() && number == 2;
    // The record goes behind everything the image uses so far, which leaves existing records where
    // they are.
    TrackCopy track;
    track.tag = extents ? GiTag::TrackExtents : GiTag::TrackInside;
    track.length = extents ? kExtentsBytes : kInsideNew;
    track.position = usedEnd;
    track.number = number;
    track.data.assign(size_t(track.length), 0);
    Set32(track.data, 0, number);
    Set32(track.data, 4, Get32(previous.data, 4));
    // Offset 8 is the first block and offset 12 the room up to the end; closing the track later
    // replaces that room with the recorded length.
    Set32(track.data, 8, start);
    Set32(track.data, 12, end - start);
    Set32(track.data, 16, DataMode::Undetermined);
    track.data[41] = 1;
    // The trailer follows the fields directly in both record kinds: write type at 0, next writable
    // address at 8, flags at 24. An overwritable medium has no single next address, so it gets 0
    // there.
    Set32(track.data, kFields + 0, extents ? WriteType::RandomOverwrite : WriteType::None);
    Set32(track.data, kFields + 8, extents ? 0 : start);
    Set32(track.data, kFields + 24, extents ? 0x22 : 0x101E);
    if (!UpdateTrackRecord(track))
        return false;
    // The record is written first, at the place taken from usedEnd above, and the extent after it.
    // The extent's position is known only once it is appended, so a second write adds the chain's
    // length (offset 90) and head (offset 94).
    if (extents) {
        ExtentCopy e;
        e.first = start;
        e.count = end - start;
        if (!AppendExtent(e))
            return false;
        Set32(track.data, 90, 1);
        Put64(track.data.data() + 94, e.position);
        if (!UpdateTrackRecord(track))
            return false;
    }
    // The track count in the disc record is raised last, so a failure before this point leaves the
    // image with its former number of tracks.
    Found disc;
    if (!FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc))
        return false;
    uint8_t bytes[4];
    Put32(bytes, number);
    return file.WriteAt(disc.position + kGiEnvelopeBytes + 36, bytes, 4);
}

// Kind 1 ends a track, kind 2 a session and any other value the disc. Kinds 1 and 2 change records
// and then rebuild the table from them at the end, so the order is record first, reset second; the
// disc branch edits the table itself and returns on its own. An image without tracks has nothing
// to close and succeeds.
EngineStatus GiFile::CloseTrackOrSession(uint32_t kind, uint32_t number)
{
    const uint32_t count = uint32_t(file.tracks.size());
    if (count == 0)
        return QorStatus::Success;
    if (kind == 1) {
        // Zero means the track being written, or the last one when no write has picked a track.
        if (number == 0)
            number = file.writeTrackNumber != 0 ? file.writeTrackNumber : count;
        if (number > count)
            return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::CloseSection, 6);
        TrackEntry& entry = file.tracks[number - 1];
        TrackCopy track;
        if (!LoadTrack(number, track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 6);
        const uint32_t next = entry.nextWritable;
        // A blank track follows only the last track, and only while media bit 0x8 is set.
        // Finishing the disc clears that bit, so a finished disc gets no further track.
        const bool appendable = (file.mediaFlags & 0x8) != 0 && number == count &&
                                entry.writeType != WriteType::RestrictedOverwrite;
        Set32(track.data, 12, entry.recordedLength);
        // A track written at once keeps the length it was planned with; without a plan it has
        // what was written.
        const TrackEntry* plan = file.PlannedEntry(number);
        // The plan counts only if its first length is the one the track really has; otherwise the
        // track is cut like an unplanned one.
        const bool planned = entry.writeType == WriteType::SessionAtOnce && plan != nullptr &&
                             plan->extentCount >= 1 && plan->extentLength[0] == entry.extentLength[0];
        // A last track with room for 5000 blocks and 1200 written becomes 1200 blocks long.
        // Earlier tracks keep their length, since the next track's start is already fixed behind
        // them.
        if (entry.dataMode != DataMode::Audio && number == count && !planned) {
            entry.extentLength[0] = entry.recordedLength;
            Put32(track.data.data() + 29, entry.recordedLength);
        }
        // Offsets 28-39 of an audio track hold its ISRC, not a data-track length and open flag.
        if (entry.dataMode != DataMode::Audio)
            track.data[33] = 0;
        // Extents reaching past the last recorded block would still claim room that the next track
        // is about to take, so the chain is cut at that block.
        if (track.tag == GiTag::TrackExtents && !CutChain(track, entry.Start() + entry.recordedLength))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 7);
        // These are the bits AddBlankTrack gives a new track on media that are not overwritable.
        // CloseWrite tests the same mask to see whether a track is closed already, so the two must
        // stay alike.
        entry.flags &= ~0x101Eu;
        const size_t trailer = track.TrailerAt();
        Set32(track.data, trailer + 4, entry.lastRecorded);
        // A closed track has no next writable address, hence 0; the old one is still needed for
        // the start of the next track and was copied above.
        Set32(track.data, trailer + 8, 0);
        Set32(track.data, trailer + 24, entry.flags);
        if (!UpdateTrackRecord(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 7);
        if (appendable && entry.recordedLength != 0) {
            // The new track begins behind both the recorded blocks and the next writable address,
            // which may lie further on after a rounding. On DVD-R and DVD+R, 1000 is rounded up to
            // 1008, and AddBlankTrack adds 16 more, so the track starts at 1024.
            uint32_t start = std::max(next, entry.Start() + entry.recordedLength);
            if ((file.mediaType & (MediaKind::DvdMinusRFamily | MediaKind::DvdPlusR)) != 0)
                start = (start + 15) & ~15u;
            if (!AddBlankTrack(track, number + 1, start))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 8);
        }
    } else if (kind == 2) {
        // A last track in a later session shows that the session asked for is closed already.
        // Number 0 skips this test and means the current session.
        const TrackEntry& last = file.tracks.back();
        if (last.session > number && number != 0)
            return QorStatus::Success;
        // A session is closed by moving the empty open track behind it into the next session. If
        // the last track is complete or holds data there is no such track and nothing changes.
        if ((last.flags & TrackFlag::Incomplete) == 0 || last.recordedLength != 0)
            return QorStatus::Success;
        TrackCopy track;
        if (!LoadTrack(count, track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 4);
        // The border between sessions takes its blocks from the front of the open track, and twice
        // as many from its length when there are several layers and layer flag 0x2 is not set.
        // With start 20000, length 100000 and an overhead of 5000 the track starts at 25000 and
        // has 95000 blocks left, or 90000 with the doubled cut. A track smaller than the cut ends
        // up with length 0.
        uint32_t overhead = file.GetSessionOverhead(count, 0);
        uint32_t length = Get32(track.data, 12);
        uint32_t cut = overhead;
        if (file.layers.size() > 1 && (file.layerFlags & 0x2) == 0)
            cut = 2 * overhead;
        const uint32_t start = last.Start() + overhead;
        Set32(track.data, 4, last.session + 1);
        Set32(track.data, 8, start);
        Set32(track.data, 12, length > cut ? length - cut : 0);
        // The next writable address moves with the start; otherwise the first write would land in
        // the border.
        Set32(track.data, track.TrailerAt() + 8, start);
        if (!UpdateTrackRecord(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 5);
    } else {
        // The disc is finished: an open last track goes, and nothing can be written any more.
        const TrackEntry& last = file.tracks.back();
        if ((last.flags & TrackFlag::Incomplete) != 0 && last.recordedLength == 0) {
            TrackCopy track;
            Found disc;
            if (LoadTrack(count, track) && FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc)) {
                // The record is not removed but turned into a name record of the same length
                // filled with zeros, so the records behind it keep their positions.
                // PartFromNameRecord finds no name in such a record.
                track.tag = GiTag::PartName;
                track.data.assign(track.data.size(), 0);
                uint8_t envelope[kGiEnvelopeBytes] = {};
                Put32(envelope, GiTag::PartName);
                Put64(envelope + 4, track.length);
                // Only the start of the old data is zeroed, at most kPartsBytes, because a record
                // may also hold a long run of track data.
                std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(track.length, kPartsBytes)), 0);
                uint8_t bytes[4];
                Put32(bytes, count - 1);
                if (!file.WriteAt(track.position, envelope, kGiEnvelopeBytes) ||
                    !file.WriteAt(track.position + kGiEnvelopeBytes, zeros.data(), uint32_t(zeros.size())) ||
                    !file.WriteAt(disc.position + kGiEnvelopeBytes + 36, bytes, 4))
                    return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 9);
            }
            ShrinkTrackTable(count - 1);
        }
        // Of these two bits, 0x8 is the one that lets a closed track be followed by a blank one.
        // The disc record is written after the change so that the image keeps it.
        file.mediaFlags &= ~0xAu;
        if (!WriteDiscRecord())
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 9);
        return QorStatus::Success;
    }
    // The reset works the highest part number out anew and may come to a lower one. Keeping the
    // larger of the two prevents a number already given out from being used again.
    const uint32_t parts = lastPartNumber;
    file.ResetMediaState();
    lastPartNumber = std::max(lastPartNumber, parts);
    if (!WriteDiscRecord())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 10);
    return QorStatus::Success;
}

// Ends the write on a track whose blocks can be overwritten: neither its length nor its extents
// change and no blank track is added. Number 0 stands for the track being written or, without one,
// the last.
EngineStatus GiFile::CloseRandomAccessTrack(uint32_t number)
{
    const uint32_t count = uint32_t(file.tracks.size());
    if (count == 0)
        return QorStatus::Success;
    if (number == 0)
        number = file.writeTrackNumber != 0 ? file.writeTrackNumber : count;
    if (number > count)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::CloseSection, 3);
    TrackEntry& entry = file.tracks[number - 1];
    TrackCopy track;
    if (!LoadTrack(number, track))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 3);
    entry.flags &= ~0x1014u;
    const size_t trailer = track.TrailerAt();
    Set32(track.data, trailer + 4, entry.lastRecorded);
    // The bits are cleared in the flags the record already has, so differences between the record
    // and the table entry survive; CloseTrackOrSession stores the entry's flags instead.
    Set32(track.data, trailer + 24, Get32(track.data, trailer + 24) & ~0x1014u);
    if (!UpdateTrackRecord(track))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 3);
    const uint32_t parts = lastPartNumber;
    file.ResetMediaState();
    lastPartNumber = std::max(lastPartNumber, parts);
    if (!WriteDiscRecord())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 10);
    return QorStatus::Success;
}

// Word 0 is the kind (1 track, 2 session, 3 disc) and word 1 the track or session number. The
// tests go from the medium to the kind: media that need no closing succeed before the kind is
// checked.
EngineStatus GiFile::CloseSection(const uint64_t* words)
{
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseSection, 1);
    if (!file.HasFile())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::CloseSection, 1);
    uint32_t kind = uint32_t(words[0]);
    const uint32_t number = uint32_t(words[1]);
    // Such a write takes the whole disc, so the end of its session is the end of the disc. This
    // has to be settled before the kind is used below.
    if (kind == 2 && ((sessionAtOnce && file.writeTrack != nullptr) ||
                      (!file.tracks.empty() && file.tracks[0].writeType == WriteType::SequentialWithSpares)))
        kind = 3;
    // A random-access DVD-R/RW or HD DVD-RW closes by ending the track's write; other
    // overwritable media have nothing to close, and the rest need the recorder's say.
    if ((file.IsDvdMinusRFamily() && file.IsOverwriteMedium()) || file.mediaType == 0x40000)
        return CloseRandomAccessTrack(kind == 1 ? number : 0);
    if (file.IsOverwriteMedium())
        return QorStatus::Success;
    // Flag 0x4 allows closing a track, 0x2 closing a session or the disc. Without it the request
    // succeeds and leaves the image as it is.
    if ((kind == 1 && (file.mediaFlags2 & 0x4) == 0) || (kind != 1 && (file.mediaFlags2 & 0x2) == 0))
        return QorStatus::Success;
    if (kind < 1 || kind > 3)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::CloseSection, 2);
    return CloseTrackOrSession(kind, number);
}

// Ends the write that OpenWrite began. Whatever fails on the way, the state is cleared before
// returning, so a new write can be opened; the status returned is that of the first failure noted.
EngineStatus GiFile::CloseWrite(const uint64_t* words)
{
    // The window's counts reach the records before the track is closed; a failure is reported, and
    // the write's state is dropped all the same.
    const bool left = LeaveWindow();
    EngineStatus status = QorStatus::Success;
    if (file.writeTrack == nullptr) {
        // An open write picks its track at its first block, so one opened and closed with nothing
        // written (as a recorder preparation does) has nothing to close, as on a drive; without an
        // open write there is nothing to close only when the caller says so.
        const bool opened = pendingKind != 0;
        status = opened || uint32_t(words[0]) == 1
                     ? QorStatus::Success
                     : SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::CloseWrite, 1);
    } else {
        // Closing the track resets the media state, after which writeTrack and references into the
        // table can no longer be relied on, so the number and session are copied first.
        const uint32_t number = file.writeTrackNumber;
        const uint32_t session = file.writeTrack->session;
        TrackEntry& written = *file.writeTrack;
        // A reserved DVD-R or DVD+R track ends on a 16-block boundary (DVD-R 16 blocks further).
        if ((file.mediaType & (MediaKind::DvdMinusRFamily | MediaKind::DvdPlusR)) != 0 &&
            (written.flags & TrackFlag::Reserved) != 0 &&
            !(written.writeType == WriteType::LayerJump && AtIndexStart(written))) {
            // A next writable address of 1000 becomes 1008 on DVD+R and 1024 on DVD-R. An address
            // already on a boundary, such as 1008, stays there before the 16 blocks are added. The
            // entry and the record both get the result, because the entry is lost in the reset
            // below.
            uint32_t next = (written.nextWritable + 15) & ~15u;
            if (file.IsDvdMinusRFamily())
                next += 16;
            written.nextWritable = next;
            TrackCopy record;
            if (LoadTrack(file.writeTrackNumber, record)) {
                Set32(record.data, record.TrailerAt() + 8, next);
                if (!UpdateTrackRecord(record))
                    status = file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseWrite, 3);
            }
        }
        const bool closed = (written.flags & 0x101E) == 0;
        // The other kinds leave the track open, so that a later write can go on in it.
        if ((pendingKind == WriteType::TrackAtOnce || pendingKind == WriteType::SessionAtOnce) && !closed)
            status = CloseTrackOrSession(1, number);
        // The track must be closed first: that step adds the empty track which closing the session
        // then moves into the next one. A failure there leaves the session open.
        if (IsSuccess(status) && pendingKind == WriteType::SessionAtOnce)
            status = CloseTrackOrSession(2, session);
        if (!WriteHeader() && IsSuccess(status))
            status = file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseWrite, 2);
    }
    file.writeTrack = nullptr;
    file.writeTrackNumber = 0;
    pendingKind = 0;
    sessionAtOnce = false;
    writtenSinceOpen = false;
    const uint32_t parts = lastPartNumber;
    // Data and part files are settled before the reset reads the image again, and the disc record
    // is written last, with the part number carried over.
    file.FlushFile();
    ClosePartFile();
    file.ResetMediaState();
    lastPartNumber = std::max(lastPartNumber, parts);
    if (file.HasFile())
        WriteDiscRecord();
    if (!left && IsSuccess(status))
        status = file.RecordMediaError(QorStatus::WriteError, ImageOp::CloseWrite, 2);
    return status;
}

// Word 0 is the track (0 for the last), word 1 the blocks to reserve. There are two ways: the
// empty open last track becomes the reserved one with a new blank track behind it, or a track
// reserved earlier is split by SplitReservedTrack.
EngineStatus GiFile::ReserveTrack(const uint64_t* words)
{
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 3);
    constexpr uint32_t op = ImageOp::LayerBreak;
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, op, 3);
    const uint32_t count = uint32_t(file.tracks.size());
    uint32_t number = uint32_t(words[0]);
    const uint32_t blocks = uint32_t(words[1]);
    if (number == 0)
        number = count;
    if (number > count)
        return SetLastEngineStatus(QorStatus::InvalidParameter, op, 4);
    // A reserved track (not one of two layers written with a jump) splits in two.
    const TrackEntry& chosen = file.tracks[number - 1];
    const bool openLast = number == count && (chosen.flags & TrackFlag::Incomplete) != 0 && chosen.recordedLength == 0;
    if (!openLast && (chosen.flags & TrackFlag::Reserved) != 0 && chosen.writeType != WriteType::LayerJump)
        return SplitReservedTrack(number, blocks);
    TrackEntry& entry = file.tracks[count - 1];
    if (!openLast)
        return SetLastEngineStatus(QorStatus::InvalidParameter, op, 4);
    // At least one block must be left over for the blank track, so of a span of 5000 blocks up to
    // 4999 can be reserved. TrackSpan is used because extentLength[0] would cover just one layer
    // of a two-layer disc.
    if (blocks == 0 || blocks >= gilayerjump::TrackSpan(entry))
        return SetLastEngineStatus(QorStatus::InvalidParameter, op, 5);
    TrackCopy track;
    if (!LoadTrack(number, track))
        return file.RecordMediaError(QorStatus::WriteError, op, 6);
    // A sector size of 0 would make any reservation look empty in the size test, so it counts as
    // 1.
    const uint32_t bs = std::max<uint32_t>(1, entry.sectorSize);
    const uint64_t bytes = uint64_t(blocks) * bs;
    const bool inside = file.IsCdOrDdcd() || (file.mediaType & (MediaKind::DvdMinusRFamily | MediaKind::DvdPlusR | 0x800)) != 0;
    // A track reserved while a layer-jump write is open is written with layer jumps: it lies over
    // both layers in two halves, which only extents can describe.
    const bool jump = entry.writeType == WriteType::LayerJump ||
                      (entry.writeType == WriteType::None && pendingKind == WriteType::LayerJump);
    // Data stays out of extents only for a plain case: a medium of the right kind, no part or name
    // records so far, no more than 160 tracks, no layer jump and a size within the limit.
    const bool simple = inside && ownNameRecord == 0 && lastPartNumber == 0 && count <= 160 && !jump &&
                        !file.IsOverwriteMedium() && bytes <= kInsideTrackLimit;
    // Counting usedEnd in, a reservation that would push the image over InsideLimit goes to part
    // files; a smaller one stays in the image.
    const uint32_t tag = !simple ? GiTag::TrackExtents : bytes + usedEnd > InsideLimit() ? GiTag::TrackParts : GiTag::TrackInside;
    // Where the trailer lies depends on the kind of record, so the fields and trailer are lifted
    // out before the tag changes and put back at the place the new kind has for them.
    const std::vector<uint8_t> fields(track.data.begin(), track.data.begin() + kFields);
    const std::vector<uint8_t> trailer(track.data.begin() + ptrdiff_t(track.TrailerAt()),
                                       track.data.begin() + ptrdiff_t(track.TrailerAt() + kTrailerBytes));
    track.tag = tag;
    track.length = tag == GiTag::TrackParts ? kPartsBytes : tag == GiTag::TrackExtents ? kExtentsBytes : kInsideNew;
    track.data.assign(size_t(track.length), 0);
    std::copy(fields.begin(), fields.end(), track.data.begin());
    std::copy(trailer.begin(), trailer.end(), track.data.begin() + ptrdiff_t(track.TrailerAt()));
    // Nothing is recorded yet, so offset 12 is 0, while offset 29 carries the reserved size.
    Set32(track.data, 12, 0);
    Put32(track.data.data() + 29, blocks);
    track.data[41] = 1;
    const size_t at = track.TrailerAt();
    // Writing starts at the track's first block, and the flag set below marks this address as
    // valid.
    Set32(track.data, at + 8, entry.Start());
    Set32(track.data, at + 24, TrackFlag::Reserved | TrackFlag::NextWritableValid | TrackFlag::Appendable);
    if (jump)
        Set32(track.data, at + 0, WriteType::LayerJump);
    if (!UpdateTrackRecord(track))
        return file.RecordMediaError(QorStatus::WriteError, op, 7);
    if (tag == GiTag::TrackExtents) {
        // A layer-jump track's halves: the first from the track's start, the second right after
        // it, each its own index.
        const uint32_t first = jump ? gilayerjump::FirstHalf(blocks) : blocks;
        if (!AddTrackRange(track, entry.Start(), first))
            return file.RecordMediaError(QorStatus::WriteError, op, 8);
        if (jump && !AddTrackRange(track, entry.Start() + first, blocks - first))
            return file.RecordMediaError(QorStatus::WriteError, op, 8);
        if (!UpdateTrackRecord(track))
            return file.RecordMediaError(QorStatus::WriteError, op, 8);
    }
    // The blank track takes what lies behind the reservation. The media state is reset only after
    // this, since the steps above still use `entry`.
    if (!AddBlankTrack(track, number + 1, entry.Start() + blocks))
        return file.RecordMediaError(QorStatus::WriteError, op, 9);
    file.ResetMediaState();
    if (!WriteDiscRecord())
        return file.RecordMediaError(QorStatus::WriteError, op, 10);
    return QorStatus::Success;
}

// Gives the blocks from `blocks` onwards to a new reserved track numbered one higher. A track
// starting at 1000 with 600 blocks, split at 200, keeps 1000 to 1199, and the new one gets 400
// blocks from 1200. ReserveTrack has already checked the number. The tests come before the first
// write, so a refused split changes nothing.
EngineStatus GiFile::SplitReservedTrack(uint32_t number, uint32_t blocks)
{
    constexpr uint32_t op = ImageOp::LayerBreak;
    const uint32_t count = uint32_t(file.tracks.size());
    const TrackEntry& entry = file.tracks[number - 1];
    const uint64_t cut = uint64_t(entry.Start()) + blocks;
    const uint64_t end = uint64_t(entry.Start()) + entry.extentLength[0];
    // Only room nothing was written to goes to the new track; the blocks before the cut stay
    // where they are.
    if (entry.Extents() != 1 || blocks == 0 || cut >= end || entry.recordedLength > blocks ||
        ((entry.flags & TrackFlag::NextWritableValid) != 0 && entry.nextWritable > cut))
        return SetLastEngineStatus(QorStatus::InvalidParameter, op, 11);
    TrackCopy track;
    std::vector<ExtentCopy> chain;
    if (!LoadTrack(number, track) || !LoadChain(track, chain))
        return file.RecordMediaError(QorStatus::WriteError, op, 12);
    size_t keep = chain.size(); // extents that stay with the track
    for (size_t i = 0; i < chain.size(); ++i) {
        const ExtentCopy& e = chain[i];
        const uint64_t eEnd = uint64_t(e.first) + e.count;
        // An extent with a name record has its data in another file and cannot be divided here, so
        // the split is refused if such an extent reaches past the cut.
        if (eEnd > cut && e.nameRecord != 0)
            return SetLastEngineStatus(QorStatus::InvalidParameter, op, 11);
        // The first extent ending behind the cut marks the border; the loop still runs on to test
        // the remaining ones.
        if (eEnd > cut && keep == chain.size())
            keep = i;
    }
    // Later tracks move up one number, the last first, so that no two records share one.
    for (uint32_t k = count; k > number; --k) {
        // With four tracks and a split of track 2, track 4 becomes 5, then 3 becomes 4, and number
        // 3 is free.
        TrackCopy later;
        if (!LoadTrack(k, later))
            return file.RecordMediaError(QorStatus::WriteError, op, 13);
        Set32(later.data, 0, k + 1);
        if (!UpdateTrackRecord(later))
            return file.RecordMediaError(QorStatus::WriteError, op, 13);
    }
    Found pregaps;
    if (FindRecord(GiTag::Pregaps, 0, 400, pregaps)) {
        std::vector<uint8_t> table = pregaps.data;
        // The table has 100 entries of four bytes, track k at (k - 1) * 4. They move up from the
        // top so that none is overwritten before it is copied; the new track's own entry becomes
        // 0. When track 100 is split there is no entry left for the new one.
        for (uint32_t k = 100; k > number + 1; --k)
            Set32(table, (k - 1) * 4, Get32(table, (k - 2) * 4));
        if (number < 100)
            Set32(table, number * 4, 0);
        if (!file.WriteAt(pregaps.position + kGiEnvelopeBytes, table.data(), 400))
            return file.RecordMediaError(QorStatus::WriteError, op, 14);
    }
    // The rest of the track: reserved like it, kept in extents.
    TrackCopy rest;
    rest.tag = GiTag::TrackExtents;
    rest.length = kExtentsBytes;
    rest.position = usedEnd;
    rest.number = number + 1;
    rest.data.assign(kExtentsBytes, 0);
    // Session, data mode, write type and flags come from the old track; the values that depend on
    // position and on recorded data are replaced below.
    std::copy(track.data.begin(), track.data.begin() + kFields, rest.data.begin());
    std::copy(track.data.begin() + ptrdiff_t(track.TrailerAt()),
              track.data.begin() + ptrdiff_t(track.TrailerAt() + kTrailerBytes), rest.data.begin() + kFields);
    Set32(rest.data, 0, number + 1);
    Set32(rest.data, 8, uint32_t(cut));
    Set32(rest.data, 12, 0);
    Put32(rest.data.data() + 29, uint32_t(end - cut));
    rest.data[33] = 0;
    Set32(rest.data, kFields + 4, 0);
    Set32(rest.data, kFields + 8, uint32_t(cut));
    // This first write settles the record's place at usedEnd before extents are appended; the
    // chain's count and head follow in a second write.
    if (!UpdateTrackRecord(rest))
        return file.RecordMediaError(QorStatus::WriteError, op, 15);
    if (keep < chain.size()) {
        // An extent across the cut is cut there; it and those after it go to the new track.
        ExtentCopy& across = chain[keep];
        uint64_t head = across.position;
        // Taken before `keep` changes: the tail made below replaces the extent that is cut, so the
        // number of extents moved is the same either way.
        uint32_t moved = uint32_t(chain.size() - keep);
        // An extent of 600 blocks from 1000, cut at 1200, becomes 200 blocks from 1000 and a tail
        // of 400 from 1200. The tail inherits the link to the following extents, and the shortened
        // one now ends the old chain. No data is copied, as nothing was recorded behind the cut.
        if (across.first < cut) {
            ExtentCopy tail;
            tail.first = uint32_t(cut);
            tail.count = uint32_t(uint64_t(across.first) + across.count - cut);
            tail.next = across.next;
            if (!AppendExtent(tail))
                return file.RecordMediaError(QorStatus::WriteError, op, 16);
            across.count = uint32_t(cut - across.first);
            across.next = 0;
            if (!StoreExtent(across))
                return file.RecordMediaError(QorStatus::WriteError, op, 16);
            head = tail.position;
            ++keep;
        } else if (keep > 0) {
            // The cut falls between two extents, so it is enough to end the old chain before it;
            // the extents behind keep their positions. With `keep` at 0 the whole chain moves and
            // there is no extent to change.
            chain[keep - 1].next = 0;
            if (!StoreExtent(chain[keep - 1]))
                return file.RecordMediaError(QorStatus::WriteError, op, 16);
        }
        Set32(rest.data, 90, moved);
        Put64(rest.data.data() + 94, head);
    } else {
        // No extent reaches past the cut, as when the track has no chain, so the new track gets
        // one fresh extent over its whole range.
        ExtentCopy e;
        e.first = uint32_t(cut);
        e.count = uint32_t(end - cut);
        if (!AppendExtent(e))
            return file.RecordMediaError(QorStatus::WriteError, op, 16);
        Set32(rest.data, 90, 1);
        Put64(rest.data.data() + 94, e.position);
    }
    if (!UpdateTrackRecord(rest))
        return file.RecordMediaError(QorStatus::WriteError, op, 16);
    // The track keeps the blocks before the cut.
    Put32(track.data.data() + 29, blocks);
    // Only an extents record has a chain count and head at these offsets. Its head stays the same
    // unless the whole chain went to the new track.
    if (track.tag == GiTag::TrackExtents) {
        Set32(track.data, 90, uint32_t(keep));
        if (keep == 0)
            Put64(track.data.data() + 94, 0);
    }
    Found disc;
    uint8_t tracks[4];
    // The higher track count is written after the records it covers.
    Put32(tracks, count + 1);
    if (!UpdateTrackRecord(track) || !FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc) ||
        !file.WriteAt(disc.position + kGiEnvelopeBytes + 36, tracks, 4))
        return file.RecordMediaError(QorStatus::WriteError, op, 17);
    const uint32_t parts = lastPartNumber;
    file.ResetMediaState();
    lastPartNumber = std::max(lastPartNumber, parts);
    if (!WriteDiscRecord())
        return file.RecordMediaError(QorStatus::WriteError, op, 10);
    return QorStatus::Success;
}

EngineStatus GiFile::Erase(const uint64_t*)
{
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Erase, 1);
    if (!file.HasFile() || (file.mediaFlags & 0x80) == 0)
        return SetLastEngineStatus(QorStatus::InvalidOperation, ImageOp::Erase, 1);
    // The medium type is read before NewImage starts the image over, so that the erased image is
    // of the same medium. The state is reset even if that failed, because the old table may no
    // longer fit the file.
    const uint64_t type = file.mediaType;
    EngineStatus status = NewImage(type);
    file.ResetMediaState();
    return IsSuccess(status) ? QorStatus::Success : status;
}

EngineStatus GiFile::Format(const uint64_t*)
{
    return SetLastEngineStatus(QorStatus::NotImplemented, ImageOp::Format, 1);
}
