// The drive's media stream over the scripted engine with a memory medium: WriteAt and ReadAt in
// 1 MiB chunks (writes go through the job's buffer pool, reads through the sector cache's direct
// path), each reported with the ratio of its time to a plain memcpy of the same bytes.

#include "devicemanager/MediaInfo.h"
#include "devicemanager/drive_media_rt_stream.h"
#include "support/FakeEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kChunk = 1 << 20;
// Must stay a multiple of kChunk so that positions wrap exactly: after the chunk at 63 MiB, 64 MiB
// modulo the region gives 0 again.
constexpr uint64_t kRegion = 64ull << 20; // the medium region the chunks cycle through

struct MemoryRecorder
{
    MemoryRecorder()
    {
        engine.SetLogging(false);
        Testing::FakeMedium& medium = engine.Medium(engine.AddDevice(u"/dev/sr0"));
        medium.SetType(DeviceManager::MediaType::DvdPlusRw);
        medium.SetU32(12, 0x22);
        medium.SetU32(17, 3);
        medium.SetU32(33, 1);
        medium.SetList(34, {7});
        medium.SetSingleTrack(0, 2295104, 0, 0x8);
        // Comes after the medium has been described and before the stream is made, so the stream
        // starts from refreshed info.
        info.Refresh(false);
        stream = std::make_unique<DeviceManager::drive_media_rt_stream>(&info, 0x100);
        data.resize(kChunk);
        // The shifted term sets neighbouring 2048-byte blocks apart. 13 * 2048 is a multiple of
        // 256, so without it every block would be the same; with it, byte 0 is 0 and byte 2048 is
        // 1.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 13 + (i >> 11));
    }

    // Members are destroyed in reverse order: the stream goes before the info it points to, and
    // the engine goes last.
    Testing::FakeEngine engine;
    DeviceManager::MediaInfo info{0x100};
    std::unique_ptr<DeviceManager::drive_media_rt_stream> stream;
    std::vector<uint8_t> data;
};

double MemcpySeconds(void* to, const void* from, size_t bytes)
{
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to, from, bytes);
    // A compiler barrier: it makes the copy count as observed, so it is not optimised away.
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MediaStreamWriteAt(benchmark::State& state)
{
    MemoryRecorder recorder;
    // Zero-filled here, so its pages are already touched before the first timed memcpy.
    std::vector<uint8_t> target(kChunk);
    uint64_t position = 0;
    double memcpySeconds = 0;
    double streamSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (recorder.stream->WriteAt(position, recorder.data.data(), kChunk) != 0)
            state.SkipWithError("WriteAt failed");
        streamSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        memcpySeconds += MemcpySeconds(target.data(), recorder.data.data(), kChunk);
        position = (position + kChunk) % kRegion;
    }
    // Runs after the loop, so its time is in neither sum.
    recorder.stream->FinishWrite(nullptr, nullptr);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
    state.counters["vs_memcpy"] = memcpySeconds > 0 ? streamSeconds / memcpySeconds : 0;
}
BENCHMARK(BM_MediaStreamWriteAt)->Unit(benchmark::kMillisecond);

void BM_MediaStreamReadAt(benchmark::State& state)
{
    MemoryRecorder recorder;
    // Fills all 64 chunks of the region and finishes the write before the first read, so each
    // position the timed loop visits has been written.
    for (uint64_t at = 0; at < kRegion; at += kChunk)
        recorder.stream->WriteAt(at, recorder.data.data(), kChunk);
    recorder.stream->FinishWrite(nullptr, nullptr);
    std::vector<uint8_t> out(kChunk);
    uint64_t position = 0;
    double memcpySeconds = 0;
    double streamSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint64_t count = 0;
        // A short read with status 0 also counts as a failure, as the ratio assumes that both
        // sides moved kChunk bytes.
        if (recorder.stream->ReadAt(position, out.data(), kChunk, &count) != 0 || count != kChunk)
            state.SkipWithError("ReadAt failed");
        streamSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Copies into the same buffer the read has just filled, so both times are for the same
        // destination.
        memcpySeconds += MemcpySeconds(out.data(), recorder.data.data(), kChunk);
        position = (position + kChunk) % kRegion;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kChunk));
    state.counters["vs_memcpy"] = memcpySeconds > 0 ? streamSeconds / memcpySeconds : 0;
}
// No fixed iteration count, so the framework may call the function several times while it settles
// on one. Each call builds and fills a new recorder, outside the timed loop.
BENCHMARK(BM_MediaStreamReadAt)->Unit(benchmark::kMillisecond);

} // namespace
