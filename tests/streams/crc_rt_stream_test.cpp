/*
 * Holds the CRC-32 engines against a slow reference and then checks the stream filter that keeps a
 * running register over what is written through it. ReferenceCrc defines the expected register,
 * and each engine must reproduce it for short, long, unaligned and split input. The chosen engine
 * is shared state, so tests that switch it directly put the initial one back at the end. The
 * filter tests then rely on that register to tell which kinds of transfer are folded in and which
 * are not.
 */
#include "streams/Crc32.h"
#include "streams/crc_rt_stream.h"
#include "support/ChecksumEngines.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using Crc32Engines = support::ChecksumEngineTest<Crc32::Engine, &Crc32::CurrentEngine, &Crc32::SelectEngine>;
using support::CpuInfoHasFlag;

// The byte-at-a-time form with a bitwise table, to hold the sliced implementation against.
std::uint32_t ReferenceCrc(std::uint32_t r, const std::vector<std::uint8_t>& bytes)
{
    // This is the augmented form: the top byte leaves through the table while the new byte enters
    // unchanged at the low end. A byte thus reaches the polynomial only once four more have
    // followed, and the register differs from that of the common CRC-32 routines.
    for (std::uint8_t b : bytes) {
        // Computes the table entry for the top byte alone: eight shifts, each folding in the
        // polynomial when a set bit falls out.
        std::uint32_t t = r >> 24 << 24;
        for (int bit = 0; bit < 8; ++bit) {
            t = (t & 0x80000000u) != 0 ? (t << 1) ^ 0x04C11DB7u : t << 1;
        }
        r = t ^ (r << 8) ^ b;
    }
    return r;
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(Crc32, ProcessorEngineIsChosenWhereTheProcessorHasIt)
{
    const bool hasMultiply = CpuInfoHasFlag("pclmulqdq") && CpuInfoHasFlag("sse4_1");
    EXPECT_EQ(Crc32::ProcessorEngineAvailable(), hasMultiply);
    const Crc32::Engine initial = Crc32::CurrentEngine();
    // Holds only while no earlier test has left another engine selected.
    EXPECT_EQ(initial, hasMultiply ? Crc32::Engine::Processor : Crc32::Engine::Portable);
    EXPECT_EQ(Crc32::SelectEngine(Crc32::Engine::Portable), Crc32::Engine::Portable);
    EXPECT_EQ(Crc32::CurrentEngine(), Crc32::Engine::Portable);
    // SelectEngine answers with the engine in effect, so asking for Processor where it is lacking
    // gives Portable. Either way this call also restores the initial engine.
    EXPECT_EQ(Crc32::SelectEngine(Crc32::Engine::Processor), initial);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Crc32Engines,
                         ::testing::Values(Crc32::Engine::Portable, Crc32::Engine::Processor),
                         support::EngineName<Crc32::Engine>);

TEST_P(Crc32Engines, GoldenValuesOfTheAugmentedForm)
{
    // Entry 1 is the polynomial itself and entry 2 is the same shifted left by one, as no set bit
    // falls out on the way.
    EXPECT_EQ(Crc32::TableEntry(1), 0x04C11DB7u);
    EXPECT_EQ(Crc32::TableEntry(2), 0x09823B6Eu);
    EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, "abc", 3), 0xB7051F63u);
    // An empty update returns the register unchanged and accepts a null pointer.
    EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
    // Long enough for the folded path, short enough to be checked by hand against the byte form
    // above: 64 bytes of 0xFF from the initial register, and 1 MiB of zeros.
    EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, std::vector<std::uint8_t>(64, 0xFF).data(), 64),
              ReferenceCrc(0xFFFFFFFFu, std::vector<std::uint8_t>(64, 0xFF)));
    // Zeros fed to a zero register leave it zero at any length.
    EXPECT_EQ(Crc32::Update(0u, std::vector<std::uint8_t>(1 << 20, 0).data(), 1 << 20), 0u);
}

TEST_P(Crc32Engines, SlicedUpdateMatchesTheByteForm)
{
    const std::vector<std::uint8_t> data = Pattern(1000, 7);
    for (std::size_t offset : {0u, 1u, 3u}) {
        // The lengths sit on and beside multiples of 16 and 32; the longest, 994, still fits the
        // 1000 bytes from offset 3.
        for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 255u, 997u - 3u}) {
            const std::vector<std::uint8_t> part(data.begin() + offset, data.begin() + offset + length);
            EXPECT_EQ(Crc32::Update(0x12345678u, part.data(), part.size()), ReferenceCrc(0x12345678u, part))
                << offset << "+" << length;
        }
    }
}

TEST_P(Crc32Engines, LongRunsSplitAcrossLanesMatchTheByteForm)
{
    const std::vector<std::uint8_t> data = Pattern(70000, 9);
    // The lengths lie just below, on and just above 16384, then well beyond it.
    for (std::size_t length : {16383u, 16384u, 16400u, 40003u, 70000u}) {
        const std::vector<std::uint8_t> part(data.begin(), data.begin() + length);
        EXPECT_EQ(Crc32::Update(0xFFFFFFFFu, part.data(), part.size()), ReferenceCrc(0xFFFFFFFFu, part))
            << length;
    }
}

// Every length from 0 to 4,096, each from its own unaligned start in a random buffer and from its
// own starting register, on both engines against the byte form.
TEST(Crc32, EveryLengthUpTo4096AtUnalignedStartsMatchesTheByteForm)
{
    constexpr std::size_t kLongest = 4096;
    std::vector<std::uint8_t> random(kLongest + 64);
    // The fixed seed makes a failure repeatable.
    std::mt19937 generator(2024);
    for (std::uint8_t& b : random) {
        b = std::uint8_t(generator());
    }
    const Crc32::Engine initial = Crc32::CurrentEngine();
    for (std::size_t length = 0; length <= kLongest; ++length) {
        // The start is at most 60, so even the longest run ends at 4156, inside the 4160-byte
        // buffer. Length 9, for example, starts at 63 % 61 = 2.
        const std::size_t start = (length * 7) % 61;
        const std::uint32_t from = std::uint32_t(generator());
        const std::vector<std::uint8_t> part(random.begin() + std::ptrdiff_t(start),
                                             random.begin() + std::ptrdiff_t(start + length));
        const std::uint32_t expected = ReferenceCrc(from, part);
        for (Crc32::Engine engine : {Crc32::Engine::Portable, Crc32::Engine::Processor}) {
            Crc32::SelectEngine(engine);
            // Passes the buffer itself rather than the copy in `part`, so that the engine meets
            // the unaligned address.
            ASSERT_EQ(Crc32::Update(from, random.data() + start, length), expected)
                << "length " << length << ", engine " << int(engine);
        }
    }
    Crc32::SelectEngine(initial);
}

TEST_P(Crc32Engines, OddPiecesGiveTheOneShotRegister)
{
    const std::vector<std::uint8_t> data = Pattern(200000, 21);
    const std::uint32_t oneShot = Crc32::Update(0xFFFFFFFFu, data.data(), data.size());
    EXPECT_EQ(oneShot, ReferenceCrc(0xFFFFFFFFu, data));
    std::uint32_t pieces = 0xFFFFFFFFu;
    std::size_t done = 0;
    // Piece lengths run 1, 8, 43, 218, 1093 and so on, staying below 40009, so short and long
    // updates alternate with varying alignment. The minimum cuts the last piece to what is left.
    for (std::size_t piece = 1; done < data.size(); piece = (piece * 5 + 3) % 40009) {
        const std::size_t n = std::min(piece, data.size() - done);
        pieces = Crc32::Update(pieces, data.data() + done, n);
        done += n;
    }
    EXPECT_EQ(pieces, oneShot);
}

TEST(crc_rt_stream, SplitWritesGiveTheSameRegister)
{
    MemoryStream inner;
    crc_rt_stream crc(&inner);
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
    std::uint64_t count = 0;
    EXPECT_EQ(crc.Write("ab", 2, &count), 0);
    EXPECT_EQ(crc.WriteAt(2, "c", 1, &count), 0);
    // The same value as the one-shot update over "abc": the register carries on across Write and
    // WriteAt.
    EXPECT_EQ(crc.GetChecksum(), 0xB7051F63u);
    EXPECT_EQ(inner.data, Bytes("abc"));

    crc.ResetChecksum();
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
}

TEST(crc_rt_stream, ZeroFillIsFoldedCopyFromIsNot)
{
    MemoryStream inner;
    crc_rt_stream crc(&inner);
    std::uint64_t count = 0;
    // Zero filling counts as written data, so the register must match 20000 explicit zero bytes.
    EXPECT_EQ(crc.WriteZeros(20000, &count), 0);
    EXPECT_EQ(count, 20000u);
    EXPECT_EQ(crc.GetChecksum(), ReferenceCrc(0xFFFFFFFFu, std::vector<std::uint8_t>(20000, 0)));

    crc.ResetChecksum();
    MemoryStream source(Pattern(5000));
    // The copied bytes reach the inner stream, which grows from 20000 to 25000, yet the register
    // keeps its reset value. A caller who needs them in the checksum must use Write or the
    // source's CopyTo.
    EXPECT_EQ(crc.CopyFrom(&source, 5000, &count), 0);
    EXPECT_EQ(count, 5000u);
    EXPECT_EQ(crc.GetChecksum(), 0xFFFFFFFFu);
    EXPECT_EQ(inner.data.size(), 25000u);

    // A positioned source copying into the filter writes through the filter's own Write.
    MemoryStream source2(Pattern(5000));
    EXPECT_EQ(source2.CopyTo(&crc, 5000, &count), 0);
    EXPECT_EQ(crc.GetChecksum(), ReferenceCrc(0xFFFFFFFFu, source2.data));
}

TEST(crc_rt_stream, FailedInnerWriteStillFoldsTheBytes)
{
    MemoryStream inner;
    inner.writeFailure = -9;
    crc_rt_stream crc(&inner);
    std::uint64_t count = 0;
    // The inner error is passed on and kept as the filter's status, but the register covers what
    // was handed in, whether or not the write succeeded.
    EXPECT_EQ(crc.Write("abc", 3, &count), -9);
    EXPECT_EQ(crc.GetStatus(), -9);
    EXPECT_EQ(crc.GetChecksum(), 0xB7051F63u);
}

} // namespace
