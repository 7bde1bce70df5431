// An image file of 256 MiB read through the read-ahead ring, and transferred by TransferImage into
// a media stream that discards what it is given, each against `cp` of the same file to /dev/null
// (the file's read speed, the goal), reported as the ratio of the two times.

#include "filesystem/FileSystemStartup.h"
#include "devicemanager/media_rt_stream.h"
#include "api/image/ImageTransfer.h"
#include "engine/image/VexlaReadThread.h"
#include "filesystem/FileSpec.h"
#include "support/UniqueTempPath.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Must stay a multiple of the 1 MiB write chunk and of 2048: ImageFile writes whole chunks until
// it reaches this size, and BM_TransferImage divides it by 2048 for the track size.
constexpr uint64_t kImageBytes = 256ull << 20;

// Accepts every write and forgets it.
class DiscardingMediaStream : public DeviceManager::media_rt_stream
{
public:
    void SetWriteOptionA(bool) override {}
    void SetWriteOptionB(bool) override {}
    void SetReadMode(bool) override {}
    void GetLastSense(uint8_t*, uint8_t*, uint8_t*, uint8_t*) override {}
    void SetLastSense(uint8_t, uint8_t, uint8_t, uint8_t) override {}
    int32_t FinishWrite(DeviceManager::FinishWriteCallback, void*) override { return 0; }
    std::int32_t GetSize(std::uint64_t* size) override
    {
        *size = kImageBytes;
        return 0;
    }
    std::int32_t SetEndOfFile() override { return 0; }
    // Reports the full length as written, so a caller sees no short write. The buffer pointer is
    // kept in use but its bytes are not read, so the sink adds almost no time of its own.
    std::int32_t WriteAt(std::uint64_t, const void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        benchmark::DoNotOptimize(buffer);
        *count = length;
        return 0;
    }
};

struct ImageFile
{
    std::filesystem::path folder = testsupport::MakeUniqueTempFolder("image_transfer_bench");
    // Built from folder, so it must stay declared after it: members are initialised in declaration
    // order.
    std::filesystem::path path = folder / "image.iso";
    ImageFile()
    {
        FileSystem::Initialize(nullptr);
        std::vector<char> chunk(1 << 20);
        // The cast keeps the low byte: index 2 gives 262, stored as 6. As 131 is odd, the pattern
        // runs through all 256 values before it repeats.
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131);
        std::ofstream out(path, std::ios::binary);
        for (uint64_t done = 0; done < kImageBytes; done += chunk.size())
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    ~ImageFile() { std::filesystem::remove_all(folder); }
};

// Both benchmarks share one image, built by the first call and removed when the static is
// destroyed at normal process exit.
ImageFile& Image()
{
    static ImageFile image;
    return image;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Time of one cp run through the shell, process start included; 0 when the command fails. The
// quotes keep a path with spaces in one piece.
double CopyToNullSeconds()
{
    const auto start = std::chrono::steady_clock::now();
    if (std::system(("cp '" + Image().path.string() + "' /dev/null").c_str()) != 0)
        return 0;
    return Seconds(start);
}

void BM_ReadAheadRing(benchmark::State& state)
{
    double ringSeconds = 0;
    double cpSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FileChannel channel = FileSpec(Image().path.string()).OpenFileChannel(FileSystem::kOpenRead);
        VexlaReadThread ring(channel, ImageTransfer::kRingBufferBytes, ImageTransfer::kRingBufferCount);
        ring.Resume();
        uint64_t length = 0;
        // A null buffer ends the pass. Each buffer is released before the next is requested, so
        // the loop holds at most one at a time.
        while (const uint8_t* buffer = ring.GetFilledBuffer(length)) {
            benchmark::DoNotOptimize(buffer);
            ring.ReleaseFilledBuffer();
        }
        // Taken while ring and channel still exist, so tearing them down is not counted.
        ringSeconds += Seconds(start);
        cpSeconds += CopyToNullSeconds();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
    // Above 1 means slower than cp: 0.36 s against 0.30 s gives 1.2. The sums are kept by hand
    // because the framework's timer runs through the cp too. If no cp succeeded, the counter is 0
    // instead of a division by zero.
    state.counters["vs_cp"] = cpSeconds > 0 ? ringSeconds / cpSeconds : 0;
}
BENCHMARK(BM_ReadAheadRing)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TransferImage(benchmark::State& state)
{
    StreamFS::TrackRecord track;
    // 268435456 / 2048 = 131072, so the single track spans the whole image.
    track.size = static_cast<uint32_t>(kImageBytes / 2048);
    const std::vector<StreamFS::TrackRecord> tracks{track};
    double transferSeconds = 0;
    double cpSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CountedPtr<DeviceManager::media_rt_stream> stream(new DiscardingMediaStream());
        const int32_t status =
            TransferImage(tracks, stream, FileSpec(Image().path.string()).OpenFileChannel(FileSystem::kOpenRead), 1,
                          nullptr, nullptr);
        transferSeconds += Seconds(start);
        if (status != 0)
            state.SkipWithError("transfer failed");
        cpSeconds += CopyToNullSeconds();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageBytes));
    state.counters["vs_cp"] = cpSeconds > 0 ? transferSeconds / cpSeconds : 0;
}
BENCHMARK(BM_TransferImage)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
