// A handle that writes into a mounted image of another tool after a flush lands in free space:
// the image that flush wrote stays whole, and a writable mount of it after the handle's writes
// takes it.

#include "VolumeBlocks.h"

namespace {

using namespace voltest;

class PeerImageWriters : public ImageFileTest
{
protected:
    QS_Volume& OpenImage() override { return OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile)); }
};

TEST_F(PeerImageWriters, AWriterAfterAFlushLeavesTheFlushedImageWhole)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "a.bin", Pattern(6000, 11));
    WriteFile(tree / "sub" / "k" / "c.txt", "c");
    WriteFile(tree / "sub" / "k" / "d.txt", "d");
    image = root / "peer.iso";
    int status = 0;
    const std::string log =
        RunTool("genisoimage -quiet -J -R -udf -o '" + image.string() + "' '" + tree.string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    ASSERT_EQ(DeletePath(volume, "/sub/k", 0x1), 0);
    ASSERT_EQ(Flush(volume), 0);
    const std::string written = Pattern(8196, 5);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/new", QS_FileMode_Write, file), 0);
    ASSERT_EQ(WriteThrough(file, written), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    for (const uint32_t access : {0x1u, 0x2u, 0x4u}) {
        SCOPED_TRACE(access);
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, access), 0);
        EXPECT_TRUE(ReadVolumeFile(again, "/a.bin") == Pattern(6000, 11));
        ASSERT_EQ(QS_Volume_Close(&again), 0);
    }
}

TEST_F(PeerImageWriters, AWriterGrowingItsFileAfterAFlushLeavesTheStructuresBehindItWhole)
{
    // A second flush of the same tree leaves the image's length, so the layout it wrote stays as
    // it was planned. The data file's size moves the free run in front of the file set descriptor;
    // the writer takes such a run and then grows its file behind it. The file far out keeps the
    // reserve sequence away from the structures.
    const fs::path tree = root / "tree";
    WriteFile(tree / "a.bin", Pattern(6000, 11));
    WriteFile(tree / "sub" / "k" / "c.txt", "c");
    WriteFile(tree / "sub" / "k" / "d.txt", "d");
    for (uint32_t sectors = 26; sectors < 34; ++sectors) {
        SCOPED_TRACE(sectors);
        image = root / ("peer" + std::to_string(sectors) + ".iso");
        int status = 0;
        const std::string log = RunTool(
            "genisoimage -quiet -J -R -udf -o '" + image.string() + "' '" + tree.string() + "' 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x4), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/data.bin", Pattern(sectors * 2048, 9)), 0);
        ASSERT_EQ(Define(volume, "/far", 2048, 1000), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(Flush(volume), 0);
        QS_File file{0};
        ASSERT_EQ(OpenFile(volume, "/new", QS_FileMode_Write, file), 0);
        ASSERT_EQ(WriteThrough(file, Pattern(2049, 1)), 0);
        ASSERT_EQ(WriteThrough(file, Pattern(2049, 2)), 0);
        ASSERT_EQ(QS_File_Close(&file), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, 0x1), 0);
        EXPECT_TRUE(ReadVolumeFile(again, "/a.bin") == Pattern(6000, 11));
        EXPECT_TRUE(ReadVolumeFile(again, "/data.bin") == Pattern(sectors * 2048, 9));
        ASSERT_EQ(QS_Volume_Close(&again), 0);
    }
}

} // namespace
