// Host names a Linux folder may hold, through a data planner's host-folder add: a folder or a
// file named *.lnk is a folder or a file, read back by xorriso and libudfread; a name holding a
// backslash is recorded as exactly that name, never as a folder and a file in it, read back by
// xorriso and 7z. Entries that vanish between the listing and their add are left out, the rest
// of the folder is added: the host call table is the seam that removes them at that moment.

#include "../../streamfs/IsoTestSupport.h"
#include "PlannerTestSupport.h"
#include "Planners/DataPlanner.h"
#include "core/Messages.h"
#include "filesystem/host/HostApi.h"
#include "support/ListingHookApi.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/universal_file_rt_stream.h"
#include "support/BdTreeWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using StreamFS::IsoTesting::Quote;
using StreamFS::IsoTesting::RunTool;

constexpr uint32_t kImageSectors = 20000;

struct FileSystems
{
    const char* name;
    uint32_t bits;
    bool iso;
    bool udf;
};

const FileSystems kFileSystems[] = {
    {"joliet", 0x22, true, false},
    {"bridge", 0x422, true, true},
    {"udf201", 0x8000, false, true},
};

class HostFolderNames : public ::testing::Test
{
protected:
    void Write(const std::string& relative, const std::string& text)
    {
        StreamFS::IsoTesting::WriteBytes(source / fs::u8path(relative), std::vector<uint8_t>(text.begin(), text.end()));
    }

    // An image-file target over `image`, with the volume created on it.
    struct Made
    {
        FakeTarget target;
        std::unique_ptr<DataPlanner> planner;
        Api::VolumeContext context;
    };
    void Make(Made& made, const fs::path& image, uint32_t bits)
    {
        made.target.kind = kTargetImageFile;
        made.target.overwrite = true;
        made.target.blank = false;
        made.target.capacity = kImageSectors;
        StreamFS::MakeSingleTrackList(made.target.tracks, kImageSectors);
        made.target.stream = CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 8 | 16));
        made.planner = std::make_unique<DataPlanner>(&made.target, bits);
        ASSERT_EQ(BuildVolume(made.context, *made.planner, made.target, 2), 0);
    }
    int32_t Add(Made& made, std::string* detail, int32_t* status)
    {
        StreamFileSpec root(made.context.volume->GetRootFolder());
        return ThrownNumber(
            [&] {
                *status = made.planner->AddFolderFromHostFolder(FileSpec(source.string()), root,
                                                               *made.context.volume, 0, 0);
            },
            detail);
    }
    void Finish(Made& made)
    {
        std::string detail;
        int32_t status = -1;
        ASSERT_EQ(ThrownNumber([&] { status = made.planner->PlanVolume(made.context, nullptr, 2, 0); }, &detail), 0)
            << detail;
        ASSERT_EQ(status, 0);
        ASSERT_EQ(ThrownNumber([&] { status = made.planner->WriteVolume(*made.context.volume, nullptr, 2, 0, 2); },
                               &detail),
                  0)
            << detail;
        ASSERT_EQ(status, 0);
        made.context.volume->SetStream(CountedPtr<rt_stream>());
        made.target.stream = CountedPtr<rt_stream>();
    }
    // xorriso finds each of `files` in the image's Joliet tree, and the tree it extracts is the source's:
    // `out` keeps what its -find printed.
    void ExpectIsoTreeIsTheSource(const fs::path& image, const std::set<std::string>& files, std::string& out)
    {
        std::string found;
        ASSERT_TRUE(RunTool("xorriso -indev " + Quote(image) + " -find / -type f", &found, scratch.Path())) << found;
        for (const std::string& file : files)
            EXPECT_NE(found.find("'" + file + "'"), std::string::npos) << file << "\n" << found;
        const fs::path extracted = scratch / (image.stem().string() + "-iso");
        ASSERT_TRUE(RunTool("xorriso -osirrox on -indev " + Quote(image) + " -extract / " + Quote(extracted), &out,
                            scratch.Path()))
            << out;
        EXPECT_TRUE(RunTool("diff -r " + Quote(source) + " " + Quote(extracted), &out, scratch.Path())) << out;
        out = found;
    }
    bool InVolume(Made& made, const std::string& path)
    {
        StreamFileSpec spec;
        return StreamFS::GetVolumeFileSpec(spec, path, *made.context.volume).Exists();
    }

    StreamFS::IsoTesting::Scratch scratch{"HostFolderNames"};
    fs::path source = scratch / "source";
};

TEST_F(HostFolderNames, LnkFoldersAndFilesArePlainEntries)
{
    Write("dir.lnk/inside.txt", "inside a folder named like a shortcut\n");
    Write("dir.lnk/deeper.LNK/deep.txt", "deeper\n");
    Write("file.lnk", "a plain file named like a shortcut\n");
    Write("plain.txt", "plain\n");
    const std::set<std::string> files = {"/dir.lnk/inside.txt", "/dir.lnk/deeper.LNK/deep.txt", "/file.lnk",
                                         "/plain.txt"};
    for (const FileSystems& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        const fs::path image = scratch / (std::string(c.name) + ".iso");
        Made made;
        Make(made, image, c.bits);
        std::string detail;
        int32_t status = -1;
        ASSERT_EQ(Add(made, &detail, &status), 0) << detail;
        ASSERT_EQ(status, 0);
        Finish(made);
        std::string out;
        if (c.iso) {
            ExpectIsoTreeIsTheSource(image, files, out);
        }
        if (c.udf) {
            ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
            EXPECT_NE(out.find("\nnumfiles=4\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nnumdirs=3\n"), std::string::npos) << out;
            std::set<std::string> listed;
            for (const auto& [path, file] : bdtest::UdfFiles(image))
                listed.insert(path);
            EXPECT_EQ(listed, files);
            const std::string inside = "inside a folder named like a shortcut\n";
            EXPECT_EQ(bdtest::UdfFileContent(image, "/dir.lnk/inside.txt"), bdtest::Bytes(inside.begin(), inside.end()));
        }
    }
}

TEST_F(HostFolderNames, ABackslashInANameIsACharacterOfTheName)
{
    // Each name is one entry of its folder; read as a volume path it would be a folder and a file
    // in it, or the folder itself. `byPath`: its full path, as the volume lists it, finds it again
    // (a lone "\" reads as a trailing separator, so that path names its folder).
    struct Name
    {
        const char* file;
        bool byPath;
    };
    const Name kNames[] = {{"a\\b.txt", true}, {"\\", false}, {"trail\\", true}, {"x\\y/in.txt", true}};
    fs::remove_all(source);
    Write("keep.txt", "kept\n");
    std::set<std::string> files = {"/keep.txt"};
    for (const Name& name : kNames) {
        Write(std::string("inner/") + name.file, std::string("named ") + name.file + "\n");
        files.insert(std::string("/inner/") + name.file);
    }
    for (const FileSystems& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        const fs::path image = scratch / (std::string(c.name) + ".iso");
        Made made;
        Make(made, image, c.bits);
        std::string detail;
        int32_t status = -1;
        ASSERT_EQ(Add(made, &detail, &status), 0) << detail;
        ASSERT_EQ(status, 0);
        // No tree is made up from the pieces of a name.
        for (const char* invented : {"/inner/a", "/inner/a/b.txt", "/inner/trail", "/inner/x", "/inner/x/y/in.txt"})
            EXPECT_FALSE(InVolume(made, invented)) << invented;
        // The folder lists each name whole, under the path that finds it again.
        std::set<std::string> listed;
        StreamFileSpec inner;
        StreamFS::GetVolumeFileSpec(inner, "/inner", *made.context.volume);
        const FolderSpec folder(inner);
        for (auto it = folder.Begin(); it != folder.End(); ++it)
            listed.insert((*it).GetName());
        EXPECT_EQ(listed, (std::set<std::string>{"\\", "a\\b.txt", "trail\\", "x\\y"}));
        for (const Name& name : kNames) {
            if (!name.byPath)
                continue;
            const std::string path = std::string("/inner/") + name.file;
            StreamFileSpec found;
            StreamFS::GetVolumeFileSpec(found, path, *made.context.volume);
            EXPECT_TRUE(found.Exists() && found.IsFile()) << path;
            EXPECT_EQ(found.GetPath(), path);
        }
        Finish(made);

        std::string out;
        if (c.iso) {
            ExpectIsoTreeIsTheSource(image, files, out);
            EXPECT_EQ(out.find("'/inner/a/"), std::string::npos) << out;
            EXPECT_EQ(out.find("'/inner/x/"), std::string::npos) << out;
        }
        if (c.udf) {
            ASSERT_TRUE(RunTool("udfinfo " + Quote(image), &out, scratch.Path())) << out;
            EXPECT_NE(out.find("\nnumfiles=5\n"), std::string::npos) << out;
            EXPECT_NE(out.find("\nnumdirs=3\n"), std::string::npos) << out;
            // libudfread's path lookup splits at "\\" as well as "/", and so does the helper's walk,
            // so 7z judges the names of the UDF tree: it lists and extracts them whole.
            const fs::path extracted = scratch / (std::string(c.name) + "-udf");
            ASSERT_TRUE(RunTool("7z x -tudf -o" + Quote(extracted) + " " + Quote(image), &out, scratch.Path())) << out;
            EXPECT_TRUE(RunTool("diff -r " + Quote(source) + " " + Quote(extracted), &out, scratch.Path())) << out;
        }
    }
}

// Passes every call to the host's table; removes the entries it is told of the moment the
// listing has read them, as another process may.
class VanishingApi : public support::ListingHookApi
{
public:
    // Names whose entry goes before the listing could look at it (no facts), and names whose entry
    // goes after (the listing's facts say what it was; the host layer hears of a change).
    std::set<std::u16string> beforeLook;
    std::set<std::u16string> afterLook;

private:
    void Listed(const fs::path& folder, FileSystem_Win32::FindData& data) override
    {
        if (beforeLook.count(data.name) != 0) {
            fs::remove_all(folder / platform::Utf16ToHostPath(data.name));
            data.data = platform::HostAttributeData();
        } else if (afterLook.count(data.name) != 0) {
            fs::remove_all(folder / platform::Utf16ToHostPath(data.name));
            FileSystem::NoteHostChange();
        }
    }
};

TEST_F(HostFolderNames, EntriesRemovedWhileTheFolderIsAddedAreLeftOut)
{
    for (const FileSystems& c : kFileSystems) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        Write("kept.txt", "kept\n");
        Write("sub/kept.txt", "kept too\n");
        Write("gone-early.txt", "removed before it was looked at\n");
        Write("gone-late.txt", "removed after it was looked at\n");
        Write("sub/gone-folder/inner.txt", "in a folder removed after it was listed\n");
        Write("sub/gone-early-folder/inner.txt", "in a folder removed before it was looked at\n");
        VanishingApi api;
        api.beforeLook = {u"gone-early.txt", u"gone-early-folder"};
        api.afterLook = {u"gone-late.txt", u"gone-folder"};
        Made made;
        Make(made, scratch / (std::string(c.name) + ".iso"), c.bits);
        FileSystem_Win32::API* const host = FileSystem::ActiveAPI;
        FileSystem::ActiveAPI = &api;
        std::string detail;
        int32_t status = -1;
        const int32_t thrown = Add(made, &detail, &status);
        FileSystem::ActiveAPI = host;
        ASSERT_EQ(thrown, 0) << detail;
        ASSERT_EQ(status, 0);
        for (const char* path : {"/kept.txt", "/sub/kept.txt"})
            EXPECT_TRUE(InVolume(made, path)) << path;
        for (const char* path : {"/gone-early.txt", "/gone-late.txt", "/sub/gone-folder", "/sub/gone-early-folder"})
            EXPECT_FALSE(InVolume(made, path)) << path;
        Finish(made);
    }
}

} // namespace
