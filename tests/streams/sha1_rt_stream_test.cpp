/*
 * Checks the SHA-1 class, and the stream that hashes what is written through it, against known
 * digests and the sha1sum program. The engine is picked by a static call, so the choice also
 * governs objects that already exist; tests that switch it by hand put the first one back before
 * they end. Tests on Sha1Engines run once for each of the two engines. Results are compared as
 * lower-case hex text, the form sha1sum prints.
 */
#include "TempFolder.h"
#include "streams/Sha1.h"
#include "streams/sha1_rt_stream.h"
#include "support/ChecksumEngines.h"
#include "support/MemoryStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

using Sha1Engines = support::ChecksumEngineTest<Sha1::Engine, &Sha1::CurrentEngine, &Sha1::SelectEngine>;
using support::CpuInfoHasFlag;

std::string Hex(const Sha1::Digest& d)
{
    // The high half of a byte comes first, so 0x3f gives "3f" and a 20-byte digest gives 40
    // characters.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : d) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string DigestOf(const std::string& text)
{
    Sha1 sha;
    sha.Update(text.data(), text.size());
    return Hex(sha.Final());
}

TEST(Sha1, ProcessorEngineIsChosenWhereTheProcessorHasIt)
{
    const bool hasSha = CpuInfoHasFlag("sha_ni");
    EXPECT_EQ(Sha1::ProcessorEngineAvailable(), hasSha);
    const Sha1::Engine initial = Sha1::CurrentEngine();
    EXPECT_EQ(initial, hasSha ? Sha1::Engine::Processor : Sha1::Engine::Portable);
    // SelectEngine answers with the engine now in effect, not the one before. Asking for Processor
    // where the processor lacks it falls back to Portable, so the last call below must give the
    // initial engine on either kind of machine, and it leaves that engine selected.
    EXPECT_EQ(Sha1::SelectEngine(Sha1::Engine::Portable), Sha1::Engine::Portable);
    EXPECT_EQ(Sha1::CurrentEngine(), Sha1::Engine::Portable);
    EXPECT_EQ(Sha1::SelectEngine(Sha1::Engine::Processor), initial);
}

INSTANTIATE_TEST_SUITE_P(BothEngines, Sha1Engines,
                         ::testing::Values(Sha1::Engine::Portable, Sha1::Engine::Processor),
                         support::EngineName<Sha1::Engine>);

TEST_P(Sha1Engines, StandardTestVectors)
{
    // The lengths matter: nothing at all, 3 bytes inside one block, 56 bytes, where the end mark
    // and 8-byte length no longer fit in the first 64-byte block (56 + 1 + 8 = 65), and a million
    // bytes, exactly 15,625 blocks.
    EXPECT_EQ(DigestOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(DigestOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(DigestOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(DigestOf(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1Engines, PiecesOfAnySizeGiveTheWholeDigest)
{
    const std::vector<std::uint8_t> data = Pattern(300, 3);
    Sha1 whole;
    whole.Update(data.data(), data.size());
    // Splits run 0, 7, 14 up to 294, so the first piece may be empty, and the block end at 64 is
    // crossed from many offsets. Final is called on the same whole object in each round, so it
    // must leave the running state as it was.
    for (std::size_t split = 0; split <= data.size(); split += 7) {
        Sha1 parts;
        parts.Update(data.data(), split);
        parts.Update(data.data() + split, data.size() - split);
        EXPECT_EQ(parts.Final(), whole.Final()) << split;
    }

    // Odd pieces that straddle block ends every way, with a digest taken between them.
    const std::vector<std::uint8_t> longer = Pattern(20000, 5);
    Sha1 oneShot;
    oneShot.Update(longer.data(), longer.size());
    Sha1 pieces;
    std::size_t done = 0;
    // 199 is prime, so adding 62 walks through every size from 0 to 198 once before repeating: 1,
    // 63, 125, 187, 50 and so on. Those sizes add up to 19,701 bytes, just short of the 20,000, so
    // the empty piece is tried too.
    for (std::size_t piece = 1; done < longer.size(); piece = (piece + 62) % 199) {
        const std::size_t n = std::min(piece, longer.size() - done);
        pieces.Update(longer.data() + done, n);
        done += n;
        if (n % 3 == 0) {
            pieces.Final();
        }
    }
    EXPECT_EQ(pieces.Final(), oneShot.Final());
}

// Every length from 0 to 4,096, each from its own unaligned start in a random buffer, on both
// engines against sha1sum (one run over one file per length).
TEST(Sha1, EveryLengthUpTo4096AtUnalignedStartsMatchesSha1sum)
{
    constexpr std::size_t kLongest = 4096;
    std::vector<std::uint8_t> random(kLongest + 64);
    // The fixed seed gives the same bytes in each run, so a failing length can be repeated.
    std::mt19937 generator(2024);
    for (std::uint8_t& b : random) {
        b = std::uint8_t(generator());
    }
    TempFolder folder;
    // Starts stay within 0 to 60, for example 70 % 61 = 9 for length 10, so the 64 spare bytes
    // cover the longest read.
    const auto start = [](std::size_t length) { return (length * 7) % 61; };
    for (std::size_t length = 0; length <= kLongest; ++length) {
        const auto first = random.begin() + std::ptrdiff_t(start(length));
        folder.Write("n" + std::to_string(length),
                     std::vector<std::uint8_t>(first, first + std::ptrdiff_t(length)));
    }
    std::istringstream listing(folder.Run("cd '" + folder.path.string() + "' && sha1sum n*"));
    // The shell lists the names in text order (n10 before n2), so digests are filed under the
    // number in the name and not by their place in the listing.
    std::map<std::size_t, std::string> expected;
    std::string digest;
    std::string name;
    while (listing >> digest >> name) {
        expected[std::stoul(name.substr(1))] = digest;
    }
    ASSERT_EQ(expected.size(), kLongest + 1) << "sha1sum is needed for this test";

    const Sha1::Engine initial = Sha1::CurrentEngine();
    for (Sha1::Engine engine : {Sha1::Engine::Portable, Sha1::Engine::Processor}) {
        Sha1::SelectEngine(engine);
        for (std::size_t length = 0; length <= kLongest; ++length) {
            Sha1 sha;
            sha.Update(random.data() + start(length), length);
            ASSERT_EQ(Hex(sha.Final()), expected[length])
                << "length " << length << ", engine " << int(engine);
        }
    }
    Sha1::SelectEngine(initial);
}

// The running state means the same to both engines, so a digest may change engine between pieces.
TEST(Sha1, EnginesShareTheRunningState)
{
    const std::vector<std::uint8_t> data = Pattern(10000, 13);
    const Sha1::Engine initial = Sha1::CurrentEngine();
    Sha1::SelectEngine(Sha1::Engine::Portable);
    Sha1 whole;
    whole.Update(data.data(), data.size());
    Sha1 mixed;
    std::size_t done = 0;
    for (int turn = 0; done < data.size(); ++turn) {
        Sha1::SelectEngine(turn % 2 == 0 ? Sha1::Engine::Processor : Sha1::Engine::Portable);
        // 641 is ten blocks and one byte, so each change of engine finds one more byte waiting in
        // an unfinished block: 0, 1, 2 and so on.
        const std::size_t n = std::min<std::size_t>(641, data.size() - done);
        mixed.Update(data.data() + done, n);
        done += n;
    }
    Sha1::SelectEngine(initial);
    EXPECT_EQ(Hex(mixed.Final()), Hex(whole.Final()));
}

TEST_P(Sha1Engines, DigestOfWrittenBytesMatchesSha1sum)
{
    TempFolder folder;
    const std::vector<std::uint8_t> data = Pattern(3 * 1024 * 1024 + 17, 11);
    const std::string path = folder.Write("data.bin", data);

    MemoryStream inner;
    sha1_rt_stream sha(&inner);
    // These four bytes reach the inner stream but must not count in the digest, which starts
    // afresh at ResetChecksum; hence the 4 extra bytes expected in inner at the end.
    sha.Write("junk", 4);
    sha.ResetChecksum();
    std::uint64_t count = 0;
    std::size_t done = 0;
    // Sizes grow 1, 4, 13, 40 up to 797,161, and the fourteenth write takes the remaining
    // 1,950,010 bytes.
    for (std::size_t piece = 1; done < data.size(); piece = piece * 3 + 1) {
        const std::size_t n = std::min(piece, data.size() - done);
        ASSERT_EQ(sha.Write(data.data() + done, n, &count), 0);
        done += n;
    }
    Sha1::Digest digest{};
    ASSERT_TRUE(sha.GetSha1Digest(digest));
    const std::string expected = folder.Run("sha1sum '" + path + "'").substr(0, 40);
    ASSERT_EQ(expected.size(), 40u) << "sha1sum is needed for this test";
    EXPECT_EQ(Hex(digest), expected);
    // The 32-bit checksum is the first four digest bytes, highest first.
    EXPECT_EQ(sha.GetChecksum(), (std::uint32_t(digest[0]) << 24) | (std::uint32_t(digest[1]) << 16) |
                                     (std::uint32_t(digest[2]) << 8) | digest[3]);
    EXPECT_EQ(inner.data.size(), 4 + data.size());
}

TEST(sha1_rt_stream, ReadsAndCopiesIntoTheInnerStreamAreNotHashed)
{
    MemoryStream inner(Pattern(64));
    sha1_rt_stream sha(&inner);
    std::uint8_t buffer[64];
    std::uint64_t count = 0;
    EXPECT_EQ(sha.Read(buffer, 64, &count), 0);
    MemoryStream source(Pattern(64));
    EXPECT_EQ(sha.CopyFrom(&source, 64, &count), 0);
    // The expected text is the digest of an empty message: neither call may have fed the hash.
    Sha1::Digest digest{};
    sha.GetSha1Digest(digest);
    EXPECT_EQ(Hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

} // namespace
