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

// The peer trees of the tests below: two names of one file, a file in a folder and one more.
struct PeerTool
{
    const char* name;
    const char* command; // the image's path and the tree's follow
};

constexpr PeerTool kPeerTools[] = {
    {"GenisoimageJoliet", "genisoimage -quiet -J -R -cache-inodes -o '{image}' '{tree}'"},
    {"GenisoimageUdf", "genisoimage -quiet -J -R -cache-inodes -udf -o '{image}' '{tree}'"},
    {"Xorriso", "xorriso -abort_on FAILURE -hardlinks on -joliet on -rockridge on -outdev '{image}' -map '{tree}' / "
                "-commit"},
};

class PeerImageStructures : public PeerImageWriters, public ::testing::WithParamInterface<PeerTool>
{
protected:
    // The peer image of the tool, and the files it holds.
    void MakePeerImage()
    {
        const fs::path tree = root / "tree";
        files = {{"/a.bin", Pattern(6000, 61)}, {"/b.bin", Pattern(6000, 61)}, {"/sub/c.txt", Pattern(100, 62)},
                 {"/other.bin", Pattern(2048, 63)}};
        WriteFile(tree / "a.bin", files["/a.bin"]);
        fs::create_hard_link(tree / "a.bin", tree / "b.bin");
        WriteFile(tree / "sub" / "c.txt", files["/sub/c.txt"]);
        WriteFile(tree / "other.bin", files["/other.bin"]);
        image = root / "peer.iso";
        std::string command = GetParam().command;
        const auto put = [&command](const std::string& key, const std::string& value) {
            command.replace(command.find(key), key.size(), value);
        };
        put("{image}", image.string());
        put("{tree}", tree.string());
        int status = 0;
        const std::string log = RunTool(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
    }

    // A read-only and a writable mount of the image list every file with its bytes.
    void ExpectFilesWhole()
    {
        for (const uint32_t access : {0x1u, 0x4u}) {
            SCOPED_TRACE(access);
            QS_Volume& again = OpenImage();
            ASSERT_EQ(Mount(again, access), 0);
            for (const auto& [path, bytes] : files)
                EXPECT_TRUE(ReadVolumeFile(again, path) == bytes) << path;
            ASSERT_EQ(QS_Volume_Close(&again), 0);
        }
    }

    static int32_t Zeros(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 0, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }

    std::map<std::string, std::string> files;
};

// The rebuilds after a plan that is not written, on the trees where they took the structures.
class PeerImageRebuilds : public PeerImageStructures
{
};

TEST_P(PeerImageRebuilds, ARefusedPlacementAfterAFlushLeavesTheFlushedStructuresKept)
{
    MakePeerImage();
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    QS_File first{0};
    ASSERT_EQ(OpenFile(volume, "/sub/e", QS_FileMode_Write, first), 0);
    files["/sub/e"] = Pattern(2048, 3);
    ASSERT_EQ(WriteThrough(first, files["/sub/e"]), 0);
    ASSERT_EQ(QS_File_Close(&first), 0);
    ASSERT_EQ(Flush(volume), 0);
    // The capacity is counted from a plan that is not written; the refused file then lays the
    // layout again without that plan.
    uint32_t id = QS_VolumeProperty_Capacity;
    uint64_t capacity = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof capacity, &capacity, &length, 0, 0, nullptr, nullptr), 0);
    QS_String huge = Text("/sub/huge");
    const auto block = static_cast<uint32_t>(fs::file_size(image) / 2048 + 100);
    ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &huge, block, uint64_t{1} << 45, Zeros, nullptr), -97064);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, file), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/sub/s", Pattern(2048, 4)), 0);
    ASSERT_EQ(WriteThrough(file, Pattern(2049, 5)), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    ExpectFilesWhole();
}

INSTANTIATE_TEST_SUITE_P(Genisoimage, PeerImageRebuilds, ::testing::ValuesIn(kPeerTools, kPeerTools + 2),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
