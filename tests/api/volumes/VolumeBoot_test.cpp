// Boot images through QS_Volume_SetBootable, judged by xorriso's El Torito report and, for the
// boot-info table, against what genisoimage writes for the same boot file.

#include <cctype>
#include <sstream>

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

struct BootCase
{
    const char* name;
    uint32_t apiType;
    size_t imageSize;
    // The emulation column of xorriso's report.
    const char* emulation;
};

class VolumeBoot : public VolumeTest, public ::testing::WithParamInterface<BootCase>
{
};

// A boot file: a hard-disk image needs a partition table in its first sector.
std::string BootFile(const BootCase& row)
{
    std::string bytes = Pattern(row.imageSize, row.apiType);
    if (row.apiType == 4) {
        std::fill(bytes.begin() + 446, bytes.begin() + 512, '\0');
        const unsigned char entry[16] = {0x80, 0x01, 0x01, 0x00, 0x06, 0x0F, 0x3F, 0x01,
                                         0x3F, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00};
        std::memcpy(&bytes[446], entry, sizeof entry);
        bytes[510] = '\x55';
        bytes[511] = '\xAA';
    }
    return bytes;
}

std::string ElToritoReport(const fs::path& image)
{
    int status = 0;
    std::string report = RunTool("xorriso -indev " + image.string() + " -report_el_torito plain", &status);
    EXPECT_EQ(status, 0) << report;
    return report;
}

TEST_P(VolumeBoot, PrepareSetBootableFlushBoots)
{
    const BootCase& row = GetParam();
    const fs::path boot = root / "boot.img";
    WriteFile(boot, BootFile(row));
    WriteFile(root / "tree" / "file.txt", "payload");
    const fs::path image = root / "boot.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "BOOT"), 0);
    ASSERT_EQ(AddHost(volume, "/", root / "tree"), 0);
    uint32_t mode = 1;
    uint32_t flags = 0;
    // A plan made before the boot image must not be the one written.
    ASSERT_EQ(QS_Volume_Prepare(&volume, nullptr, nullptr, &mode, &flags), 0);
    const std::string bootPath = boot.string();
    QS_String bootText = Text(bootPath);
    uint32_t type = row.apiType;
    ASSERT_EQ(QS_Volume_SetBootable(&volume, &bootText, &type, 2048), 0);
    ASSERT_EQ(Flush(volume), 0);
    uint32_t id = 21;
    uint32_t readBack = 0;
    uint32_t length = 0;
    ASSERT_EQ(QS_Volume_GetProperty(&volume, &id, 4, &readBack, &length, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(readBack, row.apiType);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    std::string report = ElToritoReport(image);
    for (char& c : report)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t line = report.find("el torito boot img :   1");
    ASSERT_NE(line, std::string::npos) << report;
    const std::string entry = report.substr(line, report.find('\n', line) - line);
    EXPECT_NE(entry.find(row.emulation), std::string::npos) << entry;
}

INSTANTIATE_TEST_SUITE_P(Types, VolumeBoot,
                         ::testing::Values(BootCase{"Floppy144", 2, 1474560, "fd1.4"},
                                           BootCase{"NoEmulation", 5, 4096, "none"},
                                           BootCase{"NoEmulationInfoTable", 6, 4096, "none"}),
                         [](const ::testing::TestParamInfo<BootCase>& info) { return info.param.name; });

uint32_t Le32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The boot-info table of type 6: the primary descriptor's block, the file's block, its length and
// the checksum of its words from byte 64, as genisoimage -boot-info-table writes them.
TEST_F(VolumeTest, BootInfoTableMatchesGenisoimage)
{
    const std::string bootBytes = Pattern(8192, 77);
    WriteFile(root / "tree" / "boot" / "boot.bin", bootBytes);
    int status = 0;
    const fs::path reference = root / "reference.iso";
    const std::string made = RunTool("genisoimage -quiet -J -no-emul-boot -boot-info-table -boot-load-size 4 -b "
                                     "boot/boot.bin -o " + reference.string() + " " + (root / "tree").string(),
                                     &status);
    ASSERT_EQ(status, 0) << made;
    const fs::path referenceOut = root / "ref";
    RunTool("7z x -y -o" + referenceOut.string() + " " + reference.string(), &status);
    ASSERT_EQ(status, 0);
    const std::string expected = ReadFile(referenceOut / "boot" / "boot.bin");

    const fs::path image = root / "ours.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x2, "BOOT"), 0);
    ASSERT_EQ(AddHost(volume, "/", root / "tree"), 0);
    const std::string bootPath = (root / "tree" / "boot" / "boot.bin").string();
    QS_String bootText = Text(bootPath);
    uint32_t type = 6;
    ASSERT_EQ(QS_Volume_SetBootable(&volume, &bootText, &type, 2048), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    const std::string image_bytes = ReadFile(image);
    const std::string report = ElToritoReport(image);
    // The boot image as loaded: the first 2048 bytes at the catalog entry's block.
    const size_t line = report.find("El Torito boot img :   1");
    ASSERT_NE(line, std::string::npos) << report;
    std::istringstream fields(report.substr(line, report.find('\n', line) - line));
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    ASSERT_GE(words.size(), 2u);
    const uint64_t lba = std::stoull(words.back());
    ASSERT_LE((lba + 1) * 2048, image_bytes.size());
    const std::string ours = image_bytes.substr(lba * 2048, bootBytes.size());
    ASSERT_EQ(ours.size(), expected.size());
    EXPECT_EQ(Le32(ours, 8), Le32(expected, 8));   // primary volume descriptor: block 16
    EXPECT_EQ(Le32(ours, 12), lba);                // the file's own block
    EXPECT_EQ(Le32(ours, 16), Le32(expected, 16)); // its length
    EXPECT_EQ(Le32(ours, 20), Le32(expected, 20)); // the checksum
    EXPECT_EQ(ours.substr(64), expected.substr(64));
}

TEST_F(VolumeTest, BootImageNeedsIso9660)
{
    const fs::path boot = root / "boot.img";
    WriteFile(boot, Pattern(4096, 1));
    QS_StorageDevice& device = OpenDevice(root / "udf.img", QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x8000, "UDFONLY"), 0);
    const std::string bootPath = boot.string();
    QS_String bootText = Text(bootPath);
    uint32_t type = 5;
    EXPECT_EQ(QS_Volume_SetBootable(&volume, &bootText, &type, 2048), QS_StorageError_InvalidParameter);
}

} // namespace
