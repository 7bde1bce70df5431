// Boot images at their edges through QS_Volume_SetBootable: images the boot record cannot describe
// are refused and leave the boot image set before; hard-disk emulation records a whole-disk image
// (its own master boot record) as it is; a boot image that went away or changed its kind before the
// flush fails it before a byte is written, so no image names files it never received. Judged by
// xorriso's El Torito report and the recorded bytes.

#include <array>
#include <sstream>

#include "streamfs/Bootable.h"

#include "VolumeTestSupport.h"

namespace {

using namespace voltest;

class VolumeBootImages : public VolumeTest
{
protected:
    QS_Volume& NewVolume(const std::string& name)
    {
        WriteFile(root / "tree" / "a.dat", Pattern(70000, 3));
        QS_StorageDevice& device = OpenDevice(root / (name + ".iso"), QS_DeviceKind_ImageFile);
        QS_Volume& volume = OpenVolume(device);
        EXPECT_EQ(Create(volume, 0x22, "BOOT"), 0);
        EXPECT_EQ(AddHost(volume, "/", root / "tree"), 0);
        return volume;
    }

    int32_t SetBoot(QS_Volume& volume, const fs::path& image, uint32_t type, uint64_t loadSize)
    {
        const std::string path = image.string();
        QS_String text = Text(path);
        return QS_Volume_SetBootable(&volume, &text, &type, loadSize);
    }

    // The last field of xorriso's line for the first boot image (its block) and the line itself.
    static std::pair<uint64_t, std::string> BootEntry(const fs::path& image)
    {
        int status = 0;
        const std::string report = RunTool("xorriso -indev '" + image.string() + "' -report_el_torito plain", &status);
        EXPECT_EQ(status, 0) << report;
        const size_t line = report.find("El Torito boot img :   1");
        if (line == std::string::npos) {
            ADD_FAILURE() << report;
            return {0, report};
        }
        const std::string entry = report.substr(line, report.find('\n', line) - line);
        std::istringstream fields(entry);
        std::string word;
        std::string last;
        while (fields >> word)
            last = word;
        return {std::stoull(last), entry};
    }
};

// A floppy of a size other than its own, an empty image and a load count beyond the entry's 16 bits
// are refused; the image set before stays and is the one recorded.
TEST_F(VolumeBootImages, ImagesTheRecordCannotDescribeAreRefused)
{
    QS_Volume& volume = NewVolume("refused");
    const std::string kept = Pattern(4096, 8);
    WriteFile(root / "kept.bin", kept);
    ASSERT_EQ(SetBoot(volume, root / "kept.bin", 5, 2048), 0);

    WriteFile(root / "empty.img", "");
    WriteFile(root / "small.img", Pattern(5000, 1));
    WriteFile(root / "f144.img", Pattern(1474560, 2));
    WriteFile(root / "f12.img", Pattern(1228800, 4));
    const struct
    {
        const char* name;
        const char* file;
        uint32_t type;
        uint64_t loadSize;
    } cases[] = {
        {"EmptyNoEmulation", "empty.img", 5, 2048},
        {"EmptyInfoTable", "empty.img", 6, 2048},
        {"EmptyFloppy144", "empty.img", 2, 2048},
        {"EmptyHardDisk", "empty.img", 4, 2048},
        {"SmallAsFloppy144", "small.img", 2, 2048},
        {"Floppy144AsFloppy12", "f144.img", 1, 2048},
        {"Floppy144AsFloppy288", "f144.img", 3, 2048},
        {"Floppy12AsFloppy144", "f12.img", 2, 2048},
        {"LoadSize2To40", "small.img", 5, uint64_t{1} << 40},
        {"LoadSize2To50", "small.img", 5, uint64_t{1} << 50},
        {"LoadSizeLargest", "small.img", 5, ~uint64_t{0}},
        {"LoadOneSectorTooMany", "small.img", 5, uint64_t{0x10000} * 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SetBoot(volume, root / c.file, c.type, c.loadSize), QS_StorageError_InvalidParameter) << c.name;
    // The entry's largest count and the floppies' own sizes are taken, on a volume of their own.
    QS_Volume& other = NewVolume("taken");
    EXPECT_EQ(SetBoot(other, root / "small.img", 5, uint64_t{0xFFFF} * 512), 0);
    EXPECT_EQ(SetBoot(other, root / "f12.img", 1, 2048), 0);
    EXPECT_EQ(SetBoot(other, root / "f144.img", 2, 2048), 0);

    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);
    const auto [block, entry] = BootEntry(root / "refused.iso");
    EXPECT_NE(entry.find("none"), std::string::npos) << entry;
    const std::string disc = ReadFile(root / "refused.iso");
    ASSERT_LE(block * 2048 + kept.size(), disc.size());
    EXPECT_TRUE(disc.substr(block * 2048, kept.size()) == kept) << "the entry points at the image set first";
}

// A disk image with its own master boot record: one FAT16 partition at sector 63.
std::string WholeDiskImage()
{
    std::string disk = Pattern(1 << 20, 21);
    std::fill(disk.begin() + 446, disk.begin() + 510, '\0');
    const unsigned char entry[16] = {0x80, 0x01, 0x01, 0x00, 0x06, 0x3F, 0xE0, 0x00,
                                     0x3F, 0x00, 0x00, 0x00, 0xC1, 0x07, 0x00, 0x00};
    std::memcpy(&disk[446], entry, sizeof entry);
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

TEST_F(VolumeBootImages, HardDiskEmulationRecordsAWholeDiskAsItIs)
{
    QS_Volume& volume = NewVolume("disk");
    const std::string disk = WholeDiskImage();
    WriteFile(root / "disk.img", disk);
    ASSERT_EQ(SetBoot(volume, root / "disk.img", 4, 512), 0);
    ASSERT_EQ(Flush(volume), 0);
    ASSERT_EQ(QS_Volume_Close(&volume), 0);

    const auto [block, entry] = BootEntry(root / "disk.iso");
    EXPECT_NE(entry.find("hd"), std::string::npos) << entry;
    const std::string disc = ReadFile(root / "disk.iso");
    ASSERT_LE(block * 2048 + disk.size(), disc.size());
    EXPECT_TRUE(disc.substr(block * 2048, disk.size()) == disk) << "the disk is recorded byte for byte";
    // The catalog's default entry names the disk's partition type (El Torito 2.2).
    uint32_t catalog = 0;
    std::memcpy(&catalog, disc.data() + 17 * 2048 + 71, 4);
    ASSERT_LT(uint64_t{catalog} * 2048 + 64, disc.size());
    EXPECT_EQ(static_cast<unsigned char>(disc[catalog * 2048 + 32 + 1]), 4) << "hard-disk emulation";
    EXPECT_EQ(static_cast<unsigned char>(disc[catalog * 2048 + 32 + 4]), 0x06) << "the partition's type";
    // The volume's own files are intact around it.
    int status = 0;
    const std::string test = RunTool("7z t '" + (root / "disk.iso").string() + "'", &status);
    EXPECT_EQ(status, 0) << test;
}

// The boot image goes away (or stops being a disk) between SetBootable and the flush: the flush
// fails, and the image it leaves names no file.
TEST_F(VolumeBootImages, ABootImageGoneBeforeTheFlushFailsItBeforeAnyWrite)
{
    const struct
    {
        const char* name;
        uint32_t type;
        std::string bytes;
        bool remove;
        std::string replacement;
    } cases[] = {
        {"NoEmulationDeleted", 5, Pattern(8192, 5), true, ""},
        {"FloppyDeleted", 2, Pattern(1474560, 6), true, ""},
        {"WholeDiskDeleted", 4, WholeDiskImage(), true, ""},
        {"WholeDiskNoLongerADisk", 4, WholeDiskImage(), false, Pattern(1 << 20, 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QS_Volume& volume = NewVolume(c.name);
        const fs::path boot = root / (std::string(c.name) + ".img");
        WriteFile(boot, c.bytes);
        ASSERT_EQ(SetBoot(volume, boot, c.type, 2048), 0);
        if (c.remove)
            fs::remove(boot);
        else
            WriteFile(boot, c.replacement);
        EXPECT_NE(Flush(volume), 0);
        EXPECT_EQ(QS_Volume_Close(&volume), 0);
        const fs::path image = root / (std::string(c.name) + ".iso");
        std::error_code error;
        const uintmax_t written = fs::file_size(image, error);
        EXPECT_TRUE(error || written == 0) << written << " bytes written";
    }
}

// The first sector of a partition that says so on the debug console (port 0xE9) and ends the
// machine (the exit device at port 0xF4); `oem` names a FAT boot sector when not empty.
std::string SpeakingBootSector(const std::string& oem, const std::string& words)
{
    std::string sector(512, '\0');
    size_t at = 0;
    if (!oem.empty()) {
        sector.replace(0, 3, "\xEB\x3C\x90");
        sector.replace(3, oem.size(), oem);
        at = 0x3E; // behind the BIOS parameter block the library patches
    }
    for (const char c : words) {
        sector.replace(at, 4, std::string{'\xB0', c, '\xE6', '\xE9'});
        at += 4;
    }
    sector.replace(at, 4, "\xB0\x10\xE6\xF4");
    sector[510] = '\x55';
    sector[511] = '\xAA';
    return sector;
}

// Hard-disk emulation boots, as a whole disk with its own master boot record and as a partition
// behind the one the library makes: QEMU's firmware loads the disk from our catalog, its master
// boot record loads the partition, and the partition speaks.
TEST_F(VolumeBootImages, HardDiskEmulationBootsInQemu)
{
    std::string partition = SpeakingBootSector("MSWIN4.1", "PARTITION BOOTED");
    partition.resize(1 << 20, '\0');
    std::string disk(512 * 32, '\0');
    std::array<uint8_t, StreamFS::kMasterBootRecordBytes> record{};
    StreamFS::Bootable::BuildMasterBootRecord(static_cast<uint32_t>((1 << 20) / 2048), record);
    disk.replace(0, record.size(), reinterpret_cast<const char*>(record.data()), record.size());
    disk += SpeakingBootSector("", "WHOLE DISK BOOTED");
    disk.resize(512 * 32 + (1 << 20), '\0');
    const struct
    {
        const char* name;
        std::string image;
        const char* words;
    } cases[] = {{"whole", disk, "WHOLE DISK BOOTED"}, {"partition", partition, "PARTITION BOOTED"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QS_Volume& volume = NewVolume(std::string("qemu_") + c.name);
        const fs::path boot = root / (std::string(c.name) + ".img");
        WriteFile(boot, c.image);
        ASSERT_EQ(SetBoot(volume, boot, 4, 512), 0);
        ASSERT_EQ(Flush(volume), 0);
        ASSERT_EQ(QS_Volume_Close(&volume), 0);
        const fs::path console = root / (std::string(c.name) + ".console");
        int status = 0;
        const std::string run = RunTool("timeout 60 qemu-system-x86_64 -m 64 -display none -serial none -monitor none "
                                        "-no-reboot -device isa-debug-exit,iobase=0xf4,iosize=0x04 -boot d -cdrom '" +
                                            (root / (std::string("qemu_") + c.name + ".iso")).string() +
                                            "' -debugcon file:'" + console.string() + "'",
                                        &status);
        EXPECT_EQ(status, (0x10 << 1) | 1) << "the partition's own exit: " << run;
        EXPECT_NE(ReadFile(console).find(c.words), std::string::npos) << ReadFile(console);
    }
}

} // namespace
