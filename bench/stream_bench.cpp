// Throughput of the byte movers: the file stream against cp, the CRC-32 and SHA-1 filters (SHA-1
// against sha1sum on the same file) and the multiple stream over host files and extents.

#include "filesystem/FileSystemStartup.h"
#include "filesystem/FileSpec.h"
#include "streams/crc_rt_stream.h"
#include "streams/multi_rt_stream.h"
#include "streams/null_rt_stream.h"
#include "streams/sha1_rt_stream.h"
#include "streams/universal_file_rt_stream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// 256 MiB, an exact multiple of kBlock, of the 64 MiB buffer and of kMembers. The loops below rely
// on this: eight members of 32 MiB add up to one source file, so totals can be compared with
// kFileSize.
constexpr std::uint64_t kFileSize = 256ull << 20;
constexpr std::uint64_t kBlock = 1ull << 20;
constexpr int kMembers = 8;

// The fixed seed gives the same bytes on every run, so results can be compared. Values are laid
// down eight bytes at a time; a size that is not a multiple of 8 leaves its last bytes zero.
std::vector<std::uint8_t> RandomBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
}

// The large files live for the whole run; cp and sha1sum read the very same bytes.
class Fixture
{
public:
    // Built by whichever benchmark calls it first. The benchmarks call it before their timed loop,
    // so making the files is not measured. The folder goes when the static is destroyed at exit.
    static Fixture& Get()
    {
        static Fixture fixture;
        return fixture;
    }

    std::string Source() const { return (folder / "source.bin").string(); }
    std::string Target() const { return (folder / "target.bin").string(); }
    std::string Member(int i) const { return (folder / ("member" + std::to_string(i) + ".bin")).string(); }
    const std::vector<std::uint8_t>& Buffer() const { return buffer; }

    ~Fixture()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

private:
    Fixture()
    {
        // The benchmarks here reach their streams through Get, so initializing at this point comes
        // before the first stream is opened.
        FileSystem::Initialize(nullptr);
        // Choosing the folder chooses the disk that is measured. It needs about 1 GiB: 256 MiB
        // each for the source, the members, target.bin and the numbered targets. The random suffix
        // keeps runs apart.
        const char* base = std::getenv("QS_BENCH_DIR");
        folder =
            std::filesystem::path(base != nullptr ? base : std::filesystem::temp_directory_path().string()) /
            ("qs_bench_" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        // Must come before Fill, which writes from this buffer and steps by its size; with an
        // empty buffer its loop would never advance.
        buffer = RandomBytes(64ull << 20);
        Fill(Source(), kFileSize);
        for (int i = 0; i < kMembers; ++i) {
            Fill(Member(i), kFileSize / kMembers);
        }
    }

    void Fill(const std::string& path, std::uint64_t size) const
    {
        std::ofstream out(path, std::ios::binary);
        // The buffer is repeated until size is reached. The source takes four passes of 64 MiB; a
        // member takes one, cut by min to 32 MiB, so the members all hold the same bytes.
        for (std::uint64_t done = 0; done < size; done += buffer.size()) {
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      std::streamsize(std::min<std::uint64_t>(buffer.size(), size - done)));
        }
    }

    std::filesystem::path folder;
    std::vector<std::uint8_t> buffer;
};

// The measured time includes starting a shell and the tool, besides the tool's own work.
void Shell(benchmark::State& state, const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError(("command failed: " + command).c_str());
    }
}

void BM_FileStreamCopy(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    const std::uint64_t block = std::uint64_t(state.range(0));
    std::vector<std::uint8_t> buffer(block);
    for (auto _ : state) {
        // Both streams are opened and destroyed inside the iteration, so that cost is part of the
        // result. Truncating makes each pass write the target from empty.
        universal_file_rt_stream in(FileSpec(f.Source()), universal_file_rt_stream::kRead);
        universal_file_rt_stream out(FileSpec(f.Target()),
                                     universal_file_rt_stream::kWrite | universal_file_rt_stream::kTruncate);
        std::uint64_t got = 0;
        // A read shorter than block marks the end. As the file is a multiple of block, 64 KiB
        // blocks give 4,096 full reads and then one that returns 0 bytes, which is passed on as an
        // empty write before the loop ends.
        do {
            if (in.Read(buffer.data(), block, &got) != 0 || out.Write(buffer.data(), got) != 0) {
                state.SkipWithError("stream failure");
                break;
            }
        } while (got == block);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
// Blocks of 64 KiB and 1 MiB show what the call size costs. Real time is used because waiting for
// the disk does not count as CPU time.
BENCHMARK(BM_FileStreamCopy)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileStreamCopyTo(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    for (auto _ : state) {
        universal_file_rt_stream in(FileSpec(f.Source()), universal_file_rt_stream::kRead);
        universal_file_rt_stream out(FileSpec(f.Target()),
                                     universal_file_rt_stream::kWrite | universal_file_rt_stream::kTruncate);
        std::uint64_t copied = 0;
        // The count is checked besides the result, so a copy that stops early cannot pass for a
        // fast one.
        if (in.CopyTo(&out, kFileSize, &copied) != 0 || copied != kFileSize) {
            state.SkipWithError("copy failure");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_FileStreamCopyTo)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_cp(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    const std::string command = "cp '" + f.Source() + "' '" + f.Target() + "'";
    for (auto _ : state) {
        Shell(state, command);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
// The work happens in a child process, whose CPU time is not this thread's; real time makes the
// row comparable with the stream copies.
BENCHMARK(BM_cp)->Unit(benchmark::kMillisecond)->UseRealTime();

template <typename Filter> void FilterOverNull(benchmark::State& state)
{
    const std::vector<std::uint8_t>& data = Fixture::Get().Buffer();
    // Declared before the filter, which is given its address, so that it is destroyed after it.
    null_rt_stream sink;
    Filter filter(&sink);
    for (auto _ : state) {
        // 64 writes of 1 MiB. Each takes a whole block, so the buffer size has to stay a multiple
        // of kBlock, or the last write would read past the end.
        for (std::uint64_t done = 0; done < data.size(); done += kBlock) {
            filter.Write(data.data() + done, kBlock);
        }
        // Using the checksum keeps the compiler from dropping the work that leads to it.
        benchmark::DoNotOptimize(filter.GetChecksum());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * data.size()));
}

void BM_Crc32Filter(benchmark::State& state)
{
    FilterOverNull<crc_rt_stream>(state);
}
// The data comes from memory and goes nowhere, so the default CPU time is the right measure here.
BENCHMARK(BM_Crc32Filter)->Unit(benchmark::kMillisecond);

void BM_Sha1Filter(benchmark::State& state)
{
    FilterOverNull<sha1_rt_stream>(state);
}
BENCHMARK(BM_Sha1Filter)->Unit(benchmark::kMillisecond);

// The SHA-1 filter fed from the file, as sha1sum reads it.
void BM_Sha1OfFile(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    std::vector<std::uint8_t> buffer(kBlock);
    for (auto _ : state) {
        universal_file_rt_stream in(FileSpec(f.Source()), universal_file_rt_stream::kRead);
        null_rt_stream sink;
        // A new filter for each pass, so the digest covers one reading of the file.
        sha1_rt_stream sha(&sink);
        std::uint64_t got = 0;
        do {
            in.Read(buffer.data(), kBlock, &got);
            sha.Write(buffer.data(), got);
        } while (got == kBlock);
        Sha1::Digest digest{};
        sha.GetSha1Digest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_Sha1OfFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_sha1sum(benchmark::State& state)
{
    // The digest line is discarded so that it does not mix with the benchmark's report.
    const std::string command = "sha1sum '" + Fixture::Get().Source() + "' > /dev/null";
    for (auto _ : state) {
        Shell(state, command);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_sha1sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading the concatenation of several host files in large blocks.
void BM_MultiStreamReadFiles(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    std::vector<std::uint8_t> buffer(kBlock);
    for (auto _ : state) {
        multi_rt_stream multi(false);
        for (int i = 0; i < kMembers; ++i) {
            multi.AppendFile(FileSpec(f.Member(i)), 0);
        }
        std::uint64_t got = 0;
        // Eight members of 32 MiB must give 256 MiB. A member that is missing or cut short ends
        // the loop early or lowers the sum, and the check reports it.
        std::uint64_t total = 0;
        do {
            multi.Read(buffer.data(), kBlock, &got);
            total += got;
        } while (got == kBlock);
        if (total != kFileSize) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_MultiStreamReadFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// A file laid out in many extents: 64 KiB ranges of one host file, taken in reverse order.
void BM_MultiStreamReadExtents(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    constexpr std::uint64_t kExtent = 64 * 1024;
    std::vector<std::uint8_t> buffer(kBlock);
    // Opened once and shared by all extents, so opening is not timed. It is declared outside the
    // loop because each multi stream reads through its pointer.
    universal_file_rt_stream file(FileSpec(f.Source()), universal_file_rt_stream::kRead);
    for (auto _ : state) {
        multi_rt_stream multi(false);
        // Gives 4,096 extents, the first from 268,369,920 to 268,435,456 and the last from 0 to
        // 65,536. start is unsigned and reaches exactly 0 because kExtent divides kFileSize; with
        // another size start - kExtent would wrap.
        for (std::uint64_t start = kFileSize; start > 0; start -= kExtent) {
            multi.AppendStream(&file, start - kExtent, start);
        }
        std::uint64_t got = 0;
        std::uint64_t total = 0;
        // One read of 1 MiB spans 16 extents. If a read stopped at the end of an extent, got would
        // be 64 KiB, the loop would end and the total would not match.
        do {
            multi.Read(buffer.data(), kBlock, &got);
            total += got;
        } while (got == kBlock);
        if (total != kFileSize) {
            state.SkipWithError("short read");
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_MultiStreamReadExtents)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing one stream of bytes out into several host files, each opened when writing reaches it.
void BM_MultiStreamWriteFiles(benchmark::State& state)
{
    Fixture& f = Fixture::Get();
    const std::vector<std::uint8_t>& data = f.Buffer();
    for (auto _ : state) {
        multi_rt_stream multi(true);
        for (int i = 0; i < kMembers; ++i) {
            // Eight ranges of 32 MiB take exactly the 256 MiB written below. The files are
            // target.bin0 to target.bin7.
            std::uint64_t end = kFileSize / kMembers;
            multi.AppendFileRange(FileSpec(f.Target() + std::to_string(i)), 0, end);
        }
        for (std::uint64_t done = 0; done < kFileSize; done += kBlock) {
            // The 64 MiB buffer is used four times over: at done = 64 MiB the offset returns to 0.
            // As kBlock divides its size, no write runs past its end.
            if (multi.Write(data.data() + done % data.size(), kBlock) != 0) {
                state.SkipWithError("write failure");
                break;
            }
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * kFileSize));
}
BENCHMARK(BM_MultiStreamWriteFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialization. It stands outside the unnamed namespace because main must be a global function.
BENCHMARK_MAIN();
