// Cost of building and planning a stream volume per entry, for a flat folder and for a tree, at
// 10,000, 50,000 and 100,000 entries: near-constant cost per entry means the tree, the extent
// lists and the planning walk stay linear. Also 5,000 Joliet names that must be cut, numbered
// apart under one stem or cut to stems of their own.

#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace StreamFS;

std::string FlatPath(uint32_t i)
{
    return "/F" + std::to_string(i);
}

// Four folder levels of ten, so every folder holds few files and the walk goes deep.
std::string TreePath(uint32_t i)
{
    return "/a" + std::to_string(i % 10) + "/b" + std::to_string(i / 10 % 10) + "/c" + std::to_string(i / 100 % 10) +
           "/d" + std::to_string(i / 1000 % 10) + "/F" + std::to_string(i);
}

// How a row's volume is set up: its medium, file systems and sizes for `entries` files.
struct PlanSetup
{
    uint32_t mediaType;
    uint32_t flags;
    bool truncateNames;
    bool exactNames; // names as the host gives them, case kept apart
    uint32_t zoneSize(uint32_t entries) const { return truncateNames ? entries * 2 + 4096 : entries + 64; }
    uint32_t sectors(uint32_t entries) const { return truncateNames ? entries * 4 + 8192 : entries * 2 + 1000; }
};

constexpr PlanSetup kPlainVolume{kMediaCdRom, 0, false, false};
// Joliet names too long for their record are cut: long names that share their start cut to one stem.
constexpr PlanSetup kCutJolietNames{kMediaDvdMinusR, kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, true,
                                        true};

void BuildAndPlan(benchmark::State& state, std::string (*pathOf)(uint32_t), const PlanSetup& setup = kPlainVolume)
{
    const auto entries = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        VolumeParms parms;
        parms.mediaType = setup.mediaType;
        parms.zoneSize = setup.zoneSize(entries);
        parms.isoTruncateNames = setup.truncateNames ? 1 : 0;
        auto volume = std::make_unique<StreamVolume_Impl>(setup.sectors(entries), setup.flags, parms);
        for (uint32_t i = 0; i < entries; ++i) {
            StreamFileInfo info;
            info.path = pathOf(i);
            DirEntry* entry = volume->CreateEntry(info, setup.exactNames);
            // One sector of data per file, placed in the zone as a file's content would be.
            auto* data = new ZeroesExtent(0, 1, 2048);
            volume->AllocateWithRetryAnywhere(volume->GetWriteZone(), data, 0);
            entry->AddNonRecordedFileExtentPtrSorted(data);
        }
        volume->Plan(nullptr);
        benchmark::DoNotOptimize(volume->GetPlannedSectors());
        volume.reset();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    state.counters["us_per_entry"] =
        benchmark::Counter(seconds * 1e6 / (double(entries) * double(state.iterations())));
}

// 5,000 names that share their first 150 characters all cut to one stem and are numbered apart;
// names of the same length that differ early cut to 5,000 stems. The two rows should cost about
// the same per entry.
std::string SharedStem(uint32_t i)
{
    return "/" + std::string(150, 's') + std::to_string(10000 + i) + ".txt";
}

std::string EarlyDifference(uint32_t i)
{
    return "/" + std::to_string(10000 + i) + std::string(150, 'd') + ".txt";
}

void BM_PlanNamesSharingTheirCut(benchmark::State& state)
{
    BuildAndPlan(state, &SharedStem, kCutJolietNames);
}

void BM_PlanNamesDifferingEarly(benchmark::State& state)
{
    BuildAndPlan(state, &EarlyDifference, kCutJolietNames);
}

void BM_PlanFlatFolder(benchmark::State& state)
{
    BuildAndPlan(state, &FlatPath);
}

void BM_PlanTree(benchmark::State& state)
{
    BuildAndPlan(state, &TreePath);
}

BENCHMARK(BM_PlanFlatFolder)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlanTree)->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlanNamesSharingTheirCut)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlanNamesDifferingEarly)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
