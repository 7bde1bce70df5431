// Throughput of the checksum filter streams against the libraries a user would reach for: the SHA-1
// filter against libcrypto's SHA-1 (EVP) and the CRC-32 filter against zlib's crc32, over the same
// buffer in the same pieces, taking turns within each round so that both see the same load on the
// machine. The two libraries are linked into this program only. zlib's crc32 is the reflected zip
// CRC, not the filter's register; the row compares the cost per byte, not the values.
//
//   bench_checksum [--mib N] [--rounds N]
//
// prints the median throughput of each contender, the median of the per-round ratios and whether
// each goal is met. The rows of the portable engines (the fallback where the processor lacks the
// instructions) are printed for comparison, without a goal.

#include "streams/Crc32.h"
#include "streams/Sha1.h"
#include "streams/crc_rt_stream.h"
#include "streams/null_rt_stream.h"
#include "streams/sha1_rt_stream.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPiece = 1u << 20;

struct Options
{
    std::size_t mib = 64;
    int rounds = 9;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (name == "--mib" && value > 0) {
            options.mib = std::size_t(value);
        } else if (name == "--rounds" && value > 0) {
            options.rounds = int(value);
        } else {
            std::fprintf(stderr, "usage: bench_checksum [--mib N] [--rounds N]\n");
            std::exit(2);
        }
    }
    return options;
}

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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// GB/s of one pass over the buffer.
double Throughput(const std::vector<std::uint8_t>& data, const std::function<void()>& pass)
{
    const auto start = std::chrono::steady_clock::now();
    pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(data.size()) / took.count() / 1e9;
}

std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// The digests of one pass, kept so that the run can show that both sides hashed the same bytes.
struct Sha1Passes
{
    std::string ours;
    std::string theirs;
};

void OurSha1Pass(const std::vector<std::uint8_t>& data, Sha1Passes& digests)
{
    null_rt_stream sink;
    sha1_rt_stream filter(&sink);
    for (std::size_t done = 0; done < data.size(); done += kPiece) {
        filter.Write(data.data() + done, std::min(kPiece, data.size() - done));
    }
    Sha1::Digest digest{};
    filter.GetSha1Digest(digest);
    digests.ours = Hex(digest.data(), digest.size());
}

void LibcryptoSha1Pass(const std::vector<std::uint8_t>& data, Sha1Passes& digests)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    for (std::size_t done = 0; done < data.size(); done += kPiece) {
        EVP_DigestUpdate(context, data.data() + done, std::min(kPiece, data.size() - done));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    digests.theirs = Hex(digest, size);
}

std::uint32_t OurCrcPass(const std::vector<std::uint8_t>& data)
{
    null_rt_stream sink;
    crc_rt_stream filter(&sink);
    for (std::size_t done = 0; done < data.size(); done += kPiece) {
        filter.Write(data.data() + done, std::min(kPiece, data.size() - done));
    }
    return filter.GetChecksum();
}

std::uint32_t ZlibCrcPass(const std::vector<std::uint8_t>& data)
{
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < data.size(); done += kPiece) {
        crc = crc32(crc, data.data() + done, uInt(std::min(kPiece, data.size() - done)));
    }
    return std::uint32_t(crc);
}

// Runs a pass with both checksums on their portable engines, then puts back the engines in use.
void OnPortableEngines(const std::function<void()>& pass)
{
    const Sha1::Engine sha = Sha1::CurrentEngine();
    const Crc32::Engine crc = Crc32::CurrentEngine();
    Sha1::SelectEngine(Sha1::Engine::Portable);
    Crc32::SelectEngine(Crc32::Engine::Portable);
    pass();
    Sha1::SelectEngine(sha);
    Crc32::SelectEngine(crc);
}

struct Row
{
    const char* name = nullptr;
    const char* reference = nullptr;
    double goal = 0; // our throughput over the reference's, at least; 0 for a row without a goal
    std::function<void()> ours;
    std::function<void()> theirs;
    std::vector<double> oursRates;
    std::vector<double> theirRates;
    std::vector<double> ratios;
};

void AddRow(std::vector<Row>& rows, const char* name, const char* reference, double goal,
            std::function<void()> ours, std::function<void()> theirs)
{
    Row row;
    row.name = name;
    row.reference = reference;
    row.goal = goal;
    row.ours = std::move(ours);
    row.theirs = std::move(theirs);
    rows.push_back(std::move(row));
}

volatile std::uint32_t gSink;

} // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);
    const std::vector<std::uint8_t> data = RandomBytes(options.mib << 20);

    Sha1Passes digests;
    std::vector<Row> rows;
    AddRow(
        rows, "SHA-1 filter stream", "libcrypto EVP sha1", 0.8, [&] { OurSha1Pass(data, digests); },
        [&] { LibcryptoSha1Pass(data, digests); });
    AddRow(
        rows, "CRC-32 filter stream", "zlib crc32", 2.0, [&] { gSink = OurCrcPass(data); },
        [&] { gSink = ZlibCrcPass(data); });
    AddRow(
        rows, "SHA-1, portable engine", "libcrypto EVP sha1", 0,
        [&] { OnPortableEngines([&] { OurSha1Pass(data, digests); }); },
        [&] { LibcryptoSha1Pass(data, digests); });
    AddRow(
        rows, "CRC-32, portable engine", "zlib crc32", 0,
        [&] { OnPortableEngines([&] { gSink = OurCrcPass(data); }); }, [&] { gSink = ZlibCrcPass(data); });

    // One untimed pass each warms the caches and the libraries' own processor checks; both SHA-1
    // engines must agree with libcrypto.
    for (Row& row : rows) {
        row.ours();
        row.theirs();
        if (digests.ours != digests.theirs) {
            std::fprintf(stderr, "%s: SHA-1 digests differ: ours %s, libcrypto %s\n", row.name,
                         digests.ours.c_str(), digests.theirs.c_str());
            return 1;
        }
    }
    std::printf("engines in use: SHA-1 %s, CRC-32 %s\n",
                Sha1::CurrentEngine() == Sha1::Engine::Processor ? "SHA instructions" : "portable",
                Crc32::CurrentEngine() == Crc32::Engine::Processor ? "carry-less multiply" : "portable");

    for (int round = 0; round < options.rounds; ++round) {
        for (Row& row : rows) {
            // Alternate who goes first, so neither side always runs on the other's warm caches.
            double ours = 0;
            double theirs = 0;
            if (round % 2 == 0) {
                ours = Throughput(data, row.ours);
                theirs = Throughput(data, row.theirs);
            } else {
                theirs = Throughput(data, row.theirs);
                ours = Throughput(data, row.ours);
            }
            row.oursRates.push_back(ours);
            row.theirRates.push_back(theirs);
            row.ratios.push_back(ours / theirs);
        }
    }

    std::printf("checksums over %zu MiB in 1 MiB pieces, median of %d rounds\n", options.mib, options.rounds);
    std::printf("%-24s %7s  %-20s %9s  %7s  %6s\n", "ours", "GB/s", "reference", "GB/s", "ratio", "goal");
    for (const Row& row : rows) {
        const double ratio = Median(row.ratios);
        std::printf("%-24s %7.2f  %-20s %9.2f  %6.2fx", row.name, Median(row.oursRates), row.reference,
                    Median(row.theirRates), ratio);
        if (row.goal > 0) {
            std::printf("  >=%.1fx  %s\n", row.goal, ratio >= row.goal ? "met" : "not met");
        } else {
            std::printf("  %6s  (fallback)\n", "-");
        }
    }
    return 0;
}
