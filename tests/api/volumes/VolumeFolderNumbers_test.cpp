// Trees of more folders than an ISO 9660 path table can number: a path table record names its
// parent by a 16-bit folder number, so a folder numbered past 65,535 can hold no folder. Such a
// tree is refused while it is planned, before the image is written; a tree whose folders past
// that number are all leaves is written, and the field's tools read it.

#include <sstream>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

// More folders at the root than 16 bits can number (the root is folder 1, its children 2 on).
constexpr uint32_t kRootFolders = 65600;

// Short names in path-table order ("a0000" sorts before "a0001"), so the number of a root folder
// is its index + 2.
std::string FolderName(uint32_t index)
{
    char name[8];
    std::snprintf(name, sizeof name, "a%05u", index);
    return name;
}

class VolumeFolderNumbers : public VolumeTest
{
protected:
    // A volume on a new image with kRootFolders folders at the root.
    QS_Volume& MakeVolume(const fs::path& image, uint32_t fileSystems)
    {
        QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, fileSystems, "FOLDERS"), 0);
        for (uint32_t i = 0; i < kRootFolders; ++i)
            if (CreateEntry(volume, "/" + FolderName(i), QS_EntryType_Folder) != 0) {
                ADD_FAILURE() << FolderName(i);
                break;
            }
        return volume;
    }
};

TEST_F(VolumeFolderNumbers, AFolderNumberedPast65535WithASubfolderIsRefusedBeforeTheWrite)
{
    // The last root folder, numbered 65,601, holds a folder.
    const fs::path image = root / "refused.iso";
    QS_Volume& volume = MakeVolume(image, QS_FileSystem_IsoJoliet);
    ASSERT_EQ(CreateEntry(volume, "/" + FolderName(kRootFolders - 1) + "/b", QS_EntryType_Folder), 0);
    EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);
    // Nothing of the volume was written: the image the open made is still empty.
    std::error_code error;
    EXPECT_EQ(fs::file_size(image, error), 0u) << error.message();
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
}

TEST_F(VolumeFolderNumbers, FoldersPast65535ThatHoldNoFolderAreWrittenAndRead)
{
    // The first root folder (number 2) holds "b", numbered 65,602 and a leaf like every folder
    // past 65,535.
    const fs::path image = root / "written.iso";
    QS_Volume& volume = MakeVolume(image, QS_FileSystem_IsoJoliet);
    ASSERT_EQ(CreateEntry(volume, "/" + FolderName(0) + "/b", QS_EntryType_Folder), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    // xorriso walks the Joliet tree's directories: every folder is there, "b" in its parent.
    int status = 0;
    const std::string folders =
        RunTool("xorriso -indev " + image.string() + " -find / -type d 2>/dev/null", &status);
    EXPECT_EQ(status, 0);
    std::istringstream lines(folders);
    uint32_t listed = 0;
    for (std::string line; std::getline(lines, line);)
        listed += line.rfind("'/", 0) == 0 ? 1 : 0;
    EXPECT_EQ(listed, kRootFolders + 2);
    EXPECT_NE(folders.find("\n'/" + FolderName(0) + "/b'\n"), std::string::npos);
    EXPECT_NE(folders.find("\n'/" + FolderName(kRootFolders - 1) + "'\n"), std::string::npos);

    // isoinfo reads the ISO 9660 path table: the last record is "B" under folder 2.
    const std::string table = RunTool("isoinfo -p -i " + image.string() + " | tail -n 1", &status);
    EXPECT_EQ(status, 0) << table;
    std::istringstream record(table);
    uint32_t number = 0;
    char colon = 0;
    uint32_t parent = 0;
    std::string location;
    std::string name;
    record >> number >> colon >> parent >> location >> name;
    EXPECT_EQ(number, kRootFolders + 2) << table;
    EXPECT_EQ(parent, 2u) << table;
    EXPECT_EQ(name, "B") << table;
}

} // namespace
