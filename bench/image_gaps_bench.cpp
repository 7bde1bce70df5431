// The flush of an image-file volume with one file placed at a fixed block, through the C interface:
// at block 1,000 (the near case, inside the volume's least size) against block 0xFFFFFF00, 8 TiB
// into the image's track. The gap before a far file is a hole of the image file, so both should
// take about the same time and the same space; the counter "blocks" is what the image takes on
// disc (st_blocks of 512 bytes, as du counts them). QS_BENCH_DIR names the folder of the images.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "qs_storage.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 100000; // 49 blocks: a file at 0xFFFFFF00 still ends inside the track

fs::path BenchFolder()
{
    const char* chosen = std::getenv("QS_BENCH_DIR");
    return fs::path(chosen != nullptr && *chosen != '\0' ? chosen : fs::temp_directory_path().string()) /
           "qs_image_gaps_bench";
}

QS_String Utf8(const std::string& text)
{
    QS_String record{};
    record.type = QS_StringType_Utf8;
    record.size = text.size();
    record.buffer = const_cast<char*>(text.data());
    return record;
}

int32_t ReadBytes(uint64_t position, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    const uint64_t left = position < kFileBytes ? kFileBytes - position : 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(left, length));
    std::memset(buffer, static_cast<int>(position / 2048 % 251), count);
    *bytesRead = static_cast<int32_t>(count);
    return 0;
}

// One image with the file at `block`, written by a flush; the status of the first call that failed.
int32_t MakeImage(const std::string& image, uint32_t block)
{
    QS_String imagePath = Utf8(image);
    QS_StorageDevice device{};
    if (const int32_t status = QS_OpenStorageDevice(0, &device, &imagePath))
        return status;
    QS_Volume volume{};
    uint32_t found = 0;
    int32_t status = QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume);
    const std::string labelText = "GAPS";
    const std::string fileText = "/far.bin";
    QS_String label = Utf8(labelText);
    QS_String file = Utf8(fileText);
    uint32_t fileSystems = 0x22;
    uint32_t access = 0x2;
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    if (status == 0)
        status = QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr);
    if (status == 0)
        status = QS_Volume_CreateFileAtBlock(&volume, &file, block, kFileBytes, ReadBytes, nullptr);
    if (status == 0)
        status = QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flags);
    if (volume.handle != 0)
        QS_Volume_Close(&volume);
    QS_StorageDevice_Close(&device);
    return status;
}

void BM_FlushWithFileAtBlock(benchmark::State& state)
{
    const auto block = static_cast<uint32_t>(state.range(0));
    fs::create_directories(BenchFolder());
    const fs::path image = BenchFolder() / "gaps.iso";
    uint64_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(image);
        state.ResumeTiming();
        if (const int32_t status = MakeImage(image.string(), block)) {
            state.SkipWithError(("the flush failed with status " + std::to_string(status)).c_str());
            break;
        }
        state.PauseTiming();
        struct stat data {};
        if (stat(image.c_str(), &data) == 0)
            blocks = static_cast<uint64_t>(data.st_blocks);
        state.ResumeTiming();
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    fs::remove_all(BenchFolder());
}

// The near case starts past the least size of a volume on an image (its first 1,027 blocks hold
// the volume's own structures and padding), where block 1,000 itself is taken.
BENCHMARK(BM_FlushWithFileAtBlock)->Arg(1028)->Arg(0xFFFFFF00)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
