// The seeds of the HD DVD title set fuzz target are files of the test writer, and every reading of
// the target takes them: a seed the reader refused would leave the fuzzer without a real start.
#include "FuzzHdDvdVtsi.h"
#include "support/HdDvdVtiWriter.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

namespace {

using hddvdtest::VtiSpec;

// The writer's settings for every seed.
std::map<std::string, VtiSpec> SeedSpecs()
{
    std::map<std::string, VtiSpec> specs;
    specs["three_sets_two_evobs.vti"] = VtiSpec{};
    VtiSpec empty;
    empty.attributeSets = 0;
    empty.evobs.clear();
    specs["empty_tables.vti"] = empty;
    VtiSpec lying;
    lying.wrongStartAddresses = true;
    lying.attributeSets = 1;
    specs["wrong_start_addresses.vti"] = lying;
    return specs;
}

TEST(HdDvdVtsiFuzzSeeds, EachSeedIsAWriterFileThatEveryReadingTakes)
{
    const std::filesystem::path corpus = QS_HDDVD_VTSI_FUZZ_CORPUS;
    const auto specs = SeedSpecs();
    EXPECT_EQ(support::CountCorpusFiles(corpus), specs.size()) << "every seed has its row";
    for (const auto& [file, spec] : specs) {
        SCOPED_TRACE(file);
        const std::vector<std::uint8_t> bytes = support::ReadSeed(corpus / file);
        EXPECT_EQ(bytes, hddvdtest::WriteVti(spec));
        const hddvdfuzz::Outcome outcome = hddvdfuzz::Run(bytes.data(), bytes.size());
        EXPECT_TRUE(outcome.sized);
        EXPECT_TRUE(outcome.unsized);
        EXPECT_TRUE(outcome.unpacked);
    }
}

TEST(HdDvdVtsiFuzzSeeds, DamagedAndCutFilesAreRefused)
{
    const std::vector<std::uint8_t> file = hddvdtest::WriteVti(VtiSpec{});
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{2050}, std::size_t{6144 + 16 + 300}}) {
        SCOPED_TRACE(cut);
        const hddvdfuzz::Outcome outcome = hddvdfuzz::Run(file.data(), cut);
        EXPECT_FALSE(outcome.sized);
        EXPECT_FALSE(outcome.unsized);
        EXPECT_FALSE(outcome.unpacked);
    }
    const std::vector<std::uint8_t> junk(9000, 0xFF);
    const hddvdfuzz::Outcome outcome = hddvdfuzz::Run(junk.data(), junk.size());
    EXPECT_FALSE(outcome.sized || outcome.unsized || outcome.unpacked);
}

} // namespace
