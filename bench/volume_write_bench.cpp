// A stream volume built from about 1 GiB in 2,000 host files and written to an image file, beside
// cp of the same files: writing a volume should run at the speed of copying its files.

#include "support/FolderVolume.h"
#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemInterfaces.h"
#include "streams/StreamVolume.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_StreamVolume_Impl.h"
#include "streams/universal_file_rt_stream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr uint64_t kFileSize = 512ull << 10; // 2,000 x 512 KiB = 1,000 MiB

// The name is the same on every run, so SourceTree first clears what an earlier run left there.
fs::path BenchFolder()
{
    const char* chosen = std::getenv("QS_BENCH_DIR");
    return fs::path(chosen != nullptr ? chosen : fs::temp_directory_path().string()) / "qs_volume_write_bench";
}

// The source tree, made once: 20 folders of 100 files.
const fs::path& SourceTree()
{
    // Built on the first call, which both benchmarks make before their timed loop. The lambda lets
    // several statements initialize the static once.
    static const fs::path source = [] {
        const fs::path root = BenchFolder() / "source";
        // Clears the whole bench folder, old images and copies included, not just the source.
        fs::remove_all(BenchFolder());
        std::vector<char> bytes(kFileSize);
        std::mt19937_64 random(7);
        for (int i = 0; i < kFiles; ++i) {
            // concat joins without a separator, where / would start a new level: file 1234 becomes
            // d12/f1234.bin.
            const fs::path folder = root / fs::path("d").concat(std::to_string(i / 100));
            fs::create_directories(folder);
            // The generator runs on from file to file, so contents differ between files while the
            // seed keeps them equal between runs.
            for (size_t b = 0; b + 8 <= bytes.size(); b += 8) {
                const uint64_t v = random();
                std::memcpy(bytes.data() + b, &v, 8);
            }
            std::ofstream(folder / fs::path("f").concat(std::to_string(i)).concat(".bin"), std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        return root;
    }();
    return source;
}

void BM_VolumeImageFromHostFiles(benchmark::State& state)
{
    FileSystem::Initialize(nullptr);
    const fs::path& source = SourceTree();
    const fs::path image = BenchFolder() / "volume.img";
    for (auto _ : state) {
        // Removing the last image is not timed, and each pass writes a new file.
        state.PauseTiming();
        fs::remove(image);
        state.ResumeTiming();
        // At 2,048 bytes a sector, each file takes 256 sectors and all 2,000 take 512,000, which
        // leaves room in the 600,000 given to the volume.
        StreamFS::VolumeParms parms;
        parms.mediaType = StreamFS::kMediaCdRom;
        // Files from host files are placed after the zone.
        StreamVolume volume(600000, 0, parms);
        volume.ImportHostVolume(::Testing::FolderVolume::Over(source.string()));
        volume.SetStream(CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 24)));
        try {
            // An exception from Flush becomes a benchmark error, so the remaining benchmarks can
            // still run.
            benchmark::DoNotOptimize(volume.Flush(nullptr));
        } catch (const TovinException& e) {
            state.SkipWithError((e.GetMessage() + ": " + e.GetDetail()).c_str());
            break;
        }
    }
    // Widened before multiplying: three iterations make 3,145,728,000 bytes, more than a 32-bit
    // int holds.
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
    fs::remove(image);
}

void BM_CpOfTheSameFiles(benchmark::State& state)
{
    const fs::path& source = SourceTree();
    const fs::path target = BenchFolder() / "copy";
    for (auto _ : state) {
        state.PauseTiming();
        // The target must be gone, or cp -r would put the tree inside it as copy/source.
        fs::remove_all(target);
        state.ResumeTiming();
        std::string command = "cp -r '";
        command.append(source.string()).append("' '").append(target.string()).append("'");
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
    fs::remove_all(target);
}

// Real time, because cp works in a child process and both rows wait for the disk.
BENCHMARK(BM_CpOfTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VolumeImageFromHostFiles)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
