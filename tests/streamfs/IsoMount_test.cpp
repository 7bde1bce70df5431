// Mounting ISO 9660 images that genisoimage and xorriso make at test time: the mounted tree must be
// the one isoinfo lists, and every file read through the volume must hold the bytes isoinfo
// extracts.

#include "IsoMountSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace StreamFS {
namespace {

using namespace IsoTesting;

// isoinfo's path of a file without its version and the dot of an empty extension, as a mounted
// tree names it.
std::string MountedName(std::string path, bool joliet)
{
    // A Joliet path is compared exactly as isoinfo prints it; the trimming below applies to plain
    // ISO names alone.
    if (joliet)
        return path;
    // Only a version on the last component goes: "/DIR/DATA.BIN;1" becomes "/DIR/DATA.BIN", while
    // a semicolon with a slash somewhere behind it belongs to a folder and stays.
    const size_t at = path.rfind(';');
    if (at != std::string::npos && path.find('/', at) == std::string::npos)
        path.erase(at);
    // This has to follow the version cut: "/DIR/SUB/NOEXT.;1" ends in its dot only once ";1" is
    // gone, and then becomes "/DIR/SUB/NOEXT".
    if (!path.empty() && path.back() == '.')
        path.pop_back();
    return path;
}

// Writes nine files, three of them in BOOT, and an empty folder. The file count at the end of the
// mount test depends on this number, so adding or removing a file here means changing it there as
// well.
void MakeTree(const Scratch& scratch)
{
    WriteBytes(scratch / "tree" / "README.TXT", {'h', 'e', 'l', 'l', 'o'});
    // 3000 bytes are one full 2048-byte sector and 952 bytes of a second, so a read has to stop at
    // the file's size and not at the sector's end.
    WriteBytes(scratch / "tree" / "DIR" / "DATA.BIN", Pattern(3000, 7));
    WriteBytes(scratch / "tree" / "DIR" / "SUB" / "EMPTY.TXT", {});
    WriteBytes(scratch / "tree" / "DIR" / "SUB" / "NOEXT", Pattern(10, 3));
    // The size is exactly one sector, and the name has spaces, lower case and more than eight
    // characters, which the lower levels must shorten.
    WriteBytes(scratch / "tree" / "Long Mixed name.text", Pattern(2048, 9));
    WriteBytes(scratch / "tree" / "HIDE.TXT", Pattern(100, 5));
    std::filesystem::create_directories(scratch / "tree" / "EMPTYDIR");
    // Boot images of each emulation: a 1.44 MB floppy, a small no-emulation loader, and a disk
    // with a master boot record holding one partition.
    WriteBytes(scratch / "tree" / "BOOT" / "FLOPPY.IMG", Pattern(1474560, 11));
    WriteBytes(scratch / "tree" / "BOOT" / "NOEMUL.IMG", Pattern(4096, 12));
    std::vector<uint8_t> disk(1024 * 1024, 0);
    // An active entry of type 0x83 that starts at sector 1 and is 0x07FF = 2047 sectors long. 1 +
    // 2047 = 2048 sectors of 512 bytes, which is exactly the 1 MiB disk.
    const uint8_t partition[16] = {0x80, 0, 2, 0, 0x83, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0x07, 0, 0};
    // Byte 446 is the first of the four partition slots; the other three stay zero, so the disk
    // has a single partition.
    std::copy(std::begin(partition), std::end(partition), disk.begin() + 446);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    WriteBytes(scratch / "tree" / "BOOT" / "DISK.IMG", disk);
}

class IsoMount : public HostFilesTest
{
};

TEST_F(IsoMount, ImagesOfTheToolsMountWithTheirTreeAndContents)
{
    Scratch scratch("IsoMount");
    MakeTree(scratch);
    const std::string tree = Quote(scratch / "tree");
    const struct
    {
        const char* name;
        // The command line without output and source, which the loop appends.
        std::string options;
        // Selects the tree isoinfo is asked for, and is also what the mounted volume must report.
        bool joliet;
        bool hidden;
        // Defaulted so that the rows without a boot image can leave it out.
        uint32_t bootType = kBootNone;
    } cases[] = {
        {"genisoimage level 1", "genisoimage -quiet", false, false},
        {"genisoimage level 2", "genisoimage -quiet -iso-level 2", false, false},
        {"genisoimage level 3 -hidden", "genisoimage -quiet -iso-level 3 -hidden HIDE.TXT", false, true},
        {"genisoimage -J", "genisoimage -quiet -J", true, false},
        {"genisoimage level 3 -J", "genisoimage -quiet -J -iso-level 3", true, false},
        {"xorriso level 1", "xorriso -as mkisofs -quiet", false, false},
        // xorriso has no hidden flag; it leaves the file out.
        {"xorriso level 2 -hide", "xorriso -as mkisofs -quiet -iso-level 2 -hide HIDE.TXT", false, false},
        {"xorriso level 3 -J", "xorriso -as mkisofs -quiet -iso-level 3 -J", true, false},
        {"genisoimage floppy", "genisoimage -quiet -b BOOT/FLOPPY.IMG -c BOOT/BOOT.CAT", false, false, kBootFloppy144},
        {"genisoimage hard disk", "genisoimage -quiet -J -b BOOT/DISK.IMG -hard-disk-boot -c BOOT/BOOT.CAT", true, false,
         kBootHardDisk},
        {"genisoimage no emulation", "genisoimage -quiet -b BOOT/NOEMUL.IMG -no-emul-boot -c BOOT/BOOT.CAT", false, false,
         kBootNoEmulation},
        {"xorriso hard disk", "xorriso -as mkisofs -quiet -b BOOT/DISK.IMG -hard-disk-boot -c BOOT/BOOT.CAT", false,
         false, kBootHardDisk},
        {"xorriso no emulation", "xorriso -as mkisofs -quiet -J -b BOOT/NOEMUL.IMG -no-emul-boot -c BOOT/BOOT.CAT", true,
         false, kBootNoEmulation},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = scratch / ("image" + std::to_string(index++) + ".iso");
        ASSERT_TRUE(RunTool(c.options + " -o " + Quote(image) + " " + tree));
        std::string listing;
        ASSERT_TRUE(RunTool("isoinfo -i " + Quote(image) + (c.joliet ? " -J" : "") + " -f", &listing, scratch.Path()));

        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(image);
        ASSERT_TRUE(volume->SV_Mount(nullptr));
        EXPECT_EQ(IsoOf(*volume).IsJoliet(), c.joliet);
        EXPECT_EQ(IsoOf(*volume).GetBootType(), c.bootType);
        if (c.bootType != kBootNone) {
            // The catalog sector the boot record names.
            const std::vector<uint8_t> bytes = ReadBytes(image);
            // The boot record descriptor is in sector 17, right behind the primary one at 16, and
            // holds the catalog's sector as a little-endian number at byte 71.
            EXPECT_EQ(IsoOf(*volume).GetMountedCatalogSector(), Le32(bytes, 17 * 2048 + 71));
        }

        std::set<std::string> mountedPaths;
        TreePaths(*volume->GetRootEntry(), mountedPaths);
        // Keeps isoinfo's own spelling next to the mounted name, because extraction further down
        // needs the path with its version.
        std::map<std::string, std::string> toolPaths;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '/')
                toolPaths[MountedName(line, c.joliet)] = line;
        std::set<std::string> expected;
        for (const auto& [path, tool] : toolPaths)
            expected.insert(path);
        EXPECT_EQ(mountedPaths, expected);

        // Counts the files compared, so that a listing and a mount that both lack the same file
        // still fail. "-hide " is searched with its space, which keeps "-hidden" from matching.
        size_t files = 0;
        for (const auto& [path, tool] : toolPaths) {
            DirEntry* entry = nullptr;
            volume->FindEntryByPath(entry, path);
            ASSERT_NE(entry, nullptr) << path;
            if (entry->IsFolder())
                continue;
            ++files;
            std::string extracted;
            ASSERT_TRUE(RunTool("isoinfo -i " + Quote(image) + (c.joliet ? " -J" : "") + " -x '" + tool + "'", &extracted,
                                scratch.Path()));
            EXPECT_EQ(ReadThroughVolume(volume, path), std::vector<uint8_t>(extracted.begin(), extracted.end())) << path;
            // No other path of the tree contains "HIDE", so the flag must be set on that file
            // alone, and only in the case that asks for it.
            const bool hidden = (entry->Flags & kEntryHidden) != 0;
            EXPECT_EQ(hidden, c.hidden && path.find("HIDE") != std::string::npos) << path;
            // Without Joliet the entry's name comes from the ISO record itself, so both names must
            // agree.
            if (!c.joliet) {
                EXPECT_EQ(entry->IsoName, entry->GetName());
            }
        }
        // The boot folder's three images, and the catalog when a boot image was given.
        EXPECT_EQ(files, (c.options.find("-hide ") != std::string::npos ? 8u : 9u) + (c.bootType != kBootNone ? 1u : 0u));
    }
}

} // namespace
} // namespace StreamFS
