// The rules every entry of a volume keeps whatever path a call is given: repeated separators
// collapse ("//c" is "/c"), no entry has an empty name, "." or "..", no entry lies below a file, a
// delete leaves nothing that points at what it removed, and which open files lie inside a folder
// is decided on the entries, whatever separator the volume lists with and whatever the names hold.

#include "VolumeTestSupport.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

namespace voltest {
namespace {

constexpr uint32_t kJoliet = 0x22;

// Byte i of a streamed file is i * 5, cut to 8 bits.
int32_t Fives(uint64_t position, void* buffer, uint32_t length, int32_t* read, void*)
{
    for (uint32_t i = 0; i < length; ++i)
        static_cast<char*>(buffer)[i] = static_cast<char>((position + i) * 5);
    *read = static_cast<int32_t>(length);
    return 0;
}

std::string FivesOf(size_t size)
{
    std::string bytes;
    for (size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(i * 5);
    return bytes;
}

class EntryRules : public VolumeTest
{
protected:
    QS_Volume& NewVolume(const std::string& name, uint32_t fileSystems = kJoliet)
    {
        return CreateImageVolume(name, fileSystems, "RULES");
    }

    // The image `name` flushed before, mounted again in a volume of its own.
    QS_Volume& Remount(QS_Volume& flushed, const std::string& name, uint32_t access = 0x1)
    {
        return MountImageAgain(flushed, name, access);
    }

    int32_t Stream(QS_Volume& volume, const std::string& volumePath, uint64_t size, uint32_t flags = 0)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_CreateFileFromStream(&volume, &path, &size, Fives, nullptr, &flags);
    }

    int32_t Define(QS_Volume& volume, const std::string& volumePath, uint32_t startBlock)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_DefineFile(&volume, &path, 2048, startBlock);
    }

    int32_t AtBlock(QS_Volume& volume, const std::string& volumePath, uint32_t startBlock)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_CreateFileAtBlock(&volume, &path, startBlock, 2048, Fives, nullptr);
    }

    int32_t Delete(QS_Volume& volume, const std::string& volumePath, uint32_t options)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_DeleteEntry(&volume, &path, &options);
    }

    int32_t Rename(QS_Volume& volume, const std::string& from, const std::string& to)
    {
        QS_String path = Text(from);
        QS_String value = Text(to);
        uint32_t id = QS_FileProperty_Path;
        return QS_Volume_SetEntryProperty(&volume, &path, &id, sizeof value, &value, 0, 0, nullptr);
    }

    int32_t SetSeparator(QS_Volume& volume, char separator)
    {
        uint32_t id = QS_VolumeProperty_PathSeparator;
        return QS_Volume_SetProperty(&volume, &id, 1, &separator, 0, 0, nullptr);
    }

    static int32_t InfoStatus(QS_Volume& volume, const std::string& volumePath, uint16_t* type = nullptr,
                              uint64_t* value = nullptr)
    {
        QS_String path = Text(volumePath);
        uint16_t t = 0;
        uint64_t v = 0;
        const int32_t status = QS_Volume_GetEntryInfo(&volume, &path, &t, &v);
        if (type != nullptr)
            *type = t;
        if (value != nullptr)
            *value = v;
        return status;
    }

    static std::string PathOf(QS_File& file)
    {
        char buffer[512] = {};
        uint32_t id = QS_FileProperty_Path;
        uint32_t length = 0;
        if (QS_File_GetProperty(&file, &id, sizeof buffer, buffer, &length, 0, 0, nullptr, nullptr) != 0)
            return "(none)";
        return std::string(buffer);
    }

    static int32_t ReadStatus(QS_File& file)
    {
        char byte = 0;
        uint32_t count = 1;
        uint32_t got = 0;
        return QS_File_Read(&file, &count, &byte, &got);
    }

    // Every entry of the volume, each listed path checked: its name is a real one (not empty, "."
    // or ".."), its listed path finds it, and a folder's count is what it lists. Folders end in "/".
    std::set<std::string> CheckedTree(QS_Volume& volume)
    {
        std::set<std::string> all;
        const std::function<void(const std::string&)> walk = [&](const std::string& folder) {
            const std::vector<std::string> children = ListFolder(volume, folder);
            for (const std::string& child : children) {
                const size_t cut = child.find_last_of('/');
                const std::string name = cut == std::string::npos ? child : child.substr(cut + 1);
                EXPECT_TRUE(!name.empty() && name != "." && name != "..") << child << " listed in " << folder;
                if (child == folder) {
                    ADD_FAILURE() << folder << " lists itself";
                    continue;
                }
                uint16_t type = 0;
                uint64_t value = 0;
                EXPECT_EQ(InfoStatus(volume, child, &type, &value), 0) << child;
                if (type == QS_EntryType_Folder) {
                    EXPECT_EQ(value, ListFolder(volume, child).size()) << child;
                    all.insert(child + "/");
                    walk(child);
                } else {
                    all.insert(child);
                }
            }
        };
        walk("/");
        return all;
    }

    // What xorriso lists of the image: every path below the root (folders with a "/" after them).
    std::set<std::string> XorrisoTree(const std::string& name)
    {
        int status = -1;
        const std::string image = (root / (name + ".iso")).string();
        const std::string output = RunTool("xorriso -abort_on NEVER -indev '" + image + "' -find / -exec lsdl", &status);
        EXPECT_EQ(status, 0) << output;
        std::set<std::string> listed;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // "drwxr-xr-x ... '/path'"
            const size_t open = line.find('\'');
            if (line.size() < 2 || (line[0] != 'd' && line[0] != '-') || open == std::string::npos)
                continue;
            const std::string path = line.substr(open + 1, line.rfind('\'') - open - 1);
            if (path == "/")
                continue;
            listed.insert(line[0] == 'd' ? path + "/" : path);
        }
        return listed;
    }
};

// What 7z extracts of the image (its UDF tree where it has one, else its Joliet tree), as paths
// below the root (folders with a "/" after them); a file extracted outside the folder fails.
std::set<std::string> SevenZipTree(const fs::path& image, const fs::path& into)
{
    int status = -1;
    const std::string output = RunTool("7z x -y -o'" + into.string() + "' '" + image.string() + "'", &status);
    EXPECT_EQ(status, 0) << output;
    std::set<std::string> listed;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(into, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string path = "/" + fs::relative(it->path(), into).string();
        listed.insert(it->is_directory() ? path + "/" : path);
    }
    return listed;
}

// Each create call with a path whose separators repeat makes the entry the collapsed path names;
// a look-up with repeated separators finds it. The flushed image holds the same tree for our own
// mount and for xorriso.
class EntryRulesTree : public EntryRules, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(EntryRulesTree, RepeatedSeparatorsCollapseInEveryCall)
{
    WriteFile(root / "host.bin", "HOST");
    QS_Volume& volume = NewVolume("collapse", GetParam());
    ASSERT_EQ(CreateEntry(volume, "/a", QS_EntryType_Folder), 0);
    const std::string host = (root / "host.bin").string();
    struct Case
    {
        const char* call;
        std::string path;
        std::string made;
    };
    const std::vector<Case> cases = {
        {"folder", "//c", "/c/"},
        {"folder", "/a//e", "/a/e/"},
        {"folder", "\\a\\\\d", "/a/d/"},
        {"folder", "/a/e//", "/a/e/"},
        {"file", "//f1", "/f1"},
        {"file", "/a///f2", "/a/f2"},
        {"host", "//h1", "/h1"},
        {"host", "/a//h2", "/a/h2"},
        {"stream", "//s1", "/s1"},
        {"stream", "\\\\s2", "/s2"},
        {"stream", "x//s3", "/s3"},
        {"stream", "/a//e//s4", "/a/e/s4"},
    };
    for (const Case& c : cases) {
        const std::string call = c.call;
        int32_t status = -1;
        if (call == "folder" || call == "file") {
            status = CreateEntry(volume, c.path, call == "folder" ? QS_EntryType_Folder : QS_EntryType_File);
            if (status == QS_StorageError_FileExists && c.made == "/a/e/")
                status = 0; // made by an earlier row
        } else if (call == "host") {
            status = AddHost(volume, c.path, host);
        } else {
            status = Stream(volume, c.path, 3000);
        }
        EXPECT_EQ(status, 0) << call << " " << c.path;
        // The path as given finds what was made; a path whose first name the call dropped, with it
        // dropped.
        const std::string lookup = c.path[0] == 'x' ? c.path.substr(1) : c.path;
        uint16_t type = 0;
        EXPECT_EQ(InfoStatus(volume, lookup, &type), 0) << lookup;
        EXPECT_EQ(type, c.made.back() == '/' ? QS_EntryType_Folder : QS_EntryType_File) << c.path;
    }
    // A rename and a bind collapse their paths alike.
    EXPECT_EQ(Rename(volume, "//s1//", "/a//s1r"), 0);
    QS_String bindPath = Text("//b1");
    QS_String hostPath = Text(host);
    EXPECT_EQ(QS_Volume_BindFileToPath(&volume, &bindPath, &hostPath, nullptr), 0);
    // UTF-16 paths collapse alike.
    std::u16string made = u"//\u00fc//";
    std::u16string found = u"\\\\\u00fc";
    QS_String wide{QS_StringType_Utf16, 0, made.size(), made.data()};
    uint16_t folderType = QS_EntryType_Folder;
    uint32_t none = 0;
    EXPECT_EQ(QS_Volume_CreateEntry(&volume, &wide, &folderType, &none), 0);
    QS_String wideLookup{QS_StringType_Utf16, 0, found.size(), found.data()};
    uint16_t type = 0;
    uint64_t count = 9;
    EXPECT_EQ(QS_Volume_GetEntryInfo(&volume, &wideLookup, &type, &count), 0);
    EXPECT_EQ(type, QS_EntryType_Folder);
    const std::set<std::string> expected = {"/a/", "/a/d/", "/a/e/", "/a/e/s4", "/a/f2", "/a/h2", "/a/s1r", "/b1",
                                            "/c/", "/f1",   "/h1",   "/s2",     "/s3",   "/\xc3\xbc/"};
    EXPECT_EQ(CheckedTree(volume), expected);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(CheckedTree(volume), expected);
    // xorriso reads the Joliet tree (a bridge holds plain ISO 9660 names beside its UDF).
    if ((GetParam() & QS_FileSystem_Joliet) != 0) {
        EXPECT_EQ(XorrisoTree("collapse"), expected);
    }
    EXPECT_EQ(SevenZipTree(root / "collapse.iso", root / "extracted"), expected);
    QS_Volume& again = Remount(volume, "collapse");
    EXPECT_EQ(CheckedTree(again), expected);
    EXPECT_EQ(ReadVolumeFile(again, "//a//e//s4"), FivesOf(3000));
    EXPECT_EQ(ReadVolumeFile(again, "/a/h2"), "HOST");
}

INSTANTIATE_TEST_SUITE_P(Trees, EntryRulesTree,
                         ::testing::Values(uint32_t{kJoliet}, uint32_t{QS_FileSystem_Udf201},
                                           uint32_t{QS_FileSystem_IsoUdfBridge}),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == kJoliet                 ? std::string("Joliet")
                                    : info.param == QS_FileSystem_Udf201 ? std::string("Udf201")
                                                                         : std::string("Bridge");
                         });

// The calls that lay a file over given blocks collapse the same way, and refuse a "." or ".."
// component as every other create does.
TEST_F(EntryRules, BlockFilesCollapseSeparatorsAndRefuseDotNames)
{
    QS_Volume& volume = NewVolume("blocks");
    ASSERT_EQ(CreateEntry(volume, "/a", QS_EntryType_Folder), 0);
    EXPECT_EQ(Define(volume, "//d1", 9000), 0);
    EXPECT_EQ(Define(volume, "x/a//d2", 9010), 0);
    EXPECT_EQ(Define(volume, "\\\\d3", 9020), 0);
    EXPECT_EQ(AtBlock(volume, "//b1", 9030), 0);
    EXPECT_EQ(AtBlock(volume, "/a//b2", 9040), 0);
    for (const char* dotted : {"/./z.dat", "/a/../z.dat", "/a/./z.dat", "/..", "/a/.."}) {
        EXPECT_EQ(AtBlock(volume, dotted, 9100), QS_StorageError_InvalidParameter) << dotted;
        EXPECT_EQ(Define(volume, dotted, 9100), QS_StorageError_InvalidParameter) << dotted;
        EXPECT_EQ(Stream(volume, dotted, 10), QS_StorageError_InvalidParameter) << dotted;
        EXPECT_EQ(CreateEntry(volume, dotted, QS_EntryType_File), QS_StorageError_InvalidParameter) << dotted;
    }
    const std::set<std::string> expected = {"/a/", "/a/b2", "/a/d2", "/b1", "/d1", "/d3"};
    EXPECT_EQ(CheckedTree(volume), expected);
}

// With no entry of an empty name, the root is never listed as a child: deleting each listed path
// with its contents removes that entry alone.
TEST_F(EntryRules, DeletingAListedPathRemovesThatEntryAlone)
{
    QS_Volume& volume = NewVolume("listed");
    ASSERT_EQ(CreateEntry(volume, "//c", QS_EntryType_Folder), 0);
    ASSERT_EQ(Stream(volume, "//c//x", 100), 0);
    ASSERT_EQ(Stream(volume, "/k", 100), 0);
    ASSERT_EQ(CreateEntry(volume, "\\\\m", QS_EntryType_Folder), 0);
    const std::vector<std::string> listed = ListFolder(volume, "/");
    ASSERT_EQ(listed, (std::vector<std::string>{"/c", "/k", "/m"}));
    std::set<std::string> left = CheckedTree(volume);
    for (const std::string& path : listed) {
        ASSERT_EQ(Delete(volume, path, 0x1), 0) << path;
        for (auto it = left.begin(); it != left.end();)
            it = it->compare(0, path.size(), path) == 0 ? left.erase(it) : std::next(it);
        EXPECT_EQ(CheckedTree(volume), left) << "after deleting " << path;
    }
}

// Every call that would make an entry below a file refuses it with CreateEntry's status, and
// leaves the file and everything else as they were.
TEST_F(EntryRules, NoEntryIsMadeBelowAFile)
{
    WriteFile(root / "host.bin", "HOST");
    const std::string host = (root / "host.bin").string();
    QS_Volume& volume = NewVolume("belowfile");
    ASSERT_EQ(Stream(volume, "/b", 1), 0);
    ASSERT_EQ(CreateEntry(volume, "/k", QS_EntryType_File), 0);
    ASSERT_EQ(CreateEntry(volume, "/g", QS_EntryType_Folder), 0);
    const std::set<std::string> before = CheckedTree(volume);
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"CreateEntry file", [&] { return CreateEntry(volume, "/b/c", QS_EntryType_File); }},
        {"CreateEntry folder with parents", [&] { return CreateEntry(volume, "/b/c/d", QS_EntryType_Folder, 0x1); }},
        {"CreateEntryFromHD", [&] { return AddHost(volume, "/b/c", host); }},
        {"CreateEntryFromHD with parents", [&] { return AddHost(volume, "/b/c/d", host, 0x1); }},
        {"CreateFileFromStream", [&] { return Stream(volume, "/b/c", 10); }},
        {"CreateFileFromStream with parents", [&] { return Stream(volume, "/b/c/d", 10, 0x1); }},
        {"CreateFileFromStream to a space", [&] { return Stream(volume, "/b/ ", 10); }},
        {"DefineFile", [&] { return Define(volume, "/b/c", 9000); }},
        {"CreateFileAtBlock", [&] { return AtBlock(volume, "/b/c", 9000); }},
        {"rename of a file", [&] { return Rename(volume, "/k", "/b/k"); }},
        {"rename of a folder", [&] { return Rename(volume, "/g", "/b/c/g"); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), QS_StorageError_FatalError) << name;
        EXPECT_EQ(InfoStatus(volume, "/b/c"), QS_StorageError_FileNotFound) << name;
        uint16_t type = 0;
        uint64_t size = 0;
        EXPECT_EQ(InfoStatus(volume, "/b", &type, &size), 0) << name;
        EXPECT_EQ(std::make_pair(type, size), std::make_pair(uint16_t{QS_EntryType_File}, uint64_t{1})) << name;
        EXPECT_EQ(CheckedTree(volume), before) << name;
    }
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(XorrisoTree("belowfile"), before);
    EXPECT_EQ(ReadVolumeFile(volume, "/b"), FivesOf(1));
}

// A delete takes everything below the entry with it, so a flush reads nothing it freed: a folder
// with stream files replaced by a file, and a folder deleted with its contents.
TEST_F(EntryRules, ADeleteLeavesNothingPointingAtWhatItRemoved)
{
    QS_Volume& volume = NewVolume("uaf");
    ASSERT_EQ(CreateEntry(volume, "/d/sub", QS_EntryType_Folder, 0x1), 0);
    ASSERT_EQ(Stream(volume, "/d/x", 3000), 0);
    ASSERT_EQ(Stream(volume, "/d/sub/y", 5000), 0);
    ASSERT_EQ(Stream(volume, "/e/z", 100, 0x1), 0);
    ASSERT_EQ(Stream(volume, "/keep", 2100), 0);
    ASSERT_EQ(Flush(volume), 0);
    QS_File below{0};
    ASSERT_EQ(OpenFile(volume, "/d/sub/y", QS_FileMode_Read, below), 0);
    ASSERT_EQ(Stream(volume, "/d/x2", 3000), 0);
    ASSERT_EQ(Stream(volume, "/e/z2", 100), 0);
    // Replacing the folder by a file deletes it with all it holds, and closes what was open there.
    ASSERT_EQ(CreateEntry(volume, "/d", QS_EntryType_File, 0x2), 0);
    EXPECT_EQ(ReadStatus(below), QS_StorageError_InvalidParameter);
    ASSERT_EQ(Delete(volume, "/e", 0x1), 0);
    const std::set<std::string> expected = {"/d", "/keep"};
    EXPECT_EQ(CheckedTree(volume), expected);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(XorrisoTree("uaf"), expected);
    QS_Volume& again = Remount(volume, "uaf");
    EXPECT_EQ(CheckedTree(again), expected);
    EXPECT_EQ(ReadVolumeFile(again, "/keep"), FivesOf(2100));
}

// Under each separator the volume may list with, a folder holding "plain" and "a\b" (a Linux name),
// both open: a rename carries both, and a delete with contents closes both.
class EntryRulesSeparator : public EntryRules, public ::testing::WithParamInterface<char>
{
protected:
    // The client's path of a root entry, under the separator chosen.
    static std::string Client(const std::string& name)
    {
        return (GetParam() == '\\' ? "\\" : "/") + name;
    }
};

TEST_P(EntryRulesSeparator, ARenameCarriesAndADeleteClosesEveryOpenFileBelow)
{
    const fs::path tree = root / "tree";
    WriteFile(tree / "d" / "plain", "PLAIN");
    WriteFile(tree / "d" / "a\\b", "JOINED");
    WriteFile(tree / "d" / "s" / "deep", "DEEP");
    QS_Volume& volume = NewVolume("sep");
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    ASSERT_EQ(Flush(volume), 0);
    std::vector<std::pair<std::string, QS_File>> open = {{"/d/plain", {0}}, {"/d/a\\b", {0}}, {"/d/s/deep", {0}}};
    for (auto& [path, file] : open)
        ASSERT_EQ(OpenFile(volume, path, QS_FileMode_Read, file), 0) << path;
    ASSERT_EQ(SetSeparator(volume, GetParam()), 0);

    ASSERT_EQ(Rename(volume, Client("d"), Client("e")), 0);
    const std::vector<std::string> listed = ListFolder(volume, "/");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], std::string(1, GetParam()) + "e");
    ASSERT_EQ(SetSeparator(volume, '/'), 0);
    EXPECT_EQ(CheckedTree(volume), (std::set<std::string>{"/e/", "/e/a\\b", "/e/plain", "/e/s/", "/e/s/deep"}));
    ASSERT_EQ(SetSeparator(volume, GetParam()), 0);
    // Each handle names its entry at the new place, and no bind may take an open file's path. A
    // path built with ':' is for display and names no entry.
    const std::string hostText = (root / "tree" / "d" / "plain").string();
    for (auto& [path, file] : open) {
        const std::string now = PathOf(file);
        std::string shown = "/e" + path.substr(2);
        if (GetParam() != '/' && shown.find(GetParam()) == std::string::npos)
            std::replace(shown.begin(), shown.end(), '/', GetParam());
        EXPECT_EQ(now, shown) << path;
        if (GetParam() == ':')
            continue;
        EXPECT_EQ(InfoStatus(volume, now), 0) << path << " now " << now;
        QS_String bindPath = Text(now);
        QS_String hostPath = Text(hostText);
        EXPECT_EQ(QS_Volume_BindFileToPath(&volume, &bindPath, &hostPath, nullptr), QS_StorageError_InvalidOperation)
            << now;
    }
    for (const char* moved : {"/e/plain", "/e/a\\b", "/e/s/deep"}) {
        QS_String bindPath = Text(moved);
        QS_String hostPath = Text(hostText);
        EXPECT_EQ(QS_Volume_BindFileToPath(&volume, &bindPath, &hostPath, nullptr), QS_StorageError_InvalidOperation)
            << moved;
    }

    // A rename through a handle moves the file as a rename by path does.
    QS_String renamed = Text("/e/plain2");
    uint32_t id = QS_FileProperty_Path;
    ASSERT_EQ(QS_File_SetProperty(&open[0].second, &id, sizeof renamed, &renamed, 0, 0, nullptr), 0);
    ASSERT_EQ(SetSeparator(volume, '/'), 0);
    EXPECT_EQ(CheckedTree(volume), (std::set<std::string>{"/e/", "/e/a\\b", "/e/plain2", "/e/s/", "/e/s/deep"}));
    ASSERT_EQ(SetSeparator(volume, GetParam()), 0);

    ASSERT_EQ(Delete(volume, Client("e"), 0x1), 0);
    for (auto& [path, file] : open)
        EXPECT_EQ(ReadStatus(file), QS_StorageError_InvalidParameter) << path << " stays open";
    EXPECT_TRUE(ListFolder(volume, "/").empty());

    // The root deleted with its contents closes every open file too.
    ASSERT_EQ(Stream(volume, "/n/q", 10, 0x1), 0);
    ASSERT_EQ(Flush(volume), 0);
    QS_File inner{0};
    ASSERT_EQ(OpenFile(volume, "/n/q", QS_FileMode_Read, inner), 0);
    ASSERT_EQ(Delete(volume, GetParam() == '\\' ? "\\" : "/", 0x1), 0);
    EXPECT_EQ(ReadStatus(inner), QS_StorageError_InvalidParameter);
}

// A rename below a file, or deep into the entry's own subtree, is refused and changes nothing,
// under every separator; one to a direct child's name only renames the entry in place.
TEST_P(EntryRulesSeparator, ARenameIntoItsOwnSubtreeOrBelowAFileChangesNothing)
{
    QS_Volume& volume = NewVolume("own");
    ASSERT_EQ(Stream(volume, "/a/x", 100, 0x1), 0);
    ASSERT_EQ(Stream(volume, "/f", 1), 0);
    ASSERT_EQ(SetSeparator(volume, GetParam()), 0);
    const std::set<std::string> before = {"/a/", "/a/x", "/f"};
    const std::vector<std::pair<std::string, int32_t>> refused = {
        {"/a/b/c", QS_StorageError_InvalidParameter},
        {"/a/x/c", QS_StorageError_InvalidParameter},
        {"/f/a", QS_StorageError_FatalError},
        {"/f/g/a", QS_StorageError_FatalError},
    };
    for (const auto& [to, status] : refused) {
        EXPECT_EQ(Rename(volume, "/a", to), status) << to;
        ASSERT_EQ(SetSeparator(volume, '/'), 0);
        EXPECT_EQ(CheckedTree(volume), before) << to;
        ASSERT_EQ(SetSeparator(volume, GetParam()), 0);
    }
    ASSERT_EQ(Rename(volume, "/a", "/a/b"), 0);
    // A destination split at "\\" names the same place as its form with "/".
    ASSERT_EQ(Rename(volume, "/b", "\\c"), 0);
    ASSERT_EQ(SetSeparator(volume, '/'), 0);
    EXPECT_EQ(CheckedTree(volume), (std::set<std::string>{"/c/", "/c/x", "/f"}));
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(XorrisoTree("own"), (std::set<std::string>{"/c/", "/c/x", "/f"}));
}

// A folder moved into another with a writer open below it arrives whole, under every separator:
// the writer's bytes are in the moved file after a flush, in our mount and in xorriso's.
TEST_P(EntryRulesSeparator, AFolderWithAnOpenWriterMovesWhole)
{
    QS_StorageDevice& device = OpenDevice(root / "writer.iso", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, kJoliet, "WRITER", 0x4), 0);
    ASSERT_EQ(CreateEntry(volume, "/b", QS_EntryType_Folder), 0);
    QS_File writer{0};
    ASSERT_EQ(OpenFile(volume, "/D/w", QS_FileMode_Write, writer), 0);
    const std::string bytes = Pattern(3000, 4);
    uint32_t count = static_cast<uint32_t>(bytes.size());
    uint32_t written = 0;
    ASSERT_EQ(QS_File_Write(&writer, &count, bytes.data(), &written), 0);
    ASSERT_EQ(SetSeparator(volume, GetParam()), 0);
    ASSERT_EQ(Rename(volume, "/D", "/b/D"), 0);
    std::string shown = "/b/D/w";
    if (GetParam() != '/')
        std::replace(shown.begin(), shown.end(), '/', GetParam());
    EXPECT_EQ(PathOf(writer), shown);
    ASSERT_EQ(QS_File_Write(&writer, &count, bytes.data(), &written), 0);
    ASSERT_EQ(QS_File_Close(&writer), 0);
    ASSERT_EQ(SetSeparator(volume, '/'), 0);
    const std::set<std::string> expected = {"/b/", "/b/D/", "/b/D/w"};
    EXPECT_EQ(CheckedTree(volume), expected);
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(CheckedTree(volume), expected);
    EXPECT_EQ(XorrisoTree("writer"), expected);
    EXPECT_EQ(ReadVolumeFile(volume, "/b/D/w"), bytes + bytes);
}

INSTANTIATE_TEST_SUITE_P(Separators, EntryRulesSeparator, ::testing::Values('/', '\\', ':'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             return info.param == '/' ? std::string("Slash")
                                    : info.param == '\\' ? std::string("Backslash")
                                                         : std::string("Colon");
                         });

// A volume mounted read only refuses a rename by path as it refuses a create.
TEST_F(EntryRules, AReadOnlyVolumeRefusesRenames)
{
    QS_Volume& made = NewVolume("readonly");
    ASSERT_EQ(Stream(made, "/g", 10), 0);
    ASSERT_EQ(Flush(made), 0);
    QS_Volume& volume = Remount(made, "readonly", 0x1);
    EXPECT_EQ(CreateEntry(volume, "/n", QS_EntryType_File), QS_StorageError_InvalidAccess);
    EXPECT_EQ(Rename(volume, "/g", "/h"), QS_StorageError_InvalidAccess);
    // Through an open file's handle as well.
    QS_File file{0};
    ASSERT_EQ(OpenFile(volume, "/g", QS_FileMode_Read, file), 0);
    QS_String renamed = Text("/h");
    uint32_t id = QS_FileProperty_Path;
    EXPECT_EQ(QS_File_SetProperty(&file, &id, sizeof renamed, &renamed, 0, 0, nullptr), QS_StorageError_InvalidAccess);
    EXPECT_EQ(QS_File_Close(&file), 0);
    EXPECT_EQ(CheckedTree(volume), (std::set<std::string>{"/g"}));
}

} // namespace
} // namespace voltest
