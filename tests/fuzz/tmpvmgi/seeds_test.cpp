// The seeds of the unfinalised DVD-R fuzz target are the writer's inputs, and each reaches what it
// was made for: a seed that mounted nothing or chose the wrong record would leave the fuzzer
// without a real start.
#include "FuzzTmpVmgi.h"
#include "TmpVmgiSeeds.h"

#include <filesystem>

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

namespace {

TEST(TmpVmgiFuzzSeeds, EachSeedIsTheWritersAndReachesItsTarget)
{
    const std::filesystem::path corpus = QS_TMPVMGI_FUZZ_CORPUS;
    const auto seeds = tmpvmgifuzz::Seeds();
    EXPECT_EQ(support::CountCorpusFiles(corpus), seeds.size()) << "every seed has its row";
    for (const auto& [file, seed] : seeds) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = support::ReadSeed(corpus / file);
        EXPECT_EQ(bytes, seed.second);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(tmpvmgifuzz::TargetName(bytes[0])), seed.first);
        EXPECT_TRUE(tmpvmgifuzz::Run(bytes.data(), bytes.size()));
    }
}

TEST(TmpVmgiFuzzSeeds, DamagedMountsAreRefusedWhateverTheTrackShape)
{
    const auto seeds = tmpvmgifuzz::Seeds();
    for (const char* file : {"mount_anchor.bin", "mount_search_area.bin", "mount_incremental.bin"}) {
        std::vector<std::uint8_t> input = seeds.at(file).second;
        // The identifiers of every placed sector broken.
        for (std::size_t at = 2; at < input.size(); at += 2048)
            input[at] ^= 0x20;
        for (unsigned shape : {0u, 64u, 128u + 3u, 128u + 6u, 255u}) {
            input[1] = static_cast<std::uint8_t>(shape);
            SCOPED_TRACE(std::string(file) + " shape " + std::to_string(shape));
            EXPECT_FALSE(tmpvmgifuzz::Run(input.data(), input.size()));
        }
    }
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        std::vector<std::uint8_t> junk(3000, fill);
        for (unsigned selector = 0; selector < 8; ++selector) {
            junk[0] = static_cast<std::uint8_t>(selector);
            EXPECT_NO_THROW(tmpvmgifuzz::Run(junk.data(), junk.size())) << selector;
        }
    }
}

} // namespace
