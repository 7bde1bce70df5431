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

    // A read-only and a writable mount of the image list every file with its bytes, and 7z finds
    // the image sound.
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
        int status = 0;
        const std::string log = RunTool("7z t '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << log;
    }

    static int32_t Zeros(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
    {
        std::memset(buffer, 0, length);
        *bytesRead = static_cast<int32_t>(length);
        return 0;
    }

    std::map<std::string, std::string> files;
};

TEST_P(PeerImageStructures, ARefusedPlacementAfterAFlushLeavesTheFlushedStructuresKept)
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

TEST_P(PeerImageStructures, AWriterOnAFreshMountLeavesTheFlushedStructuresWhole)
{
    // Our flush lays the new folders' structures among and behind the tool's file data; a mount
    // of that image must keep them as firmly as the volume that wrote them did.
    MakePeerImage();
    const fs::path host = root / "host";
    WriteFile(host / "日本", Pattern(50, 110));
    WriteFile(host / "deep" / "er" / "f", Pattern(750, 111));
    WriteFile(host / "two\\\\slashes", Pattern(1450, 112));
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    ASSERT_EQ(CreateEntry(volume, "/new/a\\b", QS_EntryType_Folder, 1), 0);
    ASSERT_EQ(CreateEntry(volume, "/new/..x", QS_EntryType_Folder, 2), 0);
    ASSERT_EQ(CreateEntry(volume, "/new/k", QS_EntryType_Folder, 2), 0);
    ASSERT_EQ(AddHost(volume, "\\new\\k\\é", host, 1), 0);
    ASSERT_EQ(AddHost(volume, "/new/a\\b/y\\", host, 0), 0);
    ASSERT_EQ(CreateEntry(volume, "/new/a\\b/a\\b", QS_EntryType_Folder, 2), 0);
    files["/new/k/é/日本"] = Pattern(50, 110);
    files["/new/k/é/deep/er/f"] = Pattern(750, 111);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    for (const uint32_t access : {0x8u, 0x4u}) {
        SCOPED_TRACE(access);
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, access), 0);
        QS_File file{0};
        ASSERT_EQ(OpenFile(again, "/sub/é", QS_FileMode_Write, file), 0);
        ASSERT_EQ(WriteThrough(file, Pattern(access == 0x8 ? 10 : 5000, access)), 0);
        ASSERT_EQ(QS_File_Close(&file), 0);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
        ExpectFilesWhole();
    }
}

TEST_P(PeerImageStructures, AWriterOnAFreshMountAfterAPlacedFileLeavesTheStructuresWhole)
{
    // The flush of a placed file far out leaves the UDF file set descriptor and the entries in
    // front of it; a writer growing a file on the next mount must not take them.
    MakePeerImage();
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x8), 0);
    files["/sub/x."] = Pattern(5000, 7);
    ASSERT_EQ(AddStreamBytes(volume, "/sub/x.", files["/sub/x."], 1), 0);
    files["/sub/placed"] = Pattern(100, 8);
    streams.push_back(std::make_unique<std::string>(files["/sub/placed"]));
    QS_String placed = Text("/sub/placed");
    const uint32_t block = 1068;
    ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &placed, block, 100, ReadKeptBytes, streams.back().get()), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    QS_Volume& again = OpenImage();
    ASSERT_EQ(Mount(again, 0x8), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(again, "/other.bin", QS_FileMode_Write, file), 0);
    ASSERT_EQ(WriteThrough(file, Pattern(5000, 9)), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(QS_Volume_Close(&again), 0);
    // What the file reads after writes that no flush followed is not this test's matter.
    files.erase("/other.bin");
    ExpectFilesWhole();
}

INSTANTIATE_TEST_SUITE_P(Tools, PeerImageStructures, ::testing::ValuesIn(kPeerTools),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace voltest;

TEST_P(PeerImageStructures, AWriterAfterAPrepareLeavesTheFlushedImageWhole)
{
    // A prepare lays the next image's structures anew but writes nothing: the medium still holds
    // the image the last flush wrote, so a writer after it must not take that image's sectors.
    MakePeerImage();
    const fs::path host = root / "host";
    WriteFile(host / "f1", Pattern(50, 120));
    WriteFile(host / "deep" / "er" / "f2", Pattern(4100, 121));
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x8), 0);
    ASSERT_EQ(CreateEntry(volume, "/a", QS_EntryType_Folder, 2), 0);
    ASSERT_EQ(AddHost(volume, "/a/trail ", host, 1), 0);
    ASSERT_EQ(AddHost(volume, "/a/new", host, 0), 0);
    ASSERT_EQ(CreateEntry(volume, "/a/new/w", QS_EntryType_File, 3), 0);
    // A file far out keeps the image long: the writer finds its room inside it.
    files["/far"] = Pattern(2048, 124);
    streams.push_back(std::make_unique<std::string>(files["/far"]));
    QS_String far = Text("/far");
    ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &far, 1000, 2048, ReadKeptBytes, streams.back().get()), 0);
    files["/a/trail /f1"] = Pattern(50, 120);
    files["/a/new/deep/er/f2"] = Pattern(4100, 121);
    files["/a/new/w"] = "";
    for (int flush = 0; flush < 3; ++flush)
        ASSERT_EQ(Flush(volume), 0);
    // The next image holds fewer structures: the old ones behind its own are free in its plan.
    ASSERT_EQ(DeletePath(volume, "/a/new", 0x1), 0);
    ASSERT_EQ(CreateEntry(volume, "/sub/ lead", QS_EntryType_Folder, 1), 0);
    uint32_t closeMode = 1;
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &closeMode, &flags), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/sub/w", QS_FileMode_Write, file), 0);
    ASSERT_EQ(WriteThrough(file, Pattern(24 * 2048 + 2047, 122)), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    ExpectFilesWhole();
}

} // namespace

namespace {

using namespace voltest;

TEST_P(PeerImageStructures, AFilePlacedOverTheStructuresAFlushWroteIsRefused)
{
    // Our flush lays the folders and path tables of the image anew; a file placed over one of
    // them would take the sectors the next flush writes that structure to.
    MakePeerImage();
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    ASSERT_EQ(Flush(volume), 0);
    // The root folder and the type L path table of each tree, as the volume descriptors of the
    // image name them (ECMA-119 8.4.14 and 8.4.18).
    const std::string bytes = ReadFile(image);
    std::vector<uint32_t> blocks;
    for (size_t at = 16 * 2048; at + 2048 <= bytes.size() && uint8_t(bytes[at]) != 255; at += 2048) {
        if (bytes[at] != 1 && bytes[at] != 2)
            continue;
        for (const size_t field : {140, 158}) {
            uint32_t block = 0;
            std::memcpy(&block, bytes.data() + at + field, sizeof block);
            blocks.push_back(block);
        }
    }
    ASSERT_FALSE(blocks.empty());
    for (const uint32_t block : blocks) {
        SCOPED_TRACE(block);
        EXPECT_EQ(Define(volume, "/w0", 2047, block), -97064);
        QS_String placed = Text("/w1");
        EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &placed, block, 2047, Zeros, nullptr), -97064);
    }
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    ExpectFilesWhole();
}

// A peer image that a mount keeping its layout flushed (a host folder added), mounted again for
// writing: a writer opens a new file, host files are added and one deleted, and a read of the
// capacity lays an unwritten plan's file data over the flushed image's folders; the writer grows
// its file. The image on the medium lists the flushed tree until the next flush.
TEST_P(PeerImageStructures, AWriterAfterAKeptLayoutLeavesTheFlushedImageWhole)
{
    MakePeerImage();
    const fs::path host = root / "host";
    for (const auto& [name, size] : std::vector<std::pair<std::string, size_t>>{
             {"plain.txt", 750}, {"a\\b", 1450}, {"sub dir/é.txt", 2150}, {"x.", 2850}})
        WriteFile(host / name, Pattern(size, 81));
    {
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x8), 0);
        ASSERT_EQ(DeletePath(volume, "/b.bin", 1), 0);
        ASSERT_EQ(AddHost(volume, "/sub/h", host), 0);
        ASSERT_EQ(DeletePath(volume, "/sub/h/x.", 1), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
    }
    const auto listing = [&] {
        const fs::path copy = root / "copy.iso";
        fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
        QS_Volume& copied = OpenVolume(OpenDevice(copy, QS_DeviceKind_ImageFile));
        EXPECT_EQ(Mount(copied, 0x1), 0);
        auto tree = ListTree(copied, "/");
        EXPECT_EQ(QS_Volume_Close(&copied), 0);
        return tree;
    };
    const auto flushed = listing();
    ASSERT_FALSE(flushed.empty());
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    ASSERT_EQ(CreateEntry(volume, "/sub/h/k", QS_EntryType_Folder), 0);
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/sub/h/w", QS_FileMode_Write, writer), 0);
    ASSERT_EQ(WriteThrough(writer, "w"), 0);
    ASSERT_EQ(AddHost(volume, "/e", host), 0);
    // The capacity is what a plan of the volume leaves free: the read plans, and writes nothing.
    uint32_t id = QS_VolumeProperty_Capacity;
    uint64_t capacity = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, sizeof capacity, &capacity, &length, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(DeletePath(volume, "/e/sub dir/é.txt"), 0);
    ASSERT_EQ(WriteThrough(writer, Pattern(2048, 83)), 0);
    EXPECT_TRUE(listing() == flushed) << "after the writer";
    ASSERT_EQ(QS_File_Close(&writer), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
}

} // namespace
