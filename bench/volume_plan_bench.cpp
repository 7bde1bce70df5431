// Cost of building and planning a stream volume per entry, for a flat folder and for a tree, at
// 10,000, 50,000 and 100,000 entries: near-constant cost per entry means the tree, the extent
// lists and the planning walk stay linear.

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

void BuildAndPlan(benchmark::State& state, std::string (*pathOf)(uint32_t))
{
    const auto entries = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        VolumeParms parms;
        parms.mediaType = kMediaCdRom;
        parms.zoneSize = entries + 64;
        auto volume = std::make_unique<StreamVolume_Impl>(entries * 2 + 1000, 0, parms);
        for (uint32_t i = 0; i < entries; ++i) {
            StreamFileInfo info;
            info.path = pathOf(i);
            DirEntry* entry = volume->CreateEntry(info);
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

} // namespace
