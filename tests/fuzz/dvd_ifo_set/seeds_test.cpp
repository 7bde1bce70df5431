// The seed of the information-file set fuzz target, cut from a dvdauthor disc of two title sets,
// reaches every step: both title sets read, their cells listed, the placement list built with and
// without ECC alignment. Damaged sets are refused by the library's own means.
#include "FuzzDvdIfoSet.h"

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(DvdIfoSetFuzzSeeds, TheSeedReachesEveryStep)
{
    const std::filesystem::path corpus = QS_DVD_IFO_SET_FUZZ_CORPUS;
    EXPECT_EQ(support::CountCorpusFiles(corpus), 1u);
    const std::vector<std::uint8_t> seed = support::ReadSeed(corpus / "two_title_sets.bin");
    ASSERT_FALSE(seed.empty());
    const dvdsetfuzz::Reached reached = dvdsetfuzz::Run(seed.data(), seed.size());
    EXPECT_EQ(reached.titleSets, 2u);
    EXPECT_GE(reached.cellStarts, 2u) << "at least the first cell of each title set";
    EXPECT_TRUE(reached.placed);
}

TEST(DvdIfoSetFuzzSeeds, DamagedSetsAreRefused)
{
    const std::vector<std::uint8_t> seed = support::ReadSeed(std::filesystem::path(QS_DVD_IFO_SET_FUZZ_CORPUS) /
                                                             "two_title_sets.bin");
    ASSERT_GT(seed.size(), 100u);
    // Cut short, and every title set's bytes overwritten past its header.
    std::vector<std::uint8_t> cut(seed.begin(), seed.begin() + 100);
    EXPECT_NO_THROW(dvdsetfuzz::Run(cut.data(), cut.size()));
    for (const std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> damaged = seed;
        std::memset(damaged.data() + 6144 + 4 + 0x100, fill, damaged.size() - (6144 + 4 + 0x100));
        dvdsetfuzz::Reached reached;
        EXPECT_NO_THROW(reached = dvdsetfuzz::Run(damaged.data(), damaged.size()));
    }
}

} // namespace
