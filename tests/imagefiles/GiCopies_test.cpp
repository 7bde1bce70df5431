// Byte copies and renamed ".gi" images: the image's own name record still holds the name the
// image was made under, yet opening the copy reads the copy's own blocks, whatever file of that
// name lies beside it or whether there is none, and making the copy new deletes no such file.
#include "ImageTestSupport.h"

#include "imagefiles/GiFile.h"

using namespace imagetest;

namespace {

constexpr uint64_t kRewritable = 0x400;
constexpr uint32_t kBlocks = 12;

class GiCopies : public ImageFileTest
{
protected:
    void SetUp() override
    {
        ImageFileTest::SetUp();
        GiFile::SetVolumeQuery([this](const std::string&) { return largeFiles; });
    }
    void TearDown() override
    {
        GiFile::SetVolumeQuery(nullptr);
        ImageFileTest::TearDown();
    }
    // A new rewritable image at `path` whose first kBlocks blocks hold a pattern of `seed`; made
    // over the image there when `over`, else in a new file.
    std::vector<uint8_t> MakeImage(const fs::path& path, uint32_t seed, bool over = false)
    {
        if (!over)
            fs::remove(path);
        const uint32_t h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 6), 0u);
        uint64_t type = kRewritable;
        EXPECT_EQ(Engine::SetMediaProperty(h, 30, 8, &type), 0u);
        const uint64_t values[6] = {7, 1, 0, 0, 0, 0};
        EXPECT_EQ(Engine::OpenWrite(h, values), 0u);
        const std::vector<uint8_t> data = Pattern(size_t{kBlocks} * 2048, seed);
        EXPECT_EQ(WriteBlocks(h, 0, data), 0u);
        EXPECT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        Close(h);
        return data;
    }
    // The first kBlocks blocks of the image opened at `path`, and the read's status.
    std::vector<uint8_t> ReadImage(const fs::path& path, EngineStatus& status)
    {
        const uint32_t h = Open(path);
        EXPECT_EQ(SetU32(h, 31, 2), 0u);
        std::vector<uint8_t> data = ReadBlocks(h, 0, kBlocks, 2048, &status);
        Close(h);
        return data;
    }
    bool largeFiles = true;
};

TEST_F(GiCopies, ACopyReadsItsOwnBlocksWhateverLiesBesideIt)
{
    // The copy is opened where the image was made, and on a volume without large files (a FAT
    // stick it was copied to), where an image names no part of its own.
    for (const bool large : {true, false}) {
        SCOPED_TRACE(large ? "large-file volume" : "FAT volume");
        const fs::path images = folder / (large ? "large" : "fat");
        fs::create_directories(images);
        const fs::path original = images / "a.gi";
        const fs::path copy = images / "copy.gi";
        largeFiles = true;
        const std::vector<uint8_t> first = MakeImage(original, 1);
        fs::copy_file(original, copy);
        const std::vector<uint8_t> copied = ReadFile(copy);
        // A new image of the same name beside the copy.
        const std::vector<uint8_t> second = MakeImage(original, 2);
        ASSERT_NE(first, second);

        largeFiles = large;
        EngineStatus status = 1;
        EXPECT_EQ(ReadImage(copy, status), first) << "not the blocks of the new a.gi";
        EXPECT_EQ(status, 0u);
        fs::remove(original);
        status = 1;
        EXPECT_EQ(ReadImage(copy, status), first) << "the copy needs no a.gi";
        EXPECT_EQ(status, 0u);
        // A renamed image reads as before too.
        const fs::path renamed = images / "renamed.gi";
        fs::rename(copy, renamed);
        status = 1;
        EXPECT_EQ(ReadImage(renamed, status), first);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(ReadFile(renamed), copied) << "opening and reading changed nothing";
    }
}

TEST_F(GiCopies, BlocksWrittenToACopyGoWhereTheVolumeKeepsThem)
{
    // Inside the copy on a large-file volume; in the copy's own part files on a FAT volume. The
    // file of the recorded name is never written.
    for (const bool large : {true, false}) {
        SCOPED_TRACE(large ? "large-file volume" : "FAT volume");
        const fs::path images = folder / (large ? "large" : "fat");
        fs::create_directories(images);
        const fs::path original = images / "a.gi";
        const fs::path copy = images / "copy.gi";
        largeFiles = true;
        const std::vector<uint8_t> first = MakeImage(original, 1);
        fs::copy_file(original, copy);
        MakeImage(original, 2);
        const std::vector<uint8_t> other = ReadFile(original);

        largeFiles = large;
        uint32_t h = Open(copy);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        const uint64_t values[6] = {7, 1, 0, 0, 0, 0};
        ASSERT_EQ(Engine::OpenWrite(h, values), 0u);
        const std::vector<uint8_t> later = Pattern(4 * 2048, 9);
        ASSERT_EQ(WriteBlocks(h, 100, later), 0u);
        ASSERT_EQ(Engine::CloseWrite(h, 0, 0, 0, 0), 0u);
        Close(h);

        h = Open(copy);
        ASSERT_EQ(SetU32(h, 31, 2), 0u);
        EXPECT_EQ(ReadBlocks(h, 0, kBlocks, 2048), first);
        EXPECT_EQ(ReadBlocks(h, 100, 4, 2048), later);
        Close(h);
        EXPECT_EQ(fs::exists(images / "copy (1).gi"), !large);
        EXPECT_FALSE(fs::exists(images / "a (1).gi"));
        EXPECT_EQ(ReadFile(original), other);
    }
}

TEST_F(GiCopies, MakingACopyNewDeletesNoFileOfTheNameItRecords)
{
    const fs::path original = folder / "a.gi";
    const fs::path copy = folder / "copy.gi";
    const std::vector<uint8_t> first = MakeImage(original, 1);
    fs::copy_file(original, copy);
    fs::remove(original);
    const std::vector<uint8_t> second = MakeImage(original, 2);
    const std::vector<uint8_t> kept = ReadFile(original);

    // The copy made new: its blocks, its records and the part files they name go.
    MakeImage(copy, 3, true);
    ASSERT_TRUE(fs::exists(original));
    EXPECT_EQ(ReadFile(original), kept);
    EngineStatus status = 1;
    EXPECT_EQ(ReadImage(original, status), second);
    EXPECT_EQ(status, 0u);
}

} // namespace
