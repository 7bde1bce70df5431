// The disc and layer records of ".gi" images: the disc record and its disc-type code, the layer
// table, and the media properties that change layers, free space, the layer jump and spare areas.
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

// A blank two-layer DVD-R shows its one track as the part in each layer, though the image keeps
// it as one index: true for that form and for a track of one index.
bool OneStoredIndex(const TrackEntry& t, const std::vector<LayerEntry>& layers)
{
    // A track of one index qualifies whatever its flags or layers.
    if (t.Extents() == 1)
        return true;
    // The two parts must touch exactly at the start of the second layer. A gap, or a split at
    // another address, means two separately stored indexes.
    return t.Extents() == 2 && (t.flags & TrackFlag::Blank) != 0 && layers.size() == 2 &&
           t.extentStart[1] == layers[1].start && uint64_t(t.extentStart[0]) + t.extentLength[0] == t.extentStart[1];
}

} // namespace

// Folds the tracks into the starting code one by one, each step depending on the code reached so
// far. For example, a writable disc starting at 205 with two audio tracks goes to 162 and stays
// there, and becomes 165 at the end if no track was written session at once.
uint32_t GiFile::DiscTypeCode(uint32_t code, bool writable, bool anySessionAtOnce) const
{
    auto data = [](const TrackEntry& t) { return t.dataMode == DataMode::Mode1 || t.dataMode == DataMode::Mode2; };
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        const TrackEntry& t = file.tracks[i];
        const bool blankTrack = t.dataMode == DataMode::Undetermined;
        // The first track settles the family. One whose mode is still undetermined leaves 205 as
        // it is.
        if (i == 0 && code == 205) {
            if (t.dataMode == DataMode::Audio)
                code = writable ? 162 : 161;
            else if (t.dataMode == DataMode::Mode1)
                code = writable ? 216 : 209;
            else if (t.dataMode == DataMode::Mode2)
                code = writable ? 217 : 213;
        } else if (i == 1 && data(file.tracks[0]) && t.dataMode == DataMode::Audio && code >= 161 && code <= 217) {
            // Data followed by audio: 177 while the audio track is in session 1, else 205.
            code = t.session == 1 ? 177 : 205;
        } else if (i >= 2 && code == 177) {
            // From the third track on, 177 holds only for audio or blank tracks. A data track, or
            // a track that is not blank in a later session, turns it into 205.
            if (data(t) || (t.session != 1 && !blankTrack))
                code = 205;
        } else if (i >= 1 && code >= 161 && code <= 217) {
            // Here 205 is the result for a mix that fits no other code, and the switch leaves it
            // alone once reached. Blank tracks are tolerated by 211, 212, 216 and 217, but not by
            // 209 and 213, which need a second track of the same mode.
            switch (code) {
            case 161:
            case 162:
                if (data(t))
                    code = t.session == 2 ? 164 : 205;
                break;
            case 164:
                // This code is set by the second track at the earliest, so reaching it here means
                // a third track.
                code = 205;
                break;
            case 209:
                code = t.dataMode == DataMode::Mode1 ? 211 : 205;
                break;
            case 213:
                code = t.dataMode == DataMode::Mode2 ? 212 : 205;
                break;
            case 211:
            case 216:
                if (t.dataMode != DataMode::Mode1 && !blankTrack)
                    code = 205;
                break;
            case 212:
            case 217:
                if (t.dataMode != DataMode::Mode2 && !blankTrack)
                    code = 205;
                break;
            default:
                break;
            }
        }
        if (code == 248 && !blankTrack)
            code = (t.flags & 0x8) != 0 && (t.flags & 0x20) == 0 ? 244 : 248;
        // The write type overrides what the modes gave, so this test has to follow them within the
        // step.
        if (t.writeType == WriteType::FixedPackets || t.writeType == WriteType::VariablePackets)
            code = 215;
        else if (t.writeType == WriteType::LayerJump)
            code = 245;
    }
    // Applied after the loop because one session-at-once track anywhere keeps 177 or 162.
    if (!anySessionAtOnce) {
        if (code == 177)
            code = 178;
        else if (code == 162)
            code = 165;
    }
    return code;
}

// Recomputes the disc record from the tracks in memory and writes it back in place. Callers must
// therefore update the tracks, lastPartNumber and spareSize first. An image without a disc record
// has nothing to update, which counts as success.
bool GiFile::WriteDiscRecord()
{
    Found found;
    if (!FindRecord(GiTag::Disc, 0, kGiDiscBytes, found))
        return true;
    // Starting from the stored bytes preserves the fields not set below, such as the layer jump
    // address that ApplyLayerJump puts at offset 66.
    std::vector<uint8_t> d = found.data;
    const uint32_t flags = file.mediaFlags;
    const bool writable = (flags & MediaFlag::Writable) != 0;
    uint32_t code = 187;
    if ((flags & MediaFlag::Blank) == 0)
        code = file.IsCdOrDdcd() ? 205 : file.mediaType == 0x800 ? 250 : 248;
    if (!writable && code == 248)
        code = 243;
    uint32_t state = writable ? ((flags & 0x1020) == 0x1000 ? 73 : 75) : 74;
    bool anySessionAtOnce = false;
    uint64_t recorded = 0, used = 0, free = 0;
    for (size_t i = 0; i < file.tracks.size(); ++i) {
        const TrackEntry& t = file.tracks[i];
        anySessionAtOnce = anySessionAtOnce || t.writeType == WriteType::SessionAtOnce;
        uint64_t length = 0;
        for (uint32_t x = 0; x < t.Extents(); ++x)
            length += t.extentLength[x];
        // A track with a valid next writable address is divided there: start 0, length 1000 and
        // next address 300 give 300 recorded and 700 free. An address before the start counts as
        // nothing recorded, and one past the end is held to the length.
        if ((t.flags & TrackFlag::NextWritableValid) != 0) {
            const uint64_t done = t.nextWritable > t.Start() ? t.nextWritable - t.Start() : 0;
            recorded += std::min(done, length);
            free += length - std::min(done, length);
        } else if ((flags & MediaFlag::Blank) != 0 && (t.flags & 0x20) != 0) {
            free += length;
        } else {
            recorded += length;
        }
        if (i > 0) {
            const TrackEntry& p = file.tracks[i - 1];
            // The gap between the end of the previous track and this one counts as used but not as
            // recorded. If one ends at 1000 and the next starts at 1150, used grows by 150.
            const uint64_t pend = uint64_t(p.extentStart[p.Extents() - 1]) + p.extentLength[p.Extents() - 1];
            if (t.Start() > pend)
                used += t.Start() - pend;
        }
    }
    used += recorded;
    const TrackEntry* last = file.tracks.empty() ? nullptr : &file.tracks.back();
    code = DiscTypeCode(code, writable, anySessionAtOnce);
    uint64_t tocSum = 0;
    // Sums the track starts as minute, second and frame packed into bytes, after adding the 150
    // frames that precede address 0. A track at 16 is frame 166, or 00:02:16, and adds 2 * 256 +
    // 16 = 528.
    if (code >= 161 && code <= 165) {
        for (const TrackEntry& t : file.tracks) {
            const uint64_t frames = uint64_t(t.Start()) + 150;
            tocSum += frames / (60 * 75) * 65536 + frames / 75 % 60 * 256 + frames % 75;
        }
        if (file.tracks.size() < 3)
            tocSum += used;
    }
    Set32(d, 44, uint32_t(tocSum));
    Set32(d, 0, code);
    Set32(d, 8, state);
    Set32(d, 16, anySessionAtOnce ? 0 : 1);
    // The totals are 64-bit and their fields 32-bit, so larger values are stored as the maximum
    // instead of wrapping.
    Set32(d, 20, uint32_t(std::min<uint64_t>(used, 0xFFFFFFFFu)));
    Set32(d, 24, uint32_t(std::min<uint64_t>(recorded, 0xFFFFFFFFu)));
    Set32(d, 28, uint32_t(std::min<uint64_t>(free, 0xFFFFFFFFu)));
    Set32(d, 32, last != nullptr && (last->flags & TrackFlag::NextWritableValid) != 0 ? last->nextWritable : 0);
    Set32(d, 36, uint32_t(file.tracks.size()));
    Set32(d, 40, last != nullptr ? last->session : 0);
    Set32(d, 48, 0);
    Set32(d, 70, lastPartNumber);
    Set32(d, 78, file.spareSize);
    // Writes no more than the stored record holds, so a shorter one does not run into the record
    // after it.
    const uint32_t n = uint32_t(std::min<uint64_t>(found.length, kGiDiscBytes));
    return file.WriteAt(found.position + kGiEnvelopeBytes, d.data(), n);
}

bool GiFile::WriteLayerTable(uint32_t kind, const std::vector<LayerEntry>& layers)
{
    if (!LeaveWindow())
        return false;
    std::vector<uint8_t> data(12 + 8 * layers.size(), 0);
    Set32(data, 4, kind);
    Set32(data, 8, uint32_t(8 * layers.size()));
    for (size_t i = 0; i < layers.size(); ++i) {
        Set32(data, 12 + 8 * i, layers[i].start);
        // The table keeps the last block, not the size: start 0 and size 100 store 0 and 99. A
        // size of 0 is stored with the last block equal to the start, which avoids wrapping below
        // it.
        Set32(data, 16 + 8 * i, layers[i].start + (layers[i].size == 0 ? 0 : layers[i].size - 1));
    }
    Found found;
    if (FindRecord(GiTag::Layers, 0, 12, found)) {
        // A table at the very end can change size freely: usedEnd goes back to its start and
        // Append writes the new one there. Elsewhere it is overwritten in place only if the size
        // is unchanged, as other records follow it.
        const bool last = found.position + kGiEnvelopeBytes + found.length == usedEnd;
        if (last || found.length == data.size()) {
            if (last)
                usedEnd = found.position;
            else
                return file.WriteAt(found.position + kGiEnvelopeBytes, data.data(), uint32_t(data.size()));
        } else {
            TrackCopy old;
            old.position = found.position;
            old.storedLength = found.length;
            if (!MoveTrackToEnd(old))
                return false;
        }
    }
    return Append(GiTag::Layers, data) && WriteHeader();
}

// Changes the length of the first track in its record, in its one extent record if it has such a
// chain, and in memory.
bool GiFile::SetTrackOneLength(uint32_t length)
{
    TrackCopy track;
    if (file.tracks.empty() || !LoadTrack(1, track))
        return false;
    Set32(track.data, 12, length);
    // The record holds a second length at offset 29. It follows the first for data modes, while an
    // undetermined track gets it only if the field was already in use, and audio keeps what it
    // has. The accesses here are direct, so the record must have at least 33 bytes.
    const uint32_t mode = Get32(track.data, 16);
    if (mode != DataMode::Audio && (mode != DataMode::Undetermined ||
                                    (track.data[29] | track.data[30] | track.data[31] | track.data[32]) != 0))
        Put32(track.data.data() + 29, length);
    if (track.tag == GiTag::TrackExtents) {
        std::vector<ExtentCopy> chain;
        if (!LoadChain(track, chain))
            return false;
        // Only a chain of one extent without a name record takes the new length; other chains are
        // left as they are.
        if (chain.size() == 1 && chain[0].nameRecord == 0) {
            chain[0].count = length;
            if (!StoreExtent(chain[0]))
                return false;
        }
    }
    file.tracks[0].extentLength[0] = length;
    return UpdateTrackRecord(track);
}

// Checks each property against the state of the medium before touching the image. The window has
// to be left first, because the cases below write records.
EngineStatus GiFile::SetStructureProperty(uint32_t id, uint32_t size, const void* value)
{
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::MediaProperty, 4);
    constexpr uint32_t op = ImageOp::MediaProperty;
    const bool blank = (file.mediaFlags & MediaFlag::Blank) != 0;
    const bool single = file.tracks.size() == 1 && OneStoredIndex(file.tracks[0], file.layers);
    switch (id) {
    case 5: {
        uint32_t count = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &count, size, value);
        if (!IsSuccess(status))
            return status;
        if (!blank || !single || file.layers.empty())
            return QorStatus::InvalidProperty;
        // No disc has more than four layers: a larger count is a bad value, not a table to make.
        if (count == 0 || count > 4)
            return SetLastEngineStatus(QorStatus::InvalidParameter, op, 2);
        const uint32_t present = uint32_t(file.layers.size());
        const uint32_t length = gilayerjump::TrackSpan(file.tracks[0]);
        static constexpr uint32_t kBdStandard[4] = {0xBA7400, 0x174E800, 0x2E9D400, 0x3B9B000};
        static constexpr uint32_t kBdNew[4] = {12219392, 24438784, 48878592, 62500864};
        // Keeps the size per layer and scales it by the new count: 4000000 blocks on two layers
        // become 2000000 on one. Dividing first drops a remainder, and the 64-bit product is
        // capped before it is narrowed.
        uint64_t next = std::min<uint64_t>(uint64_t(length) / present * count, 0x7FFFFFC0);
        const bool hdDvdR = file.mediaType == 0x20000;
        // The two fixed cases replace the scaled length. The table applies only when the present
        // length is exactly the standard one for the present layer count, so 12219392 blocks on
        // one layer become 24438784 on two.
        if (hdDvdR && count == 2)
            next = 0xDF8500;
        else if ((file.mediaType & 0xC000) != 0 && present <= 4 && length == kBdStandard[present - 1])
            next = kBdNew[count - 1];
        std::vector<LayerEntry> layers(count);
        const uint32_t start = file.tracks[0].Start();
        if (hdDvdR && count == 2) {
            layers[0] = {0, 0x6FDC00};
            layers[1] = {0x6FDC00, 0xDF8500 - 0x6FDC00};
        } else {
            // Equal shares laid end to end: 24438784 blocks over two layers give 12219392 each.
            for (uint32_t k = 0; k < count; ++k)
                layers[k] = {k == 0 ? start : layers[k - 1].start + layers[k - 1].size, uint32_t(next / count)};
        }
        // The order counts: WriteDiscRecord sums the track lengths in memory, so the new length
        // must be set before it runs.
        if (!SetTrackOneLength(uint32_t(next)) || !WriteDiscRecord() || !WriteLayerTable(file.layerMode, layers))
            return file.RecordMediaError(QorStatus::WriteError, op, 4);
        file.ResetMediaState();
        return QorStatus::Success;
    }
    case 6: {
        uint32_t kind = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &kind, size, value);
        if (!IsSuccess(status))
            return status;
        Found found;
        if (!FindRecord(GiTag::Layers, 0, 12, found))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 21);
        uint8_t bytes[4];
        Put32(bytes, kind);
        // Overwrites just the kind field at offset 4 of the table. The copy in memory changes only
        // after the write has succeeded.
        if (!file.WriteAt(found.position + kGiEnvelopeBytes + 4, bytes, 4))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 22);
        file.layerMode = kind;
        return QorStatus::Success;
    }
    case 8:
    case 9: {
        const size_t n = file.layers.size();
        // The caller must pass exactly one 32-bit value per layer.
        if (value == nullptr || size != 4 * n || n == 0)
            return SetLastEngineStatus(QorStatus::InvalidParameter, op, 8);
        Found found;
        if (!FindRecord(GiTag::Layers, 0, 12, found))
            return SetLastEngineStatus(QorStatus::OutOfMemory, op, 7);
        if (!blank)
            return SetLastEngineStatus(QorStatus::InvalidSequence, op, 9);
        // The changes are made on a copy, so a failed write leaves file.layers as it was.
        std::vector<LayerEntry> layers = file.layers;
        const auto* values = static_cast<const uint8_t*>(value);
        for (size_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            // Copied byte by byte, as the caller's buffer need not be aligned.
            std::memcpy(&v, values + 4 * i, 4);
            uint64_t lastBlock = uint64_t(layers[i].start) + layers[i].size;
            // Property 9 moves a start and keeps the layer's end. With layers 0-99 and 100-199, a
            // second start of 80 gives it 120 blocks and cuts the first to 80. A layer never drops
            // below one block.
            if (id == 9) {
                layers[i].start = v;
                layers[i].size = lastBlock > v ? uint32_t(lastBlock - v) : 1;
                if (i > 0 && uint64_t(layers[i - 1].start) + layers[i - 1].size > v)
                    layers[i - 1].size = v > layers[i - 1].start ? v - layers[i - 1].start : 1;
            } else {
                // Property 8 sets a size. Growth pushes the next start while keeping its end: with
                // layers 0-99 and 100-199, a size of 120 leaves the second 120-199, before its own
                // value is applied in the next pass. Shrinking leaves the next layer where it is.
                layers[i].size = v == 0 ? 1 : v;
                const uint64_t end = uint64_t(layers[i].start) + layers[i].size;
                if (i + 1 < n && layers[i + 1].start < end) {
                    const uint64_t nextEnd = uint64_t(layers[i + 1].start) + layers[i + 1].size;
                    layers[i + 1].start = uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu));
                    layers[i + 1].size = nextEnd > end ? uint32_t(nextEnd - end) : 1;
                }
            }
        }
        // The kind comes from the table already stored, so changing the layers does not alter it.
        if (!WriteLayerTable(Le32(found.data.data() + 4), layers))
            return file.RecordMediaError(QorStatus::WriteError, op, 5);
        if (file.tracks.size() == 1) {
            // A lone track is stretched or cut to end with the last layer. Nothing is changed if
            // that end is not beyond the track's start.
            const uint64_t end = uint64_t(layers.back().start) + layers.back().size;
            const uint32_t start = file.tracks[0].Start();
            if (end > start && (!SetTrackOneLength(uint32_t(std::min<uint64_t>(end - start, 0x7FFFFFC0))) || !WriteDiscRecord()))
                return file.RecordMediaError(QorStatus::WriteError, op, 6);
        }
        file.ResetMediaState();
        return QorStatus::Success;
    }
    case 19: {
        uint64_t bytes = 0;
        EngineStatus status = CopyPropertyFromCaller(8, &bytes, size, value);
        if (!IsSuccess(status))
            return status;
        // Needs a blank medium with one stored index and, when there are several layers, bit 0 of
        // the layer mode.
        if (!blank || !single || (file.layers.size() > 1 && (file.layerMode & 1) == 0))
            return QorStatus::InvalidProperty;
        // Taking at least 1 avoids a division by zero for a track without a sector size. With
        // 2048-byte sectors, 4096000 bytes become 2000 blocks.
        const uint32_t bs = std::max<uint32_t>(1, file.tracks[0].sectorSize);
        const uint32_t length = uint32_t(std::min<uint64_t>(bytes / bs, 0x7FFFFFC0));
        if (!SetTrackOneLength(length) || !WriteDiscRecord())
            return file.RecordMediaError(QorStatus::WriteError, op, 5);
        if (file.layers.size() > 1) {
            std::vector<LayerEntry> layers(file.layers.size());
            // The layers share the length equally and a remainder is not assigned: 2001 blocks on
            // two layers give 1000 each.
            const uint32_t each = length / uint32_t(layers.size());
            for (size_t k = 0; k < layers.size(); ++k)
                layers[k] = {k == 0 ? file.tracks[0].Start() : layers[k - 1].start + each, each};
            Found found;
            const uint32_t kind = FindRecord(GiTag::Layers, 0, 12, found) ? Le32(found.data.data() + 4) : file.layerMode;
            if (!WriteLayerTable(kind, layers))
                return file.RecordMediaError(QorStatus::WriteError, op, 6);
        }
        file.ResetMediaState();
        return QorStatus::Success;
    }
    case 37: {
        uint32_t address = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &address, size, value);
        if (!IsSuccess(status))
            return status;
        if (file.layers.size() <= 1)
            return QorStatus::InvalidProperty;
        // An address the current track refuses is not kept: a later write reaching it would
        // fail on it again.
        const uint32_t before = file.layerBreak;
        file.layerBreak = address;
        // With no track being written the address is merely remembered. Otherwise it is applied at
        // once, and the old value returns if that fails.
        if (file.writeTrack == nullptr)
            return QorStatus::Success;
        status = ApplyLayerJump(address);
        if (!IsSuccess(status))
            file.layerBreak = before;
        return status;
    }
    case 46: {
        uint32_t spare = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &spare, size, value);
        if (!IsSuccess(status))
            return status;
        // Each added spare block takes 2048 bytes from the writable space, so going from 0 to 100
        // costs 204800, and a smaller area gives space back. The signed difference covers both
        // directions and the result stops at 0.
        const int64_t change = int64_t(spare) - int64_t(file.spareSize);
        // Must be set before WriteDiscRecord, which stores the spare size from here.
        file.spareSize = spare;
        if (!file.tracks.empty()) {
            const int64_t bytes = int64_t(file.writableBytes) - change * 2048;
            file.writableBytes = uint64_t(std::max<int64_t>(bytes, 0));
        }
        if (!WriteDiscRecord())
            return file.RecordMediaError(QorStatus::WriteError, op, 6);
        return QorStatus::Success;
    }
    default:
        return QorStatus::InvalidProperty;
    }
}

// Carries out a layer jump in one of two ways. With two layers and bit 0x2 of the layer flags
// clear, the address is stored in the disc record and the track's index is split there. Otherwise
// the boundary between the first two layers moves to just behind the address.
EngineStatus GiFile::ApplyLayerJump(uint32_t address)
{
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerJump, 1);
    constexpr uint32_t op = ImageOp::LayerJump;
    if (file.tracks.empty())
        return file.RecordMediaError(QorStatus::WriteError, op, 1);
    TrackEntry& last = file.tracks.back();
    const uint64_t end = uint64_t(last.extentStart[last.Extents() - 1]) + last.extentLength[last.Extents() - 1];
    // The address must lie in the last track and be the last block of a group of 16: 31 and 47
    // pass, 32 does not.
    if (address < last.Start() || address >= end || (address & 15) != 15)
        return file.RecordMediaError(QorStatus::WriteError, op, 2);
    if ((file.layerFlags & 0x2) == 0 && file.layers.size() == 2) {
        Found disc;
        // The address takes bytes 66 to 69, so a shorter disc record cannot hold it.
        if (!FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc) || disc.length < 70)
            return file.RecordMediaError(QorStatus::WriteError, op, 3);
        uint8_t bytes[4];
        Put32(bytes, address);
        if (!file.WriteAt(disc.position + kGiEnvelopeBytes + 66, bytes, 4))
            return file.RecordMediaError(QorStatus::WriteError, op, 4);
        // The current track's index that holds the address is split there.
        TrackEntry* t = file.writeTrack != nullptr ? file.writeTrack : &last;
        bool split = false;
        for (uint32_t x = 0; x < t->Extents() && !split; ++x) {
            const uint64_t s = t->extentStart[x], z = s + t->extentLength[x];
            // The part after the split needs at least one block, and the arrays need a free place
            // for it. If neither index nor room is found, the jump still succeeds without a split.
            if (s <= address && address + 17 < z && t->extentCount < kMaxExtents) {
                // Later parts move up from the top down, so none is overwritten before it has been
                // copied.
                for (uint32_t k = t->Extents(); k > x + 1; --k) {
                    t->extentStart[k] = t->extentStart[k - 1];
                    t->extentLength[k] = t->extentLength[k - 1];
                }
                // The 16 blocks after the address belong to neither part. Splitting 0-999 at 511
                // gives 0-511 with 512 blocks and 528-999 with 472.
                t->extentLength[x] = uint32_t(address - s + 1);
                t->extentStart[x + 1] = address + 17;
                t->extentLength[x + 1] = uint32_t(z - (address + 17));
                ++t->extentCount;
                split = true;
            }
        }
        // A write that has reached the address goes on at the start of the part after it.
        if (split && (t->flags & TrackFlag::NextWritableValid) != 0 && t->nextWritable == address + 1) {
            // In the same example a write standing at 512 goes on at 528. The track record in the
            // image has to follow, or the stored next address would still point into the skipped
            // blocks.
            t->nextWritable = address + 17;
            const uint32_t number =
                t == file.writeTrack ? file.writeTrackNumber : uint32_t(file.tracks.size());
            TrackCopy record;
            if (number == 0 || !LoadTrack(number, record))
                return file.RecordMediaError(QorStatus::WriteError, op, 4);
            Set32(record.data, record.TrailerAt() + 8, t->nextWritable);
            if (!UpdateTrackRecord(record))
                return file.RecordMediaError(QorStatus::WriteError, op, 4);
        }
        return QorStatus::Success;
    }
    Found found;
    if (!FindRecord(GiTag::Layers, 0, 12, found) || file.layers.size() < 2)
        return file.RecordMediaError(QorStatus::WriteError, op, 5);
    std::vector<LayerEntry> layers = file.layers;
    // How far the start of the second layer moves, negative when it moves towards the beginning;
    // hence the signed type.
    const int64_t shift = int64_t(address) + 1 - layers[1].start;
    // The end moves by twice the shift, because both layers change by the same amount. With layers
    // of 1000 blocks each and address 1007, the shift is 8 and the end 2016, so both have 1008
    // blocks.
    const int64_t end1 = int64_t(layers[1].start) + layers[1].size + 2 * shift;
    layers[0].size = address + 1 - layers[0].start;
    layers[1].start = address + 1;
    layers[1].size = uint32_t(std::max<int64_t>(end1 - layers[1].start, 1));
    if (!WriteLayerTable(Le32(found.data.data() + 4), layers))
        return file.RecordMediaError(QorStatus::WriteError, op, 6);
    // Memory takes the new layers only after the table was written, so a failure keeps the old
    // ones.
    file.layers = layers;
    // An incomplete last track runs to the end of the second layer, so its last part is resized to
    // the new end.
    if ((last.flags & TrackFlag::Incomplete) != 0 && end1 > int64_t(last.Start()))
        last.extentLength[last.Extents() - 1] = uint32_t(end1 - last.extentStart[last.Extents() - 1]);
    return QorStatus::Success;
}
