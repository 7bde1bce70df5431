// Unfinalised DVD-R video discs for tests, laid out byte by byte from the format's offset tables
// (DVD Specifications for Recordable Disc, Video: TMP_VMGI, its anchor, the title-set records and
// the temporary extended information), independently of the library's records. A layout is placed
// on a sparse disc: a map of 2048-byte sectors, read as a stream that logs how far it was read, or
// put on a simulated drive's blank DVD-R as an incomplete disc (reserved video manager track, the
// title-set tracks, the invisible track).
#pragma once

#include "streams/file_rt_stream.h"
#include "support/SimulatedDrive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace unfinalised {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kSector = 2048;

inline void PutBE(Bytes& b, std::size_t at, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, value >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

// Bytes of a fixed text field: the text, NUL-filled (or cut) to `length`.
inline void PutText(Bytes& b, std::size_t at, const std::string& text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        b[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

// Sectors of a disc; absent sectors read as zeros up to `size` sectors.
struct SparseDisc
{
    std::map<std::uint64_t, Bytes> sectors;
    std::uint64_t size = 0; // sectors

    void Place(std::uint64_t byte, const Bytes& bytes)
    {
        for (std::size_t i = 0; i < bytes.size();) {
            const std::uint64_t at = byte + i;
            Bytes& sector = sectors[at / kSector];
            sector.resize(kSector);
            const std::size_t n = std::min<std::size_t>(bytes.size() - i, kSector - at % kSector);
            std::memcpy(sector.data() + at % kSector, bytes.data() + i, n);
            i += n;
        }
        size = std::max(size, (byte + bytes.size() + kSector - 1) / kSector);
    }
    void PlaceSectors(std::uint64_t sector, const Bytes& bytes) { Place(sector * kSector, bytes); }
    Bytes Read(std::uint64_t byte, std::uint64_t length) const
    {
        Bytes out(length, 0);
        for (std::uint64_t i = 0; i < length;) {
            const std::uint64_t at = byte + i;
            const std::uint64_t n = std::min<std::uint64_t>(length - i, kSector - at % kSector);
            auto it = sectors.find(at / kSector);
            if (it != sectors.end())
                std::memcpy(out.data() + i, it->second.data() + at % kSector, n);
            i += n;
        }
        return out;
    }
};

// The disc as a positioned stream of `disc.size` sectors that remembers the furthest byte any read
// reached.
class SparseDiscStream : public file_rt_stream
{
public:
    explicit SparseDiscStream(const SparseDisc& disc) : disc(disc) {}

    std::int32_t ReadAt(std::uint64_t position, void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        const std::uint64_t end = disc.size * kSector;
        const std::uint64_t n = position < end ? std::min(length, end - position) : 0;
        if (n != 0) {
            const Bytes bytes = disc.Read(position, n);
            std::memcpy(buffer, bytes.data(), n);
            furthest = std::max(furthest, position + n);
        }
        if (count != nullptr)
            *count = n;
        status = 0;
        return 0;
    }
    std::int32_t WriteAt(std::uint64_t, const void*, std::uint64_t, std::uint64_t*) override { return NotSupported(); }
    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = disc.size * kSector;
        return 0;
    }
    std::int32_t SetEndOfFile() override { return NotSupported(); }

    const SparseDisc& disc;
    std::uint64_t furthest = 0;
};

struct TitleSet
{
    std::uint32_t vtsi = 0;       // sector of VTS_nn_0.IFO
    std::uint32_t bup = 0;        // sector of VTS_nn_0.BUP
    std::uint16_t ifoSectors = 0; // size of each
    bool menu = false;
    std::uint32_t menuStart = 0;
    std::uint32_t menuSectors = 0;
    std::uint32_t titleStart = 0;
    std::uint32_t titleSectors = 0;
    std::uint8_t audioStreams = 1;
};

struct ExtraFile
{
    std::string name; // the 12 bytes of the file name field (NUL-filled)
    std::uint32_t start = 0;
    std::uint32_t bytes = 0;
};

struct Category
{
    std::uint32_t sector = 0; // where its block starts
    std::uint16_t type = 1;
    std::string dir1{}; // the 8 bytes of each folder name field
    std::string dir2{};
    std::vector<ExtraFile> files{};
    // When set, the count field says this rather than files.size().
    std::int64_t countField = -1;
};

struct Layout
{
    std::string identifier = "DVDV-TMPVMGI";
    std::vector<TitleSet> sets;
    std::uint32_t vtsRecordsAt = 512; // mVTS_VOBS_INFT_SA: bytes from the start of the TMP_VMGI
    std::uint32_t sbmStart = 0;
    std::uint32_t sbmBytes = 0;
    std::uint32_t extiSector = 0; // 0: no extended information
    std::vector<Category> categories;
    // Search pointers to write in place of one per category (to point several at one block).
    std::vector<std::uint32_t> pointerSectors;
    std::uint8_t bookVersion = 0x10;
};

// The TMP_VMGI: the 512-byte management table and the title-set records behind it (left out when
// the table points them more than 64 KiB away).
inline Bytes TmpVmgiBytes(const Layout& l)
{
    const bool recordsPlaced = l.vtsRecordsAt < 0x10000;
    const std::size_t records = l.vtsRecordsAt + 128 * l.sets.size();
    Bytes b(recordsPlaced ? std::max<std::size_t>(512, records) : 512, 0);
    PutText(b, 0, l.identifier, 12);
    PutBE(b, 12, b.size() - 1, 4); // mTMP_VMGI_EA
    PutText(b, 16, "DISC-ID-0123456", 16);       // mDISC_ID
    b[33] = l.bookVersion;                       // mVERN
    b[36] = static_cast<std::uint8_t>(l.sets.size()); // mVTS_Ns
    b[37] = static_cast<std::uint8_t>(l.sets.size()); // mTT_Ns
    PutBE(b, 40, 0x1FC4, 2);                     // time zone: type 1, -60
    const std::uint8_t created[5] = {0x1F, 0xAB, 0x3A, 0x93, 0xF3}; // 2026-12-29 09:15:51
    std::copy(created, created + 5, b.begin() + 43);
    b[48] = l.extiSector != 0 ? 1 : 0;           // mDISC_STAT: extended information present
    PutBE(b, 64, l.extiSector, 4);
    PutBE(b, 68, l.extiSector != 0 ? 1 : 0, 4);
    PutBE(b, 72, l.sbmStart, 4);
    PutBE(b, 76, l.sbmBytes, 4);
    PutBE(b, 96, l.vtsRecordsAt, 4);
    PutText(b, 128, "HOME MOVIES", 128);
    for (std::size_t n = 0; recordsPlaced && n < l.sets.size(); ++n) {
        const TitleSet& s = l.sets[n];
        const std::size_t at = l.vtsRecordsAt + 128 * n;
        PutBE(b, at + 0, s.vtsi, 4);
        PutBE(b, at + 4, s.bup, 4);
        PutBE(b, at + 8, s.titleStart, 4);
        PutBE(b, at + 12, s.titleSectors, 4);
        b[at + 16] = s.menu ? 1 : 0;
        PutBE(b, at + 22, s.ifoSectors, 2);
        PutBE(b, at + 24, s.menuStart, 4);
        PutBE(b, at + 28, s.menuSectors, 4);
        PutBE(b, at + 36, s.ifoSectors * 2 + s.menuSectors + s.titleSectors, 4);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 50), b.begin() + static_cast<std::ptrdiff_t>(at + 60),
                  0xFF); // recording times not recorded
        PutBE(b, at + 66, 1, 2);  // one menu audio stream
        PutBE(b, at + 82, s.audioStreams, 2);
        b[at + 86] = 'e';
        b[at + 87] = 'n';
    }
    return b;
}

inline Bytes AnchorBytes(std::uint32_t main, std::uint32_t reserve, const std::string& id = "TMPVMGI-ANCP")
{
    Bytes b(kSector, 0);
    PutText(b, 0, id, 12);
    PutBE(b, 12, kSector - 1, 4);
    PutBE(b, 16, main, 4);
    PutBE(b, 20, reserve, 4);
    return b;
}

inline Bytes ExtendedInformationBytes(const Layout& l)
{
    std::vector<std::pair<std::uint32_t, std::uint16_t>> pointers;
    if (!l.pointerSectors.empty())
        for (std::uint32_t s : l.pointerSectors)
            pointers.push_back({s, 1});
    else
        for (const Category& c : l.categories)
            pointers.push_back({c.sector, c.type});
    Bytes b(20 + 12 * pointers.size(), 0);
    PutText(b, 0, "TMP-EXT-INFO", 12);
    PutBE(b, 12, 0x0100, 2);
    b[16] = static_cast<std::uint8_t>(pointers.size());
    for (std::size_t i = 0; i < pointers.size(); ++i) {
        PutBE(b, 20 + 12 * i, i + 1, 2);
        PutBE(b, 22 + 12 * i, pointers[i].second, 2);
        PutBE(b, 24 + 12 * i, pointers[i].first, 4);
        PutBE(b, 28 + 12 * i, 1, 4);
    }
    return b;
}

inline Bytes CategoryBytes(const Category& c)
{
    Bytes b(60 + 28 * c.files.size(), 0);
    PutText(b, 0, "CAT-INF-DCF1", 12);
    PutBE(b, 12, 0x0100, 2);
    PutText(b, 16, c.dir1, 8);
    PutText(b, 24, c.dir2, 8);
    std::fill(b.begin() + 42, b.begin() + 47, 0xFF);
    std::fill(b.begin() + 50, b.begin() + 55, 0xFF);
    PutBE(b, 56, c.countField >= 0 ? static_cast<std::uint64_t>(c.countField) : c.files.size(), 2);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        const std::size_t at = 60 + 28 * i;
        PutText(b, at, c.files[i].name, 12);
        PutBE(b, at + 13, c.files[i].start, 3);
        PutBE(b, at + 16, c.files[i].bytes, 4);
        std::fill(b.begin() + static_cast<std::ptrdiff_t>(at + 22), b.begin() + static_cast<std::ptrdiff_t>(at + 27),
                  0xFF);
    }
    return b;
}

// The TMP_VMGI at `sector`, its extended information and category blocks where the layout says;
// on a disc of a set size, what would start past its end is left out.
inline void PlaceTmpVmgi(SparseDisc& disc, std::uint64_t sector, const Layout& l)
{
    const auto fits = [&](std::uint64_t at) { return disc.size == 0 || at < disc.size; };
    disc.PlaceSectors(sector, TmpVmgiBytes(l));
    if (l.extiSector != 0 && fits(l.extiSector))
        disc.PlaceSectors(l.extiSector, ExtendedInformationBytes(l));
    for (const Category& c : l.categories)
        if (fits(c.sector))
            disc.PlaceSectors(c.sector, CategoryBytes(c));
}

// Distinct content for a run of sectors, so that a file read from the wrong place shows.
inline Bytes Pattern(std::uint64_t bytes, std::uint32_t seed)
{
    Bytes b(bytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// An incomplete DVD-R on a blank disc of the simulated drive: tracks as the recorder leaves them
// (reserved video manager track, then recorded title-set tracks; the invisible track follows the
// last), the sectors of the layout. Each track is {start, recorded blocks}; a reserved track
// records nothing.
struct DiscTrack
{
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    bool reserved = false;
};

inline sim::Medium IncompleteDvdR(const SparseDisc& disc, const std::vector<DiscTrack>& tracks,
                                  std::uint32_t capacity)
{
    sim::Medium medium = sim::BlankDisc(0x11, capacity);
    for (const DiscTrack& t : tracks) {
        sim::Medium::Recordable::Track track;
        track.start = t.start;
        track.size = t.size;
        track.nwa = t.reserved ? t.start : t.start + t.size;
        track.reserved = t.reserved;
        track.closed = !t.reserved;
        medium.recordable.tracks.push_back(track);
    }
    medium.recordable.discStatus = 1;
    for (const auto& [sector, bytes] : disc.sectors)
        medium.blocks[static_cast<std::uint32_t>(sector)] = bytes;
    return medium;
}

} // namespace unfinalised
