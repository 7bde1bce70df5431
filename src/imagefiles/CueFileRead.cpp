// Reading CUE-sheet images: blocks served from the data files with their sector sizes converted,
// the gaps between the files made up, and the CD-TEXT of the sheet.
#include "imagefiles/CueFile.h"

#include "engine/cdtext/CdTextPacks.h"
#include "imagefiles/CueFileInternal.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

using namespace cuesheet;

// Drops the handle and its segment index together, so the next ReadRun has to open a file again.
// It does no harm when nothing is open.
void CueFile::CloseDataFile()
{
    if (dataFile)
        dataFile->Close();
    dataFile.reset();
    openSegment = -1;
}

EngineStatus CueFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    // The lookup precedes the count test, so a start block outside the tracks fails even for zero
    // blocks. It also leaves the index of the track found in file.cursorTrack.
    EngineStatus status = file.FindTrackForBlock(start, 1);
    if (!IsSuccess(status))
        return status;
    const uint32_t track = file.cursorTrack;
    if (count == 0)
        return QorStatus::Success;
    // The sector size of the start block's track applies to the whole request, even where the run
    // goes on past that track.
    return ReadDisc(start, count, file.tracks[track].sectorSize, buffer, track);
}

// Reads count blocks that must all lie inside the segment; ReadDisc cuts its requests to fit. The
// block size asked for may equal the stored one or be a smaller one from the table below, never
// larger.
EngineStatus CueFile::ReadRun(const Segment& segment, size_t index, uint32_t block, uint32_t count, uint32_t size,
                              uint8_t* buffer)
{
    if (openSegment != int64_t(index)) {
        // Segments cut from one file share its handle: when just the index changes and the path
        // stays the same, the file is not reopened.
        if (!dataFile || openSegment < 0 || segments[size_t(openSegment)].path != segment.path) {
            CloseDataFile();
            dataFile = std::make_unique<CommonFile>();
            if (dataFile->OpenAnsi(segment.path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead,
                                   CommonFile::kShareDenyNone) != CommonFile::kOk) {
                dataFile.reset();
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 2);
            }
        }
        openSegment = int64_t(index);
    }
    // Bytes to drop around the wanted part of a stored block. For 2352 to 2048, 16 leading bytes
    // (sync and header) and 288 trailing ones go: 16 + 2048 + 288 = 2352.
    uint32_t before = 0, after = 0;
    if (size != segment.blockSize) {
        if (size > segment.blockSize)
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 6);
        if (segment.blockSize == 2448 && size == 2352)
            after = 96;
        else if (segment.blockSize == 2352 && size == 2336)
            before = 16;
        else if (segment.blockSize == 2352 && size == 2048) {
            before = 16;
            after = 288;
        } else {
            return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 7);
        }
    }
    // Block 160 of a segment that starts at block 150 with 2352-byte blocks lies 10 * 2352 = 23520
    // bytes past segment.offset. One seek is enough, as the reads below follow on from each other.
    uint64_t offset = segment.offset + uint64_t(block - segment.start) * segment.blockSize;
    uint64_t position = 0;
    if (dataFile->Seek(int64_t(offset), CommonFile::kSeekBegin, &position) != CommonFile::kOk)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
    // Whole runs of converted blocks go through a bounded work buffer.
    constexpr uint32_t kChunk = 64;
    std::vector<uint8_t> work;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(kChunk, count - done);
        uint8_t* out = buffer + size_t(done) * size;
        uint32_t got = 0;
        if (before == 0 && after == 0) {
            if (dataFile->Read(out, n * size, &got) != CommonFile::kOk)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 5);
            // A file that ends early is not an error: the part not delivered becomes zeros. The
            // converting branch gets the same result by clearing its work buffer before every
            // read.
            std::memset(out + got, 0, size_t(n) * size - got);
        } else {
            work.assign(size_t(n) * segment.blockSize, 0);
            if (dataFile->Read(work.data(), n * segment.blockSize, &got) != CommonFile::kOk)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 10);
            for (uint32_t j = 0; j < n; ++j)
                std::memcpy(out + size_t(j) * size, work.data() + size_t(j) * segment.blockSize + before, size);
        }
        done += n;
    }
    return QorStatus::Success;
}

// Walks the request piece by piece, each piece lying wholly in one segment or wholly in a gap, and
// relies on the segments being in ascending order of start.
EngineStatus CueFile::ReadDisc(uint32_t start, uint32_t count, uint32_t size, uint8_t* buffer, uint32_t track)
{
    uint32_t block = start;
    uint32_t remaining = count;
    while (remaining > 0) {
        uint8_t* out = buffer + size_t(block - start) * size;
        // Finds the first segment ending after the block. Empty segments at or before the block
        // are passed over, since their end equals their start.
        size_t i = 0;
        while (i < segments.size() && segments[i].End() <= block)
            ++i;
        uint32_t n = 0;
        if (i < segments.size() && segments[i].start <= block && segments[i].count > 0) {
            n = std::min(remaining, segments[i].End() - block);
            EngineStatus status = ReadRun(segments[i], i, block, n, size, out);
            if (!IsSuccess(status))
                return status;
        } else {
            // A gap runs to the next segment, or to the end of the request behind the last one. A
            // piece of zero blocks would loop forever, hence the error.
            n = i < segments.size() ? std::min(remaining, segments[i].start - block) : remaining;
            if (n == 0)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 3);
            std::memset(out, 0, size_t(n) * size);
            const TrackEntry* t = track < file.tracks.size() ? &file.tracks[track] : nullptr;
            if (t != nullptr && t->dataMode != DataMode::Audio) {
                // Gap blocks of a data track before its start carry the marker, eight bytes in for
                // Mode 2; audio gaps stay silent. The track index counts from 0 and the marker's
                // number from 1.
                uint32_t at = t->dataMode == DataMode::Mode2 ? 8 : 0;
                for (uint32_t j = 0; j < n; ++j)
                    if (block + j < t->Start() && size >= at + 13)
                        PutPregapMarker(out + size_t(j) * size + at, track + 1);
            }
        }
        block += n;
        remaining -= n;
    }
    return QorStatus::Success;
}

EngineStatus CueFile::ReadCdText(uint32_t size, uint8_t* buffer)
{
    // 22 bytes is the least useful answer: a 4-byte header and one 18-byte pack.
    if (buffer == nullptr || size < 22)
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::CdText, 3);
    std::memset(buffer, 0, size);
    // Raw packs take 24 bytes for every 18 returned, so the work buffer is a third larger than the
    // caller's.
    const uint64_t workSize = (uint64_t(size) + 1) * 4 / 3;
    std::vector<uint8_t> work(size_t(std::min<uint64_t>(workSize, 0xFFFFFFFFu)));
    uint32_t built = 0;
    BuildCdTextPacks(file.cdText, file.TrackCount(), work.data(), uint32_t(work.size()), &built);
    if (built < kCdTextRawPackSize)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    uint64_t packs = built / kCdTextRawPackSize;
    // The work buffer can hold one pack more than fits. With size 37 it has 38 * 4 / 3 = 50 bytes,
    // room for two raw packs, but (37 - 4) / 18 leaves one.
    if (packs * kCdTextPackSize + 4 > size)
        packs = (size - 4) / kCdTextPackSize;
    // The big-endian length leaves out its own two bytes but counts the two after it: one pack
    // gives 18 + 2 = 20.
    const uint64_t length = packs * kCdTextPackSize + 2;
    buffer[0] = uint8_t(length >> 8);
    buffer[1] = uint8_t(length);
    for (uint64_t p = 0; p < packs; ++p)
        CdTextRawToPack(work.data() + p * kCdTextRawPackSize, buffer + 4 + p * kCdTextPackSize);
    return QorStatus::Success;
}
