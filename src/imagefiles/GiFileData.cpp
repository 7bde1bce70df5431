// Sector data of ".gi" images: where a block of a track lives (inside the track record, in the
// track's own part files, or in the extents of its chain, which keep their blocks inside the image
// or in numbered part files), and the reads and writes that find it there.
#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "engine/cdtext/CdTextPacks.h"
#include "filesystem/CommonFile.h"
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
    Found found;
    if (track < 1 || track > 100 || !FindRecord(GiTag::Pregaps, 0, 400, found))
        return 0;
    return int32_t(Le32(found.data.data() + (track - 1) * 4));
}

bool GiFile::SetPregapValue(uint32_t track, int32_t value)
{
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
    if (partFile)
        partFile->Close();
    partFile.reset();
    partFilePath.clear();
    partFileWritable = false;
}

bool GiFile::PartFileSize(const std::string& path, uint64_t& size)
{
    if (partFile && partFilePath == path)
        return partFile->Seek(0, CommonFile::kSeekEnd, &size) == CommonFile::kOk;
    PartFile part{file.RefusesLinks()};
    if (!part.Open(path, false))
        return false;
    size = part.Size();
    return true;
}

bool GiFile::RunIo(const Run& run, uint64_t offset, void* buffer, uint32_t bytes, bool writing)
{
    if (run.inImage) {
        if (writing)
            return file.WriteAt(offset, buffer, bytes);
        uint32_t got = 0;
        return file.ReadAt(offset, buffer, bytes, got) && got == bytes;
    }
    if (!partFile || partFilePath != run.partPath || (writing && !partFileWritable)) {
        ClosePartFile();
        auto opened = std::make_unique<CommonFile>();
        opened->SetRefuseLinks(file.RefusesLinks());
        const bool readWrite = file.accessMode != 3 &&
                               opened->OpenAnsi(run.partPath.c_str(), CommonFile::kCreationExisting, kReadWrite, kShare) ==
                                   CommonFile::kOk;
        if (!readWrite && (writing || opened->OpenAnsi(run.partPath.c_str(), CommonFile::kCreationExisting,
                                                       CommonFile::kAccessRead, kShare) != CommonFile::kOk))
            return false;
        partFile = std::move(opened);
        partFilePath = run.partPath;
        partFileWritable = readWrite;
    }
    uint64_t position = 0;
    uint32_t done = 0;
    if (partFile->Seek(int64_t(offset), CommonFile::kSeekBegin, &position) != CommonFile::kOk)
        return false;
    if (writing)
        return partFile->Write(buffer, bytes, &done) == CommonFile::kOk && done == bytes;
    return partFile->Read(buffer, bytes, &done) == CommonFile::kOk && done == bytes;
}

EngineStatus GiFile::Locate(TrackCopy& track, const TrackEntry& entry, uint32_t block, uint32_t count, bool writing,
                            std::vector<ExtentCopy>& chain, Run& run, bool chainLoaded)
{
    run = Run{};
    // What the open part file holds is seen by the other opens that locating makes.
    if (writing && partFile)
        partFile->Flush();
    const uint32_t bs = entry.sectorSize;
    if (bs == 0)
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 1);
    if (track.tag == GiTag::TrackParts)
        return LocateParts(track, entry, block, count, writing, run);
    if (track.tag == GiTag::TrackExtents)
        return LocateExtents(track, entry, block, count, writing, chain, run, chainLoaded);
    const uint64_t relative = uint64_t(block) - entry.Start();
    const uint64_t trailer = track.data[41] == 1 ? kTrailerBytes : 0;
    const uint64_t stored = track.length >= kFields + trailer ? (track.length - kFields - trailer) / bs : 0;
    run.offset = track.position + kGiEnvelopeBytes + kFields + relative * bs;
    if (relative < stored) {
        run.blocks = uint32_t(std::min<uint64_t>(count, stored - relative));
        return QorStatus::Success;
    }
    if (!writing) {
        run.zeros = true;
        run.blocks = count;
        return QorStatus::Success;
    }
    // Blocks are appended inside the record only while nothing follows it in the file; one that
    // holds none yet moves to the end first.
    if (track.position + kGiEnvelopeBytes + track.length != usedEnd) {
        if (stored != 0 || relative != 0 || !MoveTrackToEnd(track) || !StoreTrack(track))
            return QorStatus::Success;
        run.offset = track.position + kGiEnvelopeBytes + kFields;
    }
    if (relative > stored) {
        // The blocks skipped read as zeros; the trailer moves behind the new end.
        std::vector<uint8_t> zeros(size_t(bs), 0);
        for (uint64_t k = stored; k < relative; ++k)
            if (!file.WriteAt(track.position + kGiEnvelopeBytes + kFields + k * bs, zeros.data(), bs))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 2);
    }
    run.blocks = count;
    return QorStatus::Success;
}

EngineStatus GiFile::LocateParts(TrackCopy& track, const TrackEntry& entry, uint32_t block, uint32_t count,
                                 bool writing, Run& run)
{
    const uint32_t bs = entry.sectorSize;
    const uint32_t limit = PartBlocks(bs);
    const uint64_t relative = uint64_t(block) - entry.Start();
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
    uint64_t before = 0;
    for (uint32_t k = 0; k < parts; ++k) {
        const uint32_t blocks = Get32(track.data, 46 + k * 4);
        if (relative < before + blocks) {
            run.partPath = partPath(k);
            if (run.partPath.empty())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 3);
            run.inImage = false;
            run.offset = (relative - before) * bs;
            run.blocks = uint32_t(std::min<uint64_t>(count, before + blocks - relative));
            run.part = k;
            return QorStatus::Success;
        }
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
        }
        if (k == chosen) {
            run.partPath = path;
            run.inImage = false;
            run.offset = want * bs;
            run.blocks = uint32_t(std::min<uint64_t>(count, limit - want));
            run.part = k;
        }
    }
    return QorStatus::Success;
}

EngineStatus GiFile::LocateExtents(TrackCopy& track, const TrackEntry& entry, uint32_t block, uint32_t count,
                                   bool writing, std::vector<ExtentCopy>& chain, Run& run, bool chainLoaded)
{
    const uint32_t bs = entry.sectorSize;
    if (!(chainLoaded && !writing) && !LoadChain(track, chain))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 10);
    // Room for the records a split adds, so that the run's references into the chain hold.
    chain.reserve(chain.size() + 2);
    auto holds = [&](const ExtentCopy& e) { return e.first <= block && uint64_t(block) < uint64_t(e.first) + e.count; };
    auto storage = [&](const ExtentCopy& e, Run& r) -> bool {
        if (ownNameRecord != 0 && e.nameRecord == ownNameRecord) {
            r.inImage = true;
            return true;
        }
        r.inImage = false;
        r.partPath = PartFromNameRecord(e.nameRecord);
        return !r.partPath.empty();
    };
    int at = -1;
    for (size_t i = 0; i < chain.size(); ++i)
        if (holds(chain[i])) {
            at = int(i);
            break;
        }
    if (!writing) {
        if (at < 0)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 11);
        const ExtentCopy& e = chain[size_t(at)];
        run.blocks = uint32_t(std::min<uint64_t>(count, uint64_t(e.first) + e.count - block));
        if (e.nameRecord == 0) {
            // Unwritten room reads as zeros only on a reserved track.
            if ((Get32(track.data, track.TrailerAt() + 24) & 0x20) == 0)
                return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 12);
            run.zeros = true;
            return QorStatus::Success;
        }
        if (!storage(e, run))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        run.offset = e.offset + uint64_t(block - e.first) * bs;
        return QorStatus::Success;
    }
    if (at >= 0 && chain[size_t(at)].nameRecord != 0) {
        const ExtentCopy& e = chain[size_t(at)];
        if (!storage(e, run))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 13);
        // Blocks are written over in place only where the file holds them: an offset from the
        // record never makes a file grow elsewhere.
        uint64_t held = 0;
        if (run.inImage) {
            held = usedEnd;
        } else if (!PartFileSize(run.partPath, held)) {
            held = 0;
        }
        if (e.offset > held || uint64_t(e.count) * bs > held - e.offset)
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 19);
        run.blocks = uint32_t(std::min<uint64_t>(count, uint64_t(e.first) + e.count - block));
        run.offset = e.offset + uint64_t(block - e.first) * bs;
        return QorStatus::Success;
    }
    const uint32_t limit = PartBlocks(bs);
    // A written extent that ends at the block and can still grow takes the blocks.
    for (size_t i = 0; i < chain.size(); ++i) {
        ExtentCopy& g = chain[i];
        if (g.nameRecord == 0 || uint64_t(g.first) + g.count != block)
            continue;
        if (at >= 0 && size_t(at) != i + 1)
            continue;
        Run r;
        if (!storage(g, r))
            continue;
        uint64_t room = 0;
        if (r.inImage) {
            if (g.position + kGiEnvelopeBytes + g.length != usedEnd || g.offset != g.position + kExtentRecord)
                continue;
            room = at >= 0 ? uint64_t(chain[size_t(at)].first) + chain[size_t(at)].count - block : count;
        } else {
            uint64_t size = 0;
            if (!PartFileSize(r.partPath, size) || size != g.offset + uint64_t(g.count) * bs || size / bs >= limit)
                continue;
            room = limit - size / bs;
            if (at >= 0)
                room = std::min<uint64_t>(room, uint64_t(chain[size_t(at)].first) + chain[size_t(at)].count - block);
        }
        run = r;
        run.blocks = uint32_t(std::min<uint64_t>(count, room));
        run.offset = g.offset + uint64_t(g.count) * bs;
        run.extent = &g;
        run.follower = at >= 0 ? &chain[size_t(at)] : nullptr;
        return QorStatus::Success;
    }

    // A new written extent begins at the block: the unwritten one that holds it keeps the blocks
    // before it and the blocks after it follow in a record of their own.
    ExtentCopy made;
    made.first = block;
    std::string partPath;
    uint64_t partOffset = 0;
    uint64_t room = count;
    if (ownNameRecord == 0) {
        const std::string stem = PartStem(ImagePathText());
        uint32_t number = lastPartNumber == 0 ? 1 : lastPartNumber;
        partPath = ChoosePartName(stem, 0, number, true, (file.accessMode != 3), file.RefusesLinks());
        if (partPath.empty())
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
        uint64_t size = 0;
        {
            PartFile part{file.RefusesLinks()};
            if (!part.Open(partPath, true))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 14);
            size = part.Size();
        }
        if (size / bs >= limit) {
            partPath = ChoosePartName(stem, 0, number + 1, false, (file.accessMode != 3), file.RefusesLinks());
            if (partPath.empty())
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 15);
            size = 0;
        }
        std::string digits = partPath.substr(stem.size() + 2);
        lastPartNumber = uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
        partOffset = size;
        room = limit - size / bs;
        // The name record of the part file: an existing one of that name, or a new one.
        const std::string name = imagenames::NameOf(partPath);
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
    ExtentCopy* follower = nullptr;
    ExtentCopy rest;
    bool appendRest = false;
    if (at >= 0) {
        ExtentCopy& e = chain[size_t(at)];
        room = std::min<uint64_t>(room, uint64_t(e.first) + e.count - block);
        if (e.first == block) {
            follower = &e; // it stays where it is and moves its first block on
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
    made.next = appendRest ? rest.position : (follower != nullptr ? follower->position : 0);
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
        chain[size_t(at)].next = made.position;
        if (!StoreExtent(chain[size_t(at)]))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    } else if (follower != nullptr) {
        if (at == 0) {
            Put64(track.data.data() + 94, made.position);
        } else {
            chain[size_t(at) - 1].next = made.position;
            if (!StoreExtent(chain[size_t(at) - 1]))
                return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
        }
    } else if (chain.empty()) {
        Put64(track.data.data() + 94, made.position);
    } else {
        chain.back().next = made.position;
        if (!StoreExtent(chain.back()))
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 18);
    }
    chain.push_back(made);
    if (appendRest)
        chain.push_back(rest);
    ExtentCopy* grown = &chain[chain.size() - (appendRest ? 2 : 1)];
    run.inImage = ownNameRecord != 0;
    run.partPath = partPath;
    run.offset = grown->offset;
    run.blocks = uint32_t(std::min<uint64_t>(count, room));
    run.extent = grown;
    run.follower = appendRest ? &chain.back() : follower;
    return QorStatus::Success;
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
    // Consecutive reads of one track keep its record and chain until the image is written to.
    if (readCopyWrites != file.WriteCount()) {
        readTrack = TrackCopy{};
        readChainLoaded = false;
    }
    TrackCopy& track = readTrack;
    std::vector<ExtentCopy>& chain = readChain;
    while (left > 0) {
        // The track and index of the block; a single-index track reads on as zeros up to the
        // next track.
        const TrackEntry* entry = nullptr;
        uint32_t number = 0;
        uint64_t available = 0;
        bool gap = false;
        for (uint32_t i = 0; i < file.tracks.size() && entry == nullptr; ++i) {
            const TrackEntry& t = file.tracks[i];
            for (uint32_t x = 0; x < t.Extents(); ++x) {
                const uint64_t s = t.extentStart[x], end = s + t.extentLength[x];
                if (s <= block && block < end) {
                    entry = &t;
                    number = i + 1;
                    available = end - block;
                    break;
                }
            }
            if (entry == nullptr && t.Extents() == 1) {
                const uint64_t end = uint64_t(t.Start()) + t.extentLength[0];
                const uint64_t next = i + 1 < file.tracks.size() ? file.tracks[i + 1].Start() : 0xFFFFFFFFull;
                if (end <= block && block < next) {
                    entry = &t;
                    number = i + 1;
                    available = next - block;
                    gap = true;
                }
            }
        }
        if (entry == nullptr)
            return SetLastEngineStatus(QorStatus::InvalidParameter, kOpLocate, 20);
        const uint32_t bs = entry->sectorSize;
        uint32_t n = uint32_t(std::min<uint64_t>(left, available));
        if (bs == 0)
            return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 22);
        uint32_t stride = bs;
        if (gap && number < file.tracks.size()) {
            // Blocks before the next track that its pregap value stores with this track.
            const int32_t value = PregapValue(number + 1);
            const uint32_t next = file.tracks[number].Start();
            const uint64_t from = value < 0 ? uint64_t(next) - std::min<uint64_t>(next, uint64_t(-int64_t(value))) : next;
            if (block >= from) {
                gap = false;
            } else {
                n = uint32_t(std::min<uint64_t>(n, from - block));
            }
        }
        if (gap) {
            // Unstored pregap blocks of a data track that is not the last carry a marker with the
            // number of the track before them, in the next track's block size.
            uint32_t size = bs;
            bool marked = false;
            if (number < file.tracks.size()) {
                const TrackEntry& next = file.tracks[number];
                const uint32_t from = next.Start() - std::min(next.pregap, next.Start());
                if (block < from) {
                    n = std::min(n, from - block);
                } else {
                    size = next.sectorSize;
                    marked = number + 1 < file.tracks.size() &&
                             (next.dataMode == DataMode::Mode1 || next.dataMode == DataMode::Mode2);
                }
            }
            stride = std::max<uint32_t>(1, size);
            n = uint32_t(std::min<size_t>(n, room / stride));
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
        } else {
            n = uint32_t(std::min<size_t>(n, room / bs));
            if (n == 0)
                return QorStatus::Success;
            if (track.number != number) {
                readChainLoaded = false;
                if (!LoadTrack(number, track)) {
                    track = TrackCopy{};
                    return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 21);
                }
                readCopyWrites = file.WriteCount();
            }
            Run run;
            EngineStatus status = Locate(track, *entry, block, n, false, chain, run, readChainLoaded);
            if (track.tag == GiTag::TrackExtents)
                readChainLoaded = IsSuccess(status);
            if (!IsSuccess(status))
                return status;
            if (run.blocks == 0)
                run.zeros = true;
            else
                n = run.blocks;
            const uint64_t bytes = uint64_t(n) * bs;
            if (bytes > 0x7FFFFFFF)
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 3);
            if (run.zeros)
                std::memset(out, 0, size_t(bytes));
            else if (!RunIo(run, run.offset, out, uint32_t(bytes), false))
                return file.RecordMediaError(QorStatus::ReadError, ImageOp::Read, 4);
        }
        out += size_t(n) * stride;
        room -= size_t(n) * stride;
        block += n;
        left -= n;
    }
    return QorStatus::Success;
}

EngineStatus GiFile::BeginTrack(TrackEntry& entry, uint32_t number)
{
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
    TrackCopy track;
    if (!LoadTrack(number, track))
        return SetLastEngineStatus(QorStatus::InvalidFile, kOpLocate, 30);
    const uint32_t bs = entry->sectorSize;
    std::vector<ExtentCopy> chain;
    uint32_t block = start;
    uint32_t left = count;
    const uint8_t* in = buffer;
    while (left > 0) {
        Run run;
        EngineStatus status = Locate(track, *entry, block, left, true, chain, run);
        if (!IsSuccess(status))
            return status;
        if (run.blocks == 0 || run.zeros)
            return SetLastEngineStatus(QorStatus::InternalError, ImageOp::Write, 7);
        const uint64_t bytes = uint64_t(run.blocks) * bs;
        if (bytes > 0x7FFFFFFF || !RunIo(run, run.offset, const_cast<uint8_t*>(in), uint32_t(bytes), true))
            return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 8);
        if (track.tag == GiTag::TrackInside) {
            const uint64_t end = uint64_t(block - entry->Start()) + run.blocks;
            const uint64_t length = kFields + end * bs + (track.data[41] == 1 ? kTrailerBytes : 0);
            if (length > track.length)
                track.length = length;
            track.storedLength = track.length; // the blocks are in place; the trailer follows
        } else if (track.tag == GiTag::TrackParts) {
            const uint32_t k = run.part;
            const uint32_t reach = uint32_t(run.offset / bs) + run.blocks;
            if (k < kMaxParts && Get32(track.data, 46 + k * 4) < reach)
                Set32(track.data, 46 + k * 4, reach);
        } else if (run.extent != nullptr) {
            ExtentCopy& grown = *run.extent;
            grown.count += run.blocks;
            if (grown.nameRecord == 0)
                grown.nameRecord = ownNameRecord;
            if (run.inImage)
                grown.length = kExtentData + uint64_t(grown.count) * bs;
            if (!StoreExtent(grown))
                return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 9);
            if (run.follower != nullptr) {
                ExtentCopy& rest = *run.follower;
                const uint32_t moved = std::min(rest.count, run.blocks);
                rest.first += moved;
                rest.count -= moved;
                if (!StoreExtent(rest))
                    return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 9);
            }
        }
        if (track.tag == GiTag::TrackInside)
            usedEnd = std::max(usedEnd, track.position + kGiEnvelopeBytes + track.length);
        block += run.blocks;
        left -= run.blocks;
        in += bytes;
    }
    writtenSinceOpen = true;
    const uint32_t end = start + count;
    entry->lastRecorded = std::max(entry->lastRecorded, end - 1);
    file.mediaFlags &= ~MediaFlag::Blank;
    bool closeTrack = false;
    if ((entry->flags & TrackFlag::NextWritableValid) != 0 && (entry->flags & TrackFlag::Packet) == 0) {
        if (entry->nextWritable < end) {
            // Blocks skipped by a rounded next writable address count as recorded.
            entry->recordedLength = std::max(entry->recordedLength + (end - entry->nextWritable), end - entry->Start());
            entry->nextWritable = end;
        }
        const TrackEntry& t = *entry;
        const uint64_t indexEnd = uint64_t(t.extentStart[t.Extents() - 1]) + t.extentLength[t.Extents() - 1];
        if (entry->nextWritable >= indexEnd) {
            entry->flags &= ~TrackFlag::NextWritableValid;
            closeTrack = true;
        }
    } else if (end > entry->Start() && end - entry->Start() > entry->recordedLength) {
        entry->recordedLength = end - entry->Start();
        if ((entry->flags & TrackFlag::NextWritableValid) != 0)
            entry->nextWritable = std::max(entry->nextWritable, end);
    }
    // The record follows the track: fields, trailer and, for data kept inside, its length.
    const size_t trailer = track.TrailerAt();
    Set32(track.data, 12, (entry->flags & 0x20) != 0 ? Get32(track.data, 12) : entry->recordedLength);
    Set32(track.data, trailer + 4, entry->lastRecorded);
    Set32(track.data, trailer + 8, entry->nextWritable);
    Set32(track.data, trailer + 24, entry->flags);
    if (!StoreTrack(track))
        return file.RecordMediaError(QorStatus::WriteError, ImageOp::Write, 10);
    EngineStatus result = QorStatus::Success;
    if (file.layerBreak != 0 && entry->lastRecorded >= file.layerBreak) {
        result = ApplyLayerJump(file.layerBreak);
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
