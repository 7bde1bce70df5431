// Limits of the trees that are named while a volume is planned, before anything is written: a
// UDF folder's file entry counts its links in 16 bits (ECMA-167 4/14.9.6), one for its own
// identifier in its parent and one for each folder inside, so one folder holds at most 65,534
// folders.

#include "VolumeTestSupport.h"
#include "support/BdTreeWriter.h"

namespace {

using namespace voltest;

// Short names, so that a folder of tens of thousands of them plans quickly.
std::string FolderName(uint32_t index)
{
    char name[8];
    std::snprintf(name, sizeof name, "f%05u", index);
    return name;
}

class VolumeLimits : public VolumeTest
{
protected:
    // A volume on a new image whose folder /d holds `folders` folders; the last of them holds a
    // file, so that a reader has something to find below them.
    QS_Volume& MakeWideFolder(const fs::path& image, uint32_t fileSystems, uint32_t folders)
    {
        QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, fileSystems, "WIDE"), 0);
        EXPECT_EQ(CreateEntry(volume, "/d", QS_EntryType_Folder), 0);
        for (uint32_t i = 0; i < folders; ++i)
            if (CreateEntry(volume, "/d/" + FolderName(i), QS_EntryType_Folder) != 0) {
                ADD_FAILURE() << FolderName(i);
                break;
            }
        WriteFile(root / "last.txt", "below the last folder");
        EXPECT_EQ(AddHost(volume, "/d/" + FolderName(folders - 1) + "/last.txt", root / "last.txt"), 0);
        return volume;
    }
};

TEST_F(VolumeLimits, AUdfFolderOf65535FoldersIsRefusedBeforeTheWrite)
{
    // UDF alone and the bridge: the ISO 9660 tree of the bridge holds such a folder (every
    // folder numbered past 65,535 is a leaf), the UDF tree cannot.
    const std::pair<const char*, uint32_t> trees[] = {{"udf 2.01", QS_FileSystem_Udf201},
                                                      {"iso and udf", QS_FileSystem_IsoUdfBridge}};
    for (const auto& [name, fileSystems] : trees) {
        SCOPED_TRACE(name);
        const fs::path image = root / (std::string(name) + ".iso");
        QS_Volume& volume = MakeWideFolder(image, fileSystems, 65535);
        EXPECT_EQ(Flush(volume), QS_StorageError_InvalidOperation);
        // Nothing of the volume was written: the image the open made is still empty.
        std::error_code error;
        EXPECT_EQ(fs::file_size(image, error), 0u) << error.message();
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
    }
}

TEST_F(VolumeLimits, AUdfFolderOf65534FoldersIsWrittenAndRead)
{
    // Its file link count is 65,535, the most 16 bits hold: the tree is written, and libudfread
    // finds the file below the last folder. (It looks a path up from the root, so a walk of every
    // folder would search /d once per folder.)
    const fs::path image = root / "wide.iso";
    QS_Volume& volume = MakeWideFolder(image, QS_FileSystem_Udf201, 65534);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    const bdtest::Bytes read = bdtest::UdfFileContent(image, "/d/" + FolderName(65533) + "/last.txt");
    EXPECT_EQ(std::string(read.begin(), read.end()), "below the last folder");
    int status = 0;
    const std::string info = RunTool("udfinfo '" + image.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("label=WIDE"), std::string::npos) << info;
}

} // namespace
