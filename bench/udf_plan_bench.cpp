// UDF volumes of 100,000 small files. Planning alone, entries made in memory, shows the cost per entry
// of the UDF file-metadata planning (file entries, identifiers, unique identifiers, the space
// bitmap); a whole image of a host tree of 100,000 files runs beside genisoimage -udf on the same
// tree, and the last benchmark prints the ratio of our time to the tool's.

#include "support/FolderVolume.h"
#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamVolume.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/universal_file_rt_stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace StreamFS;

constexpr uint32_t kFiles = 100000;
constexpr uint32_t kPerFolder = 1000;

fs::path BenchFolder()
{
    const char* chosen = std::getenv("QS_BENCH_DIR");
    return fs::path(chosen != nullptr ? chosen : fs::temp_directory_path().string()) / "qs_udf_plan_bench";
}

std::string EntryPath(uint32_t i)
{
    return "/d" + std::to_string(i / kPerFolder) + "/f" + std::to_string(i) + ".txt";
}

// The host tree, made once: 100 folders of 1,000 files of a few bytes each.
const fs::path& SourceTree()
{
    static const fs::path source = [] {
        const fs::path root = BenchFolder() / "source";
        fs::remove_all(BenchFolder());
        for (uint32_t i = 0; i < kFiles; ++i) {
            const fs::path file = root / fs::path(EntryPath(i)).relative_path();
            if (i % kPerFolder == 0)
                fs::create_directories(file.parent_path());
            std::ofstream(file) << "file " << i << '\n';
        }
        return root;
    }();
    return source;
}

VolumeParms ImageParms(uint32_t sectors)
{
    // As the data planner sets them for image files.
    VolumeParms parms;
    parms.mediaType = kMediaDvdMinusR;
    parms.identity.udfNoSparing = 1;
    parms.zoneSize = sectors;
    return parms;
}

// The zone holds the metadata (an entry per file, the folders' identifiers); host files go behind it.
constexpr uint32_t kZone = kFiles * 2 + 20000;
constexpr uint32_t kCapacity = kZone + kFiles + 20000;

void BM_UdfPlan(benchmark::State& state)
{
    const auto entries = static_cast<uint32_t>(state.range(0));
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // The zone takes the metadata; each file's one sector of data lies behind it, where host
        // files go, and stays there when planning lays the zone out anew.
        const uint32_t zone = entries * 3 + 20000;
        auto volume = std::make_unique<StreamVolume_Impl>(zone + entries + 1000, kVolumeUdf201, ImageParms(zone));
        for (uint32_t i = 0; i < entries; ++i) {
            StreamFileInfo info;
            info.path = EntryPath(i);
            info.size = 16;
            DirEntry* entry = volume->CreateEntry(info);
            auto* data = new ZeroesExtent(0, 1, 2048);
            volume->AllocateWithRetryAnywhere(&volume->GetMainExtentList(), data, zone);
            entry->AddFileExtentPtrSorted(data);
        }
        volume->Plan(nullptr);
        benchmark::DoNotOptimize(volume->GetPlannedSectors());
        volume.reset();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    const double total = double(entries) * double(state.iterations());
    state.counters["us_per_entry"] = benchmark::Counter(seconds * 1e6 / total);
    state.counters["entries_per_s"] = benchmark::Counter(total / seconds);
}
BENCHMARK(BM_UdfPlan)->Arg(10000)->Arg(50000)->Arg(kFiles)->Unit(benchmark::kMillisecond)->Iterations(1);

double g_toolSeconds = 0;

void BM_GenisoimageUdfOfTree(benchmark::State& state)
{
    const fs::path& source = SourceTree();
    const fs::path image = BenchFolder() / "tool.iso";
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string command = "genisoimage -quiet -udf -o '" + image.string() + "' '" + source.string() + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("genisoimage failed (is it installed?)");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        fs::remove(image);
    }
    if (state.iterations() > 0)
        g_toolSeconds = seconds / double(state.iterations());
    state.counters["entries_per_s"] = benchmark::Counter(double(kFiles) * double(state.iterations()) / seconds);
}
BENCHMARK(BM_GenisoimageUdfOfTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UdfImageOfTree(benchmark::State& state)
{
    FileSystem::Initialize(nullptr);
    const fs::path& source = SourceTree();
    const fs::path image = BenchFolder() / "ours.img";
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        ::StreamVolume volume(kCapacity, kVolumeUdf201, ImageParms(kZone));
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            benchmark::DoNotOptimize(volume.Flush(nullptr));
        } catch (const TovinException& e) {
            state.SkipWithError((e.GetMessage() + ": " + e.GetDetail()).c_str());
            break;
        }
        volume.SetStream(CountedPtr<rt_stream>());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        fs::remove(image);
    }
    const double mean = state.iterations() > 0 ? seconds / double(state.iterations()) : 0;
    state.counters["entries_per_s"] = benchmark::Counter(double(kFiles) / mean);
    // Above 1 the tool is faster.
    if (g_toolSeconds > 0)
        state.counters["ratio_to_genisoimage"] = benchmark::Counter(mean / g_toolSeconds);
    fs::remove_all(BenchFolder());
}
BENCHMARK(BM_UdfImageOfTree)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
