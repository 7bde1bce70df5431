// The seeds of the DVD-Video fuzz target, cut from dvdauthor trees, reach the file or record they
// were taken from: their first byte chooses it, and every reading of it takes the bytes after it. A
// seed that chose the wrong record or were refused would leave the fuzzer without a real start.
#include "FuzzDvdIfo.h"

#include <string>
#include <vector>

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

namespace {

TEST(DvdIfoFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const support::FuzzSeed seeds[] = {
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
    support::ExpectSeedsReachTheirRecords(QS_DVD_IFO_FUZZ_CORPUS, seeds, dvdfuzz::RecordName, dvdfuzz::Run);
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
