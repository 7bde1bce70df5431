/*
 * Serves a read-only disc image to its QorFile. Open turns the header and the entry table into the
 * owner's tracks, layers and media type, and keeps beside them where each track's data starts and
 * how wide its stored blocks are. ReadBlocks finds a block's track, turns the block into a byte
 * position and drops the stored bytes the track does not expose. ReadSpace spreads that byte range
 * over the image and its segment files, which count as one run of bytes, and keeps one segment
 * open between calls. Open has to succeed first: ReadBlocks refuses while the tables it fills are
 * empty.
 */
#include "imagefiles/KzdFile.h"

#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxSegments = 999;
constexpr uint32_t kCdRomLastBlock = 666736;

// Builds the value low byte first, whatever the host's byte order or the alignment of p: 2C 01 00
// 00 gives 300. The casts come before the shifts so that the top byte is not shifted into a signed
// int's sign bit.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

// One decoded table row. Both first and last belong to the row's range, and offset is a byte
// position in the joined data space. A default Entry has track 0, which no usable row has, so it
// can stand for "no row before this one".
struct Entry
{
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t offset = 0;
    uint32_t bytesPerBlock = 0;
    char isrc[12] = {};
    uint8_t session = 0;
    uint8_t track = 0;
    uint8_t index = 0;
    uint8_t mode = 0;
    uint8_t unreadable = 0;
};

Entry Decode(const uint8_t* e)
{
    Entry x;
    x.first = Le32(e + 4);
    x.last = Le32(e + 8);
    x.offset = Le64(e + 12);
    x.bytesPerBlock = Le32(e + 20);
    std::memcpy(x.isrc, e + 24, 12);
    x.session = e[37];
    x.track = e[38];
    x.index = e[39];
    x.mode = e[40];
    x.unreadable = e[41];
    return x;
}

// The size comes from seeking to the end of the file and means something only when true is
// returned.
bool SizeOf(const std::string& path, uint64_t& size)
{
    CommonFile f;
    if (f.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                   CommonFile::kShareDenyNone) != CommonFile::kOk)
        return false;
    bool ok = f.Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk;
    f.Close();
    return ok;
}

} // namespace

KzdFile::KzdFile(QorFile& owner) : ReadOnlyFileIoDispatch(owner)
{
    file.cdTextLoaded = 1;
    file.mcnIsrcLoaded = 1;
}

KzdFile::~KzdFile()
{
    CloseSegment();
}

// May be called with no segment open. Number 0 stands for the image itself, which is never read
// through segmentFile, so the next segment read has to open its file anew.
void KzdFile::CloseSegment()
{
    if (segmentFile)
        segmentFile->Close();
    segmentFile.reset();
    openSegment = 0;
}

// The image's extension picks the pattern: for n = 1, disc.kzd gives disc.K01 and disc.img gives
// disc.001. The digits are a minimum width, so n = 100 gives .K100.
std::string KzdFile::SegmentName(const std::string& imagePath, uint32_t n)
{
    char suffix[16];
    if (imagenames::SameNameIgnoringCase(imagenames::ExtensionOf(imagePath), ".KZD"))
        std::snprintf(suffix, sizeof(suffix), ".K%02u", n);
    else
        std::snprintf(suffix, sizeof(suffix), ".%03u", n);
    return imagenames::WithoutExtension(imagePath) + suffix;
}

// Results of an earlier call are dropped first, and each early return leaves trackData and
// segmentSizes empty, so later reads are refused. The media type set near the top is provisional:
// session gaps and the end of the last track can still change it.
void KzdFile::Open()
{
    CloseSegment();
    cdTextBlock.clear();
    trackData.clear();
    segmentSizes.clear();
    segmentPaths.clear();
    file.ResizeTrackTable(0);
    file.ResizeLayerTable(0);

    uint8_t header[kKzdHeaderBytes] = {};
    // The first 36 bytes are read alone because the header's own length stands at byte 32.
    uint32_t got = 0;
    if (!file.ReadAt(0, header, 36, got) || got != 36 || !file.IsKzdImage())
        return;
    const uint32_t headerLength = std::min<uint32_t>(Le32(header + 32), kKzdHeaderBytes);
    if (!file.ReadAt(36, header + 36, headerLength - 36, got))
        return;
    uint64_t imageSize = 0;
    file.FileLength(imageSize);

    // The layer break is the header's last word, so it counts only when the header reaches all 200
    // bytes. Nonzero means two layers.
    const uint32_t layerBreak = headerLength >= 200 ? Le32(header + 196) : 0;
    file.mediaFlags2 = 8;
    file.mediaType = layerBreak != 0 ? 0x40 : 0x1;
    file.ChooseWriteParameters();

    const uint32_t cdTextLength = Le32(header + 52) & 0xFFFF;
    if (cdTextLength > 0) {
        // Four bytes go before the text. The first two hold a high-byte-first length that counts
        // the two bytes after it as well: 36 bytes of text give 38, stored as 00 26.
        cdTextBlock.assign(cdTextLength + 4, 0);
        cdTextBlock[0] = uint8_t((cdTextLength + 2) >> 8);
        cdTextBlock[1] = uint8_t(cdTextLength + 2);
        // A short read drops the whole block, so ReadCdText reports an error instead of handing
        // out part of the text.
        if (!file.ReadAt(headerLength, cdTextBlock.data() + 4, cdTextLength, got) || got != cdTextLength)
            cdTextBlock.clear();
    }

    const uint32_t entries = uint32_t(header[50]) | uint32_t(header[51]) << 8;
    // Held in 64 bits; the check below compares it with imageSize before subtracting, so the
    // difference cannot wrap.
    const uint64_t table = Le32(header + 56);
    // The whole table must lie in the file before a track table is sized from it.
    if (entries == 0 || table > imageSize || uint64_t(entries) * kKzdEntryBytes > imageSize - table)
        return;
    std::vector<uint8_t> raw(size_t(entries) * kKzdEntryBytes);
    if (!file.ReadAt(table, raw.data(), uint32_t(raw.size()), got) || got != raw.size())
        return;
    // The track number of the last row serves as the track count. It is one byte, so at most 255
    // tracks, and 0 ends the load below.
    const uint32_t trackCount = raw[size_t(entries - 1) * kKzdEntryBytes + 38];
    file.ResizeTrackTable(trackCount);
    if (file.tracks.size() != trackCount || trackCount == 0)
        return;
    trackData.assign(trackCount, {});
    // Marks tracks that had an index 1 row. The others hold no start or length from the table, so
    // neither the session gap test nor the extension by higher indexes may build on them.
    std::vector<bool> defined(trackCount, false);

    Entry previous;
    for (uint32_t i = 0; i < entries; ++i) {
        const Entry e = Decode(raw.data() + size_t(i) * kKzdEntryBytes);
        // Entries that name a track beyond the count, or run backwards, describe nothing.
        const bool usable = e.track >= 1 && e.track <= trackCount && e.last >= e.first;
        if (usable && e.index == 1) {
            const uint32_t n = e.track;
            TrackEntry& t = file.tracks[n - 1];
            trackData[n - 1] = {e.offset, e.bytesPerBlock, e.unreadable != 0 ? 1u : 0u};
            // Modes other than these leave the track's data mode as the fresh table has it.
            if (e.mode == 0 || e.mode == 0xFF)
                QorMedia::SetTrackDataMode(t, DataMode::Audio);
            else if (e.mode == 1 || e.mode == 2)
                QorMedia::SetTrackDataMode(t, e.mode);
            t.writeType = WriteType::SessionAtOnce;
            t.session = e.session;
            t.extentCount = 1;
            t.extentStart[0] = e.first;
            // The last block is included, hence the 1: a row from 0 to 299 is 300 blocks.
            t.extentLength[0] = e.last - e.first + 1;
            t.recordedLength = t.extentLength[0];
            t.lastRecorded = e.last;
            t.flags = 0;
            // An index 0 row directly before this one, for the same track, is the pregap: starts
            // of 15000 and 15150 give 150.
            if (previous.index == 0 && previous.track == n && previous.first < e.first)
                t.pregap = e.first - previous.first;
            std::memcpy(t.isrc, e.isrc, 12);
            defined[n - 1] = true;
            // The hole between two sessions tells the kind of medium. A session ending at 100000
            // with the next at 102048 leaves exactly 2048 and gives 0x200; more than 28672 gives
            // 0x80. Once either is set this test no longer runs, so the first telling gap decides.
            if ((file.mediaType == 0x1 || file.mediaType == 0x40) && n > 1 && defined[n - 2] &&
                file.tracks[n - 2].session != t.session) {
                const TrackEntry& p = file.tracks[n - 2];
                uint64_t end = uint64_t(p.Start()) + p.extentLength[0];
                if (t.Start() >= end) {
                    uint64_t gap = t.Start() - end;
                    if (gap == 2048)
                        file.mediaType = 0x200;
                    else if (gap > 28672)
                        file.mediaType = 0x80;
                }
            }
        } else if (usable && e.index >= 2 && e.track == previous.track && e.index == previous.index + 1 &&
                   uint64_t(e.first) == uint64_t(previous.last) + 1 && defined[e.track - 1]) {
            // A higher index lengthens its track only when it carries on from the row before
            // without a hole: rows 0 to 299 and 300 to 449 make one extent of 450 blocks.
            TrackEntry& t = file.tracks[e.track - 1];
            uint32_t span = e.last - e.first + 1;
            t.extentLength[0] += span;
            t.recordedLength += span;
            t.lastRecorded = e.last;
        }
        previous = e;
    }

    if (!cdTextBlock.empty()) {
        file.cdText.languageCodes[0] = 9;
        file.cdText.languageCount = 1;
    }
    const TrackEntry& lastTrack = file.tracks.back();
    const uint64_t end = uint64_t(lastTrack.Start()) + lastTrack.extentLength[0];
    // Only type 0x1 is changed here, so a type chosen by a session gap stands. An end of exactly
    // 666736 still keeps 0x1.
    if (file.mediaType == 0x1 && end > kCdRomLastBlock)
        file.mediaType = 0x40;
    if (file.IsCdOrDdcd()) {
        file.mediaFlags2 |= 0x10;
        for (uint32_t n = 1; n <= trackCount; ++n) {
            TrackEntry& t = file.tracks[n - 1];
            // The first track of each session gets 150 whatever the table said. Other tracks keep
            // the pregap of their index 0 row, and without one take the hole after the track
            // before: an end of 1000 and a start of 1150 give 150.
            if (n == 1 || file.tracks[n - 2].session != t.session) {
                t.pregap = 150;
            } else if (t.pregap == 0) {
                const TrackEntry& p = file.tracks[n - 2];
                uint64_t previousEnd = uint64_t(p.Start()) + p.extentLength[0];
                if (t.Start() > previousEnd)
                    t.pregap = uint32_t(t.Start() - previousEnd);
            }
        }
    } else if (!file.IsReadOnlyKind()) {
        for (TrackEntry& t : file.tracks)
            t.writeType = WriteType::IncrementalSequential;
    }
    const uint32_t endBlock = uint32_t(std::min<uint64_t>(end, 0xFFFFFFFFu));
    if (layerBreak != 0) {
        file.ResizeLayerTable(2);
        file.layers[0] = {0, layerBreak};
        // A break at or past the end gives the second layer size 0, as the unsigned difference
        // would wrap. With a break at 2000000 and an end at 3500000 it is 1500000 blocks.
        file.layers[1] = {layerBreak, endBlock > layerBreak ? endBlock - layerBreak : 0};
    } else {
        file.ResizeLayerTable(1);
        file.layers[0] = {0, endBlock};
    }
    file.SumTrackSizes();

    // Slot 0 of both lists is the image itself, so slot n is segment n. The search ends at the
    // first number that is missing: with .K01 and .K03 present, only .K01 is used.
    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    segmentSizes.push_back(imageSize);
    segmentPaths.push_back(path);
    for (uint32_t n = 1; n <= kMaxSegments; ++n) {
        std::string name = SegmentName(path, n);
        std::string found = imagenames::FindFileInFolder(imagenames::FolderOf(name), imagenames::NameOf(name));
        uint64_t size = 0;
        if (found.empty() || !SizeOf(found, size))
            break;
        segmentSizes.push_back(size);
        segmentPaths.push_back(found);
    }
}

EngineStatus KzdFile::SetMediaProperty(uint32_t id, uint32_t, const void*, uint32_t, uint64_t)
{
    if (!file.HasFile())
        return QorStatus::InvalidProperty;
    // QorFile goes on with its own handling only after InvalidProperty, so this other status stops
    // these three properties from being set at all.
    if (id == 19 || id == 30 || id == 46)
        return SetLastEngineStatus(QorStatus::InvalidOperation, ImageOp::MediaProperty, 1);
    return QorStatus::InvalidProperty;
}

// Positions count from the first byte of the image, header included, and base is where segment s
// begins. With an image of 1000 bytes and a segment of 500, reading 200 bytes at 900 takes 100
// from the image and then 100 from offset 0 of segment 1.
EngineStatus KzdFile::ReadSpace(uint64_t position, uint8_t* buffer, uint32_t count)
{
    uint64_t base = 0;
    uint32_t done = 0;
    for (uint32_t s = 0; s < segmentSizes.size() && done < count; ++s) {
        const uint64_t size = segmentSizes[s];
        const uint64_t at = position + done;
        if (at >= base + size) {
            base += size;
            continue;
        }
        uint32_t n = uint32_t(std::min<uint64_t>(count - done, base + size - at));
        uint32_t got = 0;
        if (s == 0) {
            if (!file.ReadAt(at - base, buffer + done, n, got) || got != n)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 6);
        } else {
            // Reads that stay in one segment reuse the open file. The number is recorded only
            // after the open succeeds, so a failed open is tried again by the next read.
            if (openSegment != s || !segmentFile) {
                CloseSegment();
                segmentFile = std::make_unique<CommonFile>();
                if (segmentFile->OpenAnsi(segmentPaths[s].c_str(), CommonFile::kCreationExisting,
                                          CommonFile::kAccessRead, CommonFile::kShareDenyNone) != CommonFile::kOk) {
                    segmentFile.reset();
                    return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 5);
                }
                openSegment = s;
            }
            uint64_t ignored = 0;
            if (segmentFile->Seek(int64_t(at - base), CommonFile::kSeekBegin, &ignored) != CommonFile::kOk)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 5);
            if (segmentFile->Read(buffer + done, n, &got) != CommonFile::kOk || got != n)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 7);
        }
        done += n;
        base += size;
    }
    // Past the last segment the image has no data: a read error, never zeros taken for data.
    if (done < count)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 6);
    return QorStatus::Success;
}

EngineStatus KzdFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    if (trackData.size() != file.tracks.size() || segmentSizes.empty())
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::Read, 2);
    // Only the first block is looked up; the whole run is then read with that track's offset and
    // block width, so a run should stay inside one track.
    EngineStatus status = file.FindTrackForBlock(start, 1);
    if (!IsSuccess(status))
        return status;
    const uint32_t index = file.cursorTrack;
    const TrackEntry& t = file.tracks[index];
    const TrackData& d = trackData[index];
    // Tested before the empty count, so a request for no blocks still reports an unreadable track.
    if (d.unreadable != 0)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 3);
    if (count == 0)
        return status;
    const uint32_t b = t.sectorSize;
    const uint32_t bpb = d.bytesPerBlock;
    // Bytes to drop in front of and behind the wanted part of each stored block. They add up to
    // the stored width: 16 + 2048 + 288 = 2352, and 16 + 2336 + 96 = 2448. Pairs not listed are
    // refused.
    uint32_t before = 0, after = 0;
    if (b != bpb) {
        if (bpb == 2352 && b == 2048)
            before = 16, after = 288;
        else if (bpb == 2352 && b == 2336)
            before = 16;
        else if (bpb == 2448 && b == 2048)
            before = 16, after = 384;
        else if (bpb == 2448 && b == 2336)
            before = 16, after = 96;
        else if (bpb == 2448 && b == 2352)
            after = 96;
        else
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 7);
    }
    // Blocks before the track's start (its pregap) lie before its data offset; they read as zero.
    uint64_t position = d.offset;
    uint32_t block = start;
    uint32_t done = 0;
    if (start < t.Start()) {
        uint32_t n = std::min(count, t.Start() - start);
        std::memset(buffer, 0, size_t(n) * b);
        done = n;
        block += n;
    }
    // Moves on by the blocks past the track's start. For a start at 1000 and stored blocks of 2352
    // bytes, block 1010 lies 23520 bytes in. When the whole run was pregap, block has not passed
    // the start and nothing is added.
    position += uint64_t(block - std::min(block, t.Start())) * bpb;
    // Bounds the work buffer: 64 blocks of 2448 bytes are 156672 bytes. When nothing has to be
    // dropped, the bytes go straight into the caller's buffer.
    constexpr uint32_t kChunk = 64;
    std::vector<uint8_t> work;
    while (done < count) {
        uint32_t n = std::min(kChunk, count - done);
        uint8_t* out = buffer + size_t(done) * b;
        if (before == 0 && after == 0) {
            status = ReadSpace(position, out, n * b);
        } else {
            work.resize(size_t(n) * bpb);
            status = ReadSpace(position, work.data(), n * bpb);
            for (uint32_t j = 0; j < n && IsSuccess(status); ++j)
                std::memcpy(out + size_t(j) * b, work.data() + size_t(j) * bpb + before, b);
        }
        if (!IsSuccess(status))
            return status;
        position += uint64_t(n) * bpb;
        done += n;
    }
    return QorStatus::Success;
}

// Gives the block with its four leading bytes, cut to size or padded with zeros. A caller that
// asks for 4 bytes thus learns the length first.
EngineStatus KzdFile::ReadCdText(uint32_t size, uint8_t* buffer)
{
    if (cdTextBlock.size() <= 4 || (uint32_t(cdTextBlock[0]) << 8 | cdTextBlock[1]) <= 2 || buffer == nullptr)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    std::memset(buffer, 0, size);
    std::memcpy(buffer, cdTextBlock.data(), std::min<size_t>(size, cdTextBlock.size()));
    return QorStatus::Success;
}
