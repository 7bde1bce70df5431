// Edges of the entry calls that call sequences met: a folder or a bound file opened for writing, a
// definition the volume refuses, a bound file's size, and entries made below a file by the calls
// that make parents or bind. Each on every tree kind.

#include <algorithm>
#include <cstring>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

struct TreeKind
{
    const char* name;
    uint32_t fileSystems;
};

const TreeKind kTrees[] = {{"Joliet", 0x22}, {"Udf201", 0x8000}, {"Bridge", 0x8022}};

class VolumeEntryEdges : public VolumeTest, public ::testing::WithParamInterface<TreeKind>
{
protected:
    QS_Volume& NewVolume(uint32_t access = 0x4)
    {
        QS_StorageDevice& device = OpenDevice(root / "v.iso", QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, GetParam().fileSystems, "EDGES", access), 0);
        return volume;
    }

    int32_t Bind(QS_Volume& volume, const std::string& volumePath, const fs::path& host)
    {
        QS_String path = Text(volumePath);
        const std::string hostText = host.string();
        QS_String hostPath = Text(hostText);
        return QS_Volume_BindFileToPath(&volume, &path, &hostPath, nullptr);
    }

    static int32_t Info(QS_Volume& volume, const std::string& volumePath, uint16_t& type, uint64_t& value)
    {
        QS_String path = Text(volumePath);
        return QS_Volume_GetEntryInfo(&volume, &path, &type, &value);
    }

    static int32_t Write(QS_File& file, const std::string& bytes)
    {
        uint32_t count = static_cast<uint32_t>(bytes.size());
        uint32_t done = 0;
        return QS_File_Write(&file, &count, bytes.data(), &done);
    }
};

TEST_P(VolumeEntryEdges, OnlyAFileOpensForWriting)
{
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(CreateEntry(volume, "/b c", QS_EntryType_Folder), 0);
    ASSERT_EQ(CreateEntry(volume, "/b c/in", QS_EntryType_Folder), 0);
    for (const char* path : {"/b c", "/b c/in", "/", "\\b c"}) {
        QS_File file{0};
        EXPECT_EQ(OpenFile(volume, path, QS_FileMode_Write, file), QS_StorageError_InvalidOperation) << path;
        EXPECT_EQ(file.handle, 0u) << path;
    }
    // Nothing of the refused opens stays: no writer holds a flush back, the folder is as it was.
    EXPECT_EQ(Flush(volume), 0);
    uint16_t type = 0;
    uint64_t count = 0;
    ASSERT_EQ(Info(volume, "/b c", type, count), 0);
    EXPECT_EQ(type, QS_EntryType_Folder);
    EXPECT_EQ(count, 1u);
    // The entry properties of a folder still read through a read open.
    char buffer[64];
    uint32_t length = 0;
    uint32_t id = QS_FileProperty_Path;
    QS_String path = Text("/b c");
    EXPECT_EQ(QS_Volume_GetEntryProperty(&volume, &path, &id, sizeof buffer, buffer, &length, 0, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(buffer), "/b c");
}

TEST_P(VolumeEntryEdges, ARefusedDefinitionLeavesNothing)
{
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(CreateEntry(volume, "/keep", QS_EntryType_File), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(Flush(volume), 0);
    const std::vector<std::string> before = ListFolder(volume, "/");
    // The volume's own structures lie at block 19 of a twice-flushed volume: no file is laid over
    // them. Leaf paths: "\d.." is the root's d.., "/x/y/z" would make x and y on the way.
    for (const char* leaf : {"\\d..", "/x/y/z"}) {
        QS_String path = Text(leaf);
        EXPECT_EQ(QS_Volume_DefineFile(&volume, &path, 100, 19), QS_StorageError_NotEnoughFreeStorage) << leaf;
        EXPECT_EQ(ListFolder(volume, "/"), before) << leaf;
    }
    uint16_t type = 0;
    uint64_t value = 0;
    EXPECT_EQ(Info(volume, "/d..", type, value), QS_StorageError_FileNotFound);
    EXPECT_EQ(Info(volume, "/x", type, value), QS_StorageError_FileNotFound);
    // The volume still flushes and holds what it held.
    EXPECT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListFolder(volume, "/"), before);
}

TEST_P(VolumeEntryEdges, ABoundFileListsTheSizeItReads)
{
    const fs::path host = root / "host" / "lead.bin";
    const std::string bytes = Pattern(100, 3);
    WriteFile(host, bytes);
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(CreateEntry(volume, "/old", QS_EntryType_File), 0);
    for (const char* path : {"/ lead", "/old"}) {
        ASSERT_EQ(Bind(volume, path, host), 0) << path;
        uint16_t type = 0;
        uint64_t size = 0;
        ASSERT_EQ(Info(volume, path, type, size), 0) << path;
        EXPECT_EQ(type, QS_EntryType_File) << path;
        EXPECT_EQ(size, bytes.size()) << path;
        EXPECT_EQ(ReadVolumeFile(volume, path), bytes) << path;
        // A bound file reads its host file and takes no writes: what it was given would never read
        // back.
        QS_File file{0};
        EXPECT_EQ(OpenFile(volume, path, QS_FileMode_Write, file), QS_StorageError_InvalidOperation) << path;
        EXPECT_EQ(file.handle, 0u) << path;
    }
    // The listing gives each file's size as it reads (ListTree checks the two agree).
    EXPECT_EQ(ListTree(volume, "/"), (std::map<std::string, std::string>{{"/ lead", bytes}, {"/old", bytes}}));
}

TEST_P(VolumeEntryEdges, NoEntryIsMadeBelowAFile)
{
    const fs::path host = root / "host" / "h.bin";
    WriteFile(host, "HOST");
    QS_Volume& volume = NewVolume();
    ASSERT_EQ(CreateEntry(volume, "/Zz", QS_EntryType_File), 0);
    const std::map<std::string, std::string> before = ListTree(volume, "/");
    // Whatever separator the volume lists its paths with.
    for (const char separator : {'/', '\\', ':'}) {
        uint32_t id = QS_VolumeProperty_PathSeparator;
        ASSERT_EQ(QS_Volume_SetProperty(&volume, &id, 1, &separator, 0, 0, nullptr), 0);
        for (const char* path : {"/Zz/x", "/Zz/new/trail ", "\\Zz\\y"}) {
            EXPECT_EQ(CreateEntry(volume, path, QS_EntryType_Folder, 0x1), QS_StorageError_FatalError) << path << " under " << separator;
            EXPECT_EQ(CreateEntry(volume, path, QS_EntryType_File, 0x1), QS_StorageError_FatalError) << path << " under " << separator;
            EXPECT_EQ(CreateEntry(volume, path, QS_EntryType_File, 0x3), QS_StorageError_FatalError) << path << " under " << separator;
            EXPECT_EQ(Bind(volume, path, host), QS_StorageError_FatalError) << path << " under " << separator;
            uint16_t type = 0;
            uint64_t value = 0;
            EXPECT_EQ(Info(volume, path, type, value), QS_StorageError_FileNotFound) << path << " under " << separator;
        }
    }
    uint32_t id = QS_VolumeProperty_PathSeparator;
    const char slash = '/';
    ASSERT_EQ(QS_Volume_SetProperty(&volume, &id, 1, &slash, 0, 0, nullptr), 0);
    EXPECT_EQ(ListTree(volume, "/"), before);
    EXPECT_EQ(Flush(volume), 0);
    EXPECT_EQ(ListTree(volume, "/"), before);
}

int32_t FeedZeds(uint64_t, void* buffer, uint32_t length, int32_t* bytesRead, void*)
{
    std::memset(buffer, 'z', length);
    *bytesRead = static_cast<int32_t>(length);
    return 0;
}

TEST_P(VolumeEntryEdges, AReplacedFileStaysInItsPlaceUnderEverySeparator)
{
    const fs::path host = root / "host" / "one.bin";
    WriteFile(host, "1");
    QS_Volume& volume = NewVolume();
    for (const char separator : {'/', '\\', ':'}) {
        uint32_t id = QS_VolumeProperty_PathSeparator;
        ASSERT_EQ(QS_Volume_SetProperty(&volume, &id, 1, &separator, 0, 0, nullptr), 0);
        const std::string file = std::string("/f") + (separator == ':' ? "colon" : separator == '/' ? "slash" : "back");
        ASSERT_EQ(CreateEntry(volume, file, QS_EntryType_File), 0) << separator;
        EXPECT_EQ(AddHost(volume, file, host, 0x2), 0) << separator;
        const std::string inNew = "/new/" + file.substr(1) + "\\x";
        QS_String path = Text(inNew);
        uint64_t size = 2048;
        uint32_t flags = 0x3;
        EXPECT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, FeedZeds, nullptr, &flags), 0) << separator;
        EXPECT_EQ(QS_Volume_CreateFileFromStream(&volume, &path, &size, FeedZeds, nullptr, &flags), 0) << separator;
    }
    uint32_t id = QS_VolumeProperty_PathSeparator;
    const char slash = '/';
    ASSERT_EQ(QS_Volume_SetProperty(&volume, &id, 1, &slash, 0, 0, nullptr), 0);
    auto sorted = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    EXPECT_EQ(sorted(ListFolder(volume, "/")), (std::vector<std::string>{"/fback", "/fcolon", "/fslash", "/new"}));
    EXPECT_EQ(sorted(ListFolder(volume, "/new")),
              (std::vector<std::string>{"/new/fback\\x", "/new/fcolon\\x", "/new/fslash\\x"}));
    ASSERT_EQ(Flush(volume), 0);
    EXPECT_EQ(ReadVolumeFile(volume, "/fcolon"), "1");
    EXPECT_EQ(ReadVolumeFile(volume, "/new/fcolon\\x"), std::string(2048, 'z'));
}

INSTANTIATE_TEST_SUITE_P(Trees, VolumeEntryEdges, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeKind>& info) { return info.param.name; });

} // namespace
