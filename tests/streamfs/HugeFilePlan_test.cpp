// A file of terabytes on a medium of 2^32 sectors: its content is placed past sector 2^31; the
// ISO 9660 and Joliet trees record it as pieces of under 4 GiB, each at its own 32-bit sector,
// and UDF as descriptors of under 1 GiB that continue into allocation extents. The source is a
// sparse host file and only the plan and the ISO directories are looked at: no data is read.

#include "../support/MemoryStream.h"
#include "../support/SparseHostFile.h"
#include "../support/UniqueTempPath.h"
#include "IsoTestSupport.h"
#include "IsoTranslatorOf.h"
#include "VolumeTestSupport.h"

#include "core/TextConversion.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "filesystem/Volume.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streamfs/Translators/UdfTranslator.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace StreamFS {
namespace {

namespace fs = std::filesystem;
using IsoTesting::Le32;
using Testing::IsoOf;
using Testing::ThrownNumber;

constexpr uint64_t kTiB = 1ull << 40;
// The medium: as many sectors as the image-file target offers.
constexpr uint32_t kSectors = 0xFFFFFFC0;
// A piece of a file: the most whole sectors under 4 GiB.
constexpr uint32_t kPieceSectors = 0x1FFFFF;

struct Piece
{
    uint32_t location;
    uint32_t length;
    bool more;
};

// The records of the directory's children, as written.
std::vector<Piece> WrittenPieces(IsoTranslator& iso, DirEntry* directory, uint32_t tree)
{
    MemoryStream out;
    iso.WriteDirectory(out, directory, tree);
    const std::vector<uint8_t> bytes = out.data;
    std::vector<Piece> pieces;
    IsoBitPacker::DirectoryRecordWalk walk(bytes, bytes.size());
    IsoBitPacker::DirectoryRecord record;
    for (uint32_t index = 0; walk.Next(record); ++index) {
        if (index < 2) // "." and ".."
            continue;
        const size_t at = walk.Offset();
        pieces.push_back({Le32(bytes, at + 2), Le32(bytes, at + 10), (bytes[at + 25] & 0x80) != 0});
    }
    return pieces;
}

class HugeFilePlan : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A planned volume of the file systems holding one sparse file of `size` bytes.
    CountedPtr<StreamVolume_Impl> PlanHugeFile(uint32_t flags, uint64_t size, DirEntry*& entry)
    {
        const fs::path host = folder / "huge.bin";
        EXPECT_TRUE(testsupport::MakeSparseHostFile(host, size));
        VolumeParms parms = Testing::ParmsWith({Testing::Track(1, 1, 0, kSectors, 0)}, 3);
        CountedPtr<StreamVolume_Impl> volume(new StreamVolume_Impl(kSectors, flags, parms));
        const FileSpec root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
        StreamFileSpec file(root.GetChild("HUGE.BIN"));
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { file.CreateFromFile(FileSpec(host.string()), 0, 0, 2048, 0); }, &detail), 0)
            << detail;
        EXPECT_EQ(ThrownNumber([&] { volume->Plan(nullptr); }, &detail), 0) << detail;
        entry = file.GetDirEntry();
        return volume;
    }

    fs::path folder = testsupport::MakeUniqueTempFolder("HugeFilePlan");
};

TEST_F(HugeFilePlan, IsoAndJolietRecordAFileOfTerabytesInPiecesPastSector2To31)
{
    const uint64_t size = 5 * kTiB + 12345;
    DirEntry* entry = nullptr;
    CountedPtr<StreamVolume_Impl> volume = PlanHugeFile(kVolumeIso9660 | kVolumeIsoSecondTree, size, entry);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetNumFileExtents(), 1u);
    uint32_t start = 0;
    uint32_t sectors = 0;
    volume->GetFileExtentStartAndSize(entry, 0, &start, &sectors);
    const uint64_t wholeSectors = (size + 2047) / 2048;
    ASSERT_EQ(sectors, wholeSectors);
    EXPECT_GT(uint64_t{start} + sectors, 1ull << 31);

    IsoTranslator& iso = IsoOf(*volume);
    EXPECT_GE(iso.GetVolumeSpaceSize(), uint64_t{start} + sectors);
    const uint64_t pieceBytes = uint64_t{kPieceSectors} * 2048;
    const size_t count = static_cast<size_t>((size + pieceBytes - 1) / pieceBytes);
    for (uint32_t tree = 0; tree < 2; ++tree) {
        SCOPED_TRACE(tree);
        const std::vector<Piece> pieces = WrittenPieces(iso, volume->GetRootEntry(), tree);
        ASSERT_EQ(pieces.size(), count);
        uint64_t recorded = 0;
        for (size_t i = 0; i < count; ++i) {
            // Piece after piece, with more following on all but the last.
            ASSERT_EQ(pieces[i].location, start + uint64_t{kPieceSectors} * i) << i;
            ASSERT_EQ(pieces[i].more, i + 1 < count) << i;
            if (i + 1 < count) {
                ASSERT_EQ(pieces[i].length, pieceBytes) << i;
            }
            recorded += pieces[i].length;
        }
        EXPECT_EQ(recorded, size);
    }
}

TEST_F(HugeFilePlan, UdfRecordsAFileOfTerabytesInDescriptorsThatContinue)
{
    const uint64_t size = 5 * kTiB + 12345;
    for (const uint32_t flags : {kVolumeUdf102, kVolumeUdf201}) {
        SCOPED_TRACE(flags);
        DirEntry* entry = nullptr;
        CountedPtr<StreamVolume_Impl> volume = PlanHugeFile(flags, size, entry);
        ASSERT_NE(entry, nullptr);
        UdfTranslator* udf = nullptr;
        for (const auto& translator : volume->GetTranslators())
            if (auto* found = dynamic_cast<UdfTranslator*>(translator.get()))
                udf = found;
        ASSERT_NE(udf, nullptr);
        const std::vector<UdfAllocation> allocations = udf->GetAllocations(*entry, nullptr);
        // Descriptors of 1 GiB less one block, back to back, the last one the rest.
        const uint64_t most = kMaxAllocationBytes;
        ASSERT_EQ(allocations.size(), (size + most - 1) / most);
        uint64_t recorded = 0;
        for (size_t i = 0; i < allocations.size(); ++i) {
            ASSERT_EQ(allocations[i].sector, allocations[0].sector + most / 2048 * i) << i;
            if (i + 1 < allocations.size()) {
                ASSERT_EQ(allocations[i].bytes, most) << i;
            }
            recorded += allocations[i].bytes;
        }
        EXPECT_EQ(recorded, size);
        EXPECT_GT(uint64_t{allocations.back().sector}, 1ull << 31);
        // More than one entry holds: they continue into allocation extent sectors.
        EXPECT_GT(udf->CountAedSectors(*entry, flags == kVolumeUdf201), 10u);
    }
}

} // namespace
} // namespace StreamFS
