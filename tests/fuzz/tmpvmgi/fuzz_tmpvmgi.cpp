// Takes arbitrary bytes as one temporary video manager record, by unpacking and by reading, or as
// the sectors of a small unfinalised DVD-R mounted by the temporary-VMG translator; what was
// accepted is then packed, validated and dumped, and a mounted tree is walked. Refusals are the
// library's own exceptions; anything else (a crash, a read outside the medium, a hang, an
// allocation the input cannot justify) is a finding.
#include "FuzzTmpVmgi.h"
#include "fuzz/SelectedTarget.h"

#include "core/TovinException.h"
#include "formats/DVD/TmpVmgi.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "support/MemoryStream.h"
#include "support/UnfinalisedDvdR.h"

#include <algorithm>
#include <memory>

namespace {

using namespace DvdBitPacker;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFirstPlaced = 704;
constexpr std::uint32_t kPlacedStep = 32;
constexpr std::size_t kMostPlaced = 40;
constexpr std::uint32_t kMediumSectors = 4096;

void Exercise(bitpacker::BitPacker& record)
{
    Bytes out(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(out);
    record.Pack(cursor);
    MemoryStream text;
    record.Validate(text);
    record.Dump(text, 0);
}

template <class R> bool Both(const Bytes& bytes)
{
    bool unpacked = false;
    bool read = false;
    try {
        auto record = std::make_unique<R>();
        bitpacker::ConstBitPtr cursor(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        record->Unpack(cursor);
        Exercise(*record);
        unpacked = true;
    } catch (const TovinException&) {
    }
    try {
        auto record = std::make_unique<R>();
        MemoryStream stream(bytes);
        std::uint64_t position = 0;
        record->Read(stream, position);
        Exercise(*record);
        R copy(*record);
        Exercise(copy);
        read = true;
    } catch (const TovinException&) {
    }
    return unpacked && read;
}

std::size_t Walk(const StreamFS::DirEntry* entry)
{
    std::size_t seen = 1;
    for (std::uint32_t i = 0; i < entry->GetNumChildren(); ++i)
        seen += Walk(entry->GetChild(i));
    return seen;
}

StreamFS::TrackRecord Track(std::uint32_t number, std::uint32_t start, std::uint32_t size, std::uint32_t recorded)
{
    StreamFS::TrackRecord t;
    t.trackNumber = number;
    t.blockSize = 2048;
    t.sectorSize = 2048;
    t.session = 1;
    t.start = start;
    t.size = size;
    t.recordedLength = recorded;
    return t;
}

// Shape byte: 0-63 one track over the medium; 64-127 two tracks; else a reserved first track, the
// recorded track ending in the 16-block of placed sector (shape - 128) mod 40, then the invisible
// track.
StreamFS::TrackList Tracks(std::uint8_t shape)
{
    if (shape < 64)
        return {Track(1, 0, kMediumSectors, kMediumSectors)};
    if (shape < 128)
        return {Track(1, 0, kFirstPlaced, 0), Track(2, kFirstPlaced, kMediumSectors - kFirstPlaced, 1000)};
    const std::uint32_t end = tmpvmgifuzz::PlacedSector((shape - 128u) % kMostPlaced) + 16;
    return {Track(1, 0, kFirstPlaced, 0), Track(2, kFirstPlaced, end - kFirstPlaced, end - kFirstPlaced),
            Track(3, end, kMediumSectors - end, 0)};
}

bool Mount(const Bytes& bytes)
{
    if (bytes.empty())
        return false;
    unfinalised::SparseDisc disc;
    disc.size = kMediumSectors;
    for (std::size_t k = 0; k < kMostPlaced && 1 + k * 2048 < bytes.size(); ++k) {
        Bytes sector(bytes.begin() + static_cast<std::ptrdiff_t>(1 + k * 2048),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), 1 + (k + 1) * 2048)));
        sector.resize(2048, 0);
        disc.PlaceSectors(tmpvmgifuzz::PlacedSector(k), sector);
    }
    const StreamFS::TrackList tracks = Tracks(bytes[0]);
    try {
        StreamFS::VolumeParms parms;
        parms.readOnly = 1;
        parms.trackList = tracks;
        StreamFS::StreamVolume_Impl volume(kMediumSectors, StreamFS::kVolumeTmpVmg, parms);
        auto* medium = new unfinalised::SparseDiscStream(disc);
        volume.SV_SetStream(CountedPtr<rt_stream>(medium));
        volume.Volume_Mount();
        Walk(volume.GetRootEntry());
        if (medium->furthest > std::uint64_t{kMediumSectors} * 2048)
            __builtin_trap(); // read past the recorded end
        return true;
    } catch (const TovinException&) {
        return false;
    }
}

using fuzzselect::Target;

const Target kTargets[] = {
    {"mount", Mount},
    {"SD_TMP_VMGI_ANCP", [](const Bytes& b) { return Both<SD_TMP_VMGI_ANCP>(b); }},
    {"TMP_VMGI_MAT", [](const Bytes& b) { return Both<SD_TMP_VMGI::TMP_VMGI_MAT>(b); }},
    {"VTS_VOBS_INFT", [](const Bytes& b) { return Both<SD_TMP_VMGI::VTS_VOBS_INFT>(b); }},
    {"TMP_EXTI_MAT", [](const Bytes& b) { return Both<SD_TMP_EXTI::TMP_EXTI_MAT>(b); }},
    {"CAT_INF_SRP", [](const Bytes& b) { return Both<SD_TMP_EXTI::CAT_INF_SRPT::CAT_INF_SRP>(b); }},
    {"CAT_INF_MAT", [](const Bytes& b) { return Both<SD_CAT_INF::CAT_INF_MAT>(b); }},
    {"EXF_INF", [](const Bytes& b) { return Both<SD_CAT_INF::EXF_INF>(b); }},
};

} // namespace

namespace tmpvmgifuzz {

const char* TargetName(std::uint8_t selector)
{
    return fuzzselect::NameOf(kTargets, selector);
}

std::uint32_t PlacedSector(std::size_t k)
{
    return kFirstPlaced + static_cast<std::uint32_t>(k) * kPlacedStep;
}

bool Run(const std::uint8_t* data, std::size_t size)
{
    return fuzzselect::RunSelected(kTargets, data, size);
}

} // namespace tmpvmgifuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    tmpvmgifuzz::Run(data, size);
    return 0;
}
