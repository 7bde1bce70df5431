// A ".gi" image copied byte for byte (cp a.gi copy.gi) still records the name a.gi. Mounted
// through the C interface, the copy shows its own volume: not that of a new a.gi made beside it
// since, and with no a.gi there at all just the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "VolumeTestSupport.h"
#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/UniqueTempPath.h"

namespace {

namespace fs = std::filesystem;
using voltest::Text;
using voltest::WriteFile;

// A DVD-ROM ".gi", as the sample client writes one: its session closed, so the library mounts it.
constexpr uint64_t kGiMediaType = 0x40;

// Each test gets a fresh folder of its own in `root`. MakeImage writes an image through the C
// interface and MountedFiles reads one back, both closing what they opened, so the images can be
// copied or deleted between the calls.
class VolumeGiCopy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("qs_gi_copy");
    }
    void TearDown() override
    {
        // The error_code overload doesn't throw on a failed removal, so a leftover file can't turn
        // cleanup into a test failure.
        std::error_code error;
        fs::remove_all(root, error);
    }

    // A new ".gi" at `image` holding the one file /NAME with `bytes`.
    void MakeImage(const fs::path& image, const std::string& name, const std::string& bytes)
    {
        WriteFile(root / "source" / name, bytes);
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        // The media type is set while the device has no volume yet; the volume opened next is
        // created on that medium.
        ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, QS_MediaProperty_MediaType, sizeof kGiMediaType,
                                                    &kGiMediaType, 0),
                  0);
        QS_Volume volume{};
        uint32_t found = 0;
        ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
        uint32_t fileSystems = QS_FileSystem_IsoJoliet;
        uint32_t access = QS_VolumeAccess_Mode2;
        QS_String label = Text("GI");
        // From here on the checks are EXPECT, not ASSERT: a failed step is reported, but the
        // function still reaches the two Close calls below.
        EXPECT_EQ(QS_Volume_Create(&volume, &fileSystems, &label, &access, nullptr, nullptr), 0);
        const std::string volumePath = "/" + name;
        const std::string host = (root / "source" / name).string();
        QS_String pathText = Text(volumePath);
        QS_String hostText = Text(host);
        uint32_t flags = 0;
        EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &pathText, &hostText, &flags), 0);
        uint32_t closeMode = QS_CloseMode_CloseSession;
        uint32_t flushFlags = 0;
        EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        // Removed only after the flush, which may still need the host file. The next MakeImage
        // then starts without this one's source.
        fs::remove_all(root / "source");
    }

    // The files at the root of a mounted volume, path -> bytes.
    static std::map<std::string, std::string> RootFiles(QS_Volume& volume)
    {
        std::map<std::string, std::string> files;
        QS_String rootText = Text("/");
        // Any nonzero status from GetEntry ends the listing, so a volume with no entries gives an
        // empty map.
        for (int32_t index = 0;; ++index) {
            char name[1024];
            QS_String listed{QS_StringType_Utf8, 0, sizeof name, name};
            uint32_t length = 0;
            if (QS_Volume_GetEntry(&volume, &rootText, index, &length, &listed) != 0)
                break;
            // The name is cut by the returned length rather than by a terminator.
            const std::string path(name, length);
            QS_String pathText = Text(path);
            QS_File file{};
            uint32_t mode = QS_FileMode_Read;
            // The map entry is made before the open, so a file that is empty or can't be opened
            // still appears, with no bytes, and the comparison in the test sees it.
            std::string& bytes = files[path];
            EXPECT_EQ(QS_Volume_OpenFile(&volume, &pathText, &mode, &file), 0) << path;
            for (;;) {
                char chunk[4096];
                uint32_t count = sizeof chunk;
                uint32_t got = 0;
                // Three things end the loop: no handle because the open failed, a failed read, or
                // a read of zero bytes, which is the normal end. A read that fails midway leaves
                // the bytes short, and the comparison shows it.
                if (file.handle == 0 || QS_File_Read(&file, &count, chunk, &got) != 0 || got == 0)
                    break;
                bytes.append(chunk, got);
            }
            if (file.handle != 0) {
                EXPECT_EQ(QS_File_Close(&file), 0);
            }
        }
        return files;
    }

    // The files of the volume mounted from `image`, path -> bytes; the mount's status.
    std::map<std::string, std::string> MountedFiles(const fs::path& image, int32_t& status)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        std::map<std::string, std::string> files;
        status = QS_OpenStorageDevice(0, &device, &imageText);
        if (status != 0)
            return files;
        QS_Volume volume{};
        uint32_t found = 0;
        status = QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume);
        uint32_t access = QS_VolumeAccess_Mode2;
        // Mounting runs only after a successful open and listing only after a successful mount, so
        // `status` keeps the first failure and the map stays empty.
        if (status == 0)
            status = QS_Volume_Mount(&volume, &access, nullptr, nullptr);
        if (status == 0)
            files = RootFiles(volume);
        // Tested by handle, not status: a volume that opened but didn't mount must be closed too,
        // and before its device.
        if (volume.handle != 0) {
            EXPECT_EQ(QS_Volume_Close(&volume), 0);
        }
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        return files;
    }

    fs::path root;
};

TEST_F(VolumeGiCopy, ACopyMountsItsOwnVolumeWhateverLiesBesideIt)
{
    const fs::path original = root / "a.gi";
    const fs::path copy = root / "copy.gi";
    const std::string first = "the copied volume's file";
    MakeImage(original, "first.txt", first);
    // The copy is taken before a.gi is replaced. The two volumes differ in file name and bytes, so
    // reading the wrong one would show /second.txt.
    fs::copy_file(original, copy);
    fs::remove(original);
    MakeImage(original, "second.txt", "the new a.gi's file");

    // Whole maps are compared, so an extra file fails as well as a missing or altered one.
    const std::map<std::string, std::string> own = {{"/first.txt", first}};
    int32_t status = -1;
    EXPECT_EQ(MountedFiles(copy, status), own) << "not the new a.gi's volume";
    EXPECT_EQ(status, 0);
    // Now no a.gi exists, so the second mount has only the copy to read from.
    fs::remove(original);
    EXPECT_EQ(MountedFiles(copy, status), own) << "the copy needs no a.gi";
    EXPECT_EQ(status, 0);
}

} // namespace
