// The seeds of the recognition fuzz target open their discs and reach the medium readers: a seed
// that stops at the open (a wrong drive, a medium that is not read afresh) leaves the fuzzer
// turning over the open's first failure and nothing behind it.
#include "FuzzEngineRecognition.h"

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using enginefuzz::Outcome;
using enginefuzz::Step;

constexpr std::uint8_t kReadToc = 0x43;
constexpr std::uint8_t kModeSelect10 = 0x55;
constexpr std::uint8_t kReadCd = 0xBE;
constexpr std::uint8_t kGetPerformance = 0xAC;

struct SeedRow
{
    const char* file;
    bool modelled;        // the seed's disc is the model's (else its answers are all scripted)
    std::size_t tracks;   // track table entries after the open
    const char* mcn;      // the catalogue number the reader finds
    bool pregapsMeasured; // two tracks of one session: the pregap is read from the sub-channel
};

const SeedRow kSeeds[] = {
    {"audio_cd.bin", true, 2, "0724384260927", true},
    {"data_cd.bin", true, 1, "", false},
    {"cd_extra.bin", true, 2, "", false},
    {"open_session_cd_r.bin", true, 2, "", false}, // the open session's empty track follows
    {"huge_lengths.bin", false, 1, "", false},
    // A variable-packet track whose last recorded address lies far past its next writable one.
    {"track_end_past_next_writable.bin", false, 1, "", false},
};

TEST(EngineRecognitionSeeds, EachSeedOpensAndReachesTheReaders)
{
    const std::filesystem::path corpus = QS_ENGINE_FUZZ_CORPUS;
    EXPECT_EQ(support::CountCorpusFiles(corpus), std::size(kSeeds)) << "every seed has its row";
    for (const SeedRow& row : kSeeds) {
        SCOPED_TRACE(row.file);
        const std::vector<std::uint8_t> bytes = support::ReadSeed(corpus / row.file);
        ASSERT_FALSE(bytes.empty());
        const Outcome o = enginefuzz::Run(bytes.data(), bytes.size());
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(o.tracks, row.tracks);
        EXPECT_EQ(o.mcn, row.mcn);
        EXPECT_EQ(o.speedsLoaded, 1u);
        EXPECT_TRUE(o.Sent(Step::Speeds, kGetPerformance));
        EXPECT_EQ(o.spareInformationLoaded, 1u);
        EXPECT_EQ(o.pregapsLoaded, 1u);
        EXPECT_EQ(o.Sent(Step::Pregaps, kReadCd), row.pregapsMeasured);
        if (row.modelled) {
            EXPECT_TRUE(o.Sent(Step::Open, kReadToc));
            EXPECT_TRUE(o.Sent(Step::WriteParameters, kModeSelect10));
        }
    }
}

TEST(EngineRecognitionSeeds, EachInputReadsItsOwnDisc)
{
    // The same seeds in another order: what one input's disc left behind does not answer for the next.
    const std::filesystem::path corpus = QS_ENGINE_FUZZ_CORPUS;
    for (const char* file : {"data_cd.bin", "audio_cd.bin", "data_cd.bin", "cd_extra.bin", "data_cd.bin"}) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = support::ReadSeed(corpus / file);
        ASSERT_FALSE(bytes.empty());
        const Outcome o = enginefuzz::Run(bytes.data(), bytes.size());
        ASSERT_TRUE(o.opened);
        EXPECT_TRUE(o.Sent(Step::Open, kReadToc));
        const std::string name = file;
        EXPECT_EQ(o.tracks, name == "data_cd.bin" ? 1u : 2u);
        EXPECT_EQ(o.mcn, name == "audio_cd.bin" ? "0724384260927" : "");
    }
}

TEST(EngineRecognitionSeeds, EveryFirstByteChoosesADiscOrNone)
{
    // A first byte alone: with bit 7 clear one of the model's discs, whose table of contents is read;
    // with it set no disc and no script, so every command fails as "no medium": the drive opens
    // empty, with no table.
    for (unsigned first = 0; first < 256; ++first) {
        SCOPED_TRACE(first);
        const std::uint8_t input = static_cast<std::uint8_t>(first);
        const Outcome o = enginefuzz::Run(&input, 1);
        ASSERT_TRUE(o.opened);
        const bool disc = (first & 0x80) == 0;
        EXPECT_EQ(o.Sent(Step::Open, kReadToc), disc);
        EXPECT_EQ(o.tracks != 0, disc);
    }
}

} // namespace
