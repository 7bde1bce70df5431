// The seeds of the DVD-Video fuzz target, cut from dvdauthor trees, reach the file or record they
// were taken from: their first byte chooses it, and every reading of it takes the bytes after it. A
// seed that chose the wrong record or were refused would leave the fuzzer without a real start.
#include "FuzzDvdIfo.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> ReadSeed(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DvdIfoFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const struct
    {
        const char* file;
        const char* record;
    } seeds[] = {
        {"ntsc_title_set.bin", "SD_VTSI"},
        {"pal_title_set.bin", "SD_VTSI"},
        {"ntsc_vtsi_mat.bin", "VTSI_MAT"},
        {"ntsc_vts_pgcit.bin", "VTS_PGCIT"},
        {"ntsc_vts_c_adt.bin", "VTS_C_ADT"},
        {"ntsc_vmgm_c_adt.bin", "VMGM_C_ADT"},
        {"ntsc_vmgm_vobu_admap.bin", "VMGM_VOBU_ADMAP"},
        {"ntsc_pgci.bin", "SD_PGCI"},
        {"ntsc_c_pbtm.bin", "C_PBTM"},
    };
    const std::filesystem::path corpus = QS_DVD_IFO_FUZZ_CORPUS;
    std::size_t listed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        listed += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(listed, std::size(seeds)) << "every seed has its row";
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const std::vector<std::uint8_t> bytes = ReadSeed(corpus / seed.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(dvdfuzz::RecordName(bytes[0])), seed.record);
        EXPECT_TRUE(dvdfuzz::Run(bytes.data(), bytes.size()));
    }
}

TEST(DvdIfoFuzzSeeds, DamagedInputsAreRefusedWhateverTheyReach)
{
    for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0xA5}, std::uint8_t{0xFF}}) {
        const std::vector<std::uint8_t> junk(5000, fill);
        for (unsigned selector = 0; selector < 8; ++selector) {
            std::vector<std::uint8_t> input = junk;
            input[0] = static_cast<std::uint8_t>(selector);
            SCOPED_TRACE(dvdfuzz::RecordName(input[0]));
            EXPECT_NO_THROW(dvdfuzz::Run(input.data(), input.size()));
        }
    }
}

} // namespace
