// Reading a simulated 1 GiB data disc through the engine: Read in 64 KiB runs, and Compare on a
// job's target (the queued path: each call waits for the target's queue thread), against memcpy of
// the same bytes.

#include "engine/DeviceList.h"
#include "engine/Engine.h"
#include "engine/Job.h"
#include "engine/MediaCalls.h"
#include "engine/MediaLookup.h"
#include "engine/QorMedia.h"
#include "support/SimulatedDrive.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Compares three ways of walking the same in-memory disc once, in 64 KiB runs: a plain memcpy,
// Engine::Read, and Engine::Compare while a job is open on the media. The benchmarks share one
// SimulatedDisc, built on first use by Disc(), which fills the image, starts the engine, and opens
// the media whose handle the engine calls take. Each run starts at block 0 and advances by
// kRunBlocks.
constexpr uint32_t kDiscBlocks = 512u * 1024; // 1 GiB of 2048-byte blocks
constexpr uint32_t kRunBlocks = 32;           // 64 KiB
constexpr size_t kRunBytes = size_t(kRunBlocks) * 2048;

struct SimulatedDisc
{
    SimulatedDisc()
    {
        sim::DriveConfig config;
        config.modePages[0x2A] = sim::CapabilitiesPage(7056, 7056, 2048);
        sim::Medium medium;
        medium.present = true;
        medium.blockCount = kDiscBlocks;
        medium.image.resize(size_t(kDiscBlocks) * 2048);
        // Writes a different value into each 8-byte word, wrapping modulo 2^64, so that data from
        // a wrong block would not match in Compare. The image size is a multiple of 8, so the last
        // copy ends exactly at its end.
        for (size_t i = 0; i < medium.image.size(); i += 8) {
            uint64_t v = i * 0x9E3779B97F4A7C15ull;
            std::memcpy(&medium.image[i], &v, 8);
        }
        drive = std::make_shared<sim::SimulatedDrive>(config, std::move(medium));
        drive->recordHistory = false;
        bus.bus().AddDrive("/dev/sr0", drive);
        Engine::Start(86, 0);
        uint32_t count = 0;
        Engine::RefreshDevices(&count);
        uint32_t device = 0;
        // Keeps the handle of the last transported device in the list, passing over entries that
        // are not.
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t handle = DeviceHandleFromIndex(i);
            QorDevice* d = FindDeviceByHandle(handle);
            if (d != nullptr && d->IsTransported())
                device = handle;
        }
        Engine::OpenMedia(device, 3, nullptr, &media);
        uint32_t type = 0;
        QorMedia* m = LockMediaByHandle<QorMedia>(media, &type);
        m->mediaType = 0x40; // DVD-ROM, described as a loader would
        m->ResizeTrackTable(1);
        QorMedia::SetTrackDataMode(m->tracks[0], DataMode::Mode1);
        // One track spans the whole disc, so the runs up to the last block stay inside it. These
        // edits are made between the lock and the unlock of the media.
        m->tracks[0].extentLength[0] = kDiscBlocks;
        m->tracks[0].session = 1;
        UnlockMedia(m);
    }
    // The body runs before the members are destroyed, so the engine has stopped while the bus and
    // the drive still exist. Stop is repeated until the engine no longer reports itself started.
    ~SimulatedDisc()
    {
        while (Engine::IsStarted())
            Engine::Stop();
    }

    // Points into the drive's own image without copying. A caller taking a full run needs block +
    // kRunBlocks to be at most kDiscBlocks.
    const uint8_t* Bytes(uint32_t block) const { return drive->medium.image.data() + size_t(block) * 2048; }

    sim::ScopedSimulatedBus bus;
    std::shared_ptr<sim::SimulatedDrive> drive;
    uint32_t media = 0;
};

SimulatedDisc& Disc()
{
    // Built once, on the first call, so the cost of filling 1 GiB is not paid again by the later
    // benchmarks. It is destroyed at program exit.
    static SimulatedDisc disc;
    return disc;
}

void BM_MemcpyDisc(benchmark::State& state)
{
    SimulatedDisc& disc = Disc();
    std::vector<uint8_t> out(kRunBytes);
    uint32_t block = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), disc.Bytes(block), kRunBytes);
        benchmark::DoNotOptimize(out.data());
        block = (block + kRunBlocks) % kDiscBlocks;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRunBytes));
}
// 524288 / 32 = 16384 iterations make exactly one pass over the disc.
BENCHMARK(BM_MemcpyDisc)->Iterations(kDiscBlocks / kRunBlocks)->UseRealTime();

void BM_ReadDisc(benchmark::State& state)
{
    SimulatedDisc& disc = Disc();
    std::vector<uint8_t> out(kRunBytes);
    uint32_t block = 0;
    for (auto _ : state) {
        if (Engine::Read(disc.media, 0, block, kRunBlocks, out.data(), 0, nullptr, 0) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        block = (block + kRunBlocks) % kDiscBlocks;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRunBytes));
}
BENCHMARK(BM_ReadDisc)->Iterations(kDiscBlocks / kRunBlocks)->UseRealTime();

void BM_CompareOnJobTarget(benchmark::State& state)
{
    SimulatedDisc& disc = Disc();
    uint32_t job = 0;
    // The job is opened before the loop, where the timing starts, so opening it is not measured.
    if (Engine::OpenJob(1, &disc.media, &job) != 0) {
        state.SkipWithError("no job");
        return;
    }
    uint32_t block = 0;
    for (auto _ : state) {
        // The expected bytes come straight from the drive's image, so a difference means that the
        // engine delivered something else.
        if (Engine::Compare(disc.media, 0, block, kRunBlocks, disc.Bytes(block), 0, nullptr, 0) != 0) {
            state.SkipWithError("compare failed");
            break;
        }
        block = (block + kRunBlocks) % kDiscBlocks;
    }
    // Reached after a failed compare too, since the loop is left with break, so the job does not
    // stay open.
    Engine::CloseJob(job);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRunBytes));
}
// Wall time is what counts here: the caller waits for another thread, and its own CPU time would
// leave that out.
BENCHMARK(BM_CompareOnJobTarget)->Iterations(kDiscBlocks / kRunBlocks)->UseRealTime();

} // namespace
