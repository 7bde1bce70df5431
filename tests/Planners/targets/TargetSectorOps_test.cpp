/*
 * Checks the sector helpers: moving a stream's read or write position up to a multiple of a unit,
 * and placing host files in a volume at a chosen sector. The first tests use streams in memory and
 * one that cannot move. The fixture's tests write host files to a temporary folder, add them to a
 * new volume and look the entries up again by path. They also check that a refused or failed
 * addition leaves the volume's entries as they were.
 */
#include "Planners/TargetSectorOps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "filesystem/FileSystemStartup.h"
#include "core/TovinException.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "streams/StreamVolume.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/VolumeParms.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;

// A stream at a fixed read position that cannot skip.
class StuckStream : public rt_stream
{
public:
    std::uint64_t GetReadPosition(std::uint64_t* position) override
    {
        // One past 4096, so aligning to 2048 needs a skip of 2047 bytes and cannot end early. The
        // position is given both through the pointer and as the result.
        if (position != nullptr)
            *position = 4097;
        return 4097;
    }
};

// Covers positions already on a multiple, one past it and at zero. From 10 with unit 16 the move
// is 6. Units 1 and 0 move nothing; 0 must be caught before any division by it.
TEST(TargetSectorOps, AlignAndPadToTheNextMultiple)
{
    const struct
    {
        uint64_t position;
        uint32_t unit;
        uint64_t moved;
    } cases[] = {
        {4096, 2048, 0}, {4097, 2048, 2047}, {0, 2048, 0}, {1, 2048, 2047}, {10, 16, 6}, {10, 1, 0}, {10, 0, 0},
    };
    for (const auto& c : cases) {
        // The furthest position reached is 4097 + 2047 = 6144, well inside these 10000 bytes.
        MemoryStream read(std::vector<uint8_t>(10000, 1));
        read.SetReadPosition(c.position);
        AlignStreamReadPosition(read, c.unit);
        EXPECT_EQ(read.GetReadPosition(), c.position + c.moved) << c.position << "/" << c.unit;

        MemoryStream write;
        write.SetWritePosition(c.position);
        PadStreamWritePosition(write, c.unit);
        EXPECT_EQ(write.GetWritePosition(), c.position + c.moved) << c.position << "/" << c.unit;
        // The gap is filled by one run of zeros of exactly the missing length, and an aligned
        // position writes nothing.
        EXPECT_EQ(write.zeroLengths, c.moved == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{c.moved});
        if (c.moved != 0) {
            ASSERT_EQ(write.data.size(), c.position + c.moved);
            EXPECT_EQ(write.data.back(), 0);
        }
    }
}

TEST(TargetSectorOps, AFailedSkipOrPadThrowsTheStreamStatus)
{
    StuckStream stuck;
    try {
        AlignStreamReadPosition(stuck, 2048);
        ADD_FAILURE() << "no exception";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), rt_stream::NotSupportedStatus());
    }
    MemoryStream failing;
    // From 100 to 2048 there are 1948 bytes missing, so the pad has to write and meets the failure
    // set below.
    failing.SetWritePosition(100);
    failing.failAfterBytes = 0;
    EXPECT_THROW(PadStreamWritePosition(failing, 2048), TovinException);
}

class HostFileAtSector : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string Host(const std::string& name, size_t bytes)
    {
        const std::string path = (folder / name).string();
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'h');
        return path;
    }

    fs::path folder = testsupport::MakeUniqueTempFolder("qs_sector_ops");
    StreamVolume volume{40000, 0x1, StreamFS::VolumeParms()};
};

TEST_F(HostFileAtSector, PlacesTheFileAndNeverReplacesAnEntry)
{
    const FileSpec host(Host("vob.bin", 5000));
    // The folder VIDEO_TS is not made beforehand; adding the file makes it. 5000 bytes take 2.4
    // sectors, so the size below is 3.
    ASSERT_EQ(AddHostFileAtSector(host, "VIDEO_TS/VTS_01_1.VOB", 3000, volume), 0);
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, "VIDEO_TS/VTS_01_1.VOB", volume);
    ASSERT_TRUE(spec.IsFile());
    EXPECT_EQ(spec.GetLBA(), 3000u);
    EXPECT_EQ(GetFileSizeInSectors("VIDEO_TS/VTS_01_1.VOB", volume), 3u);

    // The path is taken: the entry stays as it was.
    const FileSpec other(Host("other.bin", 100000));
    EXPECT_EQ(AddHostFileAtSector(other, "VIDEO_TS/VTS_01_1.VOB", 0, volume), -97080);
    EXPECT_EQ(GetFileSizeInSectors("VIDEO_TS/VTS_01_1.VOB", volume), 3u);
    EXPECT_EQ(spec.GetLBA(), 3000u);

    // A missing host file, like a taken path, is reported by the returned number, without an
    // exception and without an empty entry left behind.
    EXPECT_EQ(AddHostFileAtSector(FileSpec((folder / "missing").string()), "MISSING.BIN", 0, volume), -97081);
    StreamFS::GetVolumeFileSpec(spec, "MISSING.BIN", volume);
    EXPECT_FALSE(spec.Exists());

    // Anywhere, and sizes round up to whole sectors.
    ASSERT_EQ(AddHostFileAtSector(FileSpec(Host("one.bin", 2049)), "ONE.BIN", 0, volume), 0);
    EXPECT_EQ(GetFileSizeInSectors("ONE.BIN", volume), 2u);
    ASSERT_EQ(AddHostFileAtSector(FileSpec(Host("empty.bin", 0)), "EMPTY.BIN", 0, volume), 0);
    EXPECT_EQ(GetFileSizeInSectors("EMPTY.BIN", volume), 0u);
}

TEST_F(HostFileAtSector, AFailedCreationLeavesNoEntry)
{
    // Eight sectors from 600 hold 600 to 607, so a start at 602 falls inside them. That failure
    // comes as an exception, not as a returned number.
    ASSERT_EQ(AddHostFileAtSector(FileSpec(Host("a.bin", 8 * 2048)), "HOLDER.BIN", 600, volume), 0);
    // Another file at a start sector the first one holds cannot be placed.
    EXPECT_THROW(AddHostFileAtSector(FileSpec(Host("b.bin", 4 * 2048)), "CLASH.BIN", 602, volume), TovinException);
    StreamFileSpec spec;
    StreamFS::GetVolumeFileSpec(spec, "CLASH.BIN", volume);
    // The entry must be gone after the throw, or the path would count as taken for a second try.
    EXPECT_FALSE(spec.Exists());
}

} // namespace
