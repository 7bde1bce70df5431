// Look-ups by path through the C interface in a folder that holds a name with "\" against a plain
// folder, side by side in one run: N folders made by path in each, then N look-ups of names that
// neither holds. A name with a separator must not make the folder's look-ups grow with its size,
// so each ratio (with one a\b.txt / plain) should stay near 1 (goal: within 1.5).

#include "filesystem/FileSystemStartup.h"
#include "qs_storage.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Borrows the characters of text and copies nothing, so the string must outlive the result; that
// is why callers keep theirs in named variables. The length counts the closing zero: "PATHS" gives
// 6.
QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

int32_t CreateEntry(QS_Volume& volume, const std::string& volumePath, uint16_t type)
{
    QS_String path = Text(volumePath);
    uint32_t flags = 0;
    return QS_Volume_CreateEntry(&volume, &path, &type, &flags);
}

int32_t AddHostFolder(QS_Volume& volume, const std::string& volumePath, const fs::path& host)
{
    const std::string hostText = host.string();
    QS_String path = Text(volumePath);
    QS_String hostPath = Text(hostText);
    uint32_t flags = 0;
    return QS_Volume_CreateEntryFromHD(&volume, &path, &hostPath, &flags);
}

// Times one step by itself, so the two folders can be measured separately within a single
// iteration.
template <class Step> double Seconds(Step step)
{
    const auto begin = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void PathLookups(benchmark::State& state)
{
    const auto count = static_cast<uint32_t>(state.range(0));
    // The function runs again for the second Arg, when the file system is already initialized.
    if (!FileSystem::IsInitialized())
        FileSystem::Initialize(nullptr);
    // An empty variable counts as unset. The process id in the name keeps runs at the same time
    // apart.
    const char* chosen = std::getenv("QS_BENCH_DIR");
    const fs::path image = fs::path(chosen != nullptr && *chosen != '\0' ? chosen : fs::temp_directory_path().string()) /
                           ("qs_paths_bench_" + std::to_string(getpid()) + ".iso");
    const fs::path hostPlain = image.string() + ".plain";
    const fs::path hostJoined = image.string() + ".joined";
    fs::create_directories(hostPlain);
    fs::create_directories(hostJoined);
    // On Linux the backslash is an ordinary character, so this makes one file named a\b.txt, not a
    // folder a. The temporary stream closes at the end of the statement, before the folder is
    // imported.
    std::ofstream(hostJoined / "a\\b.txt") << "one name with a separator\n";
    // Seconds summed over the iterations; index 0 is the plain folder, 1 the joined one.
    double created[2] = {0, 0};
    double missed[2] = {0, 0};
    for (auto _ : state) {
        // Every iteration starts with a new image and volume, so the folders made below do not
        // exist yet.
        const std::string imageText = image.string();
        QS_String name = Text(imageText);
        QS_StorageDevice device{};
        QS_Volume volume{0};
        uint32_t bits = 0;
        if (QS_OpenStorageDevice(0, &device, &name) != 0 ||
            QS_StorageDevice_OpenVolume(&device, &bits, nullptr, nullptr, &volume) != 0) {
            state.SkipWithError("cannot open the image device");
            break;
        }
        uint32_t fileSystems = QS_FileSystem_Udf201;
        uint32_t access = 0x2;
        const std::string labelText = "PATHS";
        QS_String label = Text(labelText);
        // The two folders come from host folders, as a client adding a Linux tree meets them.
        bool ok = QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr) == 0 &&
                  AddHostFolder(volume, "/plain", hostPlain) == 0 && AddHostFolder(volume, "/joined", hostJoined) == 0;
        const char* folders[2] = {"/plain/", "/joined/"};
        // ok is shared by all the steps: the first failure ends the running loop and skips what is
        // left, but the closing below still runs.
        for (int side = 0; side < 2 && ok; ++side)
            created[side] += Seconds([&] {
                for (uint32_t i = 0; i < count && ok; ++i)
                    ok = CreateEntry(volume, folders[side] + std::to_string(i), QS_EntryType_Folder) == 0;
            });
        // Starts when both folders are full, so each look-up meets a folder of count entries.
        for (int side = 0; side < 2 && ok; ++side)
            missed[side] += Seconds([&] {
                for (uint32_t i = 0; i < count && ok; ++i) {
                    // The created folders have bare numbers as names, so "missing7" cannot match
                    // one of them.
                    const std::string missing = folders[side] + ("missing" + std::to_string(i));
                    QS_String path = Text(missing);
                    uint16_t type = 0;
                    uint64_t value = 0;
                    // Not found is the expected answer; finding an entry counts as a failure just
                    // as another error does.
                    ok = QS_Volume_GetEntryInfo(&volume, &path, &type, &value) == QS_StorageError_FileNotFound;
                }
            });
        // The volume is closed before the device it was opened from, and the image is removed
        // after both. This comes before the test of ok, so a failed iteration is cleaned up too.
        QS_Volume_Close(&volume);
        QS_StorageDevice_Close(&device);
        std::error_code ignored;
        fs::remove(image, ignored);
        if (!ok) {
            state.SkipWithError("a create or a look-up failed");
            break;
        }
    }
    std::error_code ignored;
    fs::remove_all(hostPlain, ignored);
    fs::remove_all(hostJoined, ignored);
    const double runs = static_cast<double>(state.iterations());
    state.counters["create_plain_s"] = created[0] / runs;
    state.counters["create_joined_s"] = created[1] / runs;
    // A ratio of sums equals the ratio of means, so runs is not needed: 0.6 s against 0.5 s gives
    // 1.2. A zero divisor reports 0.
    state.counters["create_ratio"] = created[0] > 0 ? created[1] / created[0] : 0;
    state.counters["miss_plain_s"] = missed[0] / runs;
    state.counters["miss_joined_s"] = missed[1] / runs;
    state.counters["miss_ratio"] = missed[0] > 0 ? missed[1] / missed[0] : 0;
}

// Two sizes tell how cost grows. With constant cost per look-up, twice the count takes twice the
// time; if each look-up scanned the folder, it would take four times as long.
BENCHMARK(PathLookups)->Arg(20000)->Arg(40000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
