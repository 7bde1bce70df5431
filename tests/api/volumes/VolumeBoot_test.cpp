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

// A boot file. A hard-disk image is one partition: its first sector is the partition's boot
// sector (a FAT one here, by its OEM name); the library puts the master boot record in front.
std::string BootFile(const BootCase& row)
{
    std::string bytes = Pattern(row.imageSize, row.apiType);
    if (row.apiType == 4) {
        bytes[0] = '\xEB';
        bytes[1] = '\x3C';
        bytes[2] = '\x90';
        std::memcpy(&bytes[3], "MSWIN4.1", 8);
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
                                           BootCase{"HardDisk", 4, 65536, "hd"},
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

// Hard-disk emulation: the emulated disk is a master boot record whose one active partition starts
// at its 512-byte sector 32, where the image follows with the geometry its boot sector must name;
// an image whose first sector is no boot sector the library knows (a whole disk's, with its own
// partition table) fails the flush.
TEST_F(VolumeTest, HardDiskEmulationLaysOutTheDisk)
{
    const BootCase row{"HardDisk", 4, 65536, "hd"};
    const std::string bootBytes = BootFile(row);
    const fs::path boot = root / "hd.img";
    WriteFile(boot, bootBytes);
    WriteFile(root / "tree" / "file.txt", "payload");
    const fs::path image = root / "hd.iso";
    QS_StorageDevice& device = OpenDevice(image, QS_DeviceKind_ImageFile);
    QS_Volume& volume = OpenVolume(device);
    ASSERT_EQ(Create(volume, 0x22, "HDBOOT"), 0);
    ASSERT_EQ(AddHost(volume, "/", root / "tree"), 0);
    const std::string bootPath = boot.string();
    QS_String bootText = Text(bootPath);
    uint32_t type = 4;
    ASSERT_EQ(QS_Volume_SetBootable(&volume, &bootText, &type, 2048), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    const std::string report = ElToritoReport(image);
    const size_t line = report.find("El Torito boot img :   1");
    ASSERT_NE(line, std::string::npos) << report;
    std::istringstream fields(report.substr(line, report.find('\n', line) - line));
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
        words.push_back(word);
    ASSERT_FALSE(words.empty());
    const uint64_t lba = std::stoull(words.back());
    const std::string disc = ReadFile(image);
    ASSERT_LE(lba * 2048 + 16384 + bootBytes.size(), disc.size());
    const std::string mbr = disc.substr(lba * 2048, 512);
    EXPECT_EQ(static_cast<unsigned char>(mbr[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(mbr[511]), 0xAA);
    EXPECT_EQ(static_cast<unsigned char>(mbr[446]), 0x80);  // active
    EXPECT_EQ(static_cast<unsigned char>(mbr[446 + 4]), 4); // FAT16 below 32 MiB
    EXPECT_EQ(Le32(mbr, 446 + 8), 32u);
    EXPECT_EQ(Le32(mbr, 446 + 12), 65536u / 512); // the image's length in 512-byte sectors
    const std::string partition = disc.substr(lba * 2048 + 16384, bootBytes.size());
    EXPECT_EQ(partition.substr(0, 24), bootBytes.substr(0, 24));
    EXPECT_EQ(static_cast<unsigned char>(partition[24]), 32); // sectors per track
    EXPECT_EQ(static_cast<unsigned char>(partition[26]), 64); // heads
    EXPECT_EQ(Le32(partition, 28), 32u);                     // hidden sectors
    EXPECT_EQ(partition.substr(32), bootBytes.substr(32));

    std::string whole = Pattern(65536, 9);
    whole[510] = '\x55';
    whole[511] = '\xAA';
    WriteFile(root / "disk.img", whole);
    QS_StorageDevice& other = OpenDevice(root / "disk.iso", QS_DeviceKind_ImageFile);
    QS_Volume& refused = OpenVolume(other);
    ASSERT_EQ(Create(refused, 0x22, "HDBOOT"), 0);
    const std::string diskPath = (root / "disk.img").string();
    QS_String diskText = Text(diskPath);
    ASSERT_EQ(QS_Volume_SetBootable(&refused, &diskText, &type, 2048), 0);
    EXPECT_EQ(Flush(refused), QS_StorageError_InvalidMetadata);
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
