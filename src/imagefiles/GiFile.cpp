// The library's own ".gi" images: the medium kinds, the walk over the tagged records, a new
// blank image for a medium type, its part files deleted with it, and the CD-TEXT it keeps.
#include "imagefiles/GiFile.h"

#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "imagefiles/GiFileInternal.h"
#include "imagefiles/GiLayerJump.h"
#include "imagefiles/ImageNames.h"
#include "imagefiles/QorFile.h"
#include "platform/HostFiles.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <mutex>

using namespace gifile;

namespace {

// Stores the least significant byte first whatever the host's byte order: 0x1FEF5F becomes 5F EF
// 1F 00. The vector is never grown here, so the caller must have sized it to at least `at` + 4
// bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v)
{
    Put32(b, at, uint32_t(v));
    Put32(b, at + 4, uint32_t(v >> 32));
}

// The three track kinds hold the track number in their first four data bytes, which lets
// FindRecord search them as one family.
bool IsTrackTag(uint32_t tag)
{
    return tag == GiTag::TrackInside || tag == GiTag::TrackParts || tag == GiTag::TrackExtents;
}

// Guards the function VolumeQuery returns; take it before calling VolumeQuery.
std::mutex g_queryMutex;
std::function<bool(const std::string&)>& VolumeQuery()
{
    static std::function<bool(const std::string&)> query;
    return query;
}

// The library's version text a.b.c.d packed into one word, 0 when it does not parse.
uint32_t PackedVersion()
{
    const char* text = Engine::VersionText();
    uint32_t parts[4] = {};
    int field = 0;
    bool digits = false;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        if (*p >= '0' && *p <= '9') {
            parts[field] = parts[field] * 10 + uint32_t(*p - '0');
            digits = true;
        } else if (*p == '.' && digits && field < 3) {
            ++field;
            digits = false;
        } else {
            // A foreign character, a dot without a digit before it or a fourth dot rejects the
            // whole text.
            return 0;
        }
    }
    // A trailing dot leaves `digits` false and a text with too few fields leaves `field` below 3,
    // so "1.2.3" and "1.2.3." both give 0.
    if (field != 3 || !digits)
        return 0;
    return parts[0] << 24 | (parts[1] & 0xFF) << 16 | (parts[2] & 0xFF) << 8 | (parts[3] & 0xFF);
}

} // namespace

GiFile::GiFile(QorFile& owner) : FileIoDispatch(owner)
{
    // NewImage later takes a used end above 0 as a sign of old content that must be cleared first.
    file.FileLength(usedEnd);
    file.mcnIsrcLoaded = 1;
    file.spareInformationLoaded = 1;
    file.cdTextLoaded = 0;
    file.layerBreak = 0;
}

uint32_t GiFile::KindCode(uint64_t mediaType)
{
    const Kind* k = KindOfType(mediaType);
    return k != nullptr ? k->code : 0;
}

uint32_t GiFile::NewCapacity(uint64_t mediaType)
{
    const Kind* k = KindOfType(mediaType);
    return k != nullptr ? k->capacity : 0;
}

bool GiFile::IsLargeFileVolume(const std::string& path)
{
    {
        // The lock is still held while the query runs, so a query must not call IsLargeFileVolume
        // or SetVolumeQuery itself: the mutex is not recursive.
        std::lock_guard lock(g_queryMutex);
        if (VolumeQuery())
            return VolumeQuery()(path);
    }
    platform::HostVolumeFacts facts;
    if (!platform::QueryHostVolume(path, facts))
        return true;
    // The match is case-sensitive and may fall anywhere in the name, so "FAT32" and "exFAT" both
    // answer false.
    return facts.fileSystemName.find("FAT") == std::string::npos;
}

void GiFile::SetVolumeQuery(std::function<bool(const std::string&)> query)
{
    std::lock_guard lock(g_queryMutex);
    VolumeQuery() = std::move(query);
}

bool GiFile::FindRecord(uint32_t tag, uint32_t key, uint32_t want, Found& found, uint64_t from)
{
    // `from` must be the start of an envelope, since the walk only hops from length to length; a
    // value inside the header is raised to the first record.
    uint64_t position = from < kGiHeaderBytes ? kGiHeaderBytes : from;
    // Every step moves on by at least the envelope, so the walk ends within the file.
    while (position <= usedEnd && usedEnd - position >= kGiEnvelopeBytes) {
        uint8_t envelope[kGiEnvelopeBytes];
        uint32_t got = 0;
        if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes)
            return false;
        const uint32_t recordTag = Le32(envelope);
        const uint64_t length = Le64(envelope + 4);
        // Compared by subtraction because adding a damaged 64-bit length to the position could
        // wrap; the loop condition keeps the right side from going below zero. With a used end of
        // 200 and a position of 102, at most 86 bytes are accepted.
        if (length > usedEnd - position - kGiEnvelopeBytes)
            return false;
        bool match = recordTag == tag;
        // Asking for one track tag finds a track of any of the three kinds by its number, and
        // found.tag then tells which it is. For other tags `key` is ignored and the first record
        // of the tag wins.
        if (IsTrackTag(tag) && IsTrackTag(recordTag)) {
            uint8_t number[4] = {};
            match = length >= 4 && file.ReadAt(position + kGiEnvelopeBytes, number, 4, got) && got == 4 &&
                    Le32(number) == key;
        }
        if (match) {
            found.position = position;
            found.tag = recordTag;
            found.length = length;
            // The data always gets `want` bytes, so callers can read fields up to there even from
            // a shorter record; found.length keeps the real length.
            found.data.assign(want, 0);
            uint32_t n = uint32_t(std::min<uint64_t>(want, length));
            if (n > 0 && (!file.ReadAt(position + kGiEnvelopeBytes, found.data.data(), n, got) || got != n))
                return false;
            return true;
        }
        position += kGiEnvelopeBytes + length;
    }
    return false;
}

bool GiFile::WriteHeader()
{
    std::vector<uint8_t> header(kGiHeaderBytes, 0);
    Put32(header, 0, kGiMagic);
    Put32(header, 4, PackedVersion());
    Put32(header, 8, 1024);
    // The stored length leaves out the header itself: with only the disc record appended the used
    // end is 20 + 12 + 82 = 114 and 94 is written. It has to be written again after the used end
    // moves.
    Put64(header, 12, usedEnd - std::min<uint64_t>(usedEnd, kGiHeaderBytes));
    return file.WriteAt(0, header.data(), kGiHeaderBytes);
}

bool GiFile::Append(uint32_t tag, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> record(kGiEnvelopeBytes, 0);
    Put32(record, 0, tag);
    Put64(record, 4, data.size());
    record.insert(record.end(), data.begin(), data.end());
    if (!file.WriteAt(usedEnd, record.data(), uint32_t(record.size())))
        return false;
    // Moves on only after a successful write, so the next append overwrites what a failed one
    // left. The header is left to the caller.
    usedEnd += record.size();
    return true;
}

// Reads the names out of the image itself, so it must run before the image is truncated and before
// usedEnd and selfNameRecord are reset.
void GiFile::DeletePartFiles()
{
    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    const std::string folder = imagenames::FolderOf(path);
    const std::string own = imagenames::NameOf(path);
    // Only bare names beside the image are ever deleted: a name with a separator, a drive colon,
    // ".." or the image's own name names no part file of this image, and neither does the record
    // that stands for the image, which a copy or a renamed image keeps with another file's name.
    auto remove = [&](const std::string& name) {
        if (imagenames::IsBareName(name) && name != own)
            platform::DeleteHostFile(folder + name);
    };
    uint64_t position = kGiHeaderBytes;
    while (position <= usedEnd && usedEnd - position >= kGiEnvelopeBytes) {
        uint8_t envelope[kGiEnvelopeBytes];
        uint32_t got = 0;
        if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes)
            return;
        const uint32_t tag = Le32(envelope);
        const uint64_t length = Le64(envelope + 4);
        if (length > usedEnd - position - kGiEnvelopeBytes)
            return;
        if (tag == GiTag::PartName && position != selfNameRecord && length >= 2 && length <= 2048) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            if (file.ReadAt(position + kGiEnvelopeBytes, bytes.data(), uint32_t(length), got) && got == length) {
                std::u16string wide;
                // Units are read low byte first; an odd last byte is dropped and the first zero
                // unit ends the name.
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                    char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
                    if (c == 0)
                        break;
                    wide.push_back(c);
                }
                std::string narrow;
                if (!wide.empty() && platform::Utf16ToUtf8(wide, narrow) && narrow.find('\0') == std::string::npos)
                    remove(narrow);
            }
        } else if (tag == GiTag::TrackParts && length >= 66 + 5 * 260) {
            std::vector<uint8_t> bytes(66 + 5 * 260);
            if (file.ReadAt(position + kGiEnvelopeBytes, bytes.data(), uint32_t(bytes.size()), got) && got == bytes.size()) {
                // The record has five name slots of 260 bytes from byte 66 on, so a larger stored
                // count is cut to 5 to stay inside the buffer.
                uint32_t parts = std::min<uint32_t>(Le32(bytes.data() + 42), 5);
                for (uint32_t i = 0; i < parts; ++i) {
                    const char* name = reinterpret_cast<const char*>(bytes.data() + 66 + i * 260);
                    // A name that fills its slot has no terminator, so the length is bounded by
                    // the slot.
                    remove(std::string(name, strnlen(name, 260)));
                }
            }
        }
        position += kGiEnvelopeBytes + length;
    }
}

EngineStatus GiFile::NewImage(uint64_t mediaType)
{
    const Kind* kind = KindOfType(mediaType);
    if (usedEnd > 0) {
        // The window's pending counts go out and the part file is closed before the files are
        // deleted; the truncation comes last because the deletion still reads the records.
        ClosePartFile();
        DeletePartFiles();
        if (!file.ReopenTruncated())
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::MediaProperty, 4);
    }
    // Leaves room for the header, which is written last, when the final length is known.
    usedEnd = kGiHeaderBytes;
    ownNameRecord = 0;
    selfNameRecord = 0;
    lastPartNumber = 0;
    file.layerBreak = 0;
    const uint32_t capacity = kind != nullptr ? kind->capacity : 0;
    const bool overwrite = (mediaType & MediaKind::Overwrite) != 0;
    const bool cd = kind != nullptr && kind->cd;

    std::vector<uint8_t> disc(kGiDiscBytes, 0);
    Put32(disc, 0, 187);
    Put32(disc, 4, kind != nullptr ? kind->code : 0);
    Put32(disc, 8, 73);
    Put32(disc, 12, (overwrite || mediaType == 0x4 || mediaType == 0x20 || mediaType == 0x100) ? 1 : 0);
    Put32(disc, 28, capacity);
    Put32(disc, 36, 1);
    Put32(disc, 40, 1);
    Put32(disc, 78, mediaType == 0x8000 ? 0x60000 : 0);
    bool ok = Append(GiTag::Disc, disc);

    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    // Without this record ownNameRecord stays 0, and WindowExtents then sends new blocks to part
    // files instead of into the image.
    if (ok && Engine::ImageWriterSwitch() != 0 && !cd && IsLargeFileVolume(path)) {
        std::u16string own;
        platform::Utf8ToUtf16(imagenames::NameOf(path), own);
        std::vector<uint8_t> name((own.size() + 1) * 2, 0);
        for (size_t i = 0; i < own.size(); ++i) {
            name[i * 2] = uint8_t(own[i]);
            name[i * 2 + 1] = uint8_t(own[i] >> 8);
        }
        // Taken before Append moves the used end, so both hold the position of the record's
        // envelope.
        ownNameRecord = usedEnd;
        selfNameRecord = usedEnd;
        ok = Append(GiTag::PartName, name);
    }
    if (ok && (mediaType == 0x2000 || mediaType == 0x1000)) {
        std::vector<uint8_t> layers(12 + 16, 0);
        Put32(layers, 8, 16);
        const bool minus = mediaType == 0x2000;
        Put32(layers, 12, 0);
        Put32(layers, 16, minus ? 0x1FEF5F : 0x1FD7FF);
        Put32(layers, 20, minus ? 0x1FEF60 : 0x1FD800);
        Put32(layers, 24, minus ? 4171711 : 0x3FAFFF);
        ok = Append(GiTag::Layers, layers);
    }
    const bool extents = overwrite;
    std::vector<uint8_t> track(extents ? kExtentsRecord : kTrackFields + kTrailer, 0);
    Put32(track, 0, 1);
    Put32(track, 4, 1);
    Put32(track, 8, 0);
    Put32(track, 12, capacity);
    track[41] = 1;
    if (extents) {
        const bool hdRw = mediaType == 0x40000;
        Put32(track, 16, 1);
        Put32(track, 42 + 0, hdRw ? 6 : 7);
        Put32(track, 42 + 24, hdRw ? 0x103A : 0x22);
        Put32(track, 90, 1);
        // Links to the extent record before it exists: the track's envelope will start at the used
        // end and the extent follows right behind its data. Nothing may be appended between the
        // two, or the link misses its target.
        Put64(track, 94, usedEnd + kGiEnvelopeBytes + kExtentsRecord);
    } else {
        Put32(track, 16, 69);
        Put32(track, 42 + 0, 0);
        Put32(track, 42 + 24, 0x101E);
    }
    ok = ok && Append(extents ? GiTag::TrackExtents : GiTag::TrackInside, track);
    if (ok && extents) {
        std::vector<uint8_t> extent(kExtentBytes, 0);
        // One extent from block 0 covers the whole capacity. Its zero link ends the chain, and its
        // zero name record marks it as unwritten room for the first write to take from.
        Put32(extent, 12, capacity);
        ok = Append(GiTag::Extent, extent);
    }
    ok = ok && WriteHeader() && file.FlushFile();
    if (!ok)
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::MediaProperty, 5);
    return QorStatus::Success;
}

EngineStatus GiFile::SetMediaProperty(uint32_t id, uint32_t size, const void* value, uint32_t, uint64_t)
{
    if (!file.HasFile())
        return QorStatus::InvalidProperty;
    if (id != 30)
        return SetStructureProperty(id, size, value);
    uint64_t type = 0;
    EngineStatus status = CopyPropertyFromCaller(8, &type, size, value);
    if (!IsSuccess(status))
        return status;
    status = NewImage(type);
    // Runs after a failure too, since NewImage may already have removed the old content.
    file.ResetMediaState();
    return IsSuccess(status) ? QorStatus::Success : status;
}

EngineStatus GiFile::ReadCdText(uint32_t size, uint8_t* buffer)
{
    // Leaving the window writes its pending counts, so the walk below sees current records.
    if (!LeaveWindow())
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    Found found;
    if (buffer == nullptr || !FindRecord(GiTag::CdText, 0, 4, found))
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    // Takes the smaller of the stored count and what the record holds behind the count word: a
    // count of 100 in a record of 40 bytes gives 36. The inner minimum keeps a record shorter than
    // 4 bytes from wrapping around.
    const uint64_t bytes = std::min<uint64_t>(Le32(found.data.data()), found.length - std::min<uint64_t>(found.length, 4));
    // A buffer larger than the text ends in zeros; a smaller one gets the beginning of the text
    // and still succeeds.
    std::memset(buffer, 0, size);
    uint32_t n = uint32_t(std::min<uint64_t>(bytes, size));
    uint32_t got = 0;
    // An empty text or a zero-sized buffer is reported as a read error, not as an empty result.
    if (n == 0 || !file.ReadAt(found.position + kGiEnvelopeBytes + 4, buffer, n, got) || got != n)
        return file.RecordMediaError(QorStatus::ReadError, ImageOp::CdText, 4);
    return QorStatus::Success;
}
