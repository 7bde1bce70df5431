// The paths open files are known by, which a bind by path on any volume compares against, follow
// renames: a folder renamed with open files below it takes them to the new place, and every other
// open file keeps its path, also one whose path merely starts with the folder's. A call that moves
// nothing leaves them as they are.

#include <string>
#include <utility>
#include <vector>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class VolumeOpenFileRenames : public VolumeTest
{
protected:
    void SetUp() override
    {
        VolumeTest::SetUp();
        host = root / "host" / "bound.bin";
        WriteFile(host, Pattern(3000, 9));
        holder = &Build("holder", {"d/x.txt", "d/sub/y.txt", "dd/z.txt", "e/z.txt"});
        // The binder holds every path the holder's files have before and after the renames, so that
        // its binds meet an entry at each and ask whether an open file has that path.
        binder = &Build("binder", {"d/x.txt", "d/sub/y.txt", "f/x.txt", "f/sub/y.txt", "f/y.txt", "dd/z.txt",
                                   "e/z.txt", "e/w.txt"});
    }

    QS_Volume& Build(const std::string& name, const std::vector<std::string>& files)
    {
        std::vector<std::pair<std::string, std::string>> tree;
        for (uint32_t seed = 0; seed < files.size(); ++seed)
            tree.emplace_back(files[seed], Pattern(1000 + seed, seed));
        return BuildFlushedVolume(name, tree, "RENAMES");
    }

    // Whether the binder may bind `volumePath`, which it may not while an open file of any volume
    // has that path; a bind that succeeds is undone at once.
    bool MayBind(const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        const std::string hostText = host.string();
        QS_String hostPath = Text(hostText);
        const int32_t bound = QS_Volume_BindFileToPath(binder, &path, &hostPath, nullptr);
        EXPECT_TRUE(bound == 0 || bound == QS_StorageError_InvalidOperation) << volumePath << ": " << bound;
        if (bound == 0) {
            EXPECT_EQ(QS_Volume_UnbindFile(binder, &path, nullptr), 0) << volumePath;
        }
        return bound == 0;
    }

    // The paths of the table that the binder may bind and those it may not, as they are now.
    void ExpectHeld(const std::vector<std::string>& held, const std::vector<std::string>& free)
    {
        for (const std::string& path : held)
            EXPECT_FALSE(MayBind(path)) << path << " is the path of an open file";
        for (const std::string& path : free)
            EXPECT_TRUE(MayBind(path)) << path << " is no open file's path";
    }

    int32_t RenameEntry(const std::string& from, const std::string& to)
    {
        QS_String path = Text(from);
        QS_String value = Text(to);
        uint32_t id = QS_FileProperty_Path;
        return QS_Volume_SetEntryProperty(holder, &path, &id, sizeof value, &value, 0, 0, nullptr);
    }

    std::string PathOf(QS_File& file)
    {
        char buffer[256] = {};
        uint32_t id = QS_FileProperty_Path;
        uint32_t length = 0;
        EXPECT_EQ(QS_File_GetProperty(&file, &id, sizeof buffer, buffer, &length, 0, 0, nullptr, nullptr), 0);
        return std::string(buffer, length < sizeof buffer ? length : sizeof buffer).c_str();
    }

    fs::path host;
    QS_Volume* holder = nullptr;
    QS_Volume* binder = nullptr;
};

TEST_F(VolumeOpenFileRenames, AFolderTakesItsOpenFilesAndLeavesTheOthers)
{
    // Two handles on one file below the folder, one a level deeper, and two outside it: /dd starts
    // with the folder's path without lying in it.
    std::vector<std::pair<std::string, QS_File>> open = {
        {"/d/x.txt", {0}}, {"/d/sub/y.txt", {0}}, {"/d/sub/y.txt", {0}}, {"/dd/z.txt", {0}}, {"/e/z.txt", {0}}};
    for (auto& [path, file] : open)
        ASSERT_EQ(OpenFile(*holder, path, QS_FileMode_Read, file), 0) << path;
    ExpectHeld({"/d/x.txt", "/d/sub/y.txt", "/dd/z.txt", "/e/z.txt"}, {"/f/x.txt", "/f/sub/y.txt"});

    ASSERT_EQ(RenameEntry("/d", "/f"), 0);
    EXPECT_EQ(PathOf(open[0].second), "/f/x.txt");
    EXPECT_EQ(PathOf(open[2].second), "/f/sub/y.txt");
    ExpectHeld({"/f/x.txt", "/f/sub/y.txt", "/dd/z.txt", "/e/z.txt"}, {"/d/x.txt", "/d/sub/y.txt"});

    // A deeper folder moved out of the renamed one takes both handles of its file.
    ASSERT_EQ(RenameEntry("/f/sub", "/e/sub"), 0);
    ASSERT_EQ(RenameEntry("/e/sub/y.txt", "/f/y.txt"), 0);
    ExpectHeld({"/f/x.txt", "/f/y.txt", "/dd/z.txt", "/e/z.txt"}, {"/f/sub/y.txt", "/d/sub/y.txt"});

    // Closing one of two handles on a file keeps its path held until the other closes.
    ASSERT_EQ(QS_File_Close(&open[1].second), 0);
    ExpectHeld({"/f/y.txt"}, {});
    ASSERT_EQ(QS_File_Close(&open[2].second), 0);
    ExpectHeld({"/f/x.txt", "/dd/z.txt", "/e/z.txt"}, {"/f/y.txt"});

    // Calls that move nothing (look-ups, creates, a delete elsewhere) leave the known paths alone.
    uint16_t type = 0;
    uint64_t size = 0;
    QS_String lookedUp = Text("/f/x.txt");
    ASSERT_EQ(QS_Volume_GetEntryInfo(holder, &lookedUp, &type, &size), 0);
    ASSERT_EQ(CreateEntry(*holder, "/g/new.txt", 1, 0x1), 0);
    QS_String gone = Text("/g");
    uint32_t options = 0x1;
    ASSERT_EQ(QS_Volume_DeleteEntry(holder, &gone, &options), 0);
    ExpectHeld({"/f/x.txt", "/dd/z.txt", "/e/z.txt"}, {"/d/x.txt", "/f/y.txt"});

    // A file renamed through its own handle moves alone.
    uint32_t id = QS_FileProperty_Path;
    QS_String renamed = Text("/e/w.txt");
    ASSERT_EQ(QS_File_SetProperty(&open[4].second, &id, sizeof renamed, &renamed, 0, 0, nullptr), 0);
    ExpectHeld({"/e/w.txt", "/f/x.txt", "/dd/z.txt"}, {"/e/z.txt"});

    for (auto& [path, file] : open)
        if (file.handle != 0) {
            EXPECT_EQ(QS_File_Close(&file), 0) << path;
        }
    ExpectHeld({}, {"/f/x.txt", "/dd/z.txt", "/e/w.txt"});
}

} // namespace
