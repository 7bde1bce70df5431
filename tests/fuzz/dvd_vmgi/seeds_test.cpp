// The seeds of the video manager fuzz target reach the record they were taken from: their first
// byte chooses it, and the bytes after it (authored and hand-made information files and their
// tables) are taken by every reading of that record.
#include "FuzzDvdVmgi.h"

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

TEST(DvdVmgiFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const struct
    {
        const char* file;
        const char* record;
    } seeds[] = {
        {"authored_ifo.bin", "SD_VMGI_Base"},
        {"authored_bup.bin", "SD_VMGI"},
        {"parental_file.bin", "SD_VMGI"},
        {"text_file.bin", "SD_VMGI_Base"},
        {"shared_menus_file.bin", "SD_VMGI"},
        {"vmgi_mat.bin", "VMGI_MAT"},
        {"tt_srpt.bin", "TT_SRPT"},
        {"vmgm_pgci_ut.bin", "VMGM_PGCI_UT"},
        {"vmgm_lu.bin", "VMGM_LU"},
        {"ptl_mait.bin", "PTL_MAIT"},
        {"vts_atrt.bin", "VTS_ATRT"},
        {"txtdt_mg.bin", "TXTDT_MG"},
        {"vmgm_c_adt.bin", "VMGM_C_ADT"},
        {"vmgm_vobu_admap.bin", "VMGM_VOBU_ADMAP"},
    };
    const std::filesystem::path corpus = QS_DVD_VMGI_FUZZ_CORPUS;
    std::size_t listed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        listed += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(listed, std::size(seeds)) << "every seed has its row";
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const std::vector<std::uint8_t> bytes = ReadSeed(corpus / seed.file);
        ASSERT_GT(bytes.size(), 1u);
        EXPECT_EQ(std::string(dvdvmgifuzz::RecordName(bytes[0])), seed.record);
        EXPECT_TRUE(dvdvmgifuzz::Run(bytes.data(), bytes.size()));
    }
}

TEST(DvdVmgiFuzzSeeds, EveryFirstByteChoosesARecord)
{
    // Damaged bytes are refused or taken, never more, whatever record they reach.
    for (std::uint8_t fill : {0x00, 0xA5, 0xFF}) {
        const std::vector<std::uint8_t> junk(3 * 2048, fill);
        for (unsigned selector = 0; selector < 11; ++selector) {
            std::vector<std::uint8_t> input = junk;
            input[0] = static_cast<std::uint8_t>(selector);
            SCOPED_TRACE(dvdvmgifuzz::RecordName(input[0]));
            EXPECT_NO_THROW(dvdvmgifuzz::Run(input.data(), input.size()));
        }
    }
}

} // namespace
