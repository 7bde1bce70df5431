// The seeds of the video manager fuzz target reach the record they were taken from: their first
// byte chooses it, and the bytes after it (authored and hand-made information files and their
// tables) are taken by every reading of that record.
#include "FuzzDvdVmgi.h"

#include <filesystem>
#include <string>
#include <vector>

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

namespace {

TEST(DvdVmgiFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const support::FuzzSeed seeds[] = {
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
    support::ExpectSeedsReachTheirRecords(QS_DVD_VMGI_FUZZ_CORPUS, seeds, dvdvmgifuzz::RecordName, dvdvmgifuzz::Run);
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
