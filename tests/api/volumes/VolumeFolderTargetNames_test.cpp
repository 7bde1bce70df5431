// A volume written into a folder device keeps every name a Linux folder can hold, a backslash
// included: it is one name on Linux, not a path.
#include "VolumeTestSupport.h"

namespace voltest {
namespace {

TEST_F(VolumeTest, FolderTargetWritesNamesWithBackslashesWhole)
{
    const fs::path tree = root / "tree";
    const std::map<std::string, std::string> files = {
        {"a/b", "slash"},
        {"a\\b", "backslash"},
        {"x\\y/z", "in a folder whose name holds a backslash"},
        {"d/..\\..\\up.txt", "stays inside"},
    };
    for (const auto& [path, bytes] : files)
        WriteFile(tree / path, bytes);
    // Content-free entries are made by the folder copy, not by the file writes.
    WriteFile(tree / "e\\mpty", "");
    fs::create_directories(tree / "h\\ollow");

    const fs::path out = root / "out";
    QS_StorageDevice& device = OpenDevice(out, QS_DeviceKind_Folder);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "FOLDER"), 0);
    ASSERT_EQ(AddHost(volume, "/", tree), 0);
    ASSERT_EQ(Flush(volume), 0);

    for (const auto& [path, bytes] : files) {
        EXPECT_TRUE(fs::is_regular_file(out / path)) << path;
        EXPECT_EQ(ReadFile(out / path), bytes) << path;
    }
    EXPECT_TRUE(fs::is_regular_file(out / "e\\mpty"));
    EXPECT_TRUE(fs::is_directory(out / "h\\ollow"));
    EXPECT_FALSE(fs::exists(root / "up.txt"));
    EXPECT_FALSE(fs::exists(out / "up.txt"));
}

} // namespace
} // namespace voltest
