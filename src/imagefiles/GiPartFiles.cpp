// Part files of ".gi" images: the numbered files beside the image that hold track data the
// image itself may not, their size limits, their name records, and the window over a block kept
// in a track's own part files.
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

// A limit of 0 means that none was set, and the built-in one applies.
uint64_t girecord::InsideLimit()
{
    const uint64_t limit = g_insideBytes.load();
    return limit != 0 ? limit : kInsideImageLimit;
}

// Both values are shared by all images of the process, not kept per object. Passing 0 for the
// bytes brings back the built-in limit.
void GiFile::SetStorageLimits(uint32_t partBlocks, uint64_t insideBytes)
{
    g_partBlocks = partBlocks;
    g_insideBytes = insideBytes;
}

// Turns the position of a name record into the path of the file it names. An empty string stands
// for any failure: a bad position, another kind of record, a short read, a name that is not bare.
std::string GiFile::PartFromNameRecord(uint64_t position)
{
    if (selfNameRecord != 0 && position == selfNameRecord)
        return ImagePathText();
    // The position is compared with usedEnd before the subtraction, which would otherwise wrap
    // around and let a position behind the end pass.
    if (position < kGiHeaderBytes || position > usedEnd || usedEnd - position < kGiEnvelopeBytes)
        return {};
    uint8_t envelope[kGiEnvelopeBytes];
    uint32_t got = 0;
    if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes ||
        Le32(envelope) != GiTag::PartName)
        return {};
    const uint64_t length = Le64(envelope + 4);
    // At least one UTF-16 unit and at most 1024 are accepted, and the data must end within the
    // used part of the image. This also bounds the buffer allocated next.
    if (length < 2 || length > 2048 || length > usedEnd - position - kGiEnvelopeBytes)
        return {};
    std::vector<uint8_t> bytes(size_t(length), 0);
    if (!file.ReadAt(position + kGiEnvelopeBytes, bytes.data(), uint32_t(length), got) || got != length)
        return {};
    std::u16string wide;
    // Units are little-endian, so the bytes 41 00 give "A". The name ends at the first zero unit
    // or at the end of the data; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (c == 0)
            break;
        wide.push_back(c);
    }
    std::string name;
    if (wide.empty() || !platform::Utf16ToUtf8(wide, name) || !imagenames::IsBareName(name))
        return {};
    const std::string path = ImagePathText();
    return imagenames::FindFileInFolder(imagenames::FolderOf(path), name);
}

// The window may still hold counts that belong in the records, so it is left before the members
// go.
GiFile::~GiFile()
{
    ClosePartFile();
}

void GiFile::ClosePartFile()
{
    LeaveWindow();
}

// One part file is open at a time and is used again for the same path. If it was opened for
// reading only and writing is now asked for, it is opened anew. On failure no part file is open.
bool GiFile::OpenPartFile(const std::string& path, bool writing)
{
    if (partFile && partFilePath == path && (partFileWritable || !writing))
        return true;
    if (partFile)
        partFile->Close();
    partFile.reset();
    partFilePath.clear();
    partFileWritable = false;
    // The known file position belonged to the old file; marking it unknown keeps it from being
    // applied to the new one.
    window.position = Window::kUnknown;
    auto opened = std::make_unique<CommonFile>();
    opened->SetRefuseLinks(file.RefusesLinks());
    const bool readWrite = file.accessMode != 3 && opened->OpenAnsi(path.c_str(), CommonFile::kCreationExisting,
                                                                    kReadWrite, kShare) == CommonFile::kOk;
    // A reader may fall back to read-only access when read/write is refused, a writer may not.
    if (!readWrite && (writing || opened->OpenAnsi(path.c_str(), CommonFile::kCreationExisting,
                                                   CommonFile::kAccessRead, kShare) != CommonFile::kOk))
        return false;
    partFile = std::move(opened);
    partFilePath = path;
    partFileWritable = readWrite;
    return true;
}

bool GiFile::PartFileSize(const std::string& path, uint64_t& size)
{
    if (partFile && partFilePath == path) {
        // Seeking to the end to learn the size moves the position of the file the window reads, so
        // the window must forget it.
        window.position = Window::kUnknown;
        return partFile->Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk;
    }
    PartFile part{file.RefusesLinks()};
    if (!part.Open(path, false))
        return false;
    size = part.Size();
    return true;
}

// Appends zeros at the end of the file, in pieces so that a large gap needs no large buffer. A
// short write counts as a failure; what was written until then stays.
bool GiFile::PadFile(CommonFile& out, uint64_t bytes)
{
    uint64_t at = 0;
    if (out.Seek(0, CommonFile::kSeekEnd, &at) != CommonFile::kOk)
        return false;
    std::vector<uint8_t> zeros(kPadPiece, 0);
    while (bytes > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(kPadPiece, bytes));
        uint32_t written = 0;
        if (out.Write(zeros.data(), n, &written) != CommonFile::kOk || written != n)
            return false;
        bytes -= n;
    }
    return true;
}

// Grows the part to `upTo` bytes and never shortens it. `size` comes back as the real length,
// which can be larger than asked for.
bool GiFile::PadPartFile(const std::string& path, uint64_t upTo, uint64_t& size)
{
    PartFile part{file.RefusesLinks()};
    if (!part.Open(path, true))
        return false;
    size = part.Size();
    if (size >= upTo)
        return true;
    if (!PadFile(part.file, upTo - size))
        return false;
    size = part.Size();
    return true;
}

// Points the window at the part that holds `block`, and when writing makes or fills parts up to
// it. The record in the window counts the parts at 42, their blocks from 46 and their names from
// 66. `block` must not lie before the track's start.
EngineStatus GiFile::WindowParts(const TrackEntry& entry, uint32_t block, bool writing)
{
    Window& w = window;
    TrackCopy& track = w.record;
    const uint32_t bs = w.blockSize;
    const uint32_t limit = PartBlocks(bs);
    const uint64_t start = entry.Start();
    const uint64_t relative = uint64_t(block) - start;
    const uint32_t parts = std::min(Get32(track.data, 42), kMaxParts);
    const std::string image = ImagePathText();
    const std::string folder = imagenames::FolderOf(image);
    auto partPath = [&](uint32_t k) -> std::string {
        const char* name = reinterpret_cast<const char*>(track.data.data() + 66 + k * kPartNameBytes);
        // A name may fill its field without a closing zero, so its length is bounded by the field.
        const std::string text(name, strnlen(name, kPartNameBytes));
        // Part names are bare names beside the image; anything else names no part.
        if (!imagenames::IsBareName(text))
            return {};
        return imagenames::FindFileInFolder(folder, text);
    };
    auto use = [&](uint32_t k, uint64_t before, const std::string& path) -> EngineStatus {
        if (path.empty() || !OpenPartFile(path, writing))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 3);
        const uint32_t held = Get32(track.data, 46 + k * 4);
        w.part = k;
        w.inImage = false;
        w.first = uint32_t(start + before);
        w.stored = held;
        // Only the last part can grow, and only up to the limit. With a track at 1000, parts of
        // 500 and 300 blocks and a limit of 500, block 1600 lies in the second part: first 1500,
        // stored 300, room 200 for a writer and 0 for a reader.
        w.room = writing && k + 1 == Get32(track.data, 42) && limit > held ? limit - held : 0;
        w.offset = 0;
        return QorStatus::Success;
    };
    uint64_t before = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t blocks = Get32(track.data, 46 + k * 4);
        if (relative < before + blocks)
            return use(k, before, partPath(k));
        before += blocks;
    }
    if (!writing)
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 4);
    if (limit == 0)
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 5);
    // Parts are filled to the limit in turn, so the quotient is the part's index: with a limit of
    // 500, relative block 1250 falls in part 2, at 250.
    const uint64_t chosen = relative / limit;
    if (chosen >= kMaxParts)
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 5);
    const bool mayCreate = (file.accessMode != 3);
    const std::string stem = PartStem(image);
    std::string chosenPath;
    bool changed = false;
    for (uint32_t k = 0; k <= chosen; ++k) {
        std::string path;
        if (k < parts) {
            path = partPath(k);
        } else {
            path = ChoosePartName(stem, track.number, k, false, mayCreate, file.RefusesLinks());
            const std::string name = imagenames::NameOf(path);
            if (path.empty() || name.size() >= kPartNameBytes)
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 6);
            // The field is cleared first, so no rest of a longer name remains, and the size test
            // above leaves room for a closing zero.
            std::memset(track.data.data() + 66 + k * kPartNameBytes, 0, kPartNameBytes);
            std::memcpy(track.data.data() + 66 + k * kPartNameBytes, name.data(), name.size());
            Set32(track.data, 46 + k * 4, 0);
            Set32(track.data, 42, k + 1);
            changed = true;
        }
        if (path.empty())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 6);
        // Every part before the chosen one is full; the chosen one is filled up to the block. A
        // part whose count already reaches that needs no filling.
        const uint64_t want = k < chosen ? limit : relative - uint64_t(k) * limit;
        uint64_t size = 0;
        // Earlier parts are judged by their count alone; for the chosen one the file itself must
        // be long enough too.
        const bool filled = k < parts && Get32(track.data, 46 + k * 4) >= want &&
                            (k < chosen || (PartFileSize(path, size) && size >= want * bs));
        if (!filled) {
            if (!PadPartFile(path, want * bs, size))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 7);
            // The file may already be longer than needed, and then its whole blocks are counted.
            const uint32_t have = uint32_t(std::max<uint64_t>(want, size / bs));
            Set32(track.data, 46 + k * 4, have);
            changed = true;
        }
        if (k == chosen)
            chosenPath = path;
    }
    // The record names the parts made and counts the blocks their files hold.
    if (changed && !UpdateTrackRecord(track))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 8);
    return use(uint32_t(chosen), chosen * limit, chosenPath);
}
