// Track records of ".gi" images: a track's record loaded, stored in place or moved to the end of
// the image, and the pregap values of the pregap record.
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

// The in-memory copy of a track record holds both the length wanted and the length the file
// already has for it; a stored length of 0 marks a record not yet written at its position.
// UpdateTrackRecord compares the two, has MoveTrackToEnd give up the old place when the record no
// longer fits, and lets WriteTrackRecord write the envelope, the data and then the header. The end
// of the used space is shared by these steps and only rises here. Record and pregap access starts
// with KeepRecordsCurrent, so pending window counts reach the file first.
size_t GiFile::TrackCopy::TrailerAt() const
{
    return tag == GiTag::TrackParts ? 1366 : kFields;
}

std::string GiFile::ImagePathText() const
{
    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    return path;
}

bool GiFile::LoadTrack(uint32_t number, TrackCopy& track)
{
    KeepRecordsCurrent();
    Found found;
    if (!FindRecord(GiTag::TrackInside, number, kFields, found))
        return false;
    track.position = found.position;
    track.tag = found.tag;
    track.length = found.length;
    track.storedLength = found.length;
    track.number = number;
    const uint64_t dataAt = found.position + kGiEnvelopeBytes;
    uint32_t got = 0;
    if (found.tag == GiTag::TrackInside) {
        track.data.assign(kInsideNew, 0);
        std::copy(found.data.begin(), found.data.begin() + kFields, track.data.begin());
        // In the file the trailer ends the record, behind the blocks; in the copy it directly
        // follows the 42 fields. With one block of 2048 bytes the record is 2138 bytes long, and
        // the trailer is read from data offset 2090.
        if (track.data[41] == 1 && found.length >= kInsideNew &&
            !(file.ReadAt(dataAt + found.length - kTrailerBytes, track.data.data() + kFields, kTrailerBytes, got) &&
              got == kTrailerBytes))
            return false;
        return true;
    }
    const uint32_t size = found.tag == GiTag::TrackParts ? kPartsBytes : kExtentsBytes;
    track.data.assign(size, 0);
    // A record shorter than its full size is read as far as it goes, and the rest of the copy
    // stays zero.
    const uint32_t n = uint32_t(std::min<uint64_t>(size, found.length));
    return file.ReadAt(dataAt, track.data.data(), n, got) && got == n;
}

// The old envelope keeps the stored length, so the abandoned place still spans the same bytes.
// Nothing is written at the new position yet: the stored length of 0 makes the next
// UpdateTrackRecord write there without another move.
bool GiFile::MoveTrackToEnd(TrackCopy& track)
{
    KeepRecordsCurrent();
    uint8_t envelope[kGiEnvelopeBytes] = {};
    Put32(envelope, GiTag::PartName);
    Put64(envelope + 4, track.storedLength);
    std::vector<uint8_t> zeros(size_t(std::min<uint64_t>(track.storedLength, kPartsBytes)), 0);
    if (!file.WriteAt(track.position, envelope, kGiEnvelopeBytes) ||
        !file.WriteAt(track.position + kGiEnvelopeBytes, zeros.data(), uint32_t(zeros.size())))
        return false;
    track.position = usedEnd;
    track.storedLength = 0;
    return true;
}

bool GiFile::UpdateTrackRecord(TrackCopy& track)
{
    KeepRecordsCurrent();
    // A record that ends exactly at the used end can grow where it is, since nothing follows it.
    const bool last = track.storedLength != 0 && track.position + kGiEnvelopeBytes + track.storedLength == usedEnd;
    if (track.storedLength != 0 && track.storedLength < track.length && !last) {
        // The record outgrows its place: it moves to the end and leaves an inert name record.
        // A record that already holds blocks would have to take them along; it stays.
        if (track.tag == GiTag::TrackInside && track.storedLength > kInsideNew)
            return false;
        if (!MoveTrackToEnd(track))
            return false;
    }
    if (track.storedLength == 0 && track.position < usedEnd && track.position != 0 &&
        track.position + kGiEnvelopeBytes > usedEnd)
        return false;
    return WriteTrackRecord(track);
}

bool GiFile::WriteTrackRecord(TrackCopy& track)
{
    uint8_t envelope[kGiEnvelopeBytes] = {};
    Put32(envelope, track.tag);
    Put64(envelope + 4, track.length);
    if (!file.WriteAt(track.position, envelope, kGiEnvelopeBytes))
        return false;
    const uint64_t dataAt = track.position + kGiEnvelopeBytes;
    if (track.tag == GiTag::TrackInside) {
        if (!file.WriteAt(dataAt, track.data.data(), kFields))
            return false;
        // The trailer goes to the end of the new length; the blocks between it and the fields are
        // not touched.
        if (track.data[41] == 1 && track.length >= kInsideNew &&
            !file.WriteAt(dataAt + track.length - kTrailerBytes, track.data.data() + kFields, kTrailerBytes))
            return false;
    } else if (!file.WriteAt(dataAt, track.data.data(), uint32_t(std::min<uint64_t>(track.data.size(), track.length)))) {
        return false;
    }
    track.storedLength = track.length;
    usedEnd = std::max(usedEnd, dataAt + track.length);
    return WriteHeader();
}

int32_t GiFile::PregapValue(uint32_t track)
{
    KeepRecordsCurrent();
    Found found;
    // The record is 100 values of 4 bytes, so track 3 is read at offset 8. A missing record or a
    // track out of range gives 0.
    if (track < 1 || track > 100 || !FindRecord(GiTag::Pregaps, 0, 400, found))
        return 0;
    return int32_t(Le32(found.data.data() + (track - 1) * 4));
}

bool GiFile::SetPregap(uint32_t track, int32_t value)
{
    KeepRecordsCurrent();
    // A track without a slot counts as success, with nothing stored.
    if (track < 1 || track > 100)
        return true;
    Found found;
    if (!FindRecord(GiTag::Pregaps, 0, 400, found)) {
        // A new record starts with all values 0 and is looked up again, because the write below
        // needs its position.
        if (!Append(GiTag::Pregaps, std::vector<uint8_t>(400, 0)) || !WriteHeader() ||
            !FindRecord(GiTag::Pregaps, 0, 400, found))
            return false;
    }
    uint8_t bytes[4];
    Put32(bytes, uint32_t(value));
    return file.WriteAt(found.position + kGiEnvelopeBytes + (track - 1) * 4, bytes, 4);
}
