// Takes a block of arbitrary bytes as a BD playlist, as a clip information file, or as a pair of
// clip information files with the sizes of an interleaved file and its two views. The readers must
// stay inside the block; what they return must keep their promises: five-character clip names,
// start points from 0, and extent lists a mirror file can be made from (sector-aligned, non-empty,
// rising without overlap, inside the interleaved file). Anything else aborts.
#include "FuzzBdPlaylist.h"
#include "fuzz/SelectedTarget.h"

#include "Planners/bd/BdClipPairs.h"

#include <cstdlib>
#include <span>

namespace {

using fuzzselect::Bytes;

void Require(bool promise)
{
    if (!promise)
        std::abort();
}

uint32_t Be32(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

bool Playlist(const Bytes& bytes)
{
    const std::vector<bd::ClipPair> pairs = bd::ReadPlaylistClipPairs(bytes);
    for (const bd::ClipPair& pair : pairs) {
        Require(pair.dependentName.size() == 5);
        Require(pair.baseName.empty() || pair.baseName.size() == 5);
    }
    return !pairs.empty() && !pairs.front().baseName.empty();
}

bool ClipInfo(const Bytes& bytes)
{
    const auto points = bd::ReadClipExtentStarts(bytes);
    if (points)
        Require(!points->empty() && points->front() == 0);
    return points.has_value();
}

void CheckList(const std::vector<bd::MirrorRange>& list, uint64_t interleavedSize)
{
    Require(!list.empty());
    uint64_t end = 0;
    for (const bd::MirrorRange& range : list) {
        Require(range.length != 0 && range.length % 2048 == 0);
        Require(uint64_t{range.sector} >= end);
        end = uint64_t{range.sector} + range.length / 2048;
        Require(end * 2048 <= interleavedSize);
    }
}

// A 16-byte header (the base file's length, then the sizes of the interleaved, base and
// dependent files), the base clip information, the dependent clip information.
bool Pair(const Bytes& bytes)
{
    if (bytes.size() < 16)
        return false;
    const uint64_t baseLength = Be32(bytes, 0);
    if (baseLength > bytes.size() - 16)
        return false;
    const std::span<const uint8_t> all(bytes);
    const auto base = bd::ReadClipExtentStarts(all.subspan(16, baseLength));
    const auto dependent = bd::ReadClipExtentStarts(all.subspan(16 + baseLength));
    if (!base || !dependent)
        return false;
    const uint64_t interleavedSize = Be32(bytes, 4), baseSize = Be32(bytes, 8), dependentSize = Be32(bytes, 12);
    const auto extents = bd::ComputeInterleavedExtents(*base, *dependent, interleavedSize, baseSize, dependentSize);
    if (!extents)
        return false;
    CheckList(extents->base, interleavedSize);
    CheckList(extents->dependent, interleavedSize);
    Require(extents->base.size() == extents->dependent.size());
    uint64_t baseTotal = 0, dependentTotal = 0;
    for (size_t i = 0; i < extents->base.size(); ++i) {
        baseTotal += extents->base[i].length;
        dependentTotal += extents->dependent[i].length;
    }
    Require(baseTotal == baseSize && dependentTotal == dependentSize);
    return true;
}

const fuzzselect::Target kTargets[] = {
    {"MPLS", Playlist},
    {"CLPI", ClipInfo},
    {"PAIR", Pair},
};

} // namespace

namespace bdfuzz {

const char* RecordName(std::uint8_t selector)
{
    return fuzzselect::NameOf(kTargets, selector);
}

bool Run(const std::uint8_t* data, std::size_t size)
{
    return fuzzselect::RunSelected(kTargets, data, size);
}

} // namespace bdfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bdfuzz::Run(data, size);
    return 0;
}
