// The track table of recordable media from READ TRACK INFORMATION, one answer per track: the
// tracks reloaded and checked, the extents of layer-jump tracks, and the ends of tracks and sessions.
#include "engine/optical/Optical.h"

#include "engine/commands/CommandSupport.h"
#include "engine/commands/Commands.h"
#include "engine/devices/OpticalDevice.h"
#include "engine/optical/TrackInformationInternal.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace trackinfo;

namespace {

// Turns the drive's answers about a recordable disc into one table entry per track, and keeps the
// write track and the planned tracks in step with it. ReloadTracks sizes the table from the disc
// information, has LoadTrackRange fill the entries asked for, then puts back what the load
// displaced. LoadTrackRange sends overwrite media, restricted overwrite and layer-jump tracks to
// loaders of their own. Open tracks in variable packets leave it with a provisional end and
// trackEndsPending set; ResolveTrackEnds settles them later by reading the disc.
// MarkLastSessionStart works on the flags and sessions of a table already loaded.
constexpr uint32_t kRawBlock = 2352;
constexpr uint32_t kInvisibleTrack = 0xFF;
// A blank CD track that reports more blocks than this is stored with size 0.
constexpr uint32_t kBlankCdSizeLimit = 700000;

// A two-layer disc recorded only part way into layer 1 ends there: layer 1 is cut at the end of
// what the last track can hold, when that end lies inside it.
void CutLayerOneAt(std::vector<LayerEntry>& layers, uint64_t end)
{
    if (layers.size() < 2)
        return;
    LayerEntry& one = layers[1];
    // With layer 1 at 2000 and 2000 blocks long, an end of 3000 leaves it 1000 blocks. An end at
    // or before its start, or at or past its own end, changes nothing. The sum is taken in 64 bits
    // so that it cannot wrap.
    if (end > one.start && end < uint64_t(one.start) + one.size)
        one.size = uint32_t(end - one.start);
}

} // namespace

bool Optical::IsOverwriteKind() const
{
    return (mediaType & (kDvdRam | kBdRe | kDvdPlusRw | kHdDvdRw | kHdDvdRam)) != 0;
}

// The range is given in table indices, from 0 and inclusive. False comes back with the table
// emptied, except when growing it runs out of memory: then the old table stays.
bool Optical::ReloadTracks(uint32_t first, uint32_t last, bool checkRanges)
{
    // A range counts as the whole table when it starts at 0 and reaches the last entry: of five
    // tracks, 0 to 4 does and 0 to 3 does not.
    bool all = first == 0 && (last == 0xFFFFFFFF || uint64_t(last) + 1 >= tracks.size());
    // Loading resets the entries, so the data mode and write type chosen for the write track are
    // held here and put back after the load where it left them unset.
    uint32_t rememberedMode = DataMode::Undetermined;
    uint32_t rememberedType = WriteType::None;
    bool changed = false;
    if (writeTrack != nullptr) {
        rememberedMode = writeTrack->dataMode;
        rememberedType = writeTrack->writeType;
    } else if (IsCdOrDdcd()) {
        // With no write track chosen, the write parameters are set before the drive is asked about
        // its tracks, because the next writable address it reports can depend on them.
        SetCdWriteParameters();
        changed = true;
    } else if ((mediaType & (MediaKind::DvdPlusR | MediaKind::DvdMinusRFamily)) != 0 && WritesDvdBdHdDvd(*device) &&
               restrictedOverwrite == 0) {
        SetDvdWriteParameters(0);
        changed = true;
    }
    // Runs on each way out from here on. It reads firstPlanned when called, not when defined, so a
    // planning start found by the load is the one kept, unless planned entries were in use at that
    // moment.
    auto restore = [&]() {
        if (changed) {
            // Restoring the page must not forget where the disc's planning begins.
            uint32_t requested = layerBreak;
            uint32_t planningStart = firstPlanned;
            bool windowInUse = plannedCount != 0;
            ResetWriteState(0);
            layerBreak = requested;
            if (!windowInUse)
                firstPlanned = planningStart;
        }
    };

    if (IsOverwriteKind()) {
        if (!(tracks.size() == 1 && !all))
            ResizeTrackTable(1);
    } else {
        if (discInformationValid == 0)
            ReadDiscInformation(checkRanges);
        if (discInformationValid != 0) {
            // The last track number comes in two bytes: 0x01 in byte 11 and 0x02 in byte 6 make
            // 258.
            uint32_t lastTrack = uint32_t(discInformation[11]) << 8 | discInformation[6];
            uint32_t firstTrack = discInformation[3];
            if (lastTrack < firstTrack) {
                // A disc that names a last track before its first has no table, not 2^32 entries.
                ResizeTrackTable(0);
                restore();
                return false;
            }
            // This is the index of the last entry, not the count: tracks 1 to 5 give 4, and the
            // table gets 5 entries.
            uint32_t n = lastTrack - firstTrack;
            last = std::min(last, n);
            if (all || tracks.empty()) {
                ResizeTrackTable(n + 1);
            } else if (tracks.size() != n + 1) {
                size_t old = tracks.size();
                // Resizing can move the entries and leave writeTrack dangling, so its place is
                // kept as index plus one, with 0 for a write track that does not lie in the table.
                // Afterwards the pointer is made anew, or becomes null if its entry is gone.
                uint32_t cursor = 0;
                if (writeTrack != nullptr && writeTrack >= tracks.data() && writeTrack < tracks.data() + old)
                    cursor = uint32_t(writeTrack - tracks.data()) + 1;
                try {
                    tracks.resize(n + 1);
                } catch (const std::bad_alloc&) {
                    restore();
                    return false;
                }
                for (size_t i = 0; i < tracks.size(); ++i) {
                    // New entries and those in the range start afresh; the others keep what an
                    // earlier load found.
                    if (i >= old || (i >= first && i <= std::min<size_t>(last, old))) {
                        tracks[i] = TrackEntry{};
                        SetTrackDataMode(tracks[i], DataMode::Undetermined);
                        tracks[i].extentCount = 1;
                    }
                }
                if (cursor != 0)
                    writeTrack = cursor <= tracks.size() ? &tracks[cursor - 1] : nullptr;
            }
        }
    }
    bool ok = false;
    // The load may move firstPlanned on to the disc's first unwritten track, so the start of a
    // window in use is noted beforehand.
    bool window = plannedCount != 0 && firstPlanned != kNoPlannedTrack;
    uint32_t windowStart = firstPlanned;
    if (!tracks.empty()) {
        uint32_t upTo = std::min<uint32_t>(last, uint32_t(tracks.size()) - 1);
        // A load that fails part way leaves some entries unfilled, so the whole table is dropped
        // rather than kept half loaded.
        ok = IsSuccess(LoadTrackRange(first, upTo));
        if (!ok)
            ResizeTrackTable(0);
    }
    // If the window began at track 3 and the load now names 5, tracks 3 and 4 have reached the
    // disc and their planned entries must give way.
    if (window && firstPlanned != kNoPlannedTrack && firstPlanned > windowStart)
        MovePlannedWindowBack(windowStart);
    if (writeTrack != nullptr) {
        if (rememberedMode != DataMode::Undetermined && writeTrack->dataMode == DataMode::Undetermined)
            SetTrackDataMode(*writeTrack, rememberedMode);
        if (rememberedType != WriteType::None && writeTrack->writeType == WriteType::None)
            writeTrack->writeType = rememberedType;
    }
    restore();
    return ok;
}

// Extents are filled in pairs: an even index is the piece on layer 0, the odd one after it the
// piece on layer 1. A jump at j goes on at 2 * l0 - j, so with l0 = 1000 a jump at 400 continues
// at 1600. The end passed in is the track's last address, and used counts the extents filled. Both
// layers must exist; the caller checks that.
void Optical::LoadLayerJumpExtents(TrackEntry& e, const uint8_t* ti, uint32_t end, bool blank, bool firstEntry,
                                   bool lastEntry, bool previousAppendable)
{
    // The extents run on layer 0 up to a jump and back down layer 1 from the mirrored address;
    // every value comes from the drive, so each is worked out in 64 bits and kept within 32.
    auto clamp = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, 0xFFFFFFFF)); };
    const int64_t l0 = layers[0].size;
    const int64_t jumpEnd = int64_t(end);
    if (!blank)
        e.writeType = WriteType::LayerJump;
    if (layerJumpAdjustment == 0 && (lastEntry || firstEntry)) {
        // Tells how much shorter layer 1 is than layer 0. With l0 = 1000 and a last address of
        // 1899, layer 1 holds 900 blocks and the adjustment is 100. LoadTrackRange clears it
        // before each load, and the first value other than 0 then stays.
        layerJumpAdjustment = l0 - (jumpEnd - l0 + 1);
        if (layerJumpAdjustment != 0)
            layers[1].size = clamp(int64_t(layers[0].size) - layerJumpAdjustment);
    }
    // One is added to make each jump address an exclusive end. A field the drive left at 0
    // therefore reads 1, which is what the test for nextJ == 1 below looks for.
    const int64_t nextJ = int64_t(Be32(ti + 40)) + 1;
    const int64_t lastJ = int64_t(Be32(ti + 44)) + 1;
    const int64_t last = e.lastRecorded;
    const bool appendable = (e.flags & TrackFlag::NextWritableValid) != 0;
    int64_t start[kMaxExtents] = {int64_t(e.Start())};
    int64_t size[kMaxExtents] = {};
    int64_t recorded = 0;
    uint32_t used = 0;
    if (Be32(ti + 44) != 0 && last != 0 && !(last >= l0 && nextJ >= jumpEnd + 1)) {
        if (nextJ == 1 || !appendable || last < l0) {
            // With start 0, l0 = 1000, lastJ = 400 and an end of 1899, layer 0 gets 400 blocks,
            // layer 1 gets 300 from 1600 on, and the next pair starts at 416, after a gap of 16.
            size[0] = lastJ - start[0];
            start[1] = 2 * l0 - lastJ;
        } else {
            // Here nextJ is taken as a layer 1 address and the layer 0 piece is worked back from
            // it: with l0 = 1000 and nextJ = 1500, layer 1 starts at 1516 and layer 0 holds 484
            // blocks from 0.
            size[0] = 2 * l0 - start[0] - nextJ - 16;
            start[1] = nextJ + 16;
        }
        size[1] = jumpEnd - start[1] + 1;
        start[2] = start[0] + size[0] + 16;
        recorded = size[1] + size[0];
        used = 2;
    }
    // Handles the pair still being written. While the last recorded block is on layer 0, only the
    // blocks up to it count as recorded; once it is on layer 1, the layer 0 piece counts in full.
    if (last != 0 && last != lastJ && appendable) {
        uint32_t k = used;
        if (last < l0) {
            size[k] = nextJ - start[k];
            start[k + 1] = 2 * l0 - nextJ;
            recorded += last - start[k] + 1;
        } else {
            size[k] = lastJ - start[k];
            start[k + 1] = 2 * l0 - lastJ;
            // With a start of 0, lastJ = 400, layer 1 going on at 1600 and the last block at 1650,
            // this adds 400 + 51 = 451 blocks.
            recorded += size[k] - start[k + 1] + last + 1;
        }
        // Layer 1 pieces nest the other way round: a later pair lies at lower addresses and ends
        // 16 blocks before the earlier one. Starts of 1600 and 1300 give the later piece 284
        // blocks.
        if (used != 0)
            size[3] = start[1] - start[3] - 16;
        else
            size[1] = jumpEnd - start[1] + 1;
        start[k + 2] = start[k] + size[k] + 16;
        used += 2;
    }
    // The last track, while it can still be written, gets one more pair for the room left on layer
    // 0. Four slots must be free because a layer break can split that pair in two.
    if (appendable && lastEntry && used + 4 <= kMaxExtents && start[used] < l0) {
        uint32_t k = used;
        uint8_t jump[12] = {};
        // The address in the answer counts only when the top bit of byte 4 is set; otherwise the
        // layer 0 piece runs to the end of layer 0.
        if (IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x21, sizeof jump, 0, 0, jump, 1)) && (jump[4] & 0x80) != 0) {
            int64_t s = Be32(jump + 8);
            size[k] = s - start[k];
            start[k + 1] = 2 * l0 - s;
        } else {
            size[k] = l0 - start[k];
            start[k + 1] = l0;
        }
        // The layer 1 piece matches its layer 0 piece, except that the adjustment is taken off for
        // a lone first pair, or for a later track that follows one still writable.
        if (used != 0)
            size[k + 1] = size[k];
        else if (!firstEntry)
            size[k + 1] = previousAppendable ? std::max<int64_t>(size[k] - layerJumpAdjustment, 0) : size[k];
        else
            size[k + 1] = l0 - layerJumpAdjustment;
        used += 2;
        bool haveBreak = true;
        int64_t b = layerBreak;
        // With a write track chosen, the drive's own setting decides, and a failed read means no
        // split. Otherwise the layerBreak field is used.
        if (writeTrack != nullptr) {
            uint8_t answer[12] = {};
            haveBreak = IsSuccess(Cmd::ReadDiscStructure(device, 0, 0, 0x23, sizeof answer, 0, 0, answer, 1));
            b = Be32(answer + 8);
        }
        // A break address of 0 is no break: the field and the structure both read 0 when none is set.
        if (haveBreak && b != 0 && b + 1 > start[k] && b + 1 < start[k] + size[k]) {
            // The old pair is saved because the lines below overwrite it. With l0 = 1000, a pair
            // of 1000 blocks from 0 and 900 from 1000, and b = 399, the result is 0 to 399, 1600
            // to 1899, 416 to 999 and 1000 to 1583.
            int64_t oldSize = size[k];
            int64_t oldPairStart = start[k + 1];
            int64_t oldPairSize = size[k + 1];
            size[k] = b + 1 - start[k];
            size[k + 2] = oldSize - size[k] - 16;
            start[k + 2] = start[k] + size[k] + 16;
            start[k + 3] = oldPairStart;
            start[k + 1] = 2 * l0 - (b + 1);
            size[k + 1] = start[k + 3] - start[k + 1] + oldPairSize;
            size[k + 3] = oldPairSize - size[k + 1] - 16;
            used += 2;
        }
    } else if (used == 0 && !(appendable && lastEntry)) {
        // No jump has been worked out and the track is not the open last one, so it is a single
        // pair that turns at the next jump address.
        size[0] = nextJ - start[0];
        start[1] = 2 * l0 - nextJ;
        size[1] = jumpEnd - start[1] + 1;
        used = 2;
    }
    e.extentCount = used == 0 ? 1 : used;
    for (uint32_t x = 0; x < e.extentCount; ++x) {
        e.extentStart[x] = clamp(start[x]);
        e.extentLength[x] = clamp(size[x]);
    }
    e.recordedLength = clamp(recorded);
}

// Runs after a load has moved firstPlanned forward. It sets the start back, then walks the numbers
// the load passed over and drops their planned entries.
void Optical::MovePlannedWindowBack(uint32_t windowStart)
{
    // The loaders name the disc's first track still to be written; the window's entries belong
    // to the numbers they had, and those now on the disc give way to the table's entries.
    uint32_t reached = firstPlanned;
    firstPlanned = windowStart;
    for (uint32_t t = windowStart; t < reached; ++t) {
        // The walk ends at the first number without a finished track in the table; from there on
        // the planned entries stay in force.
        if (t == 0 || t > tracks.size() || (tracks[t - 1].flags & TrackFlag::Incomplete) != 0)
            break;
        TrackEntry* entry = PlannedEntry(t);
        // Compared before the drop, while the entry still exists; the write track is then pointed
        // at the table's entry of the same number.
        bool current = entry != nullptr && entry == writeTrack;
        DropCachedTrack(t);
        if (current) {
            writeTrack = &tracks[t - 1];
            writeTrackNumber = t;
        }
    }
}

// Besides the entries it updates mediaFlags, firstPlanned and the layer sizes. It stops at the
// first track the drive gives no answer for and returns that status, with later entries untouched.
EngineStatus Optical::LoadTrackRange(uint32_t first, uint32_t last)
{
    pregapsLoaded = 0;
    if ((mediaType & (kDvdRam | kHdDvdRam)) != 0)
        return LoadOverwriteTrack(true);
    if ((mediaType & (kDvdPlusRw | kBdRe)) != 0)
        return LoadOverwriteTrack(false);

    bool cd = IsCdOrDdcd();
    bool dvdClass = IsDvdClass();
    uint32_t count = uint32_t(tracks.size());
    uint32_t endTrack = count;
    bool complete = discInformationValid != 0 && (discInformation[2] & 3) == 2;
    // Decides which number is asked for as kInvisibleTrack. With three tracks, an endTrack of 3
    // does so for the third, while 4 matches none and each track is asked for by its own number.
    if (dvdClass || ((mediaType & MediaKind::DdcdFamily) != 0 && (mediaFlags & 0x8) == 0) || complete)
        endTrack = count + 1;
    uint32_t highestSession = 1;
    bool rawBlockLength = false;
    layerJumpAdjustment = 0;
    EngineStatus status = QorStatus::Success;
    for (uint32_t i = first; i <= last && i < count; ++i) {
        uint32_t t = i + 1;
        TrackEntry& e = tracks[i];
        e = TrackEntry{};
        e.sectorSize = 2048;
        SetTrackDataMode(e, DataMode::Mode1);
        uint8_t ti[kTrackInformationBytes] = {};
        status = Cmd::ReadTrackInformation(device, t == endTrack ? kInvisibleTrack : t, 0, ti, 1);
        if (!IsSuccess(status) && t == endTrack)
            status = Cmd::ReadTrackInformation(device, t, 0, ti, 1);
        if (!IsSuccess(status)) {
            // Mode2Form may have switched the drive to raw blocks, so the block length is restored
            // on this way out as well as after the loop.
            if (rawBlockLength)
                RestoreBlockLength();
            return status;
        }
        // The length does not count its own two bytes, so a field ending at byte n needs a length
        // of at least n - 1: the size in bytes 24 to 27 needs 26. Shorter answers leave such
        // fields at 0.
        uint32_t length = Be16(ti);
        bool blank = (ti[6] & 0x40) != 0;
        uint32_t trackSize = length >= 26 ? Be32(ti + 24) : 0;
        if (blank && trackSize == 0)
            trackSize = Be32(ti + 16);
        if (cd && blank && trackSize > kBlankCdSizeLimit)
            trackSize = 0;
        e.session = ti[3] | (length >= 32 ? uint32_t(ti[33]) << 8 : 0);
        e.extentStart[0] = Be32(ti + 8);
        bool nwaValid = (ti[7] & 1) != 0;
        uint32_t nwa = Be32(ti + 12);
        // A track whose next writable address is still its start holds nothing yet, so it is
        // treated as blank even when the drive does not say so.
        if (nwaValid && length >= 14 && nwa == e.Start())
            blank = true;
        if (blank) {
            e.flags |= TrackFlag::Blank;
        } else {
            e.flags &= ~TrackFlag::Blank;
            highestSession = std::max(highestSession, e.session);
        }
        bool layerJumpStatus = length >= 46 && ti[5] > 63;
        if ((ti[5] & 0xC0) == 0xC0)
            e.flags |= 0x40;
        bool lastEntry = i + 1 == count;
        if (blank) {
            if (dvdClass) {
                uint32_t factor = Be32(ti + 20);
                e.blockingFactor = factor == 0 ? 1 : factor;
            }
            e.flags |= 0x1A;
            e.extentStart[0] = nwa;
            e.nextWritable = nwa;
            // The start is unsigned, so the cast finds addresses below 0: a blank CD that begins
            // at -150 is entered as starting at 0.
            if (cd && int32_t(e.extentStart[0]) < 0) {
                e.extentStart[0] += 150;
                e.nextWritable = e.extentStart[0];
            }
            bool invisibleMet = (mediaFlags & MediaFlag::LastTrackIncomplete) != 0;
            // A blank last entry is the track still to be written, and planning begins with it. A
            // blank track before the last was set aside earlier and gets a flag and write type of
            // its own.
            if (lastEntry) {
                mediaFlags |= MediaFlag::LastTrackIncomplete;
                e.flags |= TrackFlag::Incomplete;
                SetTrackDataMode(e, DataMode::Undetermined);
                firstPlanned = t;
            } else {
                mediaFlags |= 0x10;
                SetTrackDataMode(e, dvdClass ? DataMode::Mode1 : DataMode::Undetermined);
            }
            e.writeType = WriteType::None;
            if ((mediaType & (kBdR | kHdDvdR)) == 0 && !invisibleMet && !lastEntry) {
                if (cd)
                    e.writeType = (ti[6] & 0x20) != 0 ? ((ti[6] & 0x10) != 0 ? WriteType::FixedPackets
                                                                           : WriteType::VariablePackets)
                                                      : WriteType::TrackAtOnce;
                else
                    e.writeType = WriteType::IncrementalSequential;
            }
        }
        if (!blank && restrictedOverwrite != 0 && dvdClass) {
            LoadRestrictedOverwriteTrack(e, ti, t);
            if (lastEntry)
                CutLayerOneAt(layers, uint64_t(e.Start()) + e.extentLength[0]);
            continue;
        }
        // A track recorded by layer jump names its end address in the track size field.
        uint32_t end = length < 26 ? 0 : ti[5] < 64 ? e.Start() + trackSize - 1 : trackSize;
        // A next writable address past the track's end means the track is full, so it is not taken
        // over.
        if (!blank && nwaValid && length >= 14 && end >= nwa) {
            e.nextWritable = nwa;
            e.flags |= 0x1A;
            if (!lastEntry)
                mediaFlags |= 0x10;
        }
        e.lastRecorded = (ti[7] & 2) != 0 && length >= 30 ? Be32(ti + 28) : 0;
        e.extentLength[0] = length < 26 ? 0 : trackSize;
        bool twoLayerDvdMinusR = IsDvdMinusRFamily() && layers.size() == 2;
        bool jumpChosen = layerJumpStatus || (twoLayerDvdMinusR && count == 1 && writeTrack == nullptr &&
                                              opticalDevice != nullptr && (opticalDevice->dvdDualLayerFlags & 2) != 0);
        if (twoLayerDvdMinusR && layerJumpAdjustment == 0 && count == 1 && i == 0 && !jumpChosen &&
            (e.flags & TrackFlag::Reserved) == 0) {
            // A closed single track fills layer 0 first; what lies beyond it is on layer 1.
            if (length >= 26 && trackSize > layers[0].size) {
                // With a layer 0 of 1000 blocks, a track of 1500 leaves 500 on layer 1; a track of
                // 800 cuts layer 0 to 800 and empties layer 1.
                layers[1].size = trackSize - layers[0].size;
            } else {
                layers[1].size = 0;
                layers[0].size = length >= 26 ? trackSize : 0;
            }
        }
        bool dvdMinusRLayers = layerJumpAdjustment == 0 && (jumpChosen || twoLayerDvdMinusR);
        if (!dvdMinusRLayers && lastEntry && (mediaType & kHdDvdR) != 0)
            CutLayerOneAt(layers, uint64_t(e.Start()) + (blank ? Be32(ti + 16) : 0));
        if (layerJumpStatus && twoLayerDvdMinusR) {
            bool previousAppendable = i > 0 && (tracks[i - 1].flags & TrackFlag::NextWritableValid) != 0;
            LoadLayerJumpExtents(e, ti, end, blank, i == 0, lastEntry, previousAppendable);
        }
        // Without a reported last block, a track that cannot be written further is taken as
        // recorded to the end of its last extent.
        if (e.lastRecorded == 0 && (e.flags & TrackFlag::NextWritableValid) == 0) {
            uint32_t x = e.Extents() - 1;
            e.lastRecorded = e.extentLength[x] != 0 ? e.extentStart[x] + e.extentLength[x] - 1 : e.extentStart[x];
        }
        // A blank track of a two-layer DVD-R that crosses the layers is written in two extents.
        if (e.extentCount == 1 && (e.flags & TrackFlag::NextWritableValid) != 0 && twoLayerDvdMinusR &&
            e.nextWritable < layers[0].size && ((count == 1 && blank) || (blank && layerJumpStatus)) &&
            e.Start() + e.extentLength[0] > layers[0].size) {
            // The whole length is kept first because the next lines overwrite it: 1900 blocks from
            // 0 over a layer 0 of 1000 become 1000 and 900.
            uint32_t whole = e.extentLength[0];
            e.extentCount = 2;
            e.extentLength[0] = layers[0].size - e.Start();
            e.extentStart[1] = layers[0].size;
            e.extentLength[1] = whole - e.extentLength[0];
        }
        if (blank)
            continue;
        if (!layerJumpStatus) {
            if ((ti[7] & 2) != 0 && length >= 30 && e.lastRecorded != 0) {
                // The reported last block is held within the track: a start of 100 and 50 blocks
                // allow at most 149.
                uint32_t cap = e.extentLength[0] == 0 ? 0 : e.Start() + e.extentLength[0] - 1;
                e.lastRecorded = std::min(e.lastRecorded, cap);
                e.recordedLength = e.lastRecorded >= e.Start() ? e.lastRecorded - e.Start() + 1 : 0;
            } else {
                e.recordedLength = (e.flags & TrackFlag::NextWritableValid) != 0 ? e.nextWritable - e.Start()
                                                                                   : e.extentLength[0];
                // On these discs the 16 blocks before the next writable address are not counted: a
                // start of 0 and an address of 1016 give 1000 recorded blocks, the last at 999.
                if (IsDvdMinusRFamily() && (e.flags & TrackFlag::NextWritableValid) != 0)
                    e.recordedLength = e.recordedLength >= 16 ? e.recordedLength - 16 : 0;
                if (e.recordedLength != 0)
                    e.lastRecorded = e.Start() + e.recordedLength - 1;
            }
        }
        if (cd) {
            uint32_t m = ti[6] & 0x0F;
            bool data = (ti[5] & 0x04) != 0;
            uint32_t form = data ? 1 : 0;
            // Modes 2 and 15 are checked against the disc itself, which costs a read for each such
            // track.
            if (data && (m == 2 || m == 15))
                form = Mode2Form(e.Start(), m, &rawBlockLength);
            if ((ti[6] & 0x20) != 0) {
                if ((ti[6] & 0x10) != 0) {
                    e.writeType = WriteType::FixedPackets;
                    form = 1;
                    e.packetSize = Be32(ti + 20);
                    if ((mediaFlags & 0x80) != 0)
                        e.flags |= 0x22;
                } else {
                    e.writeType = WriteType::VariablePackets;
                    // The end is provisional: an address of 5008 puts it at 5000, and
                    // ResolveTrackEnds later tries the blocks there.
                    if ((e.flags & TrackFlag::NextWritableValid) != 0 && e.nextWritable >= e.Start() + 8) {
                        trackEndsPending = 1;
                        e.lastRecorded = e.nextWritable - 8;
                        e.recordedLength = e.lastRecorded - e.Start() + 1;
                    }
                }
            } else {
                e.writeType = WriteType::TrackAtOnce;
                if (complete && e.extentLength[0] >= 2) {
                    // A finished disc counts the two run-out blocks of a track written at once.
                    e.extentLength[0] -= 2;
                    // The recorded length and last block shrink along only if the track was
                    // recorded in full: 302 of 302 blocks become 300 of 300, while a shorter
                    // recording stays as it is.
                    if (e.recordedLength == e.extentLength[0] + 2 && e.recordedLength >= 2) {
                        e.recordedLength -= 2;
                        e.lastRecorded -= 2;
                    }
                }
            }
            SetTrackDataMode(e, form);
            if (form == 0) {
                e.copyProhibited = (ti[5] & 0x02) == 0 ? 1 : 0;
                e.preEmphasis = ti[5] & 0x01;
            }
        } else {
            uint32_t factor = Be32(ti + 20);
            e.blockingFactor = factor == 0 ? 1 : factor;
            SetTrackDataMode(e, DataMode::Mode1);
            if (!layerJumpStatus) {
                bool plusR = (mediaType & MediaKind::DvdPlusR) != 0;
                // SessionAtOnce is left for a lone track without the packet bit on media that are
                // neither BD nor DVD+R.
                if ((ti[6] & 0x20) == 0 && count < 2 && !(plusR && (ti[5] & 7) == 7))
                    e.writeType = (IsBd() || plusR) ? WriteType::IncrementalSequential : WriteType::SessionAtOnce;
                else
                    e.writeType = WriteType::IncrementalSequential;
            }
        }
        if (IsOverwriteMedium()) {
            e.flags |= 0x22;
            firstPlanned = t;
        }
        if ((e.flags & 0x2) != 0 && !cd)
            e.transferLimit = 32;
    }
    (void)highestSession;
    if (rawBlockLength)
        RestoreBlockLength();
    if (!tracks.empty() && (tracks.back().flags & TrackFlag::NextWritableValid) != 0)
        mediaFlags |= 0x8;
    if (cd)
        NormalizeCdPregaps();
    return status;
}

// Returns 2 for Mode 2 and 1 otherwise. The flag is raised before the read, so the caller restores
// the block length even when the read fails.
uint32_t Optical::Mode2Form(uint32_t start, uint32_t trackMode, bool* blockLengthSwitched)
{
    // The data mode the track information names may be a guess (15: unknown): the first block's
    // own header says whether it is Mode 2.
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::vector<uint8_t> block(kRawBlock, 0);
    *blockLengthSwitched = true;
    // A block without the sync pattern came from a drive that could not switch to raw blocks:
    // no header to go by, as when the read fails.
    if (!IsSuccess(ReadBlocks(start, 1, DataMode::Mode2, WriteType::TrackAtOnce, ReadFlag::Raw, block.data(),
                              nullptr)) ||
        std::memcmp(block.data(), sync, sizeof sync) != 0)
        return trackMode == 2 ? 2 : 1;
    // Byte 15 follows the 12 sync bytes and three address bytes, and its low two bits carry the
    // mode.
    return (block[15] & 3) == 2 ? 2 : 1;
}

// Replaces the provisional ends of open variable-packet tracks with ends found by reading. It does
// nothing unless a load raised trackEndsPending, and clears that first, so a second call reads
// nothing.
void Optical::ResolveTrackEnds()
{
    if (trackEndsPending == 0)
        return;
    trackEndsPending = 0;
    touched = 1;
    std::vector<uint8_t> block(kRawBlock, 0);
    for (TrackEntry& e : tracks) {
        if (e.writeType != WriteType::VariablePackets || (e.flags & TrackFlag::NextWritableValid) == 0 ||
            e.lastRecorded == 0)
            continue;
        // The blocks in front of the next writable address may be link and run-out blocks of the
        // last packet: the last that reads is the track's end.
        // A block at or past the next writable address is not recorded yet, whatever the track
        // information said of the last one: the walk starts below it, so that it reads at most the
        // 24 blocks in front of that address.
        int64_t floor = std::max<int64_t>(e.Start(), int64_t(e.nextWritable) - 24);
        int64_t a = std::min<int64_t>(e.lastRecorded, int64_t(e.nextWritable) - 1);
        if (a < e.Start())
            continue;
        // The read comes before the test against the floor, so the floor block is tried too. With
        // a next writable address of 5008 and an end of 5000, the walk goes down to 4984 at most,
        // and stays there if nothing reads.
        while (!IsSuccess(ReadBlocks(uint32_t(a), 1, e.dataMode, e.writeType, 0, block.data(), nullptr)) && a > floor)
            --a;
        e.lastRecorded = uint32_t(a);
        e.recordedLength = a - e.Start() + 1;
    }
}

// Skips unfinished tracks at the end, then goes back to the first track of that session. With
// sessions 1, 1, 2, 2 and an open track after them, the third track is marked. In session 1 the
// last finished track itself is marked.
void Optical::MarkLastSessionStart()
{
    if (tracks.empty())
        return;
    size_t i = tracks.size() - 1;
    while (i > 0 && (tracks[i].flags & TrackFlag::Incomplete) != 0)
        --i;
    if ((tracks[i].flags & TrackFlag::Incomplete) == 0 && tracks[i].session != 1)
        while (i > 0 && tracks[i - 1].session == tracks[i].session)
            --i;
    tracks[i].flags |= TrackFlag::Blankable;
}
