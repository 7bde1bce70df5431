// Mirror files of a UDF volume read the byte ranges of their source they name, before the first
// flush and after it, in our mount and in 7z; a range the file entry cannot record is refused when
// the mirror is made; the source keeps its sectors while a mirror reads them.

#include "VolumeBlocks.h"

namespace {

using namespace voltest;

constexpr uint32_t kUdfOnly = 0x8000;
constexpr uint32_t kReplace = 0x2;

struct Range
{
    uint32_t block;
    uint64_t length;
};

class MirrorReads : public ImageFileTest
{
protected:
    QS_Volume& OpenImage() override { return OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile)); }

    // A new UDF volume with /src.dat, not flushed.
    QS_Volume& NewVolume(const std::string& label)
    {
        image = root / (label + ".udf");
        QS_Volume& volume = OpenImage();
        EXPECT_EQ(Create(volume, kUdfOnly, label, 0x4), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/src.dat", source), 0);
        return volume;
    }

    static int32_t Mirror(QS_Volume& volume, const std::string& mirrorPath, const std::string& sourcePath,
                          const std::vector<Range>& ranges, uint32_t flags = 0)
    {
        std::vector<QS_MirrorExtent> extents;
        for (const Range& r : ranges)
            extents.push_back({r.block, 0, r.length});
        QS_String mirror = Text(mirrorPath);
        QS_String from = Text(sourcePath);
        return QS_Volume_CreateMirrorFile(&volume, &mirror, &from, uint32_t(extents.size()), extents.data(), &flags);
    }

    static int32_t Rename(QS_Volume& volume, const std::string& from, const std::string& to)
    {
        QS_String path = Text(from);
        QS_String value = Text(to);
        uint32_t id = QS_FileProperty_Path;
        return QS_Volume_SetEntryProperty(&volume, &path, &id, sizeof value, &value, 0, 0, nullptr);
    }

    std::string Expected(const std::vector<Range>& ranges) const
    {
        std::string bytes;
        for (const Range& r : ranges)
            bytes += source.substr(size_t(r.block) * 2048, size_t(r.length));
        return bytes;
    }

    // What 7z extracts of the image for one path.
    std::string Extracted(const std::string& path)
    {
        const fs::path out = root / (image.stem().string() + "_7z");
        int status = 0;
        const std::string log = RunTool("7z x -y -o'" + out.string() + "' '" + image.string() + "'", &status);
        EXPECT_EQ(status, 0) << log;
        return ReadFile(out / path.substr(1));
    }

    const std::string source = Pattern(6 * 2048 + 500, 31);
};

// Each mirror reads exactly its ranges: before a flush, after it, after a mount and in 7z.
TEST_F(MirrorReads, MirrorReadsTheRangesItNames)
{
    const std::vector<std::vector<Range>> cases = {
        {{0, 4096}, {3, 100}},
        {{1, 2048}, {2, 2048}, {5, 2048}},
        {{2, 6144}},
        {{0, 2048}, {6, 500}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        QS_Volume& volume = NewVolume("MIRROR" + std::to_string(i));
        ASSERT_EQ(Mirror(volume, "/m.dat", "/src.dat", cases[i]), 0);
        const std::string expected = Expected(cases[i]);
        int32_t status = 0;
        EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat", &status) == expected);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat") == expected);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& mounted = OpenImage();
        ASSERT_EQ(Mount(mounted, 0x1), 0);
        EXPECT_TRUE(ReadVolumeFile(mounted, "/m.dat") == expected);
        EXPECT_TRUE(ReadVolumeFile(mounted, "/src.dat") == source);
        ASSERT_EQ(QS_Volume_Close(&mounted), 0);
        EXPECT_TRUE(Extracted("/m.dat") == expected);
    }
}

// A range short of whole blocks followed by another cannot be recorded (only the last allocation
// descriptor of a file may end inside a block): it is refused and nothing is made.
TEST_F(MirrorReads, ShortRangeBeforeAnotherIsRefused)
{
    QS_Volume& volume = NewVolume("SHORT");
    for (const std::vector<Range>& ranges :
         {std::vector<Range>{{0, 100}, {1, 2048}}, std::vector<Range>{{0, 2048}, {1, 2047}, {3, 10}}}) {
        EXPECT_EQ(Mirror(volume, "/m.dat", "/src.dat", ranges), QS_StorageError_InvalidParameter);
        EXPECT_EQ(ListFolder(volume, "/"), std::vector<std::string>{"/src.dat"});
    }
    ASSERT_EQ(Flush(volume), 0);
}

// The source of a mirror keeps its sectors while the mirror reads them: a rename of the source
// leaves the mirror reading it; a delete or a replace of the source is refused while a mirror
// reads it, and goes through once the mirror is gone.
TEST_F(MirrorReads, SourceStaysWhileAMirrorReadsIt)
{
    const std::vector<Range> ranges = {{1, 4096}, {4, 10}};
    const std::string expected = Expected(ranges);
    for (const bool flushedFirst : {false, true}) {
        SCOPED_TRACE(flushedFirst ? "flushed first" : "not flushed");
        QS_Volume& volume = NewVolume(flushedFirst ? "SRCF" : "SRCN");
        ASSERT_EQ(CreateEntry(volume, "/d", QS_EntryType_Folder), 0);
        ASSERT_EQ(Mirror(volume, "/m.dat", "/src.dat", ranges), 0);
        if (flushedFirst) {
            ASSERT_EQ(Flush(volume), 0);
        }
        ASSERT_EQ(Rename(volume, "/src.dat", "/d/moved.dat"), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat") == expected);
        // A smaller file at the source's old path is no source of the mirror.
        ASSERT_EQ(AddStreamBytes(volume, "/src.dat", "small"), 0);
        EXPECT_EQ(DeletePath(volume, "/d/moved.dat"), QS_StorageError_InvalidOperation);
        EXPECT_EQ(DeletePath(volume, "/d", 0x1), QS_StorageError_InvalidOperation);
        EXPECT_EQ(AddStreamBytes(volume, "/d/moved.dat", "small", QS_Create_Replace), QS_StorageError_InvalidOperation);
        EXPECT_EQ(ListTree(volume, "/"),
                  (std::map<std::string, std::string>{
                      {"/d/", ""}, {"/d/moved.dat", source}, {"/m.dat", expected}, {"/src.dat", "small"}}));
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat") == expected);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& mounted = OpenImage();
        ASSERT_EQ(Mount(mounted, 0x4), 0);
        EXPECT_TRUE(ReadVolumeFile(mounted, "/m.dat") == expected);
        EXPECT_TRUE(ReadVolumeFile(mounted, "/d/moved.dat") == source);
        // Mounted, the two files share the sectors they both list: the source goes, the mirror's
        // sectors stay.
        ASSERT_EQ(DeletePath(mounted, "/d/moved.dat"), 0);
        EXPECT_TRUE(ReadVolumeFile(mounted, "/m.dat") == expected);
        ASSERT_EQ(Flush(mounted), 0);
        ASSERT_EQ(QS_Volume_Close(&mounted), 0);
        QS_Volume& last = OpenImage();
        ASSERT_EQ(Mount(last, 0x4), 0);
        EXPECT_EQ(ListTree(last, "/"),
                  (std::map<std::string, std::string>{{"/d/", ""}, {"/m.dat", expected}, {"/src.dat", "small"}}));
        ASSERT_EQ(QS_Volume_Close(&last), 0);
        EXPECT_TRUE(Extracted("/m.dat") == expected);
    }
    // With the mirror gone, the source may go too; a folder holding both goes at once.
    QS_Volume& volume = NewVolume("SRCGONE");
    ASSERT_EQ(Mirror(volume, "/m.dat", "/src.dat", ranges), 0);
    ASSERT_EQ(DeletePath(volume, "/m.dat"), 0);
    ASSERT_EQ(DeletePath(volume, "/src.dat"), 0);
    ASSERT_EQ(CreateEntry(volume, "/e", QS_EntryType_Folder), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/e/s.dat", source), 0);
    ASSERT_EQ(Mirror(volume, "/e/m.dat", "/e/s.dat", ranges), 0);
    ASSERT_EQ(DeletePath(volume, "/e", 0x1), 0);
    EXPECT_TRUE(ListFolder(volume, "/").empty());
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(Mirror(volume, "/m2.dat", "/nothing", ranges, kReplace), QS_StorageError_FileNotFound);
}

// A folder whose file a mirror outside it reads is neither deleted with its contents nor replaced,
// and the refusal closes none of the files open below it.
TEST_F(MirrorReads, RefusedFolderDeleteKeepsFilesBelowOpen)
{
    const std::vector<Range> ranges = {{0, 2048}};
    QS_Volume& volume = NewVolume("SRCOPEN");
    ASSERT_EQ(CreateEntry(volume, "/d", QS_EntryType_Folder), 0);
    ASSERT_EQ(AddStreamBytes(volume, "/d/f.dat", source), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(Mirror(volume, "/m.dat", "/d/f.dat", ranges), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/d/f.dat", QS_FileMode_Read, file), 0);
    EXPECT_EQ(DeletePath(volume, "/d", 0x1), QS_StorageError_InvalidOperation);
    QS_String folder = Text("/d");
    uint16_t type = QS_EntryType_Folder;
    uint32_t flags = kReplace;
    EXPECT_EQ(QS_Volume_CreateEntry(&volume, &folder, &type, &flags), QS_StorageError_InvalidOperation);
    std::string head(100, '\0');
    uint32_t count = uint32_t(head.size());
    uint32_t got = 0;
    EXPECT_EQ(QS_File_Read(&file, &count, head.data(), &got), 0);
    EXPECT_EQ(head.substr(0, got), source.substr(0, 100));
    EXPECT_EQ(QS_File_Close(&file), 0);
    EXPECT_EQ(ListTree(volume, "/"),
              (std::map<std::string, std::string>{
                  {"/d/", ""}, {"/d/f.dat", source}, {"/m.dat", Expected(ranges)}, {"/src.dat", source}}));
}

// A mirror lists none of the sectors a write would append in: opening one for writing is refused
// and changes nothing, whether it was made after a flush, over a file it replaces or on a mounted
// image. Mounted again, the flushed mirror is a file like any other, and a write appends to it in
// sectors of its own while its source stays whole.
TEST_F(MirrorReads, MirrorIsNotOpenedForWriting)
{
    enum class Made { AfterFlush, Replacing, Mounted };
    const std::vector<Range> ranges = {{0, 4096}};
    const std::string expected = Expected(ranges);
    const std::string written(2048, '\xAB');
    for (const Made made : {Made::AfterFlush, Made::Replacing, Made::Mounted}) {
        const std::string label = "WRITE" + std::to_string(int(made));
        SCOPED_TRACE(label);
        QS_Volume* volume = &NewVolume(label);
        if (made == Made::Replacing) {
            ASSERT_EQ(AddStreamBytes(*volume, "/m.dat", Pattern(3000, 7)), 0);
        }
        ASSERT_EQ(Flush(*volume), 0);
        if (made == Made::Mounted) {
            ASSERT_EQ(QS_Volume_Close(volume), 0);
            volume = &OpenImage();
            ASSERT_EQ(Mount(*volume, 0x4), 0);
        }
        ASSERT_EQ(Mirror(*volume, "/m.dat", "/src.dat", ranges, made == Made::Replacing ? kReplace : 0), 0);
        QS_File file{0};
        EXPECT_EQ(OpenFile(*volume, "/m.dat", QS_FileMode_Write, file), QS_StorageError_InvalidOperation);
        if (file.handle != 0) {
            WriteThrough(file, written);
            QS_File_Close(&file);
        }
        const std::map<std::string, std::string> tree{{"/m.dat", expected}, {"/src.dat", source}};
        EXPECT_TRUE(ListTree(*volume, "/") == tree);
        ASSERT_EQ(Flush(*volume), 0);
        EXPECT_TRUE(ListTree(*volume, "/") == tree);
        ASSERT_EQ(QS_Volume_Close(volume), 0);
        EXPECT_TRUE(Extracted("/m.dat") == expected);
        QS_Volume& again = OpenImage();
        ASSERT_EQ(Mount(again, 0x4), 0);
        EXPECT_TRUE(ListTree(again, "/") == tree);
        ASSERT_EQ(OpenFile(again, "/m.dat", QS_FileMode_Write, file), 0);
        EXPECT_EQ(WriteThrough(file, written), 0);
        EXPECT_EQ(QS_File_Close(&file), 0);
        const std::map<std::string, std::string> appended{{"/m.dat", expected + written}, {"/src.dat", source}};
        EXPECT_TRUE(ListTree(again, "/") == appended);
        ASSERT_EQ(Flush(again), 0);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
        QS_Volume& last = OpenImage();
        ASSERT_EQ(Mount(last, 0x1), 0);
        EXPECT_TRUE(ListTree(last, "/") == appended);
        ASSERT_EQ(QS_Volume_Close(&last), 0);
        EXPECT_TRUE(Extracted("/m.dat") == expected + written);
        EXPECT_TRUE(Extracted("/src.dat") == source);
    }
}

// A cut of a mirror's source that would let go of sectors the mirror reads is refused and changes
// nothing, as a delete of the source is; a cut that keeps them goes through.
TEST_F(MirrorReads, CutOfASourceKeepsWhatItsMirrorReads)
{
    const std::vector<Range> ranges = {{2, 6144}}; // the source's blocks 2 to 4
    const std::string expected = Expected(ranges);
    QS_Volume& volume = NewVolume("CUT");
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(Mirror(volume, "/m.dat", "/src.dat", ranges), 0);
    const auto cut = [&](uint64_t size) {
        QS_String path = Text("/src.dat");
        uint32_t id = QS_FileProperty_Size;
        return QS_Volume_SetEntryProperty(&volume, &path, &id, sizeof size, &size, 0, 0, nullptr);
    };
    for (const uint64_t size : {uint64_t{2048}, uint64_t{8192}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(cut(size), QS_StorageError_InvalidOperation);
        EXPECT_TRUE(ListTree(volume, "/") == (std::map<std::string, std::string>{{"/m.dat", expected}, {"/src.dat", source}}));
    }
    ASSERT_EQ(cut(10000), 0);
    const std::map<std::string, std::string> tree{{"/m.dat", expected}, {"/src.dat", source.substr(0, 10000)}};
    EXPECT_TRUE(ListTree(volume, "/") == tree);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    QS_Volume& mounted = OpenImage();
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    EXPECT_TRUE(ListTree(mounted, "/") == tree);
    ASSERT_EQ(QS_Volume_Close(&mounted), 0);
    EXPECT_TRUE(Extracted("/m.dat") == expected);
    EXPECT_TRUE(Extracted("/src.dat") == source.substr(0, 10000));
}

// A file written through a handle in pieces can lie out of address order (a piece goes where a
// deleted file's sectors were freed below the first): a mirror of it reads the source's bytes in
// the source's order.
TEST_F(MirrorReads, MirrorOfASourceWrittenOutOfAddressOrder)
{
    QS_Volume& volume = NewVolume("ORDER");
    ASSERT_EQ(AddStreamBytes(volume, "/low.dat", Pattern(4096, 5)), 0);
    ASSERT_EQ(CreateEntry(volume, "/w.dat", QS_EntryType_File), 0);
    ASSERT_EQ(Flush(volume), 0);
    const uint32_t low = FirstBlockOf(volume, "/low.dat");
    ASSERT_EQ(DeletePath(volume, "/low.dat"), 0);
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/w.dat", QS_FileMode_Write, file), 0);
    const std::string first = Pattern(2048, 41);
    const std::string second = Pattern(4096, 42);
    ASSERT_EQ(WriteThrough(file, first), 0);
    const uint32_t block = FirstBlockOf(volume, "/w.dat");
    ASSERT_LT(low, block);
    // A file right behind the first piece; the flush lets the deleted file's sectors go.
    ASSERT_EQ(Define(volume, "/wall.dat", 2048, block + 1), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(OpenFile(volume, "/w.dat", QS_FileMode_Write, file), 0);
    ASSERT_EQ(WriteThrough(file, second), 0);
    ASSERT_EQ(QS_File_Close(&file), 0);
    const std::string written = first + second;
    ASSERT_TRUE(ReadVolumeFile(volume, "/w.dat") == written);
    ASSERT_EQ(Mirror(volume, "/m.dat", "/w.dat", {{0, written.size()}}), 0);
    EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat") == written);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_TRUE(ReadVolumeFile(volume, "/m.dat") == written);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    QS_Volume& mounted = OpenImage();
    ASSERT_EQ(Mount(mounted, 0x1), 0);
    EXPECT_TRUE(ReadVolumeFile(mounted, "/w.dat") == written);
    EXPECT_TRUE(ReadVolumeFile(mounted, "/m.dat") == written);
    ASSERT_EQ(QS_Volume_Close(&mounted), 0);
    EXPECT_TRUE(Extracted("/m.dat") == written);
}

} // namespace
