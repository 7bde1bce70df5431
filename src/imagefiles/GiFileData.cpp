// Sector data of ".gi" images: where a block of a track lives (inside the track record, in the
// track's own part files, or in the extents of its chain, which keep their blocks inside the image
// or in numbered part files), and the reads and writes that find it there.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "core/CommonFile.h"
#include "imagefiles/GiBytes.h"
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

namespace {

constexpr uint32_t kOpLocate = 54;
constexpr uint32_t kExtentData = 32;
constexpr uint32_t kExtentRecord = kGiEnvelopeBytes + kExtentData;
constexpr uint32_t kMaxParts = 5;
constexpr uint32_t kPartNameBytes = 260;
constexpr uint64_t kInsideImageLimit = 0x3FFFC000;
constexpr uint32_t kPadPiece = 32768;
constexpr uint32_t kShare = CommonFile::kShareDenyNone;
constexpr uint32_t kReadWrite = CommonFile::kAccessRead | CommonFile::kAccessWrite;

std::atomic<uint32_t> g_partBlocks{0};
std::atomic<uint64_t> g_insideBytes{0};

uint32_t PartBlocks(uint32_t blockSize)
{
    const uint32_t limit = g_partBlocks.load();
    if (limit != 0)
        return limit;
    return blockSize == 0 ? 0 : (0x7FFF8000u / blockSize) & ~15u;
}


bool FileExists(const std::string& path)
{
    std::u16string wide;
    platform::Utf8ToUtf16(path, wide);
    return (FileFinder::TestAccess(wide) & kAccessExists) != 0;
}

// A part file beside the image, opened for one access at a time.
struct PartFile
{
    explicit PartFile(bool refuse) : refuseLinks(refuse) {}
    bool refuseLinks; // the image's own rule, for the files beside it
    CommonFile file;
    bool Open(const std::string& path, bool writing, bool create = false)
    {
        file.SetRefuseLinks(refuseLinks);
        if (create)
            return file.OpenAnsi(path.c_str(), CommonFile::kCreationCreate, kReadWrite, kShare) == CommonFile::kOk;
        if (writing)
            return file.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, kReadWrite, kShare) == CommonFile::kOk;
        return file.OpenAnsi(path.c_str(), CommonFile::kCreationExisting, CommonFile::kAccessRead, kShare) ==
               CommonFile::kOk;
    }
    uint64_t Size()
    {
        uint64_t size = 0;
        return file.Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk ? size : 0;
    }
    bool At(uint64_t offset)
    {
        uint64_t position = 0;
        return file.Seek(int64_t(offset), CommonFile::kSeekBegin, &position) == CommonFile::kOk;
    }
    // Zero bytes from the end of the file up to `size`.
    bool PadTo(uint64_t size)
    {
        uint64_t have = Size();
        if (have >= size)
            return true;
        if (!At(have))
            return false;
        std::vector<uint8_t> zeros(kPadPiece, 0);
        while (have < size) {
            uint32_t n = uint32_t(std::min<uint64_t>(kPadPiece, size - have));
            uint32_t written = 0;
            if (file.Write(zeros.data(), n, &written) != CommonFile::kOk || written != n)
                return false;
            have += n;
        }
        return true;
    }
    ~PartFile() { file.Close(); }
};

// The image path with its ".gi" (any case) taken off, to which part suffixes are added.
std::string PartStem(const std::string& imagePath)
{
    if (imagePath.size() >= 3 && imagenames::SameNameIgnoringCase(imagePath.substr(imagePath.size() - 3), ".gi"))
        return imagePath.substr(0, imagePath.size() - 3);
    return imagePath;
}

// The first free (or, when `existingOk`, existing) part name from `first` on, at most 50 tries;
// a free name is created empty. Empty when none could be had.
std::string ChoosePartName(const std::string& stem, uint32_t track, uint32_t first, bool existingOk, bool mayCreate,
                           bool refuseLinks)
{
    for (uint32_t k = 0, n = first; k < 50 && n <= 99999999; ++k, ++n) {
        if (track == 0 && n == 0)
            continue;
        char suffix[48];
        if (track != 0)
            std::snprintf(suffix, sizeof(suffix), " (%u_%u).gi", track, n);
        else
            std::snprintf(suffix, sizeof(suffix), " (%u).gi", n);
        const std::string path = stem + suffix;
        if (FileExists(path)) {
            if (existingOk)
                return path;
            continue;
        }
        if (!mayCreate)
            continue;
        PartFile made{refuseLinks};
        if (made.Open(path, true, true))
            return path;
    }
    return {};
}

std::vector<uint8_t> NameRecordData(const std::string& name)
{
    std::u16string wide;
    platform::Utf8ToUtf16(name, wide);
    std::vector<uint8_t> data((wide.size() + 1) * 2, 0);
    for (size_t i = 0; i < wide.size(); ++i) {
        data[i * 2] = uint8_t(wide[i]);
        data[i * 2 + 1] = uint8_t(wide[i] >> 8);
    }
    return data;
}

} // namespace

uint64_t girecord::InsideLimit()
{
    const uint64_t limit = g_insideBytes.load();
    return limit != 0 ? limit : kInsideImageLimit;
}

void GiFile::SetStorageLimits(uint32_t partBlocks, uint64_t insideBytes)
{
    g_partBlocks = partBlocks;
    g_insideBytes = insideBytes;
}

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
        if (track.data[41] == 1 && found.length >= kInsideNew &&
            !(file.ReadAt(dataAt + found.length - kTrailerBytes, track.data.data() + kFields, kTrailerBytes, got) &&
              got == kTrailerBytes))
            return false;
        return true;
    }
    const uint32_t size = found.tag == GiTag::TrackParts ? kPartsBytes : kExtentsBytes;
    track.data.assign(size, 0);
    const uint32_t n = uint32_t(std::min<uint64_t>(size, found.length));
    return file.ReadAt(dataAt, track.data.data(), n, got) && got == n;
}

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

bool GiFile::StoreTrack(TrackCopy& track)
{
    KeepRecordsCurrent();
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
    uint8_t envelope[kGiEnvelopeBytes] = {};
    Put32(envelope, track.tag);
    Put64(envelope + 4, track.length);
    if (!file.WriteAt(track.position, envelope, kGiEnvelopeBytes))
        return false;
    const uint64_t dataAt = track.position + kGiEnvelopeBytes;
    if (track.tag == GiTag::TrackInside) {
        if (!file.WriteAt(dataAt, track.data.data(), kFields))
            return false;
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

bool GiFile::LoadChain(const TrackCopy& track, std::vector<ExtentCopy>& chain)
{
    KeepRecordsCurrent();
    chain.clear();
    if (track.tag != GiTag::TrackExtents)
        return true;
    return WalkChain(Get32(track.data, 90), Le64(track.data.data() + 94), chain);
}

bool GiFile::WalkChain(uint32_t count, uint64_t next, std::vector<ExtentCopy>& chain)
{
    chain.clear();
    // The chain ends at the record's count and at as many links as the file can hold, so a link
    // back into the chain cannot make the walk endless.
    const uint64_t links = std::min<uint64_t>(count, usedEnd / kExtentRecord);
    for (uint64_t i = 0; i < links && next != 0; ++i) {
        if (next > usedEnd || usedEnd - next < kExtentRecord)
            return false;
        uint8_t bytes[kExtentRecord];
        uint32_t got = 0;
        if (!file.ReadAt(next, bytes, kExtentRecord, got) || got != kExtentRecord || Le32(bytes) != GiTag::Extent)
            return false;
        ExtentCopy e;
        e.position = next;
        e.length = Le64(bytes + 4);
        if (e.length < kExtentData || e.length > usedEnd - next - kGiEnvelopeBytes)
            return false;
        e.next = Le64(bytes + 12);
        e.first = Le32(bytes + 20);
        e.count = Le32(bytes + 24);
        e.nameRecord = Le64(bytes + 28);
        e.offset = Le64(bytes + 36);
        chain.push_back(e);
        next = e.next;
    }
    return true;
}

bool GiFile::CutChain(TrackCopy& track, uint32_t end)
{
    std::vector<ExtentCopy> chain;
    if (!LoadChain(track, chain))
        return false;
    for (size_t i = 0; i < chain.size(); ++i) {
        ExtentCopy& e = chain[i];
        if (uint64_t(e.first) + e.count < end && e.next != 0 && i + 1 < chain.size())
            continue;
        if (e.first < end && uint64_t(e.first) + e.count > end && e.nameRecord == 0)
            e.count = end - e.first;
        e.next = 0;
        Set32(track.data, 90, uint32_t(i + 1));
        return StoreExtent(e);
    }
    return true;
}

bool GiFile::StoreExtent(const ExtentCopy& e)
{
    KeepRecordsCurrent();
    uint8_t bytes[kExtentRecord] = {};
    Put32(bytes, GiTag::Extent);
    Put64(bytes + 4, e.length);
    Put64(bytes + 12, e.next);
    Put32(bytes + 20, e.first);
    Put32(bytes + 24, e.count);
    Put64(bytes + 28, e.nameRecord);
    Put64(bytes + 36, e.offset);
    if (!file.WriteAt(e.position, bytes, kExtentRecord))
        return false;
    usedEnd = std::max(usedEnd, e.position + kGiEnvelopeBytes + e.length);
    return true;
}

bool GiFile::AppendExtent(ExtentCopy& e)
{
    KeepRecordsCurrent();
    e.position = usedEnd;
    e.length = kExtentData;
    return StoreExtent(e) && WriteHeader();
}

std::string GiFile::PartFromNameRecord(uint64_t position)
{
    if (position < kGiHeaderBytes || position > usedEnd || usedEnd - position < kGiEnvelopeBytes)
        return {};
    uint8_t envelope[kGiEnvelopeBytes];
    uint32_t got = 0;
    if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes ||
        Le32(envelope) != GiTag::PartName)
        return {};
    const uint64_t length = Le64(envelope + 4);
    if (length < 2 || length > 2048 || length > usedEnd - position - kGiEnvelopeBytes)
        return {};
    std::vector<uint8_t> bytes(size_t(length), 0);
    if (!file.ReadAt(position + kGiEnvelopeBytes, bytes.data(), uint32_t(length), got) || got != length)
        return {};
    std::u16string wide;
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

int32_t GiFile::PregapValue(uint32_t track)
{
    KeepRecordsCurrent();
    Found found;
    if (track < 1 || track > 100 || !FindRecord(GiTag::Pregaps, 0, 400, found))
        return 0;
    return int32_t(Le32(found.data.data() + (track - 1) * 4));
}

bool GiFile::SetPregapValue(uint32_t track, int32_t value)
{
    KeepRecordsCurrent();
    if (track < 1 || track > 100)
        return true;
    Found found;
    if (!FindRecord(GiTag::Pregaps, 0, 400, found)) {
        if (!Append(GiTag::Pregaps, std::vector<uint8_t>(400, 0)) || !WriteHeader() ||
            !FindRecord(GiTag::Pregaps, 0, 400, found))
            return false;
    }
    uint8_t bytes[4];
    Put32(bytes, uint32_t(value));
    return file.WriteAt(found.position + kGiEnvelopeBytes + (track - 1) * 4, bytes, 4);
}

GiFile::~GiFile()
{
    ClosePartFile();
}

void GiFile::ClosePartFile()
{
    LeaveWindow();
}

void GiFile::KeepRecordsCurrent()
{
    // What the window holds is written before any record is read or rewritten, so that a walk
    // over the records and every copy of them see the blocks written.
    if (window.track != 0 && !windowBusy)
        LeaveWindow();
}

bool GiFile::OpenPartFile(const std::string& path, bool writing)
{
    if (partFile && partFilePath == path && (partFileWritable || !writing))
        return true;
    if (partFile)
        partFile->Close();
    partFile.reset();
    partFilePath.clear();
    partFileWritable = false;
    window.position = Window::kUnknown;
    auto opened = std::make_unique<CommonFile>();
    opened->SetRefuseLinks(file.RefusesLinks());
    const bool readWrite = file.accessMode != 3 && opened->OpenAnsi(path.c_str(), CommonFile::kCreationExisting,
                                                                    kReadWrite, kShare) == CommonFile::kOk;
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
        window.position = Window::kUnknown;
        return partFile->Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk;
    }
    PartFile part{file.RefusesLinks()};
    if (!part.Open(path, false))
        return false;
    size = part.Size();
    return true;
}

bool GiFile::WriteWindowCounts()
{
    Window& w = window;
    if (w.track == 0 || (!w.grown && !w.written)) {
        w.grown = w.written = false;
        return true;
    }
    windowBusy = true;
    bool ok = true;
    if (w.grown && w.record.tag == GiTag::TrackExtents) {
        if (w.extent < w.chain.size())
            ok = StoreExtent(w.chain[w.extent]);
        if (w.follower < w.chain.size())
            ok = StoreExtent(w.chain[w.follower]) && ok;
    }
    // The blocks are in place: a record with its data inside ends in its trailer behind them.
    w.record.storedLength = w.record.length;
    ok = StoreTrack(w.record) && ok;
    if (partFile && partFileWritable)
        ok = partFile->Flush() == CommonFile::kOk && ok;
    windowBusy = false;
    w.grown = w.written = false;
    return ok;
}

bool GiFile::LeaveWindow()
{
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
    const uint64_t beyond = writing ? (w.room > 0 ? 1 : 0) : w.gap;
    return uint64_t(block) < uint64_t(w.first) + w.stored + beyond;
}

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
            const uint64_t next = i + 1 < file.tracks.size() ? file.tracks[i + 1].Start() : 0xFFFFFFFFull;
            if (entry != nullptr || block < trackEnd || block >= next)
                continue;
            // Blocks before the next track that its pregap value stores with this track form a
            // further index; a single index reads on as zeros up to there.
            uint64_t further = next;
            if (i + 1 < file.tracks.size()) {
                const int32_t value = PregapValue(i + 2);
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
                LeaveWindow();
                return status;
            }
        }
    }
    // The run from the block within the window.
    const Window& w = window;
    if (w.gap > 0) {
        const uint64_t end = uint64_t(w.first) + w.stored + w.gap;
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
    if (IsSuccess(status))
        window.track = number;
    return status;
}

EngineStatus GiFile::WindowInside(const TrackEntry& entry, uint32_t block, bool writing)
{
    Window& w = window;
    TrackCopy& track = w.record;
    const uint32_t bs = w.blockSize;
    const uint64_t start = entry.Start();
    const uint64_t relative = uint64_t(block) - start;
    const uint64_t trailer = track.data[41] == 1 ? kTrailerBytes : 0;
    const uint64_t reach = w.indexEnd > start ? w.indexEnd - start : 0;
    uint64_t stored = track.length >= kFields + trailer ? (track.length - kFields - trailer) / bs : 0;
    w.first = uint32_t(start);
    w.offset = track.position + kGiEnvelopeBytes + kFields;
    auto last = [&] { return track.position + kGiEnvelopeBytes + track.length == usedEnd; };
    if (writing && relative >= stored && !last()) {
        // Blocks are appended inside the record only while nothing follows it in the file; one that
        // holds none yet moves to the end first.
        if (stored != 0 || relative != 0 || !MoveTrackToEnd(track) || !StoreTrack(track)) {
            w.stored = uint32_t(std::min(stored, reach));
            return QorStatus::Success;
        }
        w.offset = track.position + kGiEnvelopeBytes + kFields;
    }
    if (writing && relative > stored) {
        // The blocks skipped read as zeros; the trailer moves behind the new end.
        std::vector<uint8_t> zeros(kPadPiece, 0);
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
    w.stored = uint32_t(std::min(stored, reach));
    w.room = writing && last() && reach > stored ? uint32_t(reach - stored) : 0;
    return QorStatus::Success;
}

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
        const bool filled = k < parts && Get32(track.data, 46 + k * 4) >= want &&
                            (k < chosen || (PartFileSize(path, size) && size >= want * bs));
        if (!filled) {
            PartFile part{file.RefusesLinks()};
            if (!part.Open(path, true) || !part.PadTo(want * bs))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 7);
            const uint32_t have = uint32_t(std::max<uint64_t>(want, part.Size() / bs));
            Set32(track.data, 46 + k * 4, have);
            changed = true;
        }
        if (k == chosen)
            chosenPath = path;
    }
    // The record names the parts made and counts the blocks their files hold.
    if (changed && !StoreTrack(track))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 8);
    return use(uint32_t(chosen), chosen * limit, chosenPath);
}

bool GiFile::SplitExtentHead(size_t at, uint32_t k)
{
    TrackCopy& track = window.record;
    std::vector<ExtentCopy>& chain = window.chain;
    ExtentCopy& old = chain[at];
    ExtentCopy head;
    head.first = uint32_t(uint64_t(old.first) + old.count - k);
    head.count = k;
    head.next = old.position;
    if (!AppendExtent(head))
        return false;
    Set32(track.data, 90, Get32(track.data, 90) + 1);
    old.first += 16;
    old.count -= k + 32;
    old.next = 0;
    if (!StoreExtent(old))
        return false;
    if (at == 0) {
        Put64(track.data.data() + 94, head.position);
    } else {
        chain[at - 1].next = head.position;
        if (!StoreExtent(chain[at - 1]))
            return false;
    }
    if (!StoreTrack(track))
        return false;
    const ExtentCopy kept = old;
    chain.resize(at);
    chain.push_back(head);
    chain.push_back(kept);
    return true;
}

EngineStatus GiFile::WindowExtents(const TrackEntry& entry, uint32_t block, uint32_t count, bool writing)
{
    Window& w = window;
    TrackCopy& track = w.record;
    std::vector<ExtentCopy>& chain = w.chain;
    const uint32_t bs = w.blockSize;
    if (!LoadChain(track, chain))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 10);
    auto holds = [&](const ExtentCopy& e) { return e.first <= block && uint64_t(block) < uint64_t(e.first) + e.count; };
    // The file of an extent's blocks: the image for its own name record, else the part file named.
    auto storage = [&](const ExtentCopy& e, std::string& path) -> bool {
        path.clear();
        if (ownNameRecord != 0 && e.nameRecord == ownNameRecord)
            return true;
        path = PartFromNameRecord(e.nameRecord);
        return !path.empty();
    };
    auto use = [&](size_t i, const std::string& path, uint32_t room) -> EngineStatus {
        const ExtentCopy& e = chain[i];
        w.inImage = path.empty();
        if (!w.inImage && !OpenPartFile(path, writing))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        w.extent = i;
        w.first = e.first;
        w.stored = e.count;
        w.room = room;
        w.offset = e.offset;
        return QorStatus::Success;
    };
    size_t at = Window::kNone;
    for (size_t i = 0; i < chain.size() && at == Window::kNone; ++i)
        if (holds(chain[i]))
            at = i;
    std::string path;
    if (!writing) {
        if (at == Window::kNone)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 11);
        const ExtentCopy& e = chain[at];
        if (e.nameRecord == 0) {
            // Unwritten room reads as zeros only on a reserved track.
            if ((Get32(track.data, track.TrailerAt() + 24) & 0x20) == 0)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 12);
            w.extent = at;
            w.first = e.first;
            w.gap = e.count;
            return QorStatus::Success;
        }
        if (!storage(e, path))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        return use(at, path, 0);
    }
    if (at != Window::kNone && chain[at].nameRecord != 0) {
        const ExtentCopy& e = chain[at];
        if (!storage(e, path))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        // Blocks are written over in place only where the file holds them: an offset from the
        // record never makes a file grow elsewhere.
        uint64_t held = 0;
        if (path.empty())
            held = usedEnd;
        else if (!PartFileSize(path, held))
            held = 0;
        if (e.offset > held || uint64_t(e.count) * bs > held - e.offset)
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 19);
        return use(at, path, 0);
    }
    // A write at the start of a later index that lies inside the unwritten room gives the
    // index's blocks an extent of their own. Only the chain's last extent is split so: the room
    // it keeps before the index then ends the chain, and no extent behind it is cut off.
    if (at != Window::kNone && w.index >= 1 && w.index < entry.Extents() && block == entry.extentStart[w.index]) {
        const ExtentCopy& e = chain[at];
        const uint64_t end = uint64_t(e.first) + e.count;
        if (e.next == 0 && at + 1 == chain.size() && uint64_t(block) >= uint64_t(e.first) + 32 &&
            uint64_t(block) + entry.extentLength[w.index] <= end && !SplitExtentHead(at, uint32_t(end - block)))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 23);
    }
    const uint32_t limit = PartBlocks(bs);
    // What the unwritten extent holding the block has from there; without one, the index.
    const uint64_t open = at != Window::kNone ? uint64_t(chain[at].first) + chain[at].count - block
                                              : uint64_t(std::max(w.indexEnd, block + count)) - block;
    // A written extent that ends at the block and can still grow takes the blocks.
    for (size_t i = 0; i < chain.size(); ++i) {
        const ExtentCopy& g = chain[i];
        if (g.nameRecord == 0 || uint64_t(g.first) + g.count != block)
            continue;
        if (at != Window::kNone && at != i + 1)
            continue;
        if (!storage(g, path))
            continue;
        uint64_t room = 0;
        if (path.empty()) {
            if (g.position + kGiEnvelopeBytes + g.length != usedEnd || g.offset != g.position + kExtentRecord)
                continue;
            room = open;
        } else {
            uint64_t size = 0;
            if (!PartFileSize(path, size) || size != g.offset + uint64_t(g.count) * bs || size / bs >= limit)
                continue;
            room = std::min<uint64_t>(limit - size / bs, open);
        }
        w.follower = at;
        return use(i, path, uint32_t(room));
    }

    // A new written extent begins at the block: the unwritten one that holds it keeps the blocks
    // before it and the blocks after it follow in a record of their own.
    ExtentCopy made;
    made.first = block;
    uint64_t partOffset = 0;
    uint64_t room = open;
    path.clear();
    if (ownNameRecord == 0) {
        const std::string stem = PartStem(ImagePathText());
        uint32_t number = lastPartNumber == 0 ? 1 : lastPartNumber;
        path = ChoosePartName(stem, 0, number, true, (file.accessMode != 3), file.RefusesLinks());
        if (path.empty())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
        uint64_t size = 0;
        {
            PartFile part{file.RefusesLinks()};
            if (!part.Open(path, true))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
            size = part.Size();
        }
        if (size / bs >= limit) {
            path = ChoosePartName(stem, 0, number + 1, false, (file.accessMode != 3), file.RefusesLinks());
            if (path.empty())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 15);
            size = 0;
        }
        std::string digits = path.substr(stem.size() + 2);
        lastPartNumber = uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
        partOffset = size;
        room = std::min<uint64_t>(room, limit - size / bs);
        // The name record of the part file: an existing one of that name, or a new one.
        const std::string name = imagenames::NameOf(path);
        uint64_t position = kGiHeaderBytes;
        made.nameRecord = 0;
        while (position <= usedEnd && usedEnd - position >= kGiEnvelopeBytes) {
            uint8_t envelope[kGiEnvelopeBytes];
            uint32_t got = 0;
            if (!file.ReadAt(position, envelope, kGiEnvelopeBytes, got) || got != kGiEnvelopeBytes)
                break;
            const uint64_t length = Le64(envelope + 4);
            if (length > usedEnd - position - kGiEnvelopeBytes)
                break;
            if (Le32(envelope) == GiTag::PartName) {
                const std::string named = PartFromNameRecord(position);
                if (!named.empty() && imagenames::SameNameIgnoringCase(imagenames::NameOf(named), name)) {
                    made.nameRecord = position;
                    break;
                }
            }
            position += kGiEnvelopeBytes + length;
        }
        if (made.nameRecord == 0) {
            made.nameRecord = usedEnd;
            if (!Append(GiTag::PartName, NameRecordData(name)) || !WriteHeader())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 16);
        }
        if (!WriteDiscRecord())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 16);
    }
    size_t follower = Window::kNone;
    ExtentCopy rest;
    bool appendRest = false;
    if (at != Window::kNone) {
        ExtentCopy& e = chain[at];
        if (e.first == block) {
            follower = at; // it stays where it is and moves its first block on
        } else {
            rest.first = block;
            rest.count = uint32_t(uint64_t(e.first) + e.count - block);
            rest.next = e.next;
            e.count = block - e.first;
            appendRest = true;
        }
    }
    if (appendRest) {
        if (!AppendExtent(rest))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
        Set32(track.data, 90, Get32(track.data, 90) + 1);
    }
    // The new extent is appended last, so that blocks kept inside it can grow with it.
    made.next = appendRest ? rest.position : (follower != Window::kNone ? chain[follower].position : 0);
    if (!AppendExtent(made))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
    if (ownNameRecord != 0) {
        made.nameRecord = ownNameRecord;
        made.offset = made.position + kExtentRecord;
    } else {
        made.offset = partOffset;
    }
    if (!StoreExtent(made))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 17);
    Set32(track.data, 90, Get32(track.data, 90) + 1);
    // Link it in: behind the extent that held the block, in front of the one it begins, or at
    // the end of the chain.
    if (appendRest) {
        chain[at].next = made.position;
        if (!StoreExtent(chain[at]))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    } else if (follower != Window::kNone) {
        if (at == 0) {
            Put64(track.data.data() + 94, made.position);
        } else {
            chain[at - 1].next = made.position;
            if (!StoreExtent(chain[at - 1]))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
        }
    } else if (chain.empty()) {
        Put64(track.data.data() + 94, made.position);
    } else {
        chain.back().next = made.position;
        if (!StoreExtent(chain.back()))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    }
    // The track record counts and links the new extents at once.
    if (!StoreTrack(track))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    chain.push_back(made);
    const size_t grown = chain.size() - 1;
    if (appendRest) {
        chain.push_back(rest);
        follower = chain.size() - 1;
    }
    w.follower = follower;
    return use(grown, path, uint32_t(room));
}

bool GiFile::WindowIo(uint32_t block, void* buffer, uint32_t blocks, bool writing)
{
    Window& w = window;
    const uint64_t bytes = uint64_t(blocks) * w.blockSize;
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
    if (end <= have)
        return true;
    const uint32_t grow = uint32_t(end - have);
    w.stored += grow;
    w.room -= std::min(w.room, grow);
    w.grown = true;
    TrackCopy& track = w.record;
    if (track.tag == GiTag::TrackInside) {
        const uint64_t length = kFields + uint64_t(block + blocks - w.first) * w.blockSize +
                                (track.data[41] == 1 ? kTrailerBytes : 0);
        track.length = std::max(track.length, length);
        usedEnd = std::max(usedEnd, track.position + kGiEnvelopeBytes + track.length);
    } else if (track.tag == GiTag::TrackParts) {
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
            const uint32_t moved = std::min(rest.count, grow);
            rest.first += moved;
            rest.count -= moved;
        }
    }
    return true;
}

EngineStatus GiFile::ReadBlocks(uint32_t, uint32_t start, uint32_t count, uint8_t* buffer)
{
    if (!file.HasFile() || file.tracks.empty())
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Read, 1);
    uint32_t block = start;
    uint32_t left = count;
    uint8_t* out = buffer;
    // The buffer holds count blocks of the size of the track the read begins in; runs of tracks
    // with larger blocks never write past it.
    size_t room = 0;
    for (const TrackEntry& t : file.tracks)
        for (uint32_t x = 0; x < t.Extents() && room == 0; ++x)
            if (t.extentStart[x] <= start && uint64_t(start) < uint64_t(t.extentStart[x]) + t.extentLength[x])
                room = size_t(count) * t.sectorSize;
    if (room == 0)
        room = size_t(count) * file.tracks.back().sectorSize;
    while (left > 0) {
        uint32_t n = left, gap = 0;
        EngineStatus status = LocateBlocks(block, n, false, gap);
        if (!IsSuccess(status))
            return status;
        const uint32_t number = window.track;
        uint32_t size = std::max<uint32_t>(1, window.blockSize);
        if (n > 0) {
            n = uint32_t(std::min<size_t>(n, room / size));
            if (n == 0)
                return QorStatus::Success;
            if (!WindowIo(block, out, n, false))
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
        } else {
            // A run without storage reads as zeros. Unstored pregap blocks of a data track that
            // is not the last carry a marker with the number of the track before them, in the
            // next track's block size.
            n = gap != 0 ? std::min(gap, left) : left;
            bool marked = false;
            if (block >= window.indexEnd && number < file.tracks.size()) {
                const TrackEntry& next = file.tracks[number];
                const uint32_t from = next.Start() - std::min(next.pregap, next.Start());
                if (block < from) {
                    n = std::min(n, from - block);
                } else {
                    size = std::max<uint32_t>(1, next.sectorSize);
                    marked = number + 1 < file.tracks.size() &&
                             (next.dataMode == DataMode::Mode1 || next.dataMode == DataMode::Mode2);
                }
            }
            n = uint32_t(std::min<size_t>(n, room / size));
            if (n == 0)
                return QorStatus::Success;
            std::memset(out, 0, size_t(n) * size);
            if (marked) {
                const uint8_t bcd = uint8_t((number / 10 % 10) << 4 | number % 10);
                const uint8_t marker[13] = {'T', 'D', 'I', 0x01, 'P', 0x01, bcd, bcd, bcd, 0x80, 0xFF, 0xFF, 0xFF};
                const size_t at = file.tracks[number].dataMode == DataMode::Mode2 ? 8 : 0;
                for (uint32_t k = 0; k < n; ++k)
                    std::memcpy(out + size_t(k) * size + at, marker, sizeof(marker));
            }
        }
        out += size_t(n) * size;
        room -= size_t(n) * size;
        block += n;
        left -= n;
    }
    return QorStatus::Success;
}

EngineStatus GiFile::BeginTrack(TrackEntry& entry, uint32_t number)
{
    KeepRecordsCurrent();
    // A track planned before the write begins as planned: its data mode, audio values and,
    // for a track not yet begun, its length.
    if (const TrackEntry* plan = file.PlannedEntry(number); plan != nullptr && plan != &entry) {
        if (plan->dataMode != DataMode::Undetermined) {
            QorMedia::SetTrackDataMode(entry, plan->dataMode);
            entry.copyProhibited = plan->copyProhibited;
            entry.preEmphasis = plan->preEmphasis;
            std::memcpy(entry.isrc, plan->isrc, sizeof(entry.isrc));
        }
        // Its planned length: the write closes it where it ends, and the next planned track
        // is laid out in the room behind it.
        if ((entry.flags & TrackFlag::Incomplete) != 0 && plan->extentCount >= 1 &&
            plan->extentLength[0] != 0 && plan->extentLength[0] <= entry.extentLength[0])
            entry.extentLength[0] = plan->extentLength[0];
    }
    if (entry.dataMode == DataMode::Undetermined)
        QorMedia::SetTrackDataMode(entry, blankDataMode);
    if (entry.writeType == WriteType::None)
        entry.writeType = pendingKind;
    if (entry.writeType == WriteType::RestrictedOverwrite || entry.writeType == WriteType::SequentialWithSpares)
        entry.flags |= 0x20;
    TrackCopy track;
    const bool have = LoadTrack(number, track);
    if (!have) {
        track = TrackCopy{};
        track.position = usedEnd;
        track.number = number;
    }
    const uint32_t bs = entry.sectorSize;
    uint64_t length = 0;
    for (uint32_t x = 0; x < entry.Extents(); ++x)
        length += entry.extentLength[x];
    if (!have || (entry.flags & TrackFlag::Incomplete) != 0) {
        const uint64_t bytes = uint64_t(entry.extentLength[0]) * bs;
        const bool simple = ownNameRecord == 0 && lastPartNumber == 0 && file.tracks.size() <= 160 &&
                            entry.extentLength[0] != 0 && pendingKind != WriteType::LayerJump &&
                            !file.IsOverwriteMedium() && (file.IsCdOrDdcd() || (file.mediaType & MediaKind::Dvd) != 0) &&
                            bytes <= kInsideTrackLimit;
        if (!simple)
            track.tag = GiTag::TrackExtents;
        else if (bytes + usedEnd > InsideLimit())
            track.tag = GiTag::TrackParts;
        else
            track.tag = GiTag::TrackInside;
        track.data.assign(track.tag == GiTag::TrackParts ? kPartsBytes : track.tag == GiTag::TrackExtents ? kExtentsBytes : kInsideNew, 0);
        track.length = track.tag == GiTag::TrackParts ? kPartsBytes : track.tag == GiTag::TrackExtents ? kExtentsBytes : kInsideNew;
        Set32(track.data, 0, number);
        Set32(track.data, 4, entry.session);
        Set32(track.data, 8, entry.Start());
        track.data[41] = 1;
        // A record that will take its blocks inside must be the last one of the file: one that
        // another record follows moves to the end.
        if (track.tag == GiTag::TrackInside && have && track.position + kGiEnvelopeBytes + track.storedLength != usedEnd &&
            !MoveTrackToEnd(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 20);
        if (!StoreTrack(track))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 20);
        if (track.tag == GiTag::TrackExtents) {
            ExtentCopy e;
            e.first = entry.Start();
            e.count = uint32_t(std::min<uint64_t>(length, 0xFFFFFFFFu));
            if (!AppendExtent(e))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 21);
            Set32(track.data, 90, 1);
            Put64(track.data.data() + 94, e.position);
        }
    }
    // Begun once: the following writes of the open write go on in this record.
    entry.flags &= ~(TrackFlag::Blank | TrackFlag::Incomplete);
    std::fill(track.data.begin() + 28, track.data.begin() + 41, 0);
    Set32(track.data, 16, entry.dataMode);
    if (entry.dataMode == DataMode::Audio) {
        Set32(track.data, 12, entry.extentLength[0]);
        Set32(track.data, 20, entry.copyProhibited);
        Set32(track.data, 24, entry.preEmphasis);
        std::memcpy(track.data.data() + 28, entry.isrc, 12);
    } else {
        Put32(track.data.data() + 29, entry.extentLength[0]);
        track.data[33] = 1;
    }
    const size_t trailer = track.TrailerAt();
    Set32(track.data, trailer + 0, entry.writeType);
    Set32(track.data, trailer + 4, 0);
    Set32(track.data, trailer + 8, entry.nextWritable);
    Set32(track.data, trailer + 24, entry.flags);
    if (!StoreTrack(track))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 22);
    return QorStatus::Success;
}

EngineStatus GiFile::WriteBlocks(uint32_t, uint32_t start, uint32_t count, const uint8_t* buffer)
{
    if (!file.HasFile() || pendingKind == 0)
        return SetLastEngineStatus(QorStatus::InvalidSequence, ImageOp::Write, 1);
    if (count == 0)
        return QorStatus::Success;
    if (uint64_t(start) + count > 0xFFFFFFFFull)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 2);
    if (start == 0 && pendingKind == WriteType::SessionAtOnce) {
        EngineStatus status = WriteDiscTexts();
        if (!IsSuccess(status))
            return status;
    }
    // The write goes to the track table's entry that holds its blocks.
    TrackEntry* entry = nullptr;
    uint32_t number = 0;
    for (uint32_t i = 0; i < file.tracks.size() && entry == nullptr; ++i) {
        TrackEntry& t = file.tracks[i];
        for (uint32_t x = 0; x < t.Extents(); ++x) {
            const uint64_t s = t.extentStart[x], end = s + t.extentLength[x];
            const uint64_t gap = x == 0 && file.IsCdOrDdcd() ? t.pregap : 0;
            if (s <= uint64_t(start) + gap && start < end) {
                if (uint64_t(start) + count > end)
                    return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 3);
                entry = &t;
                number = i + 1;
                break;
            }
        }
    }
    if (entry == nullptr)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 3);
    if (start < entry->Start()) {
        // Pregap blocks go with the previous track's data; the rest from the track's start. The
        // first such write begins the pregap; later ones go on inside it.
        const uint32_t before = entry->Start() - start;
        const bool begun = PregapValue(number) == -int32_t(entry->pregap);
        if (!file.IsCdOrDdcd() || number < 2 || before > entry->pregap || (before != entry->pregap && !begun))
            return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 4);
        EngineStatus status = WritePregapBlocks(number, start, std::min(count, before), buffer);
        if (!IsSuccess(status))
            return status;
        file.writeTrack = entry;
        file.writeTrackNumber = number;
        writtenSinceOpen = true;
        if (count <= before)
            return QorStatus::Success;
        return WriteBlocks(0, entry->Start(), count - before, buffer + size_t(before) * file.tracks[number - 2].sectorSize);
    }
    if (entry != file.writeTrack || !writtenSinceOpen) {
        // Another track: the window is left, and the record of the track it was on is brought up
        // to date.
        if (!LeaveWindow())
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
        if (file.IsCdOrDdcd() && entry->pregap != 0) {
            if (start != entry->nextWritable && start != entry->Start())
                return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 4);
            if (!SetPregapValue(number, int32_t(entry->pregap)))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 5);
        }
        file.writeTrack = entry;
        file.writeTrackNumber = number;
    }
    if ((entry->flags & TrackFlag::NextWritableValid) != 0 && (entry->flags & TrackFlag::Packet) == 0 &&
        start != entry->nextWritable)
        return SetLastEngineStatus(QorStatus::InvalidParameter, ImageOp::Write, 6);
    if ((entry->dataMode == DataMode::Undetermined || entry->writeType == WriteType::None ||
         (entry->flags & (TrackFlag::Blank | TrackFlag::Incomplete)) != 0) &&
        start >= entry->Start()) {
        EngineStatus status = BeginTrack(*entry, number);
        if (!IsSuccess(status))
            return status;
    }
    uint32_t block = start;
    uint32_t left = count;
    const uint8_t* in = buffer;
    while (left > 0) {
        uint32_t n = left, gap = 0;
        EngineStatus status = LocateBlocks(block, n, true, gap, entry, number);
        if (!IsSuccess(status))
            return status;
        if (n == 0)
            return SetLastEngineStatus(QorStatus::InternalError, ImageOp::Write, 7);
        if (!WindowIo(block, const_cast<uint8_t*>(in), n, true))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 8);
        block += n;
        left -= n;
        in += size_t(n) * entry->sectorSize;
    }
    writtenSinceOpen = true;
    const uint32_t end = start + count;
    entry->lastRecorded = std::max(entry->lastRecorded, end - 1);
    file.mediaFlags &= ~MediaFlag::Blank;
    bool closeTrack = false;
    EngineStatus result = QorStatus::Success;
    if ((entry->flags & TrackFlag::NextWritableValid) != 0 && (entry->flags & TrackFlag::Packet) == 0) {
        if (entry->nextWritable < end) {
            // Blocks skipped by a rounded next writable address count as recorded.
            entry->recordedLength = std::max(entry->recordedLength + (end - entry->nextWritable), end - entry->Start());
            entry->nextWritable = end;
        }
        // The index the write ended in; at its end the write goes on at the next index, or, at
        // the last one, the track is done.
        const TrackEntry& t = *entry;
        uint32_t x = t.Extents() - 1;
        for (uint32_t i = 0; i + 1 < t.Extents(); ++i)
            if (t.extentStart[i] <= end - 1 && end - 1 < uint64_t(t.extentStart[i]) + t.extentLength[i])
                x = i;
        const uint64_t indexEnd = uint64_t(t.extentStart[x]) + t.extentLength[x];
        if (entry->nextWritable >= indexEnd && x + 1 == t.Extents()) {
            entry->flags &= ~TrackFlag::NextWritableValid;
            closeTrack = true;
        } else if (entry->nextWritable >= indexEnd) {
            if (!WriteWindowCounts())
                result = file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 18);
            entry->nextWritable = std::max(entry->nextWritable, t.extentStart[x + 1]);
        }
    } else if (end > entry->Start() && end - entry->Start() > entry->recordedLength) {
        entry->recordedLength = end - entry->Start();
        if ((entry->flags & TrackFlag::NextWritableValid) != 0)
            entry->nextWritable = std::max(entry->nextWritable, end);
    }
    // The window's copy of the record follows the track (fields, trailer and, for data kept
    // inside, its length); it reaches the file when the window is left.
    TrackCopy& track = window.record;
    const size_t trailer = track.TrailerAt();
    Set32(track.data, 12, (entry->flags & 0x20) != 0 ? Get32(track.data, 12) : entry->recordedLength);
    Set32(track.data, trailer + 4, entry->lastRecorded);
    Set32(track.data, trailer + 8, entry->nextWritable);
    Set32(track.data, trailer + 24, entry->flags);
    window.written = true;
    if (file.layerBreak != 0 && entry->lastRecorded >= file.layerBreak) {
        // Behind the jump the track goes on in another index: the extent stops growing here, and
        // what it holds is written before the layer records change.
        if (!WriteWindowCounts())
            result = file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 10);
        if (track.tag == GiTag::TrackExtents)
            window.room = 0;
        const EngineStatus jumped = ApplyLayerJump(file.layerBreak);
        if (IsSuccess(result))
            result = jumped;
        file.layerBreak = 0;
    }
    if (closeTrack) {
        EngineStatus closed = CloseTrackOrSession(1, number);
        if (IsSuccess(result))
            result = closed;
    }
    return result;
}

EngineStatus GiFile::WritePregapBlocks(uint32_t number, uint32_t start, uint32_t count, const uint8_t* buffer)
{
    KeepRecordsCurrent();
    const uint32_t k = file.tracks[number - 1].pregap;
    TrackEntry& previous = file.tracks[number - 2];
    const uint32_t bs = previous.sectorSize;
    const int32_t old = PregapValue(number);
    // Only the layout in which the blocks directly follow the previous track's data is taken:
    // its record holds its blocks inside, its data ends where the pregap begins, and what
    // follows it is at most this track's record without blocks, the last of the file. Anything
    // else would let the previous record grow over another one.
    TrackCopy prev, own;
    if ((old != 0 && old != int32_t(k) && old != -int32_t(k)) || !LoadTrack(number - 1, prev) ||
        prev.tag != GiTag::TrackInside || prev.data[41] != 1 || prev.length < kInsideNew || bs == 0)
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 14);
    if (old != -int32_t(k)) {
        if (!SetPregapValue(number, old) || !LoadTrack(number - 1, prev))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 14);
        const uint64_t stored = (prev.length - kInsideNew) / bs;
        const uint64_t prevEnd = prev.position + kGiEnvelopeBytes + prev.length;
        const bool haveOwn = LoadTrack(number, own);
        const bool fits = stored == uint64_t(file.tracks[number - 1].Start()) - k - previous.Start() &&
                          (haveOwn ? own.position == prevEnd && own.position + kGiEnvelopeBytes + own.length == usedEnd &&
                                         own.length <= kInsideNew
                                   : prevEnd == usedEnd);
        if (!fits)
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 15);
        if (haveOwn) {
            own.position += uint64_t(k) * bs;
            own.storedLength = 0;
            if (!StoreTrack(own))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 16);
        }
        prev.length += uint64_t(k) * bs;
        prev.storedLength = prev.length;
        Set32(prev.data, 12, Get32(prev.data, 12) + k);
        // Offsets 28-39 of an audio track hold its ISRC, not a data-track length.
        if (Get32(prev.data, 16) != DataMode::Audio && Le32(prev.data.data() + 29) != 0)
            Put32(prev.data.data() + 29, Le32(prev.data.data() + 29) + k);
        if (!StoreTrack(prev) || !SetPregapValue(number, -int32_t(k)))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 16);
    }
    const uint64_t offset = prev.position + kGiEnvelopeBytes + kFields + uint64_t(start - previous.Start()) * bs;
    if (!file.WriteAt(offset, buffer, uint32_t(uint64_t(count) * bs)))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 17);
    return QorStatus::Success;
}

EngineStatus GiFile::WriteDiscTexts()
{
    KeepRecordsCurrent();
    Found disc;
    if (file.mcn[0] != 0 && FindRecord(GiTag::Disc, 0, kGiDiscBytes, disc) && disc.length >= 66 &&
        !file.WriteAt(disc.position + kGiEnvelopeBytes + 52, file.mcn, 13))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 11);
    Optical& media = file;
    CdTextStore& store = media.cdText;
    Found existing;
    if ((store.head == nullptr && store.rawPacks.empty()) || FindRecord(GiTag::CdText, 0, 4, existing))
        return QorStatus::Success;
    std::vector<uint8_t> raw;
    if (!store.rawPacks.empty()) {
        raw = store.rawPacks;
    } else {
        raw.assign(49152, 0);
        uint32_t used = 0;
        EngineStatus status = BuildCdTextPacks(store, uint32_t(file.tracks.size()), raw.data(), uint32_t(raw.size()), &used);
        if (!IsSuccess(status))
            return status;
        raw.resize(std::min<size_t>(used, raw.size()));
    }
    const size_t packs = raw.size() / kCdTextRawPackSize;
    if (packs == 0)
        return SetLastEngineStatus(QorStatus::OutOfMemory, ImageOp::Write, 12);
    // READ TOC format 5 data: a big-endian length, two zero bytes and the 18-byte packs.
    const size_t bytes = 4 + packs * 18;
    std::vector<uint8_t> record(4 + bytes, 0);
    Put32(record.data(), uint32_t(bytes));
    const uint32_t length = uint32_t(packs * 18 + 2);
    record[4] = uint8_t(length >> 8);
    record[5] = uint8_t(length);
    for (size_t i = 0; i < packs; ++i)
        CdTextRawToPack(raw.data() + i * kCdTextRawPackSize, record.data() + 8 + i * 18);
    if (!Append(GiTag::CdText, record) || !WriteHeader())
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 13);
    return QorStatus::Success;
}
