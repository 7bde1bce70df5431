// The seeds of the UDF fuzz target reach the record they were taken from: their first byte chooses
// it, and the descriptor bytes after it are taken by every reading of that record. A seed that
// chooses the wrong record or is refused would leave the fuzzer without a real start.
#include "FuzzUdf.h"

#include <string>
#include <vector>

#include "support/FuzzSeeds.h"

#include <gtest/gtest.h>

namespace {

TEST(UdfFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const support::FuzzSeed seeds[] = {
        {"cdr150_fe.bin", "FileEntry"},
        {"cdr150_lvd.bin", "LogicalVolumeDescriptor"},
        {"cdrw_lvd.bin", "LogicalVolumeDescriptor"},
        {"cdrw_sparing.bin", "SparingTable"},
        {"geniso_fe.bin", "FileEntry"},
        {"hd201_anchor.bin", "AnchorVolumeDescriptorPointer"},
        {"hd201_efe.bin", "ExtendedFileEntry"},
        {"hd201_fsd.bin", "FileSetDescriptor"},
        {"hd201_iuvd.bin", "ImplementationUseVolumeDescriptor"},
        {"hd201_lvd.bin", "LogicalVolumeDescriptor"},
        {"hd201_lvid.bin", "LogicalVolumeIntegrityDescriptor"},
        {"hd201_pd.bin", "PartitionDescriptor"},
        {"hd201_pvd.bin", "PrimaryVolumeDescriptor"},
        {"hd201_sbd.bin", "SpaceBitmapDescriptor"},
    };
    support::ExpectSeedsReachTheirRecords(QS_UDF_FUZZ_CORPUS, seeds, udffuzz::RecordName, udffuzz::Run);
}

TEST(UdfFuzzSeeds, EveryFirstByteChoosesARecord)
{
    // Damaged bytes are refused, not taken, whatever record they reach.
    const std::vector<std::uint8_t> junk(300, 0xA5);
    for (unsigned selector = 0; selector < 256; ++selector) {
        std::vector<std::uint8_t> input = junk;
        input[0] = static_cast<std::uint8_t>(selector);
        SCOPED_TRACE(udffuzz::RecordName(input[0]));
        EXPECT_NO_THROW(udffuzz::Run(input.data(), input.size()));
    }
}

} // namespace
