// Images of three seeded trees made by the sample client (both variants) beside the tools of the field:
// (a) 2,000 files of about 1.4 GB in all (random bytes, or sparse files with QS_BENCH_SPARSE=1) against
// cp -r, xorriso and genisoimage; (b) 100,000 files of 0-4 KiB against xorriso and genisoimage; (c) a
// folder of two small files, where the fixed costs of a run show, also as UDF 2.01 alone (through
// bench_mkimage); (d) and (e), run only when QS_BENCH_TREES names them, 300,000 and 1,000,000
// files of the same kind as (b). Each run is one process: its wall time is the benchmark's time and its peak
// resident size (wait4) a counter. One untimed run warms the caches first. scripts/bench images runs
// these three times and prints the medians with their ratios to the goals.
//
// QS_MKIMAGE and QS_BENCH_MKIMAGE name the clients (scripts/bench sets them); QS_BENCH_DIR the folder
// of the trees.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path BenchFolder()
{
    const char* chosen = std::getenv("QS_BENCH_DIR");
    return fs::path(chosen != nullptr && *chosen != '\0' ? chosen : fs::temp_directory_path().string()) /
           "qs_image_bench";
}

bool Sparse()
{
    const char* sparse = std::getenv("QS_BENCH_SPARSE");
    return sparse != nullptr && std::string(sparse) == "1";
}

void WriteFile(const fs::path& path, uint64_t size, std::mt19937_64& random, bool sparse)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (sparse) {
        out.close();
        fs::resize_file(path, size);
        return;
    }
    std::vector<uint64_t> block(8192);
    uint64_t left = size;
    while (left > 0) {
        for (uint64_t& word : block)
            word = random();
        const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// "d12": built by appending, which g++ 12's -Wrestrict does not misread as "d" + std::string does.
std::string Numbered(const char* prefix, int number)
{
    std::string name(prefix);
    name += std::to_string(number);
    return name;
}

// Made once per process; a marker file says a tree is complete, so an interrupted run starts over.
fs::path Tree(char which)
{
    const bool sparse = Sparse();
    const fs::path root = BenchFolder() / (std::string(1, which) + (sparse ? "_sparse" : ""));
    const fs::path done = root.string() + ".done";
    if (fs::exists(done))
        return root;
    fs::remove_all(root);
    std::mt19937_64 random(which == 'a' ? 2000 : which == 'b' ? 100000 : which == 'd' ? 300000 : which == 'e' ? 1000000 : 2);
    if (which == 'a') {
        // 2,000 files of 100 KB to 1.3 MB: about 1.4 GB.
        std::uniform_int_distribution<uint64_t> size(100000, 1300000);
        for (int i = 0; i < 2000; ++i) {
            const fs::path folder = root / ("dir" + std::to_string(i / 100));
            fs::create_directories(folder);
            WriteFile(folder / ("file" + std::to_string(i) + ".bin"), size(random), random, sparse);
        }
    } else if (which == 'c') {
        fs::create_directories(root);
        WriteFile(root / "readme.txt", 700, random, false);
        WriteFile(root / "data.bin", 30000, random, false);
    } else {
        const int files = which == 'd' ? 300000 : which == 'e' ? 1000000 : 100000;
        std::uniform_int_distribution<uint64_t> size(0, 4096);
        for (int i = 0; i < files; ++i) {
            const fs::path folder = root / Numbered("d", i / 1000) / Numbered("e", i / 100 % 10);
            if (i % 100 == 0)
                fs::create_directories(folder);
            WriteFile(folder / (Numbered("f", i) + ".txt"), size(random), random, false);
        }
    }
    std::ofstream(done) << "complete\n";
    return root;
}

struct RunResult
{
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

RunResult Run(const std::vector<std::string>& argv)
{
    RunResult result;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    if (child < 0)
        return result;
    int status = 0;
    struct rusage usage = {};
    if (wait4(child, &status, 0, &usage) != child)
        return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

std::string Client()
{
    const char* client = std::getenv("QS_MKIMAGE");
    return client != nullptr ? client : "qs_mkimage";
}

std::string FileSystemClient()
{
    const char* client = std::getenv("QS_BENCH_MKIMAGE");
    return client != nullptr ? client : "bench_mkimage";
}

// The command for a tool over a tree into an output path.
std::vector<std::string> Command(const std::string& tool, const fs::path& tree, const fs::path& out)
{
    if (tool == "qs_joliet")
        return {Client(), "-f", tree.string(), out.string()};
    if (tool == "qs_bridge")
        return {Client(), "-f", "--udf", tree.string(), out.string()};
    if (tool == "qs_udf201")
        return {FileSystemClient(), "0x8000", tree.string(), out.string()};
    if (tool == "cp")
        return {"cp", "-r", tree.string(), out.string()};
    if (tool == "xorriso")
        return {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", out.string(), tree.string()};
    if (tool == "genisoimage_jr")
        return {"genisoimage", "-quiet", "-J", "-R", "-o", out.string(), tree.string()};
    if (tool == "genisoimage_udf")
        return {"genisoimage", "-quiet", "-udf", "-o", out.string(), tree.string()};
    return {"genisoimage", "-quiet", "-J", "-R", "-udf", "-o", out.string(), tree.string()};
}

void ImageBench(benchmark::State& state, char which, const std::string& tool)
{
    const fs::path tree = Tree(which);
    const fs::path out = BenchFolder() / ("out_" + std::string(1, which) + "_" + tool);
    const std::vector<std::string> command = Command(tool, tree, out);
    fs::remove_all(out);
    if (!Run(command).ok) {
        fs::remove_all(out);
        state.SkipWithError((tool + " failed on tree " + std::string(1, which)).c_str());
        return;
    }
    double peak = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const RunResult run = Run(command);
        if (!run.ok) {
            state.SkipWithError((tool + " failed").c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMiB);
    }
    state.counters["peak_MiB"] = peak;
    fs::remove_all(out);
}

void RegisterAll()
{
    const std::vector<std::pair<char, std::vector<std::string>>> plan = {
        {'a', {"qs_joliet", "qs_bridge", "cp", "xorriso", "genisoimage"}},
        {'b', {"qs_joliet", "qs_bridge", "qs_udf201", "xorriso", "genisoimage", "genisoimage_jr", "genisoimage_udf"}},
        {'c', {"qs_joliet", "qs_udf201", "qs_bridge", "xorriso"}},
        {'d', {"qs_joliet", "qs_bridge", "genisoimage", "genisoimage_jr"}},
        {'e', {"qs_joliet", "qs_bridge", "genisoimage", "genisoimage_jr"}},
    };
    for (const auto& [which, tools] : plan)
        for (const std::string& tool : tools)
            benchmark::RegisterBenchmark(("Image/" + std::string(1, which) + "/" + tool).c_str(),
                                         [which = which, tool](benchmark::State& state) {
                                             ImageBench(state, which, tool);
                                         })
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
}

const int registered = (RegisterAll(), 0);

} // namespace
