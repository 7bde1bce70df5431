/*
 * Presents a file of bare sectors as a disc with one track that can be appended to and
 * overwritten. Open measures the file and fills the track and layer tables that the other calls
 * rely on. Blocks lying back to back then move in one transfer, while sectors with header areas
 * are handled one at a time, framed by WriteRaw on the way out. Writes and gaps advance the
 * recorded length and the next writable block together, and the recorded length decides what
 * ReadBlocks accepts.
 */
#include "imagefiles/RawFile.h"

#include "core/Utilities.h"
#include "engine/PropertyCopy.h"
#include "imagefiles/QorFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kByteImageBlocks = 0x7FFFFFC0; // any byte image fits in this many blocks
// The one track of an image: 2^32 sectors less 64, the most that ISO 9660 and UDF address in
// 32-bit sector numbers (8 TiB of 2,048-byte sectors).
constexpr uint32_t kTrackBlocks = 0xFFFFFFC0;
constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

uint8_t ToBcd(uint32_t v)
{
    return uint8_t((v / 10) << 4 | (v % 10));
}

uint32_t FromBcd(uint8_t v)
{
    return (v >> 4) * 10u + (v & 0x0F);
}

bool HasTag(const uint8_t* block)
{
    return std::memcmp(block + kLayerBreakTagOffset, kLayerBreakTag, 4) == 0;
}

} // namespace

// Where this is less than the block size, WriteRaw drops the block's last 4 bytes and ReadBlocks
// returns zeros for them. With 2,336-byte sectors and blocks and an offset of 4, 4 + 2,332 exactly
// fills the sector.
uint32_t RawFile::UserBytes(uint32_t blockSize) const
{
    const uint32_t s = file.fileSectorSize;
    if (s == 2332 || (s == 2336 && file.fileDataOffset == 4))
        return blockSize - 4;
    return blockSize;
}

bool RawFile::EndsInLastBlock(uint64_t got, uint64_t wanted, uint32_t blockBytes, uint64_t endBlock) const
{
    // Only the image's last block may come short, and only by less than a block: a shorter read
    // anywhere else means the file has shrunk under the medium.
    if (got >= wanted)
        return true;
    // A 5,000-byte image of 2,048-byte blocks has 3 blocks. A read of blocks 1 and 2 wants 4,096
    // bytes and gets 2,952: the missing 1,144 are less than a block and the read ends at block 3,
    // so it passes.
    return got > 0 && endBlock == file.tracks[0].recordedLength && wanted - got < blockBytes;
}

bool RawFile::PlainLayout(uint32_t blockSize) const
{
    // A byte image has no sector structure: blocks of its chosen size lie back to back.
    return file.fileDataOffset == 0 && (file.fileSectorSize == blockSize || file.fileSectorSize < 2048);
}

void RawFile::Open()
{
    uint64_t size = 0;
    if (!file.FileLength(size))
        size = 0;
    file.recordedBytes = size;
    file.writableBytes = ~uint64_t(0);
    file.mediaFlags |= 0x2AA;
    if (!file.fileWritable)
        file.mediaFlags |= 0x400;
    if (size == 0)
        file.mediaFlags |= MediaFlag::Blank;
    file.ResizeTrackTable(1);
    if (file.tracks.empty())
        return;
    TrackEntry& t = file.tracks[0];
    t.session = 1;
    t.dataMode = DataMode::Mode1;
    uint64_t divisor = 0;
    if (file.fileSectorSize < 2048) {
        // An empty file is split off because size - 1 would wrap. 5,000,000,000 bytes give
        // 4,999,999,999 / 2,147,483,584 = 2, plus 1: blocks of 3 bytes.
        t.sectorSize = size == 0 ? 1 : uint32_t((size - 1) / kByteImageBlocks + 1);
        divisor = t.sectorSize;
    } else {
        QorMedia::SetTrackDataMode(t, file.fileDataMode);
        divisor = file.fileSectorSize;
    }
    t.flags |= TrackFlag::Appendable | TrackFlag::Packet | TrackFlag::NextWritableValid;
    file.writeTypeCount = 1;
    file.writeTypes[0] = WriteType::RandomOverwrite;
    file.dataModeCount = 1;
    file.dataModes[0] = t.dataMode;
    // A blank image leaves its mode open: three are offered, and OpenWrite settles it from the
    // caller's choice.
    if (size == 0) {
        file.dataModeCount = 3;
        file.dataModes[0] = 1;
        file.dataModes[1] = 2;
        file.dataModes[2] = 0;
        t.dataMode = DataMode::Undetermined;
        t.flags |= TrackFlag::Blank;
    } else {
        t.flags &= ~TrackFlag::Blank;
    }
    t.extentLength[0] = kTrackBlocks;
    // Rounded up so that a partial last block counts: 5,000 bytes in 2,048-byte sectors give 7,047
    // / 2,048 = 3. An empty file gives 0.
    uint64_t recorded = (size + divisor - 1) / divisor;
    t.recordedLength = uint32_t(std::min<uint64_t>(recorded, kTrackBlocks));
    t.nextWritable = t.recordedLength;
    t.lastRecorded = t.recordedLength > 0 ? t.recordedLength - 1 : 0;
    t.packetSize = 1;
    t.blockingFactor = 1;
    t.writeType = WriteType::RandomOverwrite;
    // As many whole blocks as fit in 64 KiB, but at least 1: 32 of 2,048 bytes, 27 of 2,352.
    t.transferLimit = std::max<uint32_t>(1, 65536 / std::max<uint32_t>(1, t.sectorSize));

    uint32_t layerBreak = 0;
    bool found = false;
    // Must follow the recorded length set above, since ReadBlocks refuses blocks beyond it. A
    // blank image is passed over because its mode is undetermined by now.
    if (t.sectorSize == 2048 && t.dataMode == DataMode::Mode1) {
        std::vector<uint8_t> block(2048);
        for (uint32_t b : {16u, 17u}) {
            if (b >= t.recordedLength)
                break;
            std::fill(block.begin(), block.end(), 0);
            if (IsSuccess(ReadBlocks(0, b, 1, block.data())) && HasTag(block.data())) {
                std::memcpy(&layerBreak, block.data() + kLayerBreakTagOffset + 4, 4);
                found = true;
                break;
            }
        }
    }
    TrackEntry& track = file.tracks[0];
    if (found) {
        file.ResizeLayerTable(2);
        file.layerMode = 1;
        file.layerFlags = 3;
        file.layers[0] = {0, layerBreak};
        // A break past the recorded data gives layer 1 a size of 0 instead of letting the
        // subtraction wrap. With 3,000,000 blocks recorded and a break at 2,000,000, layer 1 has
        // 1,000,000.
        file.layers[1] = {layerBreak, track.recordedLength - std::min(layerBreak, track.recordedLength)};
    } else {
        file.ResizeLayerTable(1);
        file.layers[0] = {0, track.recordedLength};
    }
}

// Identifier 5 sets the number of layers, 8 their sizes and 9 their first blocks, the last two as
// arrays of 32-bit values. The layer table must exist before 8 or 9 is accepted.
EngineStatus RawFile::SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t, uint64_t)
{
    if (file.HasFile() && id == ImageProperty::GapTo) {
        uint32_t block = 0;
        const EngineStatus status = CopyPropertyFromCaller(4, &block, size, value);
        return IsSuccess(status) ? LeaveGap(block) : status;
    }
    if (!file.HasFile() || (id != 5 && id != 8 && id != 9))
        return QorStatus::InvalidProperty;
    if (id == 5) {
        uint32_t count = 0;
        EngineStatus status = CopyPropertyFromCaller(4, &count, size, value);
        if (!IsSuccess(status))
            return status;
        // A layer table larger than any disc has is a bad value, not an allocation to attempt.
        if (count > 4)
            return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::MediaProperty, 5);
        file.ResizeLayerTable(count);
        if (!file.layers.empty() && !file.tracks.empty())
            file.layers[0].size = file.tracks[0].extentLength[0];
        file.layerMode = 1;
        file.layerFlags = 2;
        return QorStatus::Success;
    }
    if (file.layers.empty() || value == nullptr)
        return QorStatus::InvalidProperty;
    const auto* values = static_cast<const uint8_t*>(value);
    uint32_t given = std::min<uint32_t>(uint32_t(file.layers.size()), size / 4);
    for (uint32_t i = 0; i < given; ++i) {
        uint32_t v = 0;
        std::memcpy(&v, values + size_t(i) * 4, 4);
        LayerEntry& layer = file.layers[i];
        if (id == 8) {
            layer.size = v;
            if (i + 1 < file.layers.size())
                file.layers[i + 1].start = layer.start + layer.size;
        } else {
            // Moving a start keeps the layer's end and resizes the layer before it. From {0, 1000}
            // and {1000, 500}, starts 0 and 800 give {0, 800} and {800, 700}. A start at or past
            // the old end leaves size 0.
            uint64_t end = uint64_t(layer.start) + layer.size;
            layer.start = v;
            layer.size = v < end ? uint32_t(end - v) : 0;
            if (i > 0)
                file.layers[i - 1].size = v - file.layers[i - 1].start;
        }
    }
    if (file.layers.size() == 2)
        return WriteLayerBreakRecord();
    return QorStatus::Success;
}

// Stores layer 1's first block in the file for the next Open. Blocks 0 to 15 must exist first, as
// WriteBlocks takes no start beyond the next writable block, so missing ones are written as zeros.
EngineStatus RawFile::WriteLayerBreakRecord()
{
    if (file.tracks.empty())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 1);
    std::vector<uint8_t> block(std::max<uint32_t>(file.tracks[0].sectorSize, 2048), 0);
    while (file.tracks[0].nextWritable < 16) {
        uint32_t before = file.tracks[0].nextWritable;
        std::fill(block.begin(), block.end(), 0);
        // A write that succeeds without moving the next writable block would make this loop
        // endless, so it counts as an error too.
        if (!IsSuccess(WriteBlocks(0, before, 1, block.data())) || file.tracks[0].nextWritable <= before)
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 2);
    }
    std::fill(block.begin(), block.end(), 0);
    // Block 16 may be the next one to write, with nothing there yet to keep.
    if (file.tracks[0].recordedLength > 16 && !IsSuccess(ReadBlocks(0, 16, 1, block.data())))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 3);
    // The rest of the block keeps what was read. With the tag in place, the carry-over in
    // WriteBlocks leaves this block alone, so a new break can replace an old one.
    std::memcpy(block.data() + kLayerBreakTagOffset, kLayerBreakTag, 4);
    std::memcpy(block.data() + kLayerBreakTagOffset + 4, &file.layers[1].start, 4);
    if (!IsSuccess(WriteBlocks(0, 16, 1, block.data())) || !file.FlushFile())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::LayerBreak, 4);
    return QorStatus::Success;
}

EngineStatus RawFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    if (!file.HasFile())
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 2);
    const TrackEntry& t = file.tracks[0];
    const uint32_t b = t.sectorSize;
    const uint32_t recorded = t.recordedLength;
    // Blocks past the end of the image are not there: a read of them is a read error, as on a
    // disc, never zeros that a reader would take for data. The last block of an image that is not
    // whole blocks long holds the bytes the file has; only the rest of that block is filled.
    if (uint64_t(start) + count > recorded)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, start >= recorded ? 4 : 5);
    if (PlainLayout(b)) {
        const uint64_t bytes = uint64_t(count) * b;
        uint32_t got = 0;
        if (bytes > 0xFFFFFFFFull)
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 5);
        if (!file.ReadAt(uint64_t(start) * b, buffer, uint32_t(bytes), got) ||
            !EndsInLastBlock(got, bytes, b, uint64_t(start) + count))
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
        std::memset(buffer + got, 0, size_t(bytes - got));
        return QorStatus::Success;
    }
    const uint32_t s = file.fileSectorSize;
    // The read stops at the sector's end. The inner min makes the room 0, not a wrapped number,
    // when the offset exceeds the sector.
    const uint32_t u = std::min(UserBytes(b), s - std::min(s, file.fileDataOffset));
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* out = buffer + size_t(k) * b;
        const uint32_t block = start + k;
        uint32_t got = 0;
        if (!file.ReadAt(uint64_t(block) * s + file.fileDataOffset, out, u, got) ||
            !EndsInLastBlock(got, u, u, uint64_t(block) + 1))
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 7);
        // Clears both the missing end of a partial block and the bytes the file does not store.
        std::memset(out + got, 0, b - got);
    }
    return QorStatus::Success;
}

// Overwrites recorded blocks or appends at the next writable one; a start beyond that is refused,
// so a gap has to come from LeaveGap. The counters move after the data is written, so a failed
// append leaves the recorded length as it was.
EngineStatus RawFile::WriteBlocks(uint32_t, uint32_t start, uint32_t count, const uint8_t* buffer)
{
    if (file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Write, 1);
    TrackEntry& t = file.tracks[0];
    if (start > t.nextWritable)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 2);
    if (!file.HasFile())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 3);
    const uint32_t b = t.sectorSize;
    if (b == 0 || uint64_t(start) + count > 0xFFFFFFFFull || uint64_t(start) + count > t.extentLength[0])
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 2);

    // A rewrite of the start of a two-layer image keeps the layer-break record it carries.
    std::vector<uint8_t> patched;
    const uint64_t end = uint64_t(start) + count;
    if (start <= 17 && end > 16 && t.recordedLength >= 16 && b == 2048 && t.dataMode == DataMode::Mode1) {
        std::vector<uint8_t> old(2048);
        for (uint32_t block : {16u, 17u}) {
            if (block < start || block >= end || block >= t.recordedLength)
                continue;
            const uint8_t* data = buffer + size_t(block - start) * b;
            // New data that brings its own tag wins over the stored record.
            if (HasTag(data))
                continue;
            std::fill(old.begin(), old.end(), 0);
            if (IsSuccess(ReadBlocks(0, block, 1, old.data())) && HasTag(old.data())) {
                // The caller's data is const, so the 8 bytes of tag and break go into a copy. The
                // vector is declared outside this block because `buffer` points into it until the
                // write is done.
                patched.assign(buffer, buffer + size_t(count) * b);
                std::memcpy(patched.data() + size_t(block - start) * b + kLayerBreakTagOffset,
                            old.data() + kLayerBreakTagOffset, 8);
                break;
            }
        }
        if (!patched.empty())
            buffer = patched.data();
    }

    if (PlainLayout(b)) {
        uint64_t bytes = uint64_t(count) * b;
        if (bytes > 0xFFFFFFFFull || !file.WriteAt(uint64_t(start) * b, buffer, uint32_t(bytes)))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
    } else {
        EngineStatus status = WriteRaw(start, count, buffer, b);
        if (!IsSuccess(status))
            return status;
    }
    // The image's size follows the written blocks, so that a readers' end of data inside a
    // partial last block moves on once that block is whole.
    const uint64_t fileEnd = end * (PlainLayout(b) ? b : file.fileSectorSize);
    file.recordedBytes = std::max(file.recordedBytes, fileEnd);
    // With 10 blocks recorded, a write of 4 from block 8 ends at 12: next writable 12, last
    // recorded 11. A rewrite within the 10 leaves these fields alone.
    if (end > t.nextWritable) {
        t.recordedLength = uint32_t(end);
        t.nextWritable = uint32_t(end);
        t.lastRecorded = uint32_t(end) - 1;
    }
    return QorStatus::Success;
}

EngineStatus RawFile::LeaveGap(uint32_t start)
{
    if (file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Write, 1);
    TrackEntry& t = file.tracks[0];
    const uint32_t b = t.sectorSize;
    if (b == 0 || start > t.extentLength[0])
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 2);
    if (start <= t.nextWritable)
        return QorStatus::Success;
    if (!PlainLayout(b))
        return FillRawGap(start, b);
    // The plain layout leaves the gap to the file: its last byte, written, makes the rest a hole
    // of the file that takes no space, and the file as long as the blocks it now holds.
    const uint64_t end = uint64_t(start) * b;
    if (end > file.recordedBytes) {
        const uint8_t zero = 0;
        if (!file.WriteAt(end - 1, &zero, 1))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
        file.recordedBytes = end;
    }
    t.recordedLength = t.nextWritable = start;
    t.lastRecorded = start - 1;
    return QorStatus::Success;
}

// Calls WriteRaw directly and so moves the counters itself, after each piece, which keeps the
// finished pieces if a later one fails. A gap from 100 to 170 takes pieces of 32, 32 and 6 blocks.
EngineStatus RawFile::FillRawGap(uint32_t start, uint32_t b)
{
    constexpr uint32_t kPiece = 32;
    const std::vector<uint8_t> zeros(size_t(kPiece) * b, 0);
    while (file.tracks[0].nextWritable < start) {
        const uint32_t from = file.tracks[0].nextWritable;
        const uint32_t n = std::min(kPiece, start - from);
        if (EngineStatus status = WriteRaw(from, n, zeros.data(), b); !IsSuccess(status))
            return status;
        TrackEntry& t = file.tracks[0];
        t.recordedLength = t.nextWritable = from + n;
        t.lastRecorded = from + n - 1;
        file.recordedBytes = std::max(file.recordedBytes, uint64_t(from + n) * file.fileSectorSize);
    }
    return QorStatus::Success;
}

// Builds each sector in memory and writes it whole, with zeros outside the sync, header and user
// data. The track's counters are left to the callers.
EngineStatus RawFile::WriteRaw(uint32_t start, uint32_t count, const uint8_t* buffer, uint32_t b)
{
    const uint32_t s = file.fileSectorSize;
    const uint32_t r = file.fileDataOffset;
    const uint32_t u = UserBytes(b);
    if (r + u > s)
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 12);
    // Minute, second and frame in BCD, then the mode: a new image starts at 00:02:00, which is
    // frame 150. An image with blocks supplies its first sector's header instead, so that added
    // sectors continue its numbering and mode.
    uint8_t header[4] = {0x00, 0x02, 0x00, 0x01};
    if (file.tracks[0].nextWritable != 0 && r >= 4) {
        uint32_t got = 0;
        if (!file.ReadAt(r - 4, header, 4, got) || got != 4)
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 7);
    }
    uint64_t frames = (uint64_t(FromBcd(header[0])) * 60 + FromBcd(header[1])) * 75 + FromBcd(header[2]) + start;
    std::vector<uint8_t> sector(s, 0);
    for (uint32_t k = 0; k < count; ++k) {
        std::fill(sector.begin(), sector.end(), 0);
        // The offset tells which areas the file stores: 16 has sync and header, 12 the sync alone,
        // 4 the header alone.
        if (r == 16 || r == 12)
            std::memcpy(sector.data(), kSync, 12);
        if (r == 16 || r == 4) {
            uint64_t f = frames + k;
            uint8_t* h = sector.data() + r - 4;
            // Counting from 00:02:00, block 4,500 is frame 4,650, written as 01:02:00. Minutes
            // start again at 00 after 99, as the field has two digits.
            h[0] = ToBcd(uint32_t(f / (60 * 75) % 100));
            h[1] = ToBcd(uint32_t(f / 75 % 60));
            h[2] = ToBcd(uint32_t(f % 75));
            h[3] = header[3];
        }
        std::memcpy(sector.data() + r, buffer + size_t(k) * b, u);
        if (!file.WriteAt(uint64_t(start + k) * s, sector.data(), s))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 12);
    }
    return QorStatus::Success;
}

// Acts only while the mode is undetermined, as Open leaves it for an empty file. The file's sector
// size then follows the chosen mode, so that later writes are laid out to match.
EngineStatus RawFile::OpenWrite(const uint64_t* words)
{
    const auto dataMode = uint32_t(words[1]);
    if (file.tracks.empty())
        return QorStatus::Success;
    TrackEntry& t = file.tracks[0];
    if (t.dataMode == DataMode::Undetermined) {
        QorMedia::SetTrackDataMode(t, dataMode);
        file.fileSectorSize = t.sectorSize;
    }
    return QorStatus::Success;
}

EngineStatus RawFile::Erase(const uint64_t*)
{
    if (!file.HasPath())
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::Erase, 1);
    // A file that may not be written keeps its content and stays open for reading.
    uint32_t access = FileFinder::TestAccess(file.ImagePath());
    bool mayWrite = (access & kAccessExists) == 0 || (access & kAccessWrite) != 0;
    // The truncation comes last in the test, so that either refusal ends it before the content is
    // lost.
    if (file.accessMode == 3 || !mayWrite || !file.ReopenTruncated())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Erase, 1);
    file.ResetMediaState();
    return QorStatus::Success;
}

EngineStatus RawFile::CloseWrite(const uint64_t*)
{
    file.FlushFile();
    return QorStatus::Success;
}
