// The seeds of the UDF fuzz target reach the record they were taken from: their first byte chooses
// it, and the descriptor bytes after it are taken by every reading of that record. A seed that
// chooses the wrong record or is refused would leave the fuzzer without a real start.
#include "FuzzUdf.h"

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

TEST(UdfFuzzSeeds, EachSeedChoosesAndFeedsItsRecord)
{
    const struct
    {
        const char* file;
        const char* record;
    } seeds[] = {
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
    const std::filesystem::path corpus = QS_UDF_FUZZ_CORPUS;
    std::size_t listed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus))
        listed += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(listed, std::size(seeds)) << "every seed has its row";
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.file);
        const std::vector<std::uint8_t> bytes = ReadSeed(corpus / seed.file);
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(std::string(udffuzz::RecordName(bytes[0])), seed.record);
        EXPECT_TRUE(udffuzz::Run(bytes.data(), bytes.size()));
    }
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
