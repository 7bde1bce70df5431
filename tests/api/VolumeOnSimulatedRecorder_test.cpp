// A host folder written as a volume through the C interface onto a blank medium in a simulated
// recorder, over the device manager and the real engine: the drive's log shows the writes, and
// its dump is read by the field's tools with every file's bytes.
#include "engine/RecorderFixture.h"

#include <cstdlib>
#include <fstream>
#include <map>

#include "DeviceTestSupport.h"
#include "devicemanager/DriveListManager.h"
#include "qs_storage.h"

namespace {

namespace fs = std::filesystem;

// One medium to test. `fileSystems` is the mask passed to QS_Volume_Create, and the test reads it
// again to choose its checks: 0x400 adds the udfinfo check, 0x20 the comparison of file contents.
struct RecorderCase
{
    const char* name;
    uint16_t profile;
    uint32_t capacity;
    uint32_t fileSystems;
};

// GoogleTest finds this overload through the type's namespace; without it a failing case would be
// printed as the struct's raw bytes.
void PrintTo(const RecorderCase& c, std::ostream* out)
{
    *out << c.name;
}

class VolumeOnSimulatedRecorder : public enginetest::RecorderTest,
                                  public ::testing::WithParamInterface<RecorderCase>
{
protected:
    QS_StorageDevice record{};
    QS_Volume volume{};

    // Runs after a failed ASSERT too, so it closes whatever the test left open, from the inside
    // out: the volume, then the device it was opened on, then the drive list, and the base fixture
    // last.
    void TearDown() override
    {
        if (volume.handle != 0)
            QS_Volume_Close(&volume);
        if (record.handle != 0 && record.handle != 0xFFFFFFFF)
            QS_StorageDevice_Close(&record);
        DeviceManager::StopClientNotifications();
        DeviceManager::DestroyDriveList();
        RecorderTest::TearDown();
    }

    // The record only points into `text`, so the string must outlive each call that uses it. That
    // is why the test keeps even "/" in a named local. The size leaves out the terminating null.
    static QS_String Text(const std::string& text)
    {
        return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.c_str())};
    }
};

// Writes the input files under `root` and returns their contents by relative name for the later
// comparison. The sizes cover an empty file, one that ends inside a 2048-byte block (3 * 2048 + 17
// = 6161 bytes) and one just over 2 MiB.
std::map<std::string, std::string> MakeTree(const fs::path& root)
{
    std::map<std::string, std::string> files = {
        {"readme.txt", "a tree on a recorder\n"},
        {"docs/nested/deep.bin", std::string(3 * 2048 + 17, 'd')},
        {"empty.dat", ""},
    };
    std::string big(2 * 1024 * 1024 + 5, '\0');
    // Bytes vary with their position: i = 1 gives 131 >> 3 = 16, i = 2 gives 32, i = 3 gives 49.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) >> 3);
    files["big.bin"] = big;
    for (const auto& [name, bytes] : files) {
        fs::create_directories((root / name).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the library reads the folder.
        std::ofstream(root / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    return files;
}

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_P(VolumeOnSimulatedRecorder, HostFolderReachesTheDiscAndReadsBack)
{
    const RecorderCase& c = GetParam();
    const fs::path folder = testsupport::MakeUniqueTempFolder("volume_recorder");
    const std::map<std::string, std::string> files = MakeTree(folder / "tree");

    drive_ = AddDrive(sim::RecorderConfig({c.profile, 0x08}, c.profile), sim::BlankDisc(c.profile, c.capacity, 0));
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &record, nullptr), 0);

    // Starts as a non-zero value, so the 0 expected below must have been written by the call.
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&record, &found, nullptr, nullptr, &volume), 0);
    EXPECT_EQ(found, 0u) << "a blank disc holds no file system";
    uint32_t bits = c.fileSystems;
    uint32_t access = QS_VolumeAccess_Mode2;
    const std::string name = "RECORDER";
    QS_String label = Text(name);
    ASSERT_EQ(QS_Volume_Create(&volume, &bits, &label, &access, nullptr, nullptr), 0);
    const std::string tree = (folder / "tree").string();
    const std::string slash = "/";
    QS_String root = Text(slash);
    QS_String host = Text(tree);
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &root, &host, &flags), 0);
    uint32_t closeMode = 3;
    uint32_t flushFlags = 0;
    ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_FALSE(Only({"WRITE"}).empty()) << "the volume reached the drive as WRITE commands";

    const fs::path dump = folder / "dump.img";
    ASSERT_TRUE(drive_->DumpImage(dump.string()));
    const std::string described = Run("isoinfo -d -i '" + dump.string() + "'");
    EXPECT_NE(described.find("Volume id: RECORDER"), std::string::npos) << described;
    // 0x422 & 0x400 is non-zero, so the bridge case is also read by udfinfo; for 0x22 the result
    // is 0 and the step is skipped.
    if ((c.fileSystems & 0x400) != 0) {
        const std::string info = Run("udfinfo '" + dump.string() + "' 2>&1");
        EXPECT_NE(info.find("label=RECORDER"), std::string::npos) << info;
    }
    const fs::path out = folder / "out";
    // `-osirrox on` allows xorriso to copy out of the image onto the host. A failure ends the test
    // here, as the comparisons below need the extracted tree.
    ASSERT_EQ(std::system(("xorriso -osirrox on -indev '" + dump.string() + "' -extract / '" + out.string() +
                           "' >/dev/null 2>&1")
                              .c_str()),
              0);
    for (const auto& [name, bytes] : files) {
        if ((c.fileSystems & 0x20) == 0)
            break; // without Joliet the ISO names are shortened
        EXPECT_EQ(Slurp(out / name), bytes) << name;
    }
    fs::remove_all(folder);
}

// The last argument names each case after its `name` field instead of its index, so these names
// must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Media, VolumeOnSimulatedRecorder,
                         ::testing::Values(RecorderCase{"DvdPlusRwJoliet", 0x1A, 2295104, 0x22},
                                           RecorderCase{"DvdPlusRwBridge", 0x1A, 2295104, 0x422},
                                           RecorderCase{"BdReJoliet", 0x43, 12219392, 0x22}),
                         [](const ::testing::TestParamInfo<RecorderCase>& i) { return std::string(i.param.name); });

} // namespace
