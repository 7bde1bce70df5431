// Cost of planning a folder of 5,000 files whose Joliet names must be cut, per entry: names that
// share their first 150 characters all cut to one stem and are numbered apart; names of the same
// length that differ early cut to 5,000 stems. The two rows should cost about the same per entry.

#include "streamfs/Extent.h"
#include "streamfs/ExtentList.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace StreamFS;

std::string SharedStem(uint32_t i)
{
    return "/" + std::string(150, 's') + std::to_string(10000 + i) + ".txt";
}

std::string EarlyDifference(uint32_t i)
{
    return "/" + std::to_string(10000 + i) + std::string(150, 'd') + ".txt";
}

void PlanCutNames(benchmark::State& state, std::string (*pathOf)(uint32_t))
{
    const auto entries = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        VolumeParms parms;
        parms.mediaType = kMediaDvdMinusR;
        parms.zoneSize = entries * 2 + 4096;
        parms.isoTruncateNames = 1;
        auto volume = std::make_unique<StreamVolume_Impl>(
            entries * 4 + 8192, kVolumeIso9660 | kVolumeIso400 | kVolumeIsoSecondTree, parms);
        for (uint32_t i = 0; i < entries; ++i) {
            StreamFileInfo info;
            info.path = pathOf(i);
            DirEntry* entry = volume->CreateEntry(info, true);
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

void BM_PlanNamesSharingTheirCut(benchmark::State& state)
{
    PlanCutNames(state, &SharedStem);
}

void BM_PlanNamesDifferingEarly(benchmark::State& state)
{
    PlanCutNames(state, &EarlyDifference);
}

BENCHMARK(BM_PlanNamesSharingTheirCut)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlanNamesDifferingEarly)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
