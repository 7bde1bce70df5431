// The El Torito records: their defaults, the boot record and catalog of genisoimage images as isoinfo
// and xorriso report them, and a catalog of our own that xorriso reads back.
#include "formats/ISO9660/IsoBitPacker.h"
#include "formats/UdfImageFixture.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace IsoBitPacker;
using namespace udftest;

namespace {

// Volume sector size in bytes; sector n of an image starts at byte n * 2048.
constexpr std::size_t kSector = 2048;

// Adds the bytes as little-endian 16-bit words and keeps the low 16 bits. A valid validation entry
// sums to zero: for the default one, 0x0001 + 0x55AA + 0xAA55 = 0x10000, which truncates to 0. An
// odd last byte would be left out.
unsigned WordSum(const std::vector<std::uint8_t>& bytes)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += bytes[i] | bytes[i + 1] << 8;
    return sum & 0xFFFF;
}

// Runs the command through the shell and returns what it wrote to standard output; error output is
// dropped. A failing command gives a "<... failed>" text, so the caller's search for an expected
// phrase fails and its message names the command. Each call overwrites the same captured.txt.
std::string Capture(const std::string& command, const std::filesystem::path& scratch)
{
    const std::filesystem::path out = scratch / "captured.txt";
    if (std::system((command + " >'" + out.string() + "' 2>/dev/null").c_str()) != 0)
        return "<" + command + " failed>";
    std::ifstream in(out);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies one sector out of the image. The range is not checked here, so callers first assert that
// the sector lies inside the image.
std::vector<std::uint8_t> SectorOf(const std::vector<std::uint8_t>& image, std::uint64_t sector)
{
    return std::vector<std::uint8_t>(image.begin() + static_cast<std::ptrdiff_t>(sector * kSector),
                                     image.begin() + static_cast<std::ptrdiff_t>((sector + 1) * kSector));
}

} // namespace

TEST(IsoElTorito, DefaultRecords)
{
    BootRecordVolumeDescriptor boot;
    const auto bytes = PackBytes(boot);
    ASSERT_EQ(bytes.size(), 2048u);
    std::vector<std::uint8_t> expected(2048, 0);
    // The leading zero byte is built with a count, because a literal starting with '\0' would
    // convert to an empty string. The type byte, "CD001" and the version byte take 7 bytes, so the
    // system identifier starts at byte 7.
    const std::string head = std::string(1, '\0') + "CD001" + '\1' + kElToritoSystemIdentifier;
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(bytes, expected);
    EXPECT_TRUE(ValidationText(boot).empty());
    // The catalog location is stored little-endian at byte 71, so 0x01020304 appears as 4, 3, 2,
    // 1.
    boot.mBootCatalogLocation.SetValue(0x01020304);
    EXPECT_EQ(Slice(PackBytes(boot), 71, 4), Bytes({4, 3, 2, 1}));

    ValidationEntry validation;
    const auto entry = PackBytes(validation);
    ASSERT_EQ(entry.size(), 32u);
    EXPECT_EQ(entry[0], 1);
    // Bytes 28 and 29 hold the checksum word 0x55AA, low byte first; bytes 30 and 31 are the key
    // bytes 0x55 and 0xAA.
    EXPECT_EQ(Slice(entry, 28, 4), Bytes({0xAA, 0x55, 0x55, 0xAA}));
    EXPECT_EQ(WordSum(entry), 0u) << "the default checksum balances the default entry";

    DefaultEntry initial;
    initial.mSectorCount.SetValue(4);
    initial.mRelativeBlockAddress.SetValue(0x1234);
    // Only the sector count and block address were set. The defaults supply 0x88 for bootable,
    // media type 0 and load segment 0x07C0, stored as C0 07. The address 0x1234 fills four bytes,
    // low byte first, and one reserved byte brings the record to 13 bytes.
    EXPECT_EQ(PackBytes(initial), Bytes({0x88, 0, 0xC0, 0x07, 0, 0, 4, 0, 0x34, 0x12, 0, 0, 0}));
    const std::string dump = DumpText(initial);
    // Dump lines give the position and then the size, each as bits/bytes: the load segment starts
    // at bit 16, byte 2, and is 16 bits long. 0x07C0 prints as 1984.
    EXPECT_NE(dump.find("16/2 16/2 mLoadSegment: 1984\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("96/12 8/1 m_padding13: (8 reserved bits)\n"), std::string::npos) << dump;
}

TEST(IsoElTorito, CatalogOfGenisoimageImages)
{
    struct Case
    {
        const char* name;
        std::size_t imageBytes;
        const char* options;
        unsigned mediaType;
        unsigned sectorCount;
    };
    // Without -no-emul-boot, genisoimage chooses the floppy type from the image size, so the two
    // floppy images must be exactly 1440 * 1024 and 2880 * 1024 bytes. The sector count is the
    // -boot-load-size value in the first case and 1 under emulation.
    const Case cases[] = {
        {"no_emulation", 3000, "-no-emul-boot -boot-load-size 4", 0, 4},
        {"floppy_144", 1474560, "", 2, 1},
        {"floppy_288", 2949120, "", 3, 1},
    };
    for (const Case& c : cases) {
        ScratchFolder scratch(std::string("iso_boot_") + c.name);
        const auto source = scratch.Path() / "src";
        std::filesystem::create_directories(source);
        {
            // The inner block closes the stream, so the whole boot image is on disk before
            // genisoimage reads it.
            std::ofstream out(source / "boot.img", std::ios::binary);
            // Byte i holds i * 7 modulo 256, which lets the end of the test recognise the image
            // start: byte 1 is 7 and byte 100 is 700 - 512 = 188.
            for (std::size_t i = 0; i < c.imageBytes; ++i)
                out.put(static_cast<char>(i * 7));
        }
        const auto path = scratch.Path() / "boot.iso";
        const std::string quoted = "'" + path.string() + "'";
        ASSERT_TRUE(RunTool(std::string("genisoimage -quiet -b boot.img ") + c.options + " -o " + quoted + " '" +
                            source.string() + "'"))
            << c.name;
        const std::vector<std::uint8_t> image = ReadWholeFile(path);
        ASSERT_GT(image.size(), 20 * kSector);

        // El Torito fixes the boot record at sector 17, right after the primary volume descriptor
        // in sector 16.
        const auto bootSector = SectorOf(image, 17);
        BootRecordVolumeDescriptor boot{bitpacker::ConstBitPtr(bootSector)};
        EXPECT_EQ(boot.mHeader.mVolumeDescriptorType.GetValue(), kBootRecordType) << c.name;
        EXPECT_EQ(boot.mHeader.mStandardIdentifier.GetText(), kStandardIdentifier);
        // GetText keeps the padding, so the nine NULs that fill the 32-byte field are part of the
        // expected text.
        EXPECT_EQ(boot.mBootSystemIdentifier.GetText(), std::string(kElToritoSystemIdentifier) + std::string(9, '\0'));
        // Packing back to the same sector also covers the bytes that no single expectation looks
        // at.
        EXPECT_EQ(PackBytes(boot), bootSector) << c.name;
        const unsigned catalog = boot.mBootCatalogLocation.GetValue();
        const std::string info = Capture("isoinfo -d -i " + quoted, scratch.Path());
        EXPECT_NE(info.find("boot catalog is in sector " + std::to_string(catalog)), std::string::npos)
            << c.name << "\n" << info;
        ASSERT_LT(catalog, image.size() / kSector);

        // The catalog as the mount reads it: the two entries one after the other from a stream.
        const auto catalogSector = SectorOf(image, catalog);
        MemoryStream stream(catalogSector);
        // The position counts bits and is advanced by each Read, so the second entry starts where
        // the first ended. After 32 + 13 bytes it stands at 360.
        std::uint64_t position = 0;
        ValidationEntry validation;
        validation.Read(stream, position);
        DefaultEntry initial;
        initial.Read(stream, position);
        EXPECT_EQ(position, (32u + 13u) * 8) << c.name;
        EXPECT_EQ(validation.mHeaderID.GetValue(), 1u);
        EXPECT_EQ(validation.mKeyByte1.GetValue(), 0x55u);
        EXPECT_EQ(validation.mKeyByte2.GetValue(), 0xAAu);
        EXPECT_EQ(WordSum(Slice(catalogSector, 0, 32)), 0u);
        EXPECT_EQ(PackBytes(validation), Slice(catalogSector, 0, 32));
        EXPECT_EQ(initial.mBootIndicator.GetValue(), kBootableIndicator);
        EXPECT_EQ(initial.mBootMediaType.GetValue(), c.mediaType) << c.name;
        EXPECT_EQ(initial.mSectorCount.GetValue(), c.sectorCount) << c.name;
        // The record covers 13 bytes of the 32-byte catalog slot, hence the shorter slice.
        EXPECT_EQ(PackBytes(initial), Slice(catalogSector, 32, 13));

        const std::string report = Capture("xorriso -indev " + quoted + " -report_el_torito plain", scratch.Path());
        EXPECT_NE(report.find("El Torito catalog  : " + std::to_string(catalog)), std::string::npos) << report;
        // The image's first sector is where the entry says.
        const auto imageStart = SectorOf(image, initial.mRelativeBlockAddress.GetValue());
        EXPECT_EQ(imageStart[1], 7) << c.name;
        EXPECT_EQ(imageStart[100], static_cast<std::uint8_t>(700)) << c.name;
    }
}

TEST(IsoElTorito, OurCatalogIsReadByXorriso)
{
    ScratchFolder scratch("iso_boot_ours");
    const auto source = scratch.Path() / "src";
    std::filesystem::create_directories(source);
    // 4096 bytes make two volume sectors, or eight of the 512-byte sectors in which the entry's
    // sector count is given; that is the 8 set further down.
    std::ofstream(source / "boot.img", std::ios::binary) << std::string(4096, 'B');
    const auto path = scratch.Path() / "ours.iso";
    const std::string quoted = "'" + path.string() + "'";
    ASSERT_TRUE(RunTool("genisoimage -quiet -b boot.img -no-emul-boot -o " + quoted + " '" + source.string() + "'"));
    std::vector<std::uint8_t> image = ReadWholeFile(path);
    ASSERT_GT(image.size(), 20 * kSector);
    const auto bootSector = SectorOf(image, 17);
    BootRecordVolumeDescriptor theirs{bitpacker::ConstBitPtr(bootSector)};
    const unsigned catalog = theirs.mBootCatalogLocation.GetValue();
    const auto catalogSector = SectorOf(image, catalog);
    DefaultEntry theirEntry;
    // Skips the 32-byte validation entry to reach the default entry behind it.
    bitpacker::ConstBitPtr entryCursor(std::span<const std::uint8_t>(catalogSector).subspan(32));
    theirEntry.Unpack(entryCursor);
    const unsigned imageSector = theirEntry.mRelativeBlockAddress.GetValue();

    // Our boot record and catalog in place of genisoimage's: defaults plus where the image lies.
    BootRecordVolumeDescriptor boot;
    boot.mBootCatalogLocation.SetValue(catalog);
    const auto bootBytes = PackBytes(boot);
    // Replaces the whole sector, so nothing of genisoimage's boot record remains except the
    // catalog location copied into ours.
    std::copy(bootBytes.begin(), bootBytes.end(), image.begin() + 17 * kSector);
    ValidationEntry validation;
    DefaultEntry initial;
    initial.mSectorCount.SetValue(8);
    initial.mRelativeBlockAddress.SetValue(imageSector);
    std::vector<std::uint8_t> catalogBytes = PackBytes(validation);
    const auto entryBytes = PackBytes(initial);
    catalogBytes.insert(catalogBytes.end(), entryBytes.begin(), entryBytes.end());
    // The two entries take 32 + 13 = 45 bytes. Zeros up to the sector size end the catalog and
    // overwrite whatever genisoimage had stored after its own entries.
    catalogBytes.resize(kSector, 0);
    std::copy(catalogBytes.begin(), catalogBytes.end(), image.begin() + static_cast<std::ptrdiff_t>(catalog * kSector));
    {
        // The block closes the file before xorriso and isoinfo open it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    const std::string report = Capture("xorriso -indev " + quoted + " -report_el_torito plain", scratch.Path());
    char expected[160];
    // One row of xorriso's report: bootable, no emulation, load segment 0x07c0, system type 0x00,
    // 8 sectors and the image's block address right-aligned to ten columns. The spacing must match
    // exactly, since the row is searched for as text.
    std::snprintf(expected, sizeof expected, "El Torito boot img :   1  BIOS  y   none  0x07c0  0x00      8  %10u",
                  imageSector);
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\n" << report;
    const std::string info = Capture("isoinfo -d -i " + quoted, scratch.Path());
    EXPECT_NE(info.find("Load segment 7C0"), std::string::npos) << info;
    EXPECT_NE(info.find("Nsect 8"), std::string::npos) << info;
    EXPECT_NE(info.find("Bootid 88 (bootable)"), std::string::npos) << info;
}
