// Opening a ".gi" image into the media record: the disc record, the track table with each
// track's write state and indexes, the layer-jump layout of a two-layer track, and the extent
// chains of tracks kept in extents.
#include "imagefiles/GiFile.h"

#include "core/Utilities.h"
#include "engine/Engine.h"
#include "engine/PropertyCopy.h"
#include "imagefiles/GiDataInternal.h"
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

// A name this image gives its part files: its name without ".gi", then " (N).gi" or " (T_N).gi",
// matched in any case as the part files are found.
bool IsPartNameOf(const std::string& name, const std::string& imageName)
{
    const std::string stem = gidata::PartStem(imageName);
    if (name.size() < stem.size() + 7 || !imagenames::SameNameIgnoringCase(name.substr(0, stem.size()), stem))
        return false;
    std::string rest = name.substr(stem.size());
    if (!imagenames::SameNameIgnoringCase(rest.substr(rest.size() - 3), ".gi"))
        return false;
    rest.resize(rest.size() - 3);
    if (rest.size() < 4 || rest.compare(0, 2, " (") != 0 || rest.back() != ')')
        return false;
    const std::string numbers = rest.substr(2, rest.size() - 3);
    const size_t underscore = numbers.find('_');
    auto digits = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (underscore == std::string::npos)
        return digits(numbers);
    return digits(numbers.substr(0, underscore)) && digits(numbers.substr(underscore + 1));
}

} // namespace

bool GiFile::NamesTheFileOpened(const Found& found, const std::string& path)
{
    std::u16string name;
    for (size_t i = 0; i + 1 < found.data.size(); i += 2) {
        const char16_t c = char16_t(found.data[i] | found.data[i + 1] << 8);
        if (c == 0)
            break;
        name.push_back(c);
    }
    if (name.empty())
        return false;
    std::u16string own;
    platform::Utf8ToUtf16(imagenames::NameOf(path), own);
    if (name == own)
        return true;
    // A new image writes its own name record right behind its disc record, with the name it was
    // made under; a byte copy or a renamed image still holds that name, and the blocks its extents
    // keep inside it are its own. So that record stands for the file opened whatever it names,
    // unless it names one of this image's part files: another file named there, even an image of
    // that name made since, is never read in its place.
    Found disc;
    std::string narrow;
    return FindRecord(GiTag::Disc, 0, 0, disc) && disc.position == kGiHeaderBytes &&
           found.position == disc.position + kGiEnvelopeBytes + disc.length && platform::Utf16ToUtf8(name, narrow) && imagenames::IsBareName(narrow) &&
           !IsPartNameOf(narrow, imagenames::NameOf(path));
}

void GiFile::Open()
{
    ClosePartFile();
    file.spareSize = 0;
    file.mediaFlags2 |= 0x8;
    file.ResizeTrackTable(0);
    file.ResizeLayerTable(0);
    file.FileLength(usedEnd);
    ownNameRecord = 0;
    selfNameRecord = 0;
    lastPartNumber = 0;
    if (usedEnd == 0) {
        file.SumTrackSizes();
        file.ChooseWriteParameters();
        return;
    }
    std::string path;
    platform::Utf16ToUtf8(file.ImagePath(), path);
    Found found;
    // The image's own name record keeps new blocks inside the image; on a volume without large
    // files they go to part files, and the record only names the file opened.
    if (FindRecord(GiTag::PartName, 0, 520, found) && NamesTheFileOpened(found, path)) {
        selfNameRecord = found.position;
        if (IsLargeFileVolume(path))
            ownNameRecord = found.position;
    }
    if (!FindRecord(GiTag::Disc, 0, kGiDiscBytes, found))
        return;
    std::vector<uint8_t> disc = found.data;
    const bool shortRecord = found.length < kGiDiscBytes;
    uint32_t code = Le32(disc.data() + 4);
    uint32_t state = Le32(disc.data() + 8);
    const bool oldWriter = code == 0 && state == 0;
    const uint32_t typeCode = Le32(disc.data());
    if (shortRecord) {
        if (code == 0)
            code = (typeCode == 243 || typeCode == 248) ? 7 : 4;
        if (state == 0)
            state = (typeCode == 248 || typeCode == 217 || typeCode == 216) ? 75 : 74;
    }
    const Kind* kind = KindOfCode(code);
    file.mediaType = kind != nullptr ? kind->type : 0;
    if (kind != nullptr && kind->cd)
        file.mediaFlags2 |= 0x10;
    file.mediaFlags &= ~MediaFlag::Blank;
    file.mediaFlags |= 0x208;
    if (file.layerBreak == 0)
        file.layerBreak = Le32(disc.data() + 66);
    std::memcpy(file.mcn, disc.data() + 52, 13);
    lastPartNumber = Le32(disc.data() + 70);
    if (state == 73) {
        file.mediaFlags |= MediaFlag::Blank;
    } else if (state == 74) {
        file.mediaFlags &= ~0x8u;
    } else if (state == 76) {
        file.mediaFlags |= MediaFlag::Blank;
        file.mediaFlags &= ~0x208u;
    }
    if (Le32(disc.data() + 12) != 0)
        file.mediaFlags |= 0x80;
    else
        file.mediaFlags &= ~0x80u;
    file.writableBytes = uint64_t(Le32(disc.data() + 28)) * 2048;
    file.recordedBytes = 0;
    file.spareSize = shortRecord ? 0 : Le32(disc.data() + 78);
    // A track record takes at least its envelope and fields: the count cannot exceed that.
    uint32_t count = Le32(disc.data() + 36);
    count = uint32_t(std::min<uint64_t>(count, usedEnd / (kGiEnvelopeBytes + kTrackFields)));
    if (count > 0)
        OpenTracks(disc, count, oldWriter);

    if (FindRecord(GiTag::Layers, 0, 12, found)) {
        uint64_t entries = std::min<uint64_t>(Le32(found.data.data() + 8) / 8, (found.length - std::min<uint64_t>(found.length, 12)) / 8);
        entries = std::min<uint64_t>(entries, 4);
        const uint32_t kind2 = Le32(found.data.data() + 4);
        Found table;
        FindRecord(GiTag::Layers, 0, uint32_t(12 + entries * 8), table);
        file.ResizeLayerTable(uint32_t(entries));
        if (entries == 2 && file.mediaType == 0x200)
            file.mediaType = 0x1000;
        if (entries == 2 && file.mediaType == 0x80)
            file.mediaType = 0x2000;
        file.layerMode = kind2 != 0 ? kind2 : 1;
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t first = Le32(table.data.data() + 12 + i * 8), last = Le32(table.data.data() + 16 + i * 8);
            file.layers[i] = {first, last >= first ? last - first + 1 : 0};
        }
        // A blank track is laid out too: a plan for layer-jump recording looks for the part of
        // the track in each layer before anything is written.
        if (file.mediaType == 0x2000 && !file.tracks.empty() && (file.tracks.back().flags & 0x8) != 0)
            LayOutSecondLayer(file.tracks.back());
    } else {
        uint32_t start = file.tracks.empty() ? 0 : file.tracks[0].Start();
        uint32_t end = file.tracks.empty() ? 0 : file.tracks.back().Start() + file.tracks.back().extentLength[0];
        file.ResizeLayerTable(1);
        file.layers[0] = {start, end - std::min(end, start)};
    }
    // A BD-RE from a writer that kept no spare-area size has the one its track length shows.
    if (file.mediaType == 0x8000 && file.tracks.size() == 1 && shortRecord) {
        const uint32_t length = file.tracks[0].extentLength[0];
        if (length == 11826176)
            file.spareSize = 0x60000;
        else if (length < 12088320 || length > 12219392)
            file.spareSize = 0x20000;
    }
    // A disc written with spares: every track without a write type is one, reserved; an open
    // track that a later session began is not there.
    bool spares = false;
    for (TrackEntry& t : file.tracks) {
        if (t.writeType == WriteType::SequentialWithSpares) {
            t.flags |= 0x20;
            spares = true;
        }
    }
    if (spares) {
        for (TrackEntry& t : file.tracks)
            if (t.writeType == WriteType::None) {
                t.writeType = WriteType::SequentialWithSpares;
                t.flags |= 0x20;
            }
        if (file.tracks.size() > 1 && file.tracks.back().session == 2 &&
            (file.tracks.back().flags & TrackFlag::Incomplete) != 0)
            ShrinkTrackTable(uint32_t(file.tracks.size() - 1));
    }
    for (TrackEntry& t : file.tracks) {
        if ((t.flags & 0x20) != 0) {
            file.mediaFlags |= &t == &file.tracks.back() ? 0x22 : 0x42;
            t.flags |= 0x2;
        }
        if ((t.flags & 0x8) != 0) {
            file.mediaFlags |= &t == &file.tracks.back() ? 0x0A : 0x12;
            t.flags |= 0x2;
        }
    }
    if ((file.mediaFlags & MediaFlag::Blank) != 0 && file.IsOverwriteMedium())
        file.mediaFlags |= 0x20;
    const bool writable = (file.mediaFlags & MediaFlag::Writable) != 0;
    if (writable && file.layers.size() == 2 && !file.tracks.empty()) {
        const TrackEntry& last = file.tracks.back();
        const uint64_t end = uint64_t(last.Start()) + last.extentLength[0];
        const bool blankMedium = (file.mediaFlags & MediaFlag::Blank) != 0;
        if (blankMedium || file.tracks[0].writeType == WriteType::LayerJump ||
            ((file.mediaType & MediaKind::DvdPlusR) != 0 && (last.flags & 0x8) != 0 && last.nextWritable < end / 2))
            file.mediaFlags |= 0x2000;
        if ((file.mediaType & MediaKind::DvdPlusR) != 0) {
            file.mediaValue45 = 0x42000;
            if (blankMedium)
                file.mediaValue44 = 0x42000;
        }
    }
    if (file.mediaType == 0x4000 && !file.tracks.empty()) {
        // A BD-R whose every track was written with spares and is closed is finished.
        bool finished = true;
        for (const TrackEntry& t : file.tracks)
            finished = finished && t.writeType == WriteType::SequentialWithSpares && (t.flags & 0x8) == 0;
        if (finished) {
            file.mediaFlags &= ~MediaFlag::Writable;
            for (TrackEntry& t : file.tracks)
                t.flags &= ~0x22u;
        }
    }
    if (file.IsCdOrDdcd())
        file.mediaValue43 = 300;
    // A DVD-R/RW that counts as overwritable only because its single track has no write type yet
    // can still be written and closed track by track.
    const bool sequentialYet = file.IsDvdMinusRFamily() && file.IsOverwriteMedium() && file.tracks.size() == 1 &&
                               file.tracks[0].writeType == WriteType::None;
    if (((file.mediaFlags & MediaFlag::Writable) != 0 && !file.IsOverwriteMedium()) || sequentialYet)
        file.mediaFlags2 |= 0x6;
    if (file.tracks.size() == 1 && file.tracks[0].recordedLength == 0)
        file.mediaFlags |= MediaFlag::Blank;
    file.SumTrackSizes();
    file.ChooseWriteParameters();
}

void GiFile::ShrinkTrackTable(uint32_t count)
{
    // The engine's resize makes every entry new; the tracks already read are kept.
    std::vector<TrackEntry> kept(file.tracks.begin(), file.tracks.begin() + std::min<size_t>(count, file.tracks.size()));
    file.ResizeTrackTable(count);
    std::copy(kept.begin(), kept.end(), file.tracks.begin());
}

void GiFile::OpenTracks(const std::vector<uint8_t>& disc, uint32_t count, bool oldWriter)
{
    file.ResizeTrackTable(count);
    Found pregaps;
    const bool havePregaps = FindRecord(GiTag::Pregaps, 0, 400, pregaps);
    auto pregapValue = [&](uint32_t n) -> int32_t {
        return havePregaps && n >= 1 && n <= 100 ? int32_t(Le32(pregaps.data.data() + (n - 1) * 4)) : 0;
    };
    const bool sessionAtOnceFree = Le32(disc.data() + 16) == 1;
    const uint32_t freeBlocks = Le32(disc.data() + 28);
    const bool cd = file.IsCdOrDdcd();
    const bool rewritable = (file.mediaFlags & 0x80) != 0;
    auto blankRecord = [this](uint32_t number) {
        Found r;
        return FindRecord(GiTag::TrackInside, number, kTrackFields, r) && Le32(r.data.data() + 16) == DataMode::Undetermined;
    };
    for (uint32_t n = 1; n <= file.tracks.size(); ++n) {
        Found record;
        if (!FindRecord(GiTag::TrackInside, n, kPartsRecord, record)) {
            ShrinkTrackTable(n);
            file.tracks[n - 1].flags |= TrackFlag::Incomplete;
            file.mediaFlags |= 0x4;
            break;
        }
        std::vector<uint8_t>& f = record.data;
        if (oldWriter)
            std::fill(f.begin() + 28, f.begin() + 42, 0);
        bool hasTrailer = f[41] == 1;
        std::vector<uint8_t> trailer(kTrailer, 0);
        if (hasTrailer) {
            if (record.tag == GiTag::TrackInside) {
                uint32_t got = 0;
                hasTrailer = record.length >= kTrackFields + kTrailer &&
                             file.ReadAt(record.position + kGiEnvelopeBytes + record.length - kTrailer, trailer.data(),
                                         kTrailer, got) && got == kTrailer;
            } else {
                size_t at = record.tag == GiTag::TrackParts ? 1366 : 42;
                std::copy(f.begin() + ptrdiff_t(at), f.begin() + ptrdiff_t(at + kTrailer), trailer.begin());
            }
        }
        TrackEntry& t = file.tracks[n - 1];
        if (file.IsOverwriteMedium() && !file.IsDvdMinusRFamily())
            t.writeType = WriteType::RandomOverwrite;
        else if (sessionAtOnceFree)
            t.writeType = cd ? WriteType::TrackAtOnce : WriteType::IncrementalSequential;
        else
            t.writeType = (cd || file.IsDvdMinusRFamily()) ? WriteType::SessionAtOnce : WriteType::IncrementalSequential;
        t.copyProhibited = 0;
        t.session = Le32(f.data() + 4);
        t.extentStart[0] = Le32(f.data() + 8);
        t.extentLength[0] = Le32(f.data() + 12);
        t.recordedLength = t.extentLength[0];
        const uint32_t mode = Le32(f.data() + 16);
        if (mode != 69 && t.extentLength[0] != 0)
            t.lastRecorded = t.Start() + t.extentLength[0] - 1;
        if (mode == 0) {
            QorMedia::SetTrackDataMode(t, DataMode::Audio);
            uint32_t v = Le32(f.data() + 20);
            t.copyProhibited = v == 0 ? 1 : (v == 2 ? 2 : 0);
            t.preEmphasis = Le32(f.data() + 24) != 0 ? 1 : 0;
            std::memcpy(t.isrc, f.data() + 28, 12);
        } else if (mode == 1 || mode == 2) {
            QorMedia::SetTrackDataMode(t, mode);
        } else if (mode == 69) {
            // A blank second track of a rewritable disc is only the room behind the first; a
            // DVD-RW has it as a track of its own unless restricted overwriting left it.
            if (rewritable && n == 2 && n == file.tracks.size()) {
                const uint32_t recordType = hasTrailer ? Le32(trailer.data()) : WriteType::RestrictedOverwrite;
                if (file.mediaType != 0x100 || (sessionAtOnceFree && recordType == WriteType::RestrictedOverwrite)) {
                    ShrinkTrackTable(1);
                    break;
                }
            }
            t.dataMode = DataMode::Undetermined;
            t.flags = 0x1018;
            if (n == file.tracks.size()) {
                file.mediaFlags |= 0x4;
                t.flags |= TrackFlag::Incomplete;
                t.recordedLength = 0;
            }
            if (!hasTrailer) {
                const TrackEntry* p = n > 1 ? &file.tracks[n - 2] : nullptr;
                uint32_t start = p != nullptr ? p->Start() + p->extentLength[0] : 0;
                uint32_t length = freeBlocks;
                const bool newSession = p != nullptr && p->session != t.session;
                const uint64_t type = file.mediaType;
                if (type == 0x1 || type == 0x8 || type == 0x40) {
                    length = 0xFFFFFFFFu - start;
                } else if (type == 0x2 || type == 0x4 || type == 0x10 || type == 0x20) {
                    if (sessionAtOnceFree)
                        start += 2;
                    if (newSession)
                        start += t.session == 2 ? 11400 : 6900;
                } else if (type == 0x200) {
                    start += newSession ? 2048 : 16;
                } else if (type == 0x80 || type == 0x100) {
                    if (newSession) {
                        const bool early = t.session <= 2;
                        start += start < 534016 ? (early ? 28688 : 6160)
                                 : start < 1267456 ? (early ? 37904 : 7696)
                                                   : (early ? 47120 : 9744);
                    } else if (p != nullptr) {
                        start += 16;
                    }
                }
                t.extentStart[0] = start;
                t.extentLength[0] = length;
            }
            t.nextWritable = t.Start();
        }
        if (mode == 1 || mode == 2 || mode == 69) {
            uint32_t dataLength = uint32_t(f[29]) | uint32_t(f[30]) << 8 | uint32_t(f[31]) << 16 | uint32_t(f[32]) << 24;
            if (dataLength != 0)
                t.extentLength[0] = dataLength;
            if (mode != 69 && f[33] == 1)
                t.flags |= 0x18;
        }
        const int32_t own = pregapValue(n);
        if (n <= 100 && !havePregaps && n >= 2 && cd) {
            // Without a table a CD track's pregap is the room left between the tracks, less the
            // two run-out blocks a track not written at once leaves.
            const TrackEntry& p = file.tracks[n - 2];
            const uint64_t previousEnd = uint64_t(p.Start()) + p.extentLength[0];
            uint64_t value = t.Start() > previousEnd ? t.Start() - previousEnd : 0;
            if (t.writeType != WriteType::SessionAtOnce && value >= 2)
                value -= 2;
            t.pregap = uint32_t(value);
        } else if (n <= 100) {
            int32_t value = own;
            if (cd && value == 0 && (n == 1 || file.tracks[n - 2].session != t.session))
                value = 150;
            t.pregap = uint32_t(value < 0 ? -int64_t(value) : value);
        } else {
            t.pregap = 0;
        }
        if (hasTrailer) {
            t.writeType = Le32(trailer.data());
            t.lastRecorded = Le32(trailer.data() + 4);
            t.nextWritable = Le32(trailer.data() + 8);
            t.flags = Le32(trailer.data() + 24);
            if (t.recordedLength == 0 && (t.flags & 0x20) != 0)
                t.recordedLength = (t.flags & 0x8) != 0 ? t.nextWritable - std::min(t.nextWritable, t.Start())
                                                         : t.extentLength[0];
        } else if (n == 1 && file.mediaType == 0x100 &&
                   (file.tracks.size() == 1 || (file.tracks.size() == 2 && blankRecord(2)))) {
            // A restricted-overwrite DVD-RW from a writer that kept no trailers.
            t.writeType = WriteType::RestrictedOverwrite;
            file.mediaFlags &= ~0x8u;
        }
        t.packetSize = 1;
        t.blockingFactor = 1;
        if (t.writeType == WriteType::RestrictedOverwrite)
            t.packetSize = (file.mediaType & MediaKind::HdDvd) != 0 ? 32 : 16;
        t.blockingFactor = file.IsBd() ? 32 : file.mediaType == 0x800 ? 16 : t.packetSize;
        if (record.tag == GiTag::TrackExtents && f.size() >= kExtentsRecord)
            OpenExtentChain(t, f, count == 1);
        if (t.recordedLength != 0)
            file.mediaFlags &= ~MediaFlag::Blank;
        if ((t.flags & 0x8) != 0)
            file.mediaFlags |= 0x8;
    }
    // Blocks before a track that its pregap value says are stored with the previous track are
    // counted in that track's record, not in its length on the disc.
    for (uint32_t n = 1; n < file.tracks.size() && n < 100; ++n) {
        const int32_t next = pregapValue(n + 1);
        if (next >= 0)
            continue;
        TrackEntry& t = file.tracks[n - 1];
        const uint32_t k = uint32_t(std::min<int64_t>(-int64_t(next), t.extentLength[0]));
        if (t.recordedLength == t.extentLength[0]) {
            t.recordedLength -= k;
            t.lastRecorded = t.lastRecorded >= k ? t.lastRecorded - k : 0;
        }
        t.extentLength[0] -= k;
    }
    if (rewritable && file.tracks.size() == 1 &&
        !(file.mediaType == 0x100 && file.tracks[0].writeType != WriteType::RestrictedOverwrite)) {
        TrackEntry& t = file.tracks[0];
        t.flags |= 0x20;
        if ((file.mediaFlags & MediaFlag::Blank) != 0) {
            t.recordedLength = 0;
            t.dataMode = DataMode::Undetermined;
        }
        if (file.mediaType != 0x100 && t.writeType != WriteType::RestrictedOverwrite) {
            file.mediaFlags &= ~0x8u;
            t.flags &= ~0x8u;
        }
    }
}

void GiFile::LayOutSecondLayer(TrackEntry& t)
{
    // An incremental track of a two-layer DVD-R runs on into layer 1 at its start; with a layer
    // jump its layer-0 part ends at the jump address and layer 1 is written back from the mirror
    // of that address.
    const uint64_t layer1 = file.layers[1].start;
    const uint64_t layer0 = file.layers[0].size;
    const bool oneRun = t.Extents() == 1;
    uint32_t a = t.Extents() - 1;
    const uint64_t lastStart = t.extentStart[a], lastEnd = lastStart + t.extentLength[a];
    if (lastStart < layer1 && lastEnd >= layer1 && t.extentCount < kMaxExtents) {
        t.extentLength[a] = uint32_t(layer1 - lastStart);
        ++a;
        t.extentStart[a] = uint32_t(layer1);
        t.extentLength[a] = uint32_t(lastEnd - layer1);
        t.extentCount = a + 1;
    }
    if (a == 0 || t.extentCount + 2 > kMaxExtents)
        return;
    const uint32_t p = a - 1;
    const uint64_t jump = file.layerBreak;
    const uint64_t pStart = t.extentStart[p], pEnd = pStart + t.extentLength[p];
    if (jump == 0 || jump >= layer0 || jump < pStart || jump >= pEnd || pEnd < jump + 17 ||
        2 * layer0 < uint64_t(t.extentStart[a]) + jump + 1)
        return;
    t.extentStart[a + 1] = uint32_t(jump + 17);
    t.extentLength[a + 1] = uint32_t(pEnd - jump - 17);
    t.extentLength[p] = uint32_t(jump - pStart + 1);
    uint64_t mirrored = 2 * layer0 - t.extentStart[a] - jump - 1;
    if (mirrored > 16)
        mirrored -= 16;
    t.extentStart[a + 2] = t.extentStart[a];
    t.extentLength[a + 2] = uint32_t(mirrored);
    const uint64_t taken = 16 + mirrored;
    t.extentStart[a] = uint32_t(uint64_t(t.extentStart[a + 2]) + mirrored + 16);
    t.extentLength[a] = t.extentLength[a] > taken ? uint32_t(t.extentLength[a] - taken) : 0;
    t.extentCount += 2;
    // Recording of a track of one run that has passed the jump address goes on in layer 1, where
    // the jump lands: the rest of layer 0 and its mirror are skipped. A track reserved in two
    // halves writes them in order instead, the jump leaving only its gap.
    if (oneRun && t.nextWritable > jump && t.nextWritable < t.extentStart[a])
        t.nextWritable = t.extentStart[a];
}

void GiFile::OpenExtentChain(TrackEntry& t, const std::vector<uint8_t>& fields, bool singleTrack)
{
    // A link that cannot be read ends the walk; the extents before it count.
    std::vector<ExtentCopy> chain;
    WalkChain(Le32(fields.data() + 90), Le64(fields.data() + 94), chain);
    // A layer-jump track is reserved over both layers: its second half is its second index even
    // where it follows the first directly, and the blocks a jump passes over are part of it.
    const bool jump = t.writeType == WriteType::LayerJump;
    uint64_t secondHalf = 0;
    if (jump && !chain.empty()) {
        uint64_t total = 0;
        for (const ExtentCopy& e : chain)
            total += e.count;
        secondHalf =
            chain[0].first + gilayerjump::FirstHalf(uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu)));
    }
    const bool reserved = (t.flags & 0x20) != 0 || jump;
    const bool incremental = (t.flags & 0x8) != 0;
    uint64_t recorded = 0;
    uint64_t writtenEnd = 0; // the address after the highest block any extent stores
    bool counting = true;
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint32_t first = chain[i].first, blocks = chain[i].count;
        const bool written = chain[i].nameRecord != 0;
        if (i == 0) {
            t.extentStart[0] = first;
            t.extentLength[0] = blocks;
            t.extentCount = 1;
        } else if (first == uint64_t(t.extentStart[t.extentCount - 1]) + t.extentLength[t.extentCount - 1] &&
                   !(jump && first == secondHalf && t.extentCount == 1)) {
            t.extentLength[t.extentCount - 1] += blocks;
        } else if (t.extentCount < kMaxExtents) {
            t.extentStart[t.extentCount] = first;
            t.extentLength[t.extentCount] = blocks;
            ++t.extentCount;
        } else {
            break;
        }
        if (written && blocks > 0)
            writtenEnd = std::max<uint64_t>(writtenEnd, uint64_t(first) + blocks);
        if (reserved && !incremental) {
            recorded += blocks;
        } else if (counting && (written || (reserved && incremental))) {
            const uint64_t last = t.lastRecorded;
            if (first <= last && last < uint64_t(first) + blocks) {
                // An unwritten first extent of an incremental track that has recorded nothing.
                if (!(i == 0 && !written && incremental && last == 0))
                    recorded += last - first + 1;
                counting = false;
            } else {
                recorded += blocks;
            }
        }
    }
    if (reserved)
        recorded = std::min<uint64_t>(recorded, writtenEnd > 1 ? writtenEnd : 0);
    t.recordedLength = uint32_t(std::min<uint64_t>(recorded, 0xFFFFFFFFu));
    const uint32_t lengthField = Le32(fields.data() + 12);
    if (singleTrack && (t.flags & 0x20) != 0 && t.Extents() == 1 && lengthField > t.recordedLength)
        t.extentLength[0] = lengthField;
}
