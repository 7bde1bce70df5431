// What a file spec makes of a path whose names hold "\": the root file a\b and the file b of
// folder a keep apart in their names, base names, normalised paths, sameness and renames, and
// each path the volume gives, with either separator, names its own entry.

#include "filesystem/FileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streams/StreamFileSpec.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace StreamFS {
namespace {

class FileSpecPathRule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root.GetChild("/a").CreateFolder();
        root.GetChild("/a/b").CreateFile();
        GetNamedVolumeChild(StreamFileSpec(root), "a\\b").CreateFile();
    }
    static std::string Normalized(const FileSpec& spec)
    {
        std::string out;
        return spec.GetImplementation()->FileSpec_GetNormalizedPath(out);
    }
    static std::string BaseName(const FileSpec& spec)
    {
        std::string out;
        return spec.GetImplementation()->FileSpec_GetBaseName(out);
    }
    static bool Same(const FileSpec& a, const FileSpec& b) { return a.GetImplementation()->FileSpec_IsSame(b.GetImplementation()); }
    DirEntry* Entry(const char16_t* path) { return volume->GetRootEntry()->FindByPath(path, true); }

    CountedPtr<StreamVolume_Impl> volume{new StreamVolume_Impl(
        10000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 10000, 10000, 2, 0x2A, 0)}, 3))};
    FileSpec root = Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
};

TEST_F(FileSpecPathRule, TheRootFileAndTheFileInAFolderAreTwo)
{
    ASSERT_EQ(volume->GetRootEntry()->GetNumChildren(), 2u);
    const struct
    {
        const char* path;   // asked for
        bool exists;
        const char* listed; // GetPath
        const char* name;
        const char* baseName;
        const char* normalized;
    } cases[] = {
        {"/a\\b", true, "/a\\b", "a\\b", "a\\b", "/a\\b"},
        {"/a/b", true, "/a/b", "b", "b", "/a/b"},
        {"\\a\\b", true, "/a/b", "b", "b", "/a/b"},
        {"/c\\d.txt", false, "/c\\d.txt", "c\\d.txt", "c\\d", "/c\\d.txt"},
        {"/c/d.txt", false, "/c/d.txt", "d.txt", "d", "/c/d.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileSpec spec = root.GetChild(c.path);
        EXPECT_EQ(spec.Exists(), c.exists);
        EXPECT_EQ(spec.GetPath(), c.listed);
        EXPECT_EQ(spec.GetName(), c.name);
        EXPECT_EQ(BaseName(spec), c.baseName);
        EXPECT_EQ(Normalized(spec), c.normalized);
    }
    EXPECT_EQ(root.GetChild("/a\\b").GetExtension(), "");
    EXPECT_EQ(root.GetChild("/c\\d.txt").GetExtension(), "txt");
    // Sameness: by entry where both exist, else by the normalised paths.
    EXPECT_FALSE(Same(root.GetChild("/a\\b"), root.GetChild("/a/b")));
    EXPECT_TRUE(Same(root.GetChild("\\a\\b"), root.GetChild("/a/b")));
    EXPECT_FALSE(Same(root.GetChild("/c\\d.txt"), root.GetChild("/c/d.txt")));
    EXPECT_TRUE(Same(root.GetChild("\\C\\D.TXT"), root.GetChild("/c/d.txt")));
}

TEST_F(FileSpecPathRule, ARenameTakesTheWholeLastName)
{
    FileSpec moved = root.GetChild("/r");
    moved.CreateFile();
    moved.Rename(root.GetChild("/a\\r"));
    EXPECT_NE(Entry(u"/a\\r"), nullptr);
    EXPECT_EQ(Entry(u"/a/r"), nullptr);
    EXPECT_EQ(moved.GetPath(), "/a\\r");
    // Without '/', "\" separates: into folder a.
    moved.Rename(root.GetChild("\\a\\s"));
    EXPECT_EQ(Entry(u"/a\\r"), nullptr);
    EXPECT_NE(Entry(u"/a/s"), nullptr);
    EXPECT_EQ(moved.GetPath(), "/a/s");
}

// With "\" chosen as the volume's separator, the path a client is handed is built with it unless a
// name on the path holds "\": then with '/', so that the path still names its entry. The path the
// volume keeps for itself is built with '/' whatever the choice.
TEST_F(FileSpecPathRule, AChosenBackslashGivesWayToNamesThatHoldIt)
{
    root.GetChild("/x\\y/f").CreateFile(); // makes folder x\y
    root.GetChild("/a/c").CreateFolder();
    volume->GetVolumeParmsPtr()->separator = '\\';
    const struct
    {
        const char* path;
        const char* listed;
    } cases[] = {
        {"/a/b", "\\a\\b"},   {"/a\\b", "/a\\b"},     {"/a/c", "\\a\\c"},
        {"/x\\y", "/x\\y"},   {"/x\\y/f", "/x\\y/f"}, {"/a", "\\a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const FileSpec spec = root.GetChild(c.path);
        ASSERT_TRUE(spec.Exists());
        EXPECT_EQ(spec.GetPath(), c.path);
        EXPECT_EQ(ListedPathOf(*StreamFileSpec(spec).GetDirEntry(), '\\'), c.listed);
        // The listed path names the same entry.
        DirEntry* found = nullptr;
        volume->FindEntryByPath(found, c.listed);
        EXPECT_EQ(found, StreamFileSpec(spec).GetDirEntry());
    }
    // A name not yet made in a folder: its path is built with '/' as well.
    const StreamFileSpec folderA(root.GetChild("/a"));
    EXPECT_EQ(GetNamedVolumeChild(folderA, "n").GetPath(), "/a/n");
    EXPECT_EQ(GetNamedVolumeChild(folderA, "n\\o").GetPath(), "/a/n\\o");
    EXPECT_EQ(root.GetChild("/a/c").GetChild("d").GetPath(), "/a/c/d");
}

} // namespace
} // namespace StreamFS
