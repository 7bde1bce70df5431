// Two names over one extent: hard links of images the field's tools write, and two definitions at
// one block of the library's own images. Deleting one name leaves the other's bytes, before and
// after the flush and a mount; the sectors go with the last name.

#include "VolumeBlocks.h"

namespace {

using namespace voltest;

// Delete option: the folder with everything below it.
constexpr uint32_t kDeleteContents = 0x1;

class SharedExtents : public ImageFileTest
{
protected:
    QS_Volume& OpenImage() override { return OpenVolume(OpenDevice(image, QS_DeviceKind_ImageFile)); }

    QS_Volume& Remount(QS_Volume& volume, uint32_t access)
    {
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        QS_Volume& again = OpenImage();
        EXPECT_EQ(Mount(again, access), 0);
        return again;
    }

};

struct ToolCase
{
    const char* name;
    const char* command; // OUT and IN replaced
};

class HardLinkImages : public SharedExtents, public ::testing::WithParamInterface<ToolCase>
{
protected:
    void SetUp() override
    {
        SharedExtents::SetUp();
        const fs::path tree = root / "tree";
        WriteFile(tree / "a.bin", bytes);
        fs::create_hard_link(tree / "a.bin", tree / "b.bin");
        WriteFile(tree / "c.bin", Pattern(3000, 12));
        WriteFile(tree / "x.bin", whole);
        fs::create_hard_link(tree / "x.bin", tree / "y.bin");
        image = root / "links.iso";
        std::string command = GetParam().command;
        command.replace(command.find("OUT"), 3, image.string());
        command.replace(command.find("IN"), 2, tree.string());
        int status = 0;
        const std::string log = RunTool(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << log;
    }

    const std::string bytes = Pattern(6000, 11);
    // Whole blocks, so that a writer may append to it.
    const std::string whole = Pattern(4096, 14);
};

// The tool records both names at one extent; a delete of either leaves the other readable, and
// the image the flush writes holds it.
TEST_P(HardLinkImages, DeletingOneNameLeavesTheOther)
{
    for (const char* gone : {"/a.bin", "/b.bin"}) {
        SCOPED_TRACE(gone);
        const std::string kept = std::string(gone) == "/a.bin" ? "/b.bin" : "/a.bin";
        const std::string original = ReadFile(image);
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x4), 0);
        ASSERT_EQ(FirstBlockOf(volume, "/a.bin"), FirstBlockOf(volume, "/b.bin"));
        ASSERT_EQ(DeletePath(volume, gone), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, kept) == bytes);
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, kept) == bytes);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        const std::map<std::string, std::string> files = Files();
        EXPECT_EQ(files.size(), 4u);
        EXPECT_TRUE(files.count(kept) == 1 && files.at(kept) == bytes);
        WriteFile(image, original);
    }
}

// Replacing or renaming one name leaves the other's bytes too; the replaced name reads its own.
TEST_P(HardLinkImages, ReplacingOrRenamingOneNameLeavesTheOther)
{
    const std::string fresh = Pattern(9000, 16);
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "renamed");
        const std::string original = ReadFile(image);
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Mount(volume, 0x4), 0);
        std::map<std::string, std::string> expected = {{"/b.bin", bytes}, {"/c.bin", Pattern(3000, 12)},
                                                       {"/x.bin", whole}, {"/y.bin", whole}};
        if (replace) {
            ASSERT_EQ(AddStreamBytes(volume, "/a.bin", fresh, QS_Create_Replace), 0);
            expected["/a.bin"] = fresh;
        } else {
            QS_String from = Text("/a.bin");
            QS_String to = Text("/moved.bin");
            uint32_t id = QS_FileProperty_Path;
            ASSERT_EQ(QS_Volume_SetEntryProperty(&volume, &from, &id, sizeof to, &to, 0, 0, nullptr), 0);
            expected["/moved.bin"] = bytes;
        }
        EXPECT_TRUE(ReadVolumeFile(volume, "/b.bin") == bytes);
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume& again = Remount(volume, 0x4);
        EXPECT_TRUE(ReadVolumeFile(again, "/b.bin") == bytes);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
        EXPECT_TRUE(Files() == expected);
        WriteFile(image, original);
    }
}

// Both names deleted: the flush writes an image without either, and a new file may take the
// sectors.
TEST_P(HardLinkImages, DeletingBothNamesFreesTheExtentOnce)
{
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    ASSERT_EQ(DeletePath(volume, "/a.bin"), 0);
    ASSERT_EQ(DeletePath(volume, "/b.bin"), 0);
    ASSERT_EQ(Flush(volume), 0);
    const std::string fresh = Pattern(8000, 13);
    ASSERT_EQ(AddStreamBytes(volume, "/d.bin", fresh), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    const std::map<std::string, std::string> files = Files();
    EXPECT_EQ(files.size(), 4u);
    EXPECT_TRUE(files.count("/d.bin") == 1 && files.at("/d.bin") == fresh);
}

// A writer on one name appends in sectors of its own: the other name reads what it read, and the
// image the flush writes (two names at one block, of different lengths) mounts writable again.
TEST_P(HardLinkImages, AppendToOneNameLeavesTheOther)
{
    const std::string appended = Pattern(2048, 15);
    QS_Volume& volume = OpenImage();
    ASSERT_EQ(Mount(volume, 0x4), 0);
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/y.bin", QS_FileMode_Write, writer), 0);
    ASSERT_EQ(WriteThrough(writer, appended), 0);
    ASSERT_EQ(QS_File_Close(&writer), 0);
    EXPECT_TRUE(ReadVolumeFile(volume, "/x.bin") == whole);
    EXPECT_TRUE(ReadVolumeFile(volume, "/y.bin") == whole + appended);
    ASSERT_EQ(Flush(volume), 0);
    QS_Volume& again = Remount(volume, 0x4);
    EXPECT_TRUE(ReadVolumeFile(again, "/x.bin") == whole);
    EXPECT_TRUE(ReadVolumeFile(again, "/y.bin") == whole + appended);
    ASSERT_EQ(DeletePath(again, "/x.bin"), 0);
    ASSERT_EQ(Flush(again), 0);
    QS_Volume& last = Remount(again, 0x4);
    EXPECT_TRUE(ReadVolumeFile(last, "/y.bin") == whole + appended);
    ASSERT_EQ(DeletePath(last, "/y.bin"), 0);
    ASSERT_EQ(Flush(last), 0);
    ASSERT_EQ(QS_Volume_Close(&last), 0);
    const std::map<std::string, std::string> files = Files();
    EXPECT_EQ(files.size(), 3u);
    EXPECT_TRUE(files.count("/y.bin") == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HardLinkImages,
    ::testing::Values(ToolCase{"GenisoimageCacheInodes", "genisoimage -quiet -J -R -cache-inodes -o OUT IN"},
                      ToolCase{"XorrisoHardlinks", "xorriso -outdev OUT -joliet on -hardlinks on -map IN / -commit"}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

// The library's own images: a definition at the block of a flushed file makes a second name of
// its extent, which the next flush records and a mount reads back as shared.
class OwnSharedExtents : public SharedExtents, public ::testing::WithParamInterface<VolumeTree>
{
protected:
    // A volume with /f of `bytes` flushed, /g defined over it and flushed, mounted again writable.
    QS_Volume& TwoNames(const std::string& label)
    {
        image = root / (label + ".iso");
        QS_Volume& volume = OpenImage();
        EXPECT_EQ(Create(volume, GetParam().bits, label, 0x4), 0);
        EXPECT_EQ(AddStreamBytes(volume, "/d/f", bytes, QS_Create_MakeParents), 0);
        EXPECT_EQ(Flush(volume), 0);
        const uint32_t block = FirstBlockOf(volume, "/d/f");
        EXPECT_EQ(Define(volume, "/g", bytes.size(), block), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, "/g") == bytes);
        EXPECT_EQ(Flush(volume), 0);
        QS_Volume& again = Remount(volume, 0x4);
        EXPECT_EQ(FirstBlockOf(again, "/g"), FirstBlockOf(again, "/d/f"));
        return again;
    }

    const std::string bytes = Pattern(6000, 21);
};

TEST_P(OwnSharedExtents, DeletingOneNameLeavesTheOther)
{
    struct Case
    {
        const char* name;
        const char* gone;
        uint32_t options;
        const char* kept;
    };
    const Case cases[] = {
        {"File", "/d/f", 0, "/g"},
        {"Definition", "/g", 0, "/d/f"},
        {"FolderWithContents", "/d", kDeleteContents, "/g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QS_Volume& volume = TwoNames(c.name);
        ASSERT_EQ(DeletePath(volume, c.gone, c.options), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, c.kept) == bytes);
        ASSERT_EQ(Flush(volume), 0);
        EXPECT_TRUE(ReadVolumeFile(volume, c.kept) == bytes);
        QS_Volume& again = Remount(volume, 0x4);
        EXPECT_TRUE(ReadVolumeFile(again, c.kept) == bytes);
        ASSERT_EQ(QS_Volume_Close(&again), 0);
        const std::map<std::string, std::string> files = Files();
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(files.count(c.kept) == 1 && files.at(c.kept) == bytes);
    }
}

TEST_P(OwnSharedExtents, DeletingBothNamesLeavesAnImageWithout)
{
    QS_Volume& volume = TwoNames("BOTH");
    ASSERT_EQ(DeletePath(volume, "/g"), 0);
    ASSERT_EQ(DeletePath(volume, "/d/f"), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_TRUE(Files().empty());
}

// Two names at one block whose lengths differ: a definition over a file that a writer then
// appends to, and a shorter definition over a file that was appended to. Every flush leaves an
// image that mounts writable and reads both names.
TEST_P(OwnSharedExtents, NamesOfDifferentLengthsAtOneBlock)
{
    const std::string first = Pattern(4096, 22);
    const std::string appended = Pattern(2048, 23);
    for (const bool defineFirst : {true, false}) {
        SCOPED_TRACE(defineFirst ? "defined, then appended" : "appended, then defined shorter");
        image = root / (defineFirst ? "da.iso" : "ad.iso");
        QS_Volume& volume = OpenImage();
        ASSERT_EQ(Create(volume, GetParam().bits, "LENGTHS", 0x4), 0);
        ASSERT_EQ(AddStreamBytes(volume, "/f", first), 0);
        ASSERT_EQ(Flush(volume), 0);
        const uint32_t block = FirstBlockOf(volume, "/f");
        const auto append = [&](QS_Volume& v) {
            QS_File writer{0};
            ASSERT_EQ(OpenFile(v, "/f", QS_FileMode_Write, writer), 0);
            ASSERT_EQ(WriteThrough(writer, appended), 0);
            ASSERT_EQ(QS_File_Close(&writer), 0);
        };
        if (defineFirst) {
            ASSERT_EQ(Define(volume, "/g", first.size(), block), 0);
            ASSERT_EQ(Flush(volume), 0);
            append(volume);
        } else {
            append(volume);
            ASSERT_EQ(Flush(volume), 0);
            ASSERT_EQ(Define(volume, "/g", first.size(), block), 0);
        }
        ASSERT_EQ(Flush(volume), 0);
        QS_Volume& again = Remount(volume, 0x4);
        EXPECT_TRUE(ReadVolumeFile(again, "/f") == first + appended);
        EXPECT_TRUE(ReadVolumeFile(again, "/g") == first);
        ASSERT_EQ(DeletePath(again, "/f"), 0);
        EXPECT_TRUE(ReadVolumeFile(again, "/g") == first);
        ASSERT_EQ(Flush(again), 0);
        QS_Volume& last = Remount(again, 0x4);
        EXPECT_TRUE(ReadVolumeFile(last, "/g") == first);
        ASSERT_EQ(QS_Volume_Close(&last), 0);
        EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"/g", first}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, OwnSharedExtents, ::testing::ValuesIn(kVolumeTrees),
                         [](const ::testing::TestParamInfo<VolumeTree>& info) { return info.param.name; });

} // namespace
