// One path names one entry where names hold "\": a path with '/' splits at '/' only, one without
// '/' at '\' too, and every path the library lists names the entry it was listed for.

#include "VolumeTestSupport.h"

#include <functional>
#include <set>

namespace voltest {
namespace {

class PathRule : public VolumeTest
{
protected:
    QS_Volume& NewVolume(uint32_t fileSystems = QS_FileSystem_Udf201)
    {
        QS_StorageDevice& device = OpenDevice(root / "paths.iso", QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, fileSystems, "PATHS"), 0);
        return volume;
    }

    // The entry's type and size or count; type 0 when the call fails.
    static std::pair<uint16_t, uint64_t> Info(QS_Volume& volume, const std::string& volumePath)
    {
        QS_String path = Text(volumePath);
        uint16_t type = 0;
        uint64_t value = 0;
        if (QS_Volume_GetEntryInfo(&volume, &path, &type, &value) != 0)
            return {0, 0};
        return {type, value};
    }
};

// Folder a holding b (5 bytes) beside a root file a\b (15 bytes), folders x/y
// and x\y with children of their own.
TEST_F(PathRule, EachEntryHasItsOwnPathAndIsListedByIt)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "a" / "b", Pattern(5, 1));
    WriteFile(tree / "a\\b", Pattern(15, 2));
    WriteFile(tree / "x" / "y" / "in-x-y", Pattern(7, 3));
    WriteFile(tree / "x\\y" / "in-x\\y", Pattern(9, 4));
    WriteFile(tree / "x\\y" / "p\\q", Pattern(11, 5));
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(AddHost(volume, "/", tree), 0);

    EXPECT_EQ(ListFolder(volume, "/"), (std::vector<std::string>{"/a", "/a\\b", "/x", "/x\\y"}));
    EXPECT_EQ(ListFolder(volume, "/x\\y"), (std::vector<std::string>{"/x\\y/in-x\\y", "/x\\y/p\\q"}));
    EXPECT_EQ(ListFolder(volume, "/x/y"), (std::vector<std::string>{"/x/y/in-x-y"}));

    const struct
    {
        const char* path;
        uint16_t type;
        uint64_t value;
    } cases[] = {
        {"/a\\b", QS_EntryType_File, 15},
        {"/a/b", QS_EntryType_File, 5},
        {"\\a\\b", QS_EntryType_File, 5}, // no '/': split at "\" as well
        {"/x\\y", QS_EntryType_Folder, 2},
        {"/x/y", QS_EntryType_Folder, 1},
        {"\\x\\y", QS_EntryType_Folder, 1},
        {"/x\\y/p\\q", QS_EntryType_File, 11},
        {"/x\\y/in-x\\y", QS_EntryType_File, 9},
        {"\\x\\y\\in-x-y", QS_EntryType_File, 7},
        {"/x\\y\\in-x\\y", 0, 0}, // one name "x\y\in-x\y", which the root lacks
        {"/x/y\\in-x-y", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Info(volume, c.path), std::make_pair(c.type, c.value));
    }
    // Every listed path reads back the listed entry's own bytes.
    ASSERT_EQ(Flush(volume), 0);
    const std::map<std::string, std::string> expected = {
        {"/a/", ""},
        {"/a/b", Pattern(5, 1)},
        {"/a\\b", Pattern(15, 2)},
        {"/x/", ""},
        {"/x/y/", ""},
        {"/x/y/in-x-y", Pattern(7, 3)},
        {"/x\\y/", ""},
        {"/x\\y/in-x\\y", Pattern(9, 4)},
        {"/x\\y/p\\q", Pattern(11, 5)},
    };
    EXPECT_EQ(ListTree(volume, "/"), expected);

    // The delete acts on the root file a\b alone.
    QS_String joined = Text("/a\\b");
    uint32_t options = 0;
    EXPECT_EQ(QS_Volume_DeleteEntry(&volume, &joined, &options), 0);
    EXPECT_EQ(Info(volume, "/a\\b"), std::make_pair(uint16_t{0}, uint64_t{0}));
    EXPECT_EQ(Info(volume, "/a/b"), std::make_pair(uint16_t{QS_EntryType_File}, uint64_t{5}));
    EXPECT_EQ(ReadVolumeFile(volume, "/a/b"), Pattern(5, 1));
    EXPECT_EQ(ListFolder(volume, "/"), (std::vector<std::string>{"/a", "/x", "/x\\y"}));
}

// Calls that make an entry by path, and those that take the path after its first component.
TEST_F(PathRule, EntriesAreMadeWhereThePathNamesThem)
{
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(CreateEntry(volume, "/m", QS_EntryType_Folder), 0);
    ASSERT_EQ(CreateEntry(volume, "/m\\n", QS_EntryType_Folder), 0);
    ASSERT_EQ(CreateEntry(volume, "/m\\n/k\\l", QS_EntryType_File), 0);
    ASSERT_EQ(CreateEntry(volume, "\\m\\w", QS_EntryType_File), 0);
    // Byte i of the streamed file is i * 7, cut to 8 bits.
    const uint64_t total = 2100;
    uint64_t size = total;
    std::string bytes;
    for (uint64_t i = 0; i < total; ++i)
        bytes += static_cast<char>(i * 7);
    QS_String path = Text("/s\\t");
    uint32_t flags = 0;
    const QS_ReadCallback sevens = [](uint64_t position, void* buffer, uint32_t length, int32_t* read, void* context) {
        const uint64_t total = *static_cast<const uint64_t*>(context);
        uint32_t count = 0;
        for (; count < length && position + count < total; ++count)
            static_cast<char*>(buffer)[count] = static_cast<char>((position + count) * 7);
        *read = static_cast<int32_t>(count);
        return 0;
    };
    ASSERT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, sevens, const_cast<uint64_t*>(&total), &flags), 0);
    const std::map<std::string, std::string> expected = {
        {"/m/", ""}, {"/m/w", ""}, {"/m\\n/", ""}, {"/m\\n/k\\l", ""}, {"/s\\t", bytes},
    };
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListTree(volume, "/"), expected);
}

// Folders named by every split of a\a\...\a (n names): a root folder for each count of names up
// to n, and in a folder of k of them one for each count up to n - k, 2^n - 1 folders in all. A
// path with "\" always also names an all-plain folder a/a/..., so a guess takes the wrong one.
TEST_F(PathRule, EveryFolderOfSplitNamesIsFoundByItsListedPath)
{
    constexpr int kNames = 11;
    QS_Volume& volume = NewVolume();
    const std::function<void(const std::string&, int)> make = [&](const std::string& folder, int used) {
        std::string name;
        for (int count = 1; used + count <= kNames; ++count) {
            name += count == 1 ? "a" : "\\a";
            const std::string path = folder + "/" + name;
            ASSERT_EQ(CreateEntry(volume, path, QS_EntryType_Folder), 0) << path;
            make(path, used + count);
        }
    };
    make("", 0);
    // Each listed folder lists children below its own path, as many as its own splits allow.
    size_t folders = 0;
    std::vector<std::pair<std::string, int>> pending{{"/", 0}};
    while (!pending.empty()) {
        const auto [folder, used] = pending.back();
        pending.pop_back();
        const std::vector<std::string> children = ListFolder(volume, folder);
        ASSERT_EQ(children.size(), static_cast<size_t>(kNames - used)) << folder;
        const std::string prefix = folder == "/" ? "/" : folder + "/";
        for (const std::string& child : children) {
            ASSERT_EQ(child.compare(0, prefix.size(), prefix), 0) << child << " listed in " << folder;
            const std::string name = child.substr(prefix.size());
            const int count = 1 + static_cast<int>(std::count(name.begin(), name.end(), '\\'));
            EXPECT_EQ(Info(volume, child), std::make_pair(uint16_t{QS_EntryType_Folder},
                                                         static_cast<uint64_t>(kNames - used - count)))
                << child;
            pending.emplace_back(child, used + count);
            ++folders;
        }
    }
    EXPECT_EQ(folders, (size_t{1} << kNames) - 1);
}

} // namespace
} // namespace voltest
