// Faults the call-sequence test found, each cut down to the calls that show it, on every tree: a
// file placed at a block reads its callback's bytes before the flush, and a read that fails leaves
// the file's position where it was.
#include <cstring>
#include <tuple>

#include "api/volumes/VolumeTestSupport.h"

namespace {

using namespace voltest;

class SequenceFindings : public VolumeTest, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    QS_Volume& NewVolume(const std::string& name)
    {
        fs::create_directories(root / name);
        QS_StorageDevice& device = OpenDevice(root / name / "v.img", QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, GetParam().bits, name, 0x4), 0);
        return volume;
    }

    // The image of NewVolume(name), closed without a flush, mounted read only.
    QS_Volume& MountClosed(QS_Volume& volume, const std::string& name)
    {
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& mounted = OpenVolume(OpenDevice(root / name / "v.img", QS_DeviceKind_ImageFile));
        EXPECT_EQ(Mount(mounted, 0x1), 0);
        return mounted;
    }

    static int32_t Failing(uint64_t, void*, uint32_t, int32_t* bytesRead, void*)
    {
        *bytesRead = 0;
        return -97071;
    }

    // The first block of a file's data on the medium.
    uint32_t FirstBlock(QS_Volume& volume, const std::string& path)
    {
        QS_File file{0};
        uint32_t block = 0;
        EXPECT_EQ(OpenFile(volume, path, QS_FileMode_Read, file), 0);
        uint32_t id = QS_FileProperty_FirstBlock;
        uint32_t length = 0;
        EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof block, &block, &length, 0, 0, nullptr, nullptr), 0);
        EXPECT_EQ(QS_File_Close(&file), 0);
        return block;
    }

    static uint64_t Position(QS_File& file)
    {
        uint32_t id = QS_FileProperty_Position;
        uint64_t position = 0;
        uint32_t length = 0;
        EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof position, &position, &length, 0, 0, nullptr, nullptr), 0);
        return position;
    }
};

// Before its first flush a placed file reads what its callback gives, as a stream file does: in
// the low blocks a new volume keeps as its write zone (it read the medium there: past its end, or
// another writer's bytes) and past them (a read error, -97071, for every read of a callback
// source, which cannot be moved to a position).
TEST_P(SequenceFindings, PlacedFileReadsItsBytesBeforeTheFlush)
{
    QS_Volume& volume = NewVolume("PLACED");
    const std::pair<size_t, uint32_t> cases[] = {{1, 901}, {2047, 3000}, {5000, 4000}, {100, 1000}};
    for (const auto& [size, block] : cases) {
        SCOPED_TRACE(std::to_string(size) + " bytes at block " + std::to_string(block));
        const std::string bytes = Pattern(size, block);
        streams.push_back(std::make_unique<std::string>(bytes));
        const std::string name = "/placed" + std::to_string(block);
        QS_String path = Text(name);
        ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, block, size, ReadKeptBytes, streams.back().get()), 0);
        int32_t status = -1;
        EXPECT_EQ(ReadVolumeFile(volume, name, &status), bytes);
        EXPECT_EQ(status, 0);
    }
    ASSERT_EQ(Flush(volume), 0);
    for (const auto& [size, block] : cases)
        EXPECT_EQ(ReadVolumeFile(volume, "/placed" + std::to_string(block)), Pattern(size, block)) << block;
}

// A read that fails changes nothing: the file stays where it was, and the next read asks the same
// bytes. Both failures: a stream that fails, and a definition past the end of the image (that
// read stood one read further on).
TEST_P(SequenceFindings, FailedReadLeavesThePosition)
{
    QS_Volume& volume = NewVolume("FAILED");
    ASSERT_EQ(AddStreamBytes(volume, "/flushed", Pattern(3000, 1)), 0);
    ASSERT_EQ(Flush(volume), 0);
    QS_String bad = Text("/bad");
    uint64_t size = 5000;
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &bad, &size, Failing, nullptr, &flags), 0);
    QS_String far = Text("/far");
    ASSERT_EQ(QS_Volume_DefineFile(&volume, &far, 5000, 40000), 0);
    for (const char* name : {"/bad", "/far"}) {
        SCOPED_TRACE(name);
        QS_File file{0};
        ASSERT_EQ(OpenFile(volume, name, QS_FileMode_Read, file), 0);
        char buffer[2048];
        for (int attempt = 0; attempt < 2; ++attempt) {
            uint32_t count = sizeof buffer;
            uint32_t got = 0;
            EXPECT_NE(QS_File_Read(&file, &count, buffer, &got), 0);
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(Position(file), 0u);
        }
        EXPECT_EQ(QS_File_Close(&file), 0);
    }
}

// A file laid again at the first block a deleted file keeps is accepted when a file made after
// the delete waits behind the kept sectors: freeing them let that file slide into them, where the
// placement could not push it past the rest of the kept sectors.
TEST_P(SequenceFindings, KeptBlockGivesWayToAFileLaidAgain)
{
    QS_Volume& volume = NewVolume("KEPT");
    ASSERT_EQ(AddHostBytes(volume, "/lead", Pattern(5000, 7)), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Flush(volume), 0);
    const uint32_t first = FirstBlock(volume, "/lead");
    ASSERT_EQ(DeletePath(volume, "/lead", 1), 0);
    const std::string behind = Pattern(2048, 3);
    ASSERT_EQ(AddStreamBytes(volume, "/behind", behind), 0);
    // At the first kept block and at the middle one: kept sectors lie before and behind it.
    const std::string again = Pattern(2047, 9);
    const std::string middle = Pattern(100, 11);
    for (const auto& [name, block, bytes] : {std::tuple{"/again", first, &again}, std::tuple{"/middle", first + 1, &middle}}) {
        streams.push_back(std::make_unique<std::string>(*bytes));
        QS_String path = Text(name);
        EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, block, bytes->size(), ReadKeptBytes, streams.back().get()), 0)
            << name << " at block " << block;
    }
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_TRUE(ReadVolumeFile(volume, "/again") == again);
    EXPECT_TRUE(ReadVolumeFile(volume, "/middle") == middle);
    EXPECT_TRUE(ReadVolumeFile(volume, "/behind") == behind);
}

// Sectors a replaced file keeps stay kept through flushes that fail: the failed writes passed over
// them, but the image they were to make never took their place. After two of them a new file took
// those sectors, and the file laid again at its block was refused.
TEST_P(SequenceFindings, KeptSectorsOutliveFailedFlushes)
{
    QS_Volume& volume = NewVolume("KEPTFAIL");
    ASSERT_EQ(CreateEntry(volume, "/lead", 1), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/y", Pattern(4096, 5)), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/k", Pattern(2048, 6)), 0);
    ASSERT_EQ(Flush(volume), 0);
    const uint32_t first = FirstBlock(volume, "/y");
    ASSERT_EQ(DeletePath(volume, "/y"), 0);
    QS_String bad = Text("/bad");
    uint64_t size = 100;
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &bad, &size, Failing, nullptr, &flags), 0);
    EXPECT_EQ(Flush(volume), -97011);
    EXPECT_EQ(Flush(volume), -97011);
    ASSERT_EQ(DeletePath(volume, "/lead"), 0);
    ASSERT_EQ(AddHostBytes(volume, "/lead", Pattern(5000, 8)), 0);
    const std::string again = Pattern(1, 9);
    streams.push_back(std::make_unique<std::string>(again));
    QS_String path = Text("/again");
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, first, again.size(), ReadKeptBytes, streams.back().get()), 0)
        << "block " << first;
    ASSERT_EQ(DeletePath(volume, "/bad"), 0);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_TRUE(ReadVolumeFile(volume, "/again") == again);
    EXPECT_TRUE(ReadVolumeFile(volume, "/lead") == Pattern(5000, 8));
    EXPECT_TRUE(ReadVolumeFile(volume, "/k") == Pattern(2048, 6));
}

// A file laid over sectors a deleted file keeps, and deleted again before a flush wrote it, leaves
// them kept: a writer then grew into them, and the image closed without a flush no longer read
// the deleted file its last flush listed.
TEST_P(SequenceFindings, KeptSectorsStayKeptUnderAPlacedFileDeletedAgain)
{
    const std::string old = Pattern(6000, 5);
    QS_Volume& volume = NewVolume("KEPTDEL");
    ASSERT_EQ(AddStreamBytes(volume, "/f", old), 0);
    ASSERT_EQ(Flush(volume), 0);
    const uint32_t first = FirstBlock(volume, "/f");
    ASSERT_EQ(DeletePath(volume, "/f"), 0);
    const std::string placed = Pattern(4096, 9);
    streams.push_back(std::make_unique<std::string>(placed));
    QS_String path = Text("/placed");
    ASSERT_EQ(QS_Volume_CreateFileAtBlock(&volume, &path, first, placed.size(), ReadKeptBytes, streams.back().get()), 0);
    ASSERT_EQ(DeletePath(volume, "/placed"), 0);
    // Laid there again, it is accepted as over any kept sectors.
    QS_String again = Text("/again");
    EXPECT_EQ(QS_Volume_CreateFileAtBlock(&volume, &again, first, placed.size(), ReadKeptBytes, streams.back().get()), 0);
    ASSERT_EQ(DeletePath(volume, "/again"), 0);
    ASSERT_EQ(CreateEntry(volume, "/w", 1), 0);
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
    EXPECT_EQ(WriteThrough(writer, Pattern(20000, 4)), 0);
    EXPECT_EQ(QS_File_Close(&writer), 0);
    EXPECT_TRUE(ReadVolumeFile(MountClosed(volume, "KEPTDEL"), "/f") == old);
}

// Blocks cut out of a flushed file stay kept while the last flushed image lists them, also when
// a file not yet written lies right behind them: it slid into the cut blocks before they were
// kept, and once it was deleted a writer took them and wrote over the flushed file's data (a
// close without a flush, or a flush that failed, left an image whose /y read the writer's bytes).
TEST_P(SequenceFindings, CutBlocksStayKeptWhenTheFileBehindThemGoes)
{
    const std::string old = Pattern(5000, 5);
    QS_Volume& volume = NewVolume("CUT");
    ASSERT_EQ(AddStreamBytes(volume, "/y", old), 0);
    ASSERT_EQ(CreateEntry(volume, "/w", 1), 0);
    ASSERT_EQ(Flush(volume), 0);
    // Open before the stream file is made: no file opens for writing after that until a flush.
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/w", QS_FileMode_Write, writer), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/behind", Pattern(4096, 6)), 0);
    QS_String y = Text("/y");
    ASSERT_EQ(QS_Volume_DeletePartOfEntry(&volume, &y, 1, 2), 0);
    ASSERT_EQ(DeletePath(volume, "/behind"), 0);
    EXPECT_EQ(WriteThrough(writer, Pattern(20000, 4)), 0);
    EXPECT_EQ(QS_File_Close(&writer), 0);
    // The cut file still reads its first block and the writer what it wrote.
    EXPECT_TRUE(ReadVolumeFile(volume, "/y") == old.substr(0, 2048));
    EXPECT_TRUE(ReadVolumeFile(volume, "/w") == Pattern(20000, 4));
    EXPECT_TRUE(ReadVolumeFile(MountClosed(volume, "CUT"), "/y") == old);
}

INSTANTIATE_TEST_SUITE_P(Trees, SequenceFindings, ::testing::ValuesIn(kVolumeTrees),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
