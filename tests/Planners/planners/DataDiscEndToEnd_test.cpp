// A host tree made at test time (nested folders, an empty folder, empty and multi-megabyte files,
// UTF-8 names; links where a test adds them) goes through a data planner the way the C interface
// drives it: create, add the host folder, plan, write. Into a folder target the copy must equal
// the source; onto an image file as ISO 9660 with Joliet, UDF and bridge images the tools of the
// field read it and their extraction must equal the source. A folder target's file channels stay
// inside the folder.

#include "../../streamfs/IsoTestSupport.h"
#include "PlannerTestSupport.h"
#include "Planners/DataPlanner.h"
#include "Planners/FolderTarget.h"
#include "core/StatusTranslation.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/universal_file_rt_stream.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::RunTool;

constexpr uint32_t kImageSectors = 40000;

class DataDiscEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = scratch / "source";
        uint32_t seed = 7;
        for (const auto& [path, size] : files)
            StreamFS::IsoTesting::WriteBytes(source / fs::u8path(path), StreamFS::IsoTesting::Pattern(size, seed++));
        fs::create_directories(source / "empty");
    }

    // Create, add the source tree at the root, plan and write, as the C interface's create,
    // add-folder and flush calls do.
    void WriteTree(Planner& planner, FormatTarget& target, uint32_t closeMode = 2)
    {
        Api::VolumeContext context;
        ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
        StreamFileSpec root(context.volume->GetRootFolder());
        ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *context.volume, 0, 0), 0);
        std::string detail;
        int32_t status = -1;
        ASSERT_EQ(ThrownNumber([&] { status = planner.PlanVolume(context, nullptr, closeMode, 0); }, &detail), 0)
            << detail;
        ASSERT_EQ(status, 0);
        ASSERT_EQ(ThrownNumber([&] { status = planner.WriteVolume(*context.volume, nullptr, closeMode, 0, 2); },
                               &detail),
                  0)
            << detail;
        ASSERT_EQ(status, 0);
        context.volume->SetStream(CountedPtr<rt_stream>());
    }

    void ExpectSameTree(const fs::path& copy)
    {
        std::string out;
        EXPECT_TRUE(RunTool("diff -r " + Quote(source) + " " + Quote(copy), &out, scratch.Path())) << out;
    }

    const std::vector<std::pair<std::string, size_t>> files = {
        {"big.bin", 3 * 1024 * 1024 + 123},
        {"zero.bin", 0},
        {"docs/note.txt", 777},
        {"docs/deep/deeper/sector.dat", 2048},
        {"Ünïcødé/naïve résumé.txt", 3000},
    };
    StreamFS::IsoTesting::Scratch scratch{"DataDiscEndToEnd"};
    fs::path source;
};

TEST_F(DataDiscEndToEnd, LinkedFoldersAreAddedAsLinksNotWalked)
{
    // One link to a folder beside the tree, one back up to its own parent: walking either would
    // copy a tree twice or without end. A volume with a UDF tree records them as links, and a
    // folder target holds them as links again.
    fs::create_directory_symlink("docs", source / "docs-link");
    fs::create_directory_symlink("..", source / "empty" / "up");
    const fs::path out = scratch / "linked";
    FolderTarget target(out.string());
    DataPlanner planner(&target, 0x402);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    StreamFileSpec root(context.volume->GetRootFolder());
    std::string detail;
    int32_t status = -1;
    ASSERT_EQ(ThrownNumber([&] {
                  status = planner.AddFolderFromHostFolder(FileSpec(source.string()), root, *context.volume, 0, 0);
              }, &detail),
              0)
        << detail;
    ASSERT_EQ(status, 0);
    for (const char* path : {"/docs-link", "/empty/up"}) {
        StreamFileSpec link;
        StreamFS::GetVolumeFileSpec(link, path, *context.volume);
        EXPECT_TRUE(link.IsFile()) << path;
        EXPECT_TRUE(link.TestEntryFlag()) << path;
    }
    StreamFileSpec walked;
    StreamFS::GetVolumeFileSpec(walked, "/docs-link/note.txt", *context.volume);
    EXPECT_FALSE(walked.Exists());
    ASSERT_EQ(planner.PlanVolume(context, nullptr, 2, 0), 0);
    ASSERT_EQ(planner.WriteVolume(*context.volume, nullptr, 2, 0, 2), 0);
    ASSERT_TRUE(fs::is_symlink(out / "docs-link"));
    EXPECT_EQ(fs::read_symlink(out / "docs-link"), "docs");
    ASSERT_TRUE(fs::is_symlink(out / "empty" / "up"));
    EXPECT_EQ(fs::read_symlink(out / "empty" / "up"), "..");
    EXPECT_EQ(fs::file_size(out / "docs" / "deep" / "deeper" / "sector.dat"), 2048u);
}

TEST_F(DataDiscEndToEnd, IntoAFolderTarget)
{
    // A link inside the tree arrives as the same link (diff compares what both name).
    fs::create_symlink("docs/note.txt", source / "link.txt");
    const fs::path out = scratch / "out";
    FolderTarget target(out.string() + "/");
    EXPECT_EQ(target.GetPath(), out.string());
    DataPlanner planner(&target, 0x402);
    WriteTree(planner, target);
    ExpectSameTree(out);
}

TEST_F(DataDiscEndToEnd, OntoImageFiles)
{
    struct Case
    {
        uint32_t bits;
        const char* name;
        const char* udfRevision; // nullptr: no UDF
        bool iso;
    };
    const Case cases[] = {
        {0x22, "iso-joliet", nullptr, true}, {0x400, "udf102", "1.02", false}, {0x800, "udf150", "1.50", false},
        {0x8000, "udf201", "2.01", false},   {0x422, "bridge102", "1.02", true}, {0x8022, "bridge201", "2.01", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = scratch / (std::string(c.name) + ".img");
        // An image-file medium: overwritable, one track over the whole file.
        FakeTarget target;
        target.kind = kTargetImageFile;
        target.mediaType = StreamFS::kMediaDvdMinusR;
        target.overwrite = true;
        target.blank = false;
        target.capacity = kImageSectors;
        StreamFS::MakeSingleTrackList(target.tracks, kImageSectors);
        target.stream = CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 8 | 16));
        DataPlanner planner(&target, c.bits);
        WriteTree(planner, target);
        target.stream = CountedPtr<rt_stream>();

        std::string out;
        if (c.iso) {
            ASSERT_TRUE(RunTool("isoinfo -l -J -i " + Quote(image), &out, scratch.Path())) << out;
            // (isoinfo prints names outside ASCII in its own way; 7z's copy below checks them.)
            for (const char* name : {"big.bin", "zero.bin", "note.txt", "sector.dat",
                                     "Directory listing of /docs/deep/deeper/", "Directory listing of /empty/"})
                EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
            ASSERT_TRUE(RunTool("xorriso -indev " + Quote(image) + " -lsl / /docs", &out, scratch.Path())) << out;
            for (const char* name : {"big.bin", "zero.bin", "empty", "Ünïcødé", "deep", "note.txt"})
                EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
            const fs::path extracted = scratch / (std::string(c.name) + "-iso");
            ASSERT_TRUE(RunTool("7z x -y -tiso -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path()))
                << out;
            ExpectSameTree(extracted);
        }
        if (c.udfRevision != nullptr) {
            ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
            EXPECT_NE(out.find(std::string("\nudfrev=") + c.udfRevision + "\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nlabel=TESTVOL\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nnumfiles=5\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nnumdirs=6\n"), std::string::npos) << out;
            const fs::path extracted = scratch / (std::string(c.name) + "-udf");
            ASSERT_TRUE(RunTool("7z x -y -tudf -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path()))
                << out;
            ExpectSameTree(extracted);
        }
        fs::remove(image);
    }
}

TEST_F(DataDiscEndToEnd, AddingRefusesWhatIsThereUnlessAskedToReplace)
{
    FakeTarget target;
    DataPlanner planner(&target, 0x402);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);
    StreamVolume& volume = *context.volume;
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, "/note.txt", volume);
    const FileSpec note((source / "docs" / "note.txt").string());
    const FileSpec big((source / "big.bin").string());

    EXPECT_EQ(planner.AddFileFromHostFile(FileSpec((source / "missing").string()), file, volume, 0, 0), -97081);
    ASSERT_EQ(planner.AddFileFromHostFile(note, file, volume, 0, 0), 0);
    EXPECT_EQ(file.GetSize(), 777u);
    EXPECT_EQ(planner.AddFileFromHostFile(big, file, volume, 0, 0), -97080);
    EXPECT_EQ(file.GetSize(), 777u) << "the old file stays";
    ASSERT_EQ(planner.AddFileFromHostFile(big, file, volume, 2, 0), 0);
    EXPECT_EQ(file.GetSize(), 3u * 1024 * 1024 + 123);
    BytesSource bytes(std::vector<uint8_t>(10, 1));
    EXPECT_EQ(planner.AddFileFromDataSource(bytes, file, volume, 0), -97080) << "a data source never replaces";

    StreamFileSpec made;
    StreamFS::GetVolumeFileSpec(made, "/made", volume);
    EXPECT_EQ(planner.CreateFileOrFolder(made, volume, 0), -97038);
    EXPECT_FALSE(made.Exists());
    ASSERT_EQ(planner.CreateFileOrFolder(made, volume, 2), 0);
    EXPECT_TRUE(made.IsFolder());
    StreamFileSpec empty;
    StreamFS::GetVolumeFileSpec(empty, "/made/empty.txt", volume);
    ASSERT_EQ(planner.CreateFileOrFolder(empty, volume, 1), 0);
    EXPECT_TRUE(empty.IsFile());

    // A folder copied into an existing folder merges with it.
    StreamFileSpec docs;
    StreamFS::GetVolumeFileSpec(docs, "/made", volume);
    ASSERT_EQ(planner.AddFolderFromHostFolder(FileSpec((source / "docs").string()), docs, volume, 0, 0), 0);
    StreamFileSpec deep;
    StreamFS::GetVolumeFileSpec(deep, "/made/deep/deeper/sector.dat", volume);
    EXPECT_EQ(deep.GetSize(), 2048u);
    EXPECT_TRUE(empty.Exists());
    // Again without the replace flag: the first file already there ends the walk.
    EXPECT_EQ(planner.AddFolderFromHostFolder(FileSpec((source / "docs").string()), docs, volume, 0, 0), -97080);
    EXPECT_EQ(planner.AddFolderFromHostFolder(FileSpec((source / "docs").string()), docs, volume, 2, 0), 0);
}

TEST_F(DataDiscEndToEnd, FolderTargetChannelsStayInsideTheFolder)
{
    const fs::path out = scratch / "channels";
    FolderTarget target(out.string());
    DataPlanner planner(&target, 0x402);
    Api::VolumeContext context;
    ASSERT_EQ(BuildVolume(context, planner, target, 2), 0);

    for (const char* path : {"/../escape.txt", "/a/../../escape.txt", "/a/./b.txt", "/a//b.txt", "/", "/a/",
                             "/..", "\\a\\..\\..\\escape.txt"}) {
        SCOPED_TRACE(path);
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, path, *context.volume);
        ASSERT_FALSE(file.IsNull());
        FileChannel channel;
        std::string detail;
        const int32_t number = ThrownNumber([&] { planner.OpenFileChannel(channel, file, 3); }, &detail);
        EXPECT_EQ(Api::TranslateTovinException(number), -97038) << file.GetPath() << " " << detail;
        EXPECT_TRUE(channel.IsNull());
    }
    EXPECT_FALSE(fs::exists(scratch / "escape.txt"));
    EXPECT_FALSE(fs::exists(out.parent_path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(out / "a")) << "no folder is made for a refused path";

    // A link inside the folder is not followed out of it.
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, out / "away");
    fs::create_symlink(outside / "target.txt", out / "file-link.txt");
    for (const char* path : {"/away/escape.txt", "/away/deeper/escape.txt", "/file-link.txt"}) {
        StreamFileSpec file;
        StreamFS::GetVolumeFileSpec(file, path, *context.volume);
        FileChannel channel;
        std::string detail;
        EXPECT_EQ(Api::TranslateTovinException(ThrownNumber([&] { planner.OpenFileChannel(channel, file, 3); }, &detail)),
                  -97038)
            << path;
    }
    EXPECT_TRUE(fs::is_empty(outside));

    // A good path: the folders are made from the top down, the file empty, inside the folder.
    StreamFileSpec file;
    StreamFS::GetVolumeFileSpec(file, "/x/y/z.txt", *context.volume);
    FileChannel channel;
    planner.OpenFileChannel(channel, file, 3);
    ASSERT_FALSE(channel.IsNull());
    channel.Write("hello", 5);
    channel.Close();
    EXPECT_TRUE(fs::is_directory(out / "x" / "y"));
    EXPECT_EQ(fs::file_size(out / "x" / "y" / "z.txt"), 5u);

    // With a '/' in the path, "\" is part of a name: one file of that whole name in the folder.
    StreamFileSpec joined;
    StreamFS::GetVolumeFileSpec(joined, "/a\\..\\..\\escape.txt", *context.volume);
    FileChannel inside;
    planner.OpenFileChannel(inside, joined, 3);
    ASSERT_FALSE(inside.IsNull());
    inside.Close();
    EXPECT_TRUE(fs::is_regular_file(out / "a\\..\\..\\escape.txt"));
    EXPECT_FALSE(fs::exists(out / "a"));
    EXPECT_FALSE(fs::exists(scratch / "escape.txt"));
}

} // namespace
