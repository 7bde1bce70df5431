// A DDP 2.00 replication set of 4 GiB of real bytes written into a folder through the C interface,
// beside cp --reflink=never of the same bytes into the same folder: writing a set should run at the
// speed of copying its data. The source is the disc image the library makes of four host files of
// 1 GiB (random bytes); the set names the image as its source. (A set of host files lays them out
// as a DVD-Video disc first, which random files are not.) The files and the image are made once
// per process in QS_BENCH_DIR (default the system's temporary folder) and removed when the process
// ends; each run's output is removed before the next, so at most the files, the image and one copy
// are on disk. One untimed run of each warms the caches. The set's CRC share is the time of the checksum register
// over the same number of bytes (in memory) divided by the set's time. scripts/bench premaster runs
// these three times and prints the medians and the ratio.

#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"
#include "streams/Crc32.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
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

constexpr int kFiles = 4;
constexpr uint64_t kFileBytes = 1ull << 30;

fs::path BenchFolder()
{
    const char* chosen = std::getenv("QS_BENCH_DIR");
    return fs::path(chosen != nullptr && *chosen != '\0' ? chosen : fs::temp_directory_path().string()) /
           "qs_premaster_bench";
}

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

// A format of the type on the device at `path` with the files of `source` at the root, written;
// `configure` runs before the write. False when any call fails.
template <class Configure>
bool WriteFormat(const fs::path& path, uint32_t type, const fs::path& source, Configure configure)
{
    if (!FileSystem::IsInitialized())
        FileSystem::Initialize(nullptr);
    const std::string pathText = path.string();
    QS_String name = Text(pathText);
    QS_StorageDevice device{};
    if (QS_OpenStorageDevice(0, &device, &name) != 0)
        return false;
    QS_Format format{0};
    uint32_t bits = 0;
    bool ok = QS_StorageDevice_OpenFormat(&device, &bits, nullptr, nullptr, &format) == 0;
    if (ok) {
        uint32_t fileSystems = 0x402;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string labelText = "PREMASTER";
        QS_String label = Text(labelText);
        ok = QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr) == 0;
    }
    QS_Volume volume{format.handle};
    for (const auto& entry : source.empty() ? fs::directory_iterator() : fs::directory_iterator(source)) {
        if (!ok)
            break;
        const std::string volumePath = "/" + entry.path().filename().string();
        const std::string host = entry.path().string();
        QS_String vp = Text(volumePath);
        QS_String hp = Text(host);
        uint32_t flags = 0;
        ok = QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags) == 0;
    }
    ok = ok && configure(format);
    if (ok) {
        uint32_t closeMode = 1;
        uint32_t flags = 0;
        ok = QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags) == 0;
    }
    if (format.handle != 0)
        ok = QS_Format_Close(&format) == 0 && ok;
    QS_StorageDevice_Close(&device);
    return ok;
}

// The source, made on first use and removed with the process.
class Source
{
public:
    Source() : root(BenchFolder() / "source"), image(BenchFolder() / "source.img")
    {
        fs::remove_all(BenchFolder());
        fs::create_directories(root);
        std::mt19937_64 random(4);
        std::vector<uint64_t> block(1 << 17);
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream out(root / ("title" + std::to_string(i) + ".bin"), std::ios::binary | std::ios::trunc);
            for (uint64_t left = kFileBytes; left > 0;) {
                for (uint64_t& word : block)
                    word = random();
                const uint64_t n = std::min<uint64_t>(left, block.size() * sizeof(uint64_t));
                out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
                left -= n;
            }
        }
        imageMade = MakeImage(root, image);
    }
    ~Source()
    {
        std::error_code ignored;
        fs::remove_all(BenchFolder(), ignored);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    fs::path root;
    fs::path image;
    bool imageMade = false;

private:
    static bool MakeImage(const fs::path& files, const fs::path& image);
};

const Source& TheSource()
{
    static const Source source;
    return source;
}

bool Source::MakeImage(const fs::path& files, const fs::path& image)
{
    return WriteFormat(image, 1, files, [](QS_Format&) { return true; }) && fs::exists(image) &&
           fs::file_size(image) >= kFiles * kFileBytes;
}

// One DDP 2.00 set into `out`, of the files of `source` or, when `image` is not empty, of that
// disc image.
bool WriteSet(const fs::path& source, const fs::path& image, const fs::path& out)
{
    fs::create_directories(out);
    const bool ok = WriteFormat(out, 12, image.empty() ? source : fs::path(), [&image](QS_Format& format) {
        if (image.empty())
            return true;
        const std::string imageText = image.string();
        QS_String value = Text(imageText);
        uint32_t id = 0x70A;
        return QS_Format_SetProperty(&format, &id, sizeof value, &value, 0, 0, nullptr) == 0;
    });
    return ok && fs::exists(out / "MAIN.DAT") && fs::file_size(out / "MAIN.DAT") >= kFiles * kFileBytes;
}

// cp of the files of `source` (a folder) or of `source` itself (a file) into `out`.
bool Copy(const fs::path& source, const fs::path& out)
{
    fs::create_directories(out);
    std::vector<std::string> argv{"cp", "--reflink=never"};
    if (fs::is_directory(source)) {
        for (const auto& entry : fs::directory_iterator(source))
            argv.push_back(entry.path().string());
    } else {
        argv.push_back(source.string());
    }
    argv.push_back(out.string());
    std::vector<char*> args;
    for (std::string& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The checksum register over as many bytes as the set holds, in memory.
double CrcSeconds()
{
    std::vector<uint8_t> buffer(64u << 20);
    std::mt19937_64 random(7);
    for (uint8_t& byte : buffer)
        byte = static_cast<uint8_t>(random());
    const auto start = std::chrono::steady_clock::now();
    uint32_t crc = 0xFFFFFFFF;
    for (uint64_t done = 0; done < kFiles * kFileBytes; done += buffer.size())
        crc = Crc32::Update(crc, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(crc);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PremasterBench(benchmark::State& state, bool set, bool fromImage)
{
    const Source& made = TheSource();
    if (fromImage && !made.imageMade) {
        state.SkipWithError("the source image was not made");
        return;
    }
    const fs::path source = made.root;
    const fs::path image = fromImage ? made.image : fs::path();
    const fs::path out = BenchFolder() / "out";
    auto once = [&] {
        fs::remove_all(out);
        return set ? WriteSet(source, image, out) : Copy(fromImage ? image : source, out);
    };
    // Warm once per process (the repetitions share it).
    static bool warmed[4] = {};
    bool& warm = warmed[(set ? 1 : 0) + (fromImage ? 2 : 0)];
    if (!warm) {
        if (!once()) {
            fs::remove_all(out);
            state.SkipWithError(!set ? "cp failed" : fromImage ? "the set of the image was not written" : "the set was not written");
            return;
        }
        warm = true;
    }
    double seconds = 0;
    for (auto _ : state) {
        fs::remove_all(out);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = once();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    fs::remove_all(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
    if (set && seconds > 0)
        state.counters["crc_share"] = CrcSeconds() / seconds;
}

void RegisterAll()
{
    const struct
    {
        const char* name;
        bool set, fromImage;
    } runs[] = {{"Premaster/image/ddp2_set", true, true}, {"Premaster/image/cp", false, true}};
    for (const auto& run : runs)
        benchmark::RegisterBenchmark(run.name,
                                     [set = run.set, fromImage = run.fromImage](benchmark::State& state) {
                                         PremasterBench(state, set, fromImage);
                                     })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
}

const int registered = (RegisterAll(), 0);

} // namespace
