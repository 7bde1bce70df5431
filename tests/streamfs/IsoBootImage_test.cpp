// El Torito pieces of the ISO 9660 translator: boot types, the emulated disk's master boot record
// (read back by 7z), the boot information table against the one genisoimage writes, the boot
// record and catalog bytes, and the catalog of genisoimage images read back.

#include "IsoTestSupport.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "streamfs/Bootable.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <sstream>

namespace StreamFS {
namespace {

using namespace IsoTesting;
using Testing::ThrownNumber;

// Offsets in these tests are sector numbers times this, while El Torito load counts and partition
// tables count 512-byte sectors, four to one of these. The size_t type also makes products such as
// catalogSector * kSector wider than 32 bits on a 64-bit build.
constexpr size_t kSector = 2048;

// The cast is unchecked, so the volume must be built with flags that put the ISO 9660 translator
// first, as the 0x1 used here does. An empty translator list throws from at() instead of returning
// a bad reference.
IsoTranslator& IsoOf(StreamVolume_Impl& volume)
{
    return static_cast<IsoTranslator&>(*volume.GetTranslators().at(0));
}

// A FAT boot sector with the OEM name given, padded to the size given.
std::vector<uint8_t> FatImage(size_t bytes, const std::string& oem = "MSWIN4.1")
{
    // The size must be at least 512, because the signature goes to bytes 510 and 511 whatever the
    // size is. The rest is patterned rather than zero, so misplaced or lost bytes show up in
    // comparisons.
    std::vector<uint8_t> image = Pattern(bytes, 7);
    image[0] = 0xEB;
    image[1] = 0x3C;
    image[2] = 0x90;
    // The OEM name field is the eight bytes at 3 to 10. Shorter names must be padded with spaces,
    // as "NTFS    " is below, or pattern bytes remain in the field.
    std::copy(oem.begin(), oem.end(), image.begin() + 3);
    image[510] = 0x55;
    image[511] = 0xAA;
    return image;
}

// The image sector genisoimage's catalog names, and the catalog itself.
struct ToolBoot
{
    uint32_t catalogSector = 0;
    uint32_t imageSector = 0;
};

// Follows the same chain as a BIOS: boot record at sector 17, its catalog pointer, then the image
// pointer in the catalog. The image must therefore have its boot record at 17, which is where
// genisoimage puts it.
ToolBoot FindBoot(const std::vector<uint8_t>& iso)
{
    ToolBoot boot;
    boot.catalogSector = Le32(iso, 17 * kSector + 71);
    // Byte 40 is 8 bytes into the default entry, which follows the 32-byte validation entry.
    boot.imageSector = Le32(iso, boot.catalogSector * kSector + 40);
    return boot;
}

class IsoBootImage : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }

    // Members are built in this order, and iso is a reference into volume's translator list, so
    // volume has to stay declared before it.
    Scratch scratch{"IsoBootImage"};
    StreamVolume_Impl volume{30000, 0x1, VolumeParms()};
    IsoTranslator& iso = IsoOf(volume);
};

TEST(IsoBootable, TypeConversions)
{
    const struct
    {
        // Types 5 and 6 both give media type 0, because the boot information table changes the
        // image and not the catalog. The way back is therefore not an exact inverse: media type 0
        // gives 5 in the second table.
        uint32_t bootType, mediaType;
    } values[] = {{1, 2}, {2, 3}, {3, 1}, {4, 4}, {5, 0}, {6, 0}};
    for (const auto& v : values)
        EXPECT_EQ(Bootable::GetBootTypeValue(v.bootType), v.mediaType) << v.bootType;
    std::string detail;
    // 0 means no booting and 7 keeps a mounted image, so neither has a media type of its own. They
    // are refused just like the unknown 8.
    for (const uint32_t bad : {0u, 7u, 8u}) {
        EXPECT_EQ(ThrownNumber([&] { Bootable::GetBootTypeValue(bad); }, &detail), -69003) << bad;
        EXPECT_EQ(detail, "Invalid BootType parameter");
    }
    const struct
    {
        uint32_t mediaType, bootType;
    } back[] = {{0, 5}, {1, 3}, {2, 1}, {3, 2}, {4, 4}};
    for (const auto& b : back)
        EXPECT_EQ(Bootable::GetBootTypeEnum(b.mediaType), b.bootType) << b.mediaType;
    EXPECT_EQ(ThrownNumber([&] { Bootable::GetBootTypeEnum(5); }, &detail), -69003);
    EXPECT_EQ(detail, "Invalid BootType value");

    Bootable settings;
    const struct
    {
        // The counts are the floppy sizes in 2048-byte sectors: 1474560 / 2048 = 720, 2949120 /
        // 2048 = 1440 and 1228800 / 2048 = 600.
        uint32_t bootType, sectors;
    } floppies[] = {{1, 720}, {2, 1440}, {3, 600}};
    for (const auto& f : floppies) {
        settings.bootType = f.bootType;
        EXPECT_EQ(Bootable::GetOpticalSectorsForFloppyEmulation(settings), f.sectors);
    }
    for (const uint32_t other : {0u, 4u, 5u, 7u}) {
        settings.bootType = other;
        EXPECT_EQ(ThrownNumber([&] { Bootable::GetOpticalSectorsForFloppyEmulation(settings); }, &detail), -69003);
        EXPECT_EQ(detail, "Boot type is not one of the Floppy types");
    }

    const std::vector<uint8_t> ntfs = FatImage(512, "NTFS    ");
    const std::vector<uint8_t> fat = FatImage(512);
    // The switch comes at 32 MiB: 16384 x 2048 = 33554432 bytes is the first size to get type 11,
    // and one sector less still gets 4.
    EXPECT_EQ(Bootable::GetHardDiskPartitionType(16383), 4u);
    EXPECT_EQ(Bootable::GetHardDiskPartitionType(16384), 11u);
    EXPECT_EQ(Bootable::GetHardDiskPartitionType(10, ntfs), 7u);
    EXPECT_EQ(Bootable::GetHardDiskPartitionType(10, fat), 4u);
    // Five bytes end inside the OEM name at 3 to 10, so NTFS cannot be recognised and the size
    // decides, as if no boot sector had been given.
    EXPECT_EQ(Bootable::GetHardDiskPartitionType(10, std::span<const uint8_t>(ntfs.data(), 5)), 4u);
}

TEST(IsoBootable, MasterBootRecordOfTheEmulatedDisk)
{
    const struct
    {
        // The emulated disk has 64 heads and 32 sectors a track, so a cylinder is 2048 sectors of
        // 512 bytes, or 1 MiB. 153600 image sectors are 614400 of those, giving cylinder 300 =
        // 0x12C. The low byte 0x2C goes in the cylinder field and the two high bits join sector 32
        // as 0x40 | 0x20 = 0x60. Ten bits end at cylinder 1023.
        uint32_t imageSectors;
        uint8_t type, lastSector, lastCylinder;
    } cases[] = {
        {10240, 4, 0x20, 20},         // 20 MiB
        {153600, 11, 0x60, 0x2C},     // 300 MiB: cylinder 300
        {16383, 4, 0x20, 31},         // just under 32 MiB
        {524287, 11, 0xE0, 0xFF},     // cylinder 1023
        {524288, 11, 0xA0, 0xFF},     // 1 GiB: no cylinder fits, the table's own values stay
    };
    for (const auto& c : cases) {
        std::array<uint8_t, 512> record{};
        Bootable::BuildMasterBootRecord(c.imageSectors, record);
        const std::vector<uint8_t> bytes(record.begin(), record.end());
        // The first partition entry starts at byte 446. Bytes 447 to 449 are its start as head 1,
        // sector 1, cylinder 0, which is the same place as the linear start 32 checked at 454: one
        // full track of 32 sectors lies before it.
        EXPECT_EQ(bytes[446], 0x80) << "active";
        EXPECT_EQ(bytes[447], 1);
        EXPECT_EQ(bytes[448], 1);
        EXPECT_EQ(bytes[449], 0);
        EXPECT_EQ(bytes[450], c.type) << c.imageSectors;
        EXPECT_EQ(bytes[451], 63);
        EXPECT_EQ(bytes[452], c.lastSector) << c.imageSectors;
        EXPECT_EQ(bytes[453], c.lastCylinder) << c.imageSectors;
        EXPECT_EQ(Le32(bytes, 454), 32u);
        // The table counts in 512-byte sectors, four to each image sector, and the lead track is
        // not part of the count.
        EXPECT_EQ(Le32(bytes, 458), c.imageSectors * 4);
        EXPECT_EQ(Le16(bytes, 510), 0xAA55u);
        // Bytes 462 to 509 are the other three entries of 16 bytes each.
        EXPECT_EQ(std::count(bytes.begin() + 462, bytes.begin() + 510, 0), 48) << "one partition only";
        // The catalog takes its partition type from this function, so it has to agree with the
        // record for the same image size.
        EXPECT_EQ(IsoTranslator::GetGeneratedPartitionType(c.imageSectors), c.type);
    }

    std::vector<uint8_t> sector = FatImage(512);
    Bootable::HdEmulationSetCdBootSectorGeometry(sector);
    // Bytes 24, 26 and 28 hold sectors per track, heads and hidden sectors. The hidden count must
    // equal the partition's start, 32, or the boot code in the image would look for its data in
    // the wrong place.
    EXPECT_EQ(Le16(sector, 24), 32u);
    EXPECT_EQ(Le16(sector, 26), 64u);
    EXPECT_EQ(Le32(sector, 28), 32u);
    std::vector<uint8_t> ntfs = FatImage(512, "NTFS    ");
    Bootable::HdEmulationSetCdBootSectorGeometry(ntfs);
    EXPECT_EQ(Le16(ntfs, 26), 64u);
    std::string detail;
    std::vector<uint8_t> tooShort = FatImage(512);
    // The hidden sector count fills bytes 28 to 31, so 31 bytes are one too few to patch.
    tooShort.resize(31);
    for (std::vector<uint8_t> bad : {FatImage(512, "MSDOS5.0"), FatImage(512, "mkfs.fat"), tooShort}) {
        // The copy shows that a refusal comes before any byte is changed, so the caller never
        // holds a half patched sector.
        const std::vector<uint8_t> before = bad;
        EXPECT_EQ(ThrownNumber([&] { Bootable::HdEmulationSetCdBootSectorGeometry(bad); }, &detail), -69000);
        EXPECT_EQ(detail, "Unsupported master boot record!");
        EXPECT_EQ(bad, before);
    }
}

TEST_F(IsoBootImage, SetBootImage)
{
    std::string detail;
    // A refused image must leave the settings as they were, so the boot type is checked after each
    // failure and not just the error.
    EXPECT_EQ(ThrownNumber([&] { iso.SetBootImage(FileSpec((scratch / "missing.img").string()), 5, 4, 0); }, &detail),
              -69003);
    EXPECT_EQ(detail, "Boot image file not found");
    EXPECT_EQ(iso.GetBootType(), 0u);
    // Keeping the image of a mounted disc needs one.
    EXPECT_EQ(ThrownNumber([&] { iso.SetBootImage(FileSpec(), kBootKeepMounted, 0, 0); }, &detail), -69003);
    EXPECT_EQ(detail, "Previous boot image not found");
    EXPECT_EQ(iso.GetBootType(), 0u);

    // A floppy image is that floppy's size.
    WriteBytes(scratch / "one.img", Pattern(1474560));
    WriteBytes(scratch / "two.img", Pattern(100));
    iso.SetBootImage(FileSpec((scratch / "one.img").string()), kBootFloppy144, 1, 0x7C0);
    Extent* first = iso.GetBootImageExtent();
    ASSERT_NE(first, nullptr);
    // The image joins the main extent list as soon as it is set, before any plan. It is neither
    // fixed nor marked planned, so it can still be moved.
    EXPECT_EQ(first->owner, &volume.GetMainExtentList());
    EXPECT_FALSE(first->isFixed());
    EXPECT_FALSE(first->planned);
    EXPECT_EQ(first->getSize(), 720u);
    // One it cannot be is refused and leaves the image in place.
    EXPECT_EQ(ThrownNumber([&] { iso.SetBootImage(FileSpec((scratch / "two.img").string()), kBootFloppy144, 1, 0); },
                           &detail),
              -69003);
    EXPECT_EQ(iso.GetBootImageExtent(), first);
    EXPECT_EQ(iso.GetBootType(), kBootFloppy144);
    // Images are placed at or behind the end of the write zone, outside the sectors that the zone
    // itself takes.
    EXPECT_GE(first->getStart(), volume.GetWriteZone()->getZoneStart() + volume.GetWriteZoneSize());
    EXPECT_EQ(iso.GetBootSettings().loadSegment, 0x7C0u);
    EXPECT_EQ(iso.GetBootSettings().sectorCount, 1u);

    // A new image takes the old one's place in the list.
    iso.SetBootImage(FileSpec((scratch / "two.img").string()), kBootNoEmulation, 4, 0);
    // The extent has to be fetched again, since SetBootImage puts another one in the list. 100
    // bytes still take a whole sector.
    Extent* second = iso.GetBootImageExtent();
    EXPECT_EQ(second->getSize(), 1u);
    const auto& nodes = volume.GetMainExtentList().getNodes();
    // Counting by description catches an old image left in the list, which would keep its sectors
    // and be written as well.
    EXPECT_EQ(std::count_if(nodes.begin(), nodes.end(), [](Extent* e) { return e->describe() == "BootImageExtent"; }),
              1);
    // Type 0 ends booting but keeps the placed image.
    iso.SetBootImage(FileSpec(), kBootNone, 0, 0);
    EXPECT_EQ(iso.GetBootType(), 0u);
    EXPECT_EQ(iso.GetBootImageExtent(), second);
    EXPECT_EQ(second->owner, &volume.GetMainExtentList());
    // An unknown type is taken, and refused when its catalog is written.
    iso.SetBootImage(FileSpec((scratch / "two.img").string()), 9, 4, 0);
    EXPECT_EQ(iso.GetBootType(), 9u);
    MemoryStream catalog;
    EXPECT_EQ(ThrownNumber([&] { iso.WriteBootCatalog(catalog); }, &detail), -69003);
    EXPECT_EQ(detail, "Invalid BootType parameter");
    // Through the volume: the first bootable translator takes it.
    volume.SV_AddBootable((scratch / "one.img").string(), kBootHardDisk, 1, 0);
    EXPECT_EQ(volume.GetBootType(), kBootHardDisk);
    // A hard-disk image gets 8 lead sectors for the master boot record and the rest of its first
    // track: 8 x 2048 = 16384 bytes = 32 sectors of 512 bytes.
    EXPECT_EQ(iso.GetBootImageExtent()->getSize(), 720u + 8u);
}

TEST_F(IsoBootImage, PrepareBootCatalog)
{
    iso.PrepareBootCatalog();
    EXPECT_EQ(iso.GetBootCatalogExtent(), nullptr) << "no boot image, no catalog";

    WriteBytes(scratch / "boot.img", Pattern(4096));
    iso.SetBootImage(FileSpec((scratch / "boot.img").string()), kBootNoEmulation, 4, 0);
    Extent* image = iso.GetBootImageExtent();
    // The end of the write zone is the place a movable image is expected to return to, so it is
    // worked out before the image is moved away.
    const uint32_t zoneEnd = volume.GetWriteZone()->getZoneStart() + volume.GetWriteZoneSize();
    // An image far behind the zone comes back to its end.
    volume.GetMainExtentList().moveOneExtent(image, zoneEnd + 500);
    ASSERT_EQ(image->getStart(), zoneEnd + 500);
    iso.PrepareBootCatalog();
    Extent* catalog = iso.GetBootCatalogExtent();
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->describe(), "BootCatalogExtent");
    EXPECT_TRUE(catalog->planned);
    EXPECT_FALSE(catalog->isFixed());
    // Until planning gives it an owner, the translator has to free the catalog itself, which the
    // second call below exercises.
    EXPECT_EQ(catalog->owner, nullptr) << "planning places it";
    EXPECT_EQ(image->getStart(), zoneEnd);
    // Prepared again (a second plan): a fresh catalog; the unplaced one is freed, as ASan checks.
    iso.PrepareBootCatalog();
    EXPECT_NE(iso.GetBootCatalogExtent(), nullptr);

    // A floppy image stays where it is.
    WriteBytes(scratch / "floppy.img", Pattern(1474560));
    iso.SetBootImage(FileSpec((scratch / "floppy.img").string()), kBootFloppy144, 1, 0);
    image = iso.GetBootImageExtent();
    // The same kind of move as above, but with floppy emulation the image must still be at zoneEnd
    // + 700 after the call.
    volume.GetMainExtentList().moveOneExtent(image, zoneEnd + 700);
    iso.PrepareBootCatalog();
    EXPECT_EQ(image->getStart(), zoneEnd + 700);
    // Formatting ends booting, so the next call must also drop the catalog left by the earlier
    // ones and not hand it on.
    iso.Format(nullptr);
    iso.PrepareBootCatalog();
    EXPECT_EQ(iso.GetBootCatalogExtent(), nullptr);
}

TEST_F(IsoBootImage, BootRecordAndCatalogBytes)
{
    WriteBytes(scratch / "boot.img", Pattern(3000));
    iso.SetBootImage(FileSpec((scratch / "boot.img").string()), kBootNoEmulation, 4, 0x7C0);
    iso.PrepareBootCatalog();
    Extent* catalog = iso.GetBootCatalogExtent();
    // The catalog needs its sector before the boot record is written, because the record stores
    // that sector at byte 71.
    volume.GetMainExtentList().allocate(catalog, 0);

    MemoryStream record;
    iso.WriteBootRecord(record);
    ASSERT_EQ(record.data.size(), kSector);
    // The text starts with a zero byte, so the expected string is built with its length: 1 + 5 + 1
    // + 23 = 30. Without it the literal would end at once and compare as empty.
    EXPECT_EQ(std::string(record.data.begin(), record.data.begin() + 30),
              std::string("\0CD001\1EL TORITO SPECIFICATION", 30));
    EXPECT_EQ(Le32(record.data, 71), catalog->getStart());

    MemoryStream out;
    catalog->write(out, 0);
    ASSERT_EQ(out.data.size(), kSector);
    const std::vector<uint8_t>& c = out.data;
    uint32_t sum = 0;
    // The validation entry holds a checksum word chosen so that its sixteen little-endian words
    // add up to 0 modulo 65536. Firmware can reject a catalog where they do not.
    for (size_t i = 0; i < 32; i += 2)
        sum += Le16(c, i);
    EXPECT_EQ(sum & 0xFFFF, 0u) << "validation entry";
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[30], 0x55);
    EXPECT_EQ(c[31], 0xAA);
    // Byte 32 starts the default entry, and 0x88 marks it bootable. Load segment, load count and
    // image sector follow at 34, 38 and 40.
    EXPECT_EQ(c[32], 0x88);
    EXPECT_EQ(c[33], 0) << "no emulation";
    EXPECT_EQ(Le16(c, 34), 0x7C0u);
    EXPECT_EQ(c[36], 0) << "system type";
    EXPECT_EQ(Le16(c, 38), 4u);
    EXPECT_EQ(Le32(c, 40), iso.GetBootImageExtent()->getStart());
    // Nothing follows the image sector at 40 to 43, so the catalog has one boot entry and no
    // further sections.
    EXPECT_EQ(std::count(c.begin() + 44, c.end(), 0), static_cast<long>(kSector - 44));

    // Floppy emulation loads one sector's count whatever was given.
    WriteBytes(scratch / "floppy.img", Pattern(2949120));
    // The 9 given here must not reach the catalog: byte 38 is expected to read 1. The load segment
    // 0 is written as given.
    iso.SetBootImage(FileSpec((scratch / "floppy.img").string()), kBootFloppy288, 9, 0);
    MemoryStream floppy;
    iso.WriteBootCatalog(floppy);
    EXPECT_EQ(floppy.data[33], 3);
    EXPECT_EQ(Le16(floppy.data, 38), 1u);
    EXPECT_EQ(Le16(floppy.data, 34), 0u);
}

TEST_F(IsoBootImage, HardDiskCatalogNamesThePartitionTypeOfItsDisk)
{
    // Near 32 MiB the image alone is FAT16 size but image and lead sectors are not: the catalog
    // follows the emulated disk's own table.
    const struct
    {
        // 16376 is the row that tells the two counts apart: with the 8 lead sectors it makes
        // 16384, which would be type 11, yet type 4 is expected because the table describes the
        // partition alone.
        uint32_t fileSectors;
        uint8_t type;
    } cases[] = {{16375, 4}, {16376, 4}, {16383, 4}, {16384, 11}};
    for (const auto& c : cases) {
        const auto path = scratch / ("disk" + std::to_string(c.fileSectors) + ".img");
        WriteBytes(path, FatImage(512));
        // The file is stretched to its full length after one boot sector is written, so images of
        // about 32 MiB need no buffer of that size. The added bytes read as zero.
        std::filesystem::resize_file(path, uint64_t{c.fileSectors} * kSector);
        iso.SetBootImage(FileSpec(path.string()), kBootHardDisk, 1, 0);
        MemoryStream out;
        iso.WriteBootCatalog(out);
        EXPECT_EQ(out.data[33], 4) << "hard-disk emulation";
        EXPECT_EQ(out.data[36], c.type) << c.fileSectors;
        EXPECT_EQ(out.data[36], IsoTranslator::GetGeneratedPartitionType(c.fileSectors));
        EXPECT_EQ(Le16(out.data, 38), 1u);
    }
}

TEST_F(IsoBootImage, HardDiskImageIsAnEmulatedDiskThat7zReads)
{
    const std::vector<uint8_t> source = FatImage(1 << 20);
    WriteBytes(scratch / "fat.img", source);
    iso.SetBootImage(FileSpec((scratch / "fat.img").string()), kBootHardDisk, 1, 0);
    Extent* image = iso.GetBootImageExtent();
    // 1 MiB is 512 sectors, and the 8 lead sectors come on top.
    ASSERT_EQ(image->getSize(), 512u + 8u);
    MemoryStream out;
    image->write(out, 0);
    ASSERT_EQ(out.data.size(), (512u + 8u) * kSector);
    EXPECT_EQ(ReadBytes(scratch / "fat.img"), source) << "the host file is not touched";
    // Behind the record and the rest of the first track: the image, with the emulated geometry.
    std::vector<uint8_t> expected = source;
    // The expected bytes get the same geometry patch as the written image, so the comparison
    // covers all of the source and not just the part behind the patched fields.
    Bootable::HdEmulationSetCdBootSectorGeometry(expected);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.data.begin() + 8 * kSector));
    // The master boot record fills the first 512 bytes, and the other 15872 bytes of the 8 lead
    // sectors must be zero.
    EXPECT_EQ(std::count(out.data.begin() + 512, out.data.begin() + 8 * kSector, 0), static_cast<long>(8 * kSector - 512));

    WriteBytes(scratch / "disk.img", out.data);
    std::string listing;
    ASSERT_TRUE(RunTool("7z l -slt -tMBR " + Quote(scratch / "disk.img"), &listing, scratch.Path())) << listing;
    // 7z works from the partition table alone. Offset 16384 is 32 x 512, the size is the source
    // without its lead sectors, and the end cylinder is 512 x 4 / 2048 = 1.
    EXPECT_NE(listing.find("Path = 0.fat\nSize = 1048576\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Offset = 16384\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Primary = +\nBegin CHS = 0-1-1\nEnd CHS = 1-63-32\n"), std::string::npos) << listing;

    // Written again: the sectors are skipped, nothing is copied twice.
    out.SetWritePosition(0);
    out.data.clear();
    image->write(out, 0);
    EXPECT_EQ(out.GetWritePosition(), (512u + 8u) * kSector);
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(out.skipLengths, (std::vector<uint64_t>{(512u + 8u) * kSector}));

    // Another boot sector kind fails after the lead sectors, before a byte of the image.
    WriteBytes(scratch / "dos.img", FatImage(4096, "MSDOS5.0"));
    iso.SetBootImage(FileSpec((scratch / "dos.img").string()), kBootHardDisk, 1, 0);
    MemoryStream failed;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { iso.GetBootImageExtent()->write(failed, 0); }, &detail), -69000);
    EXPECT_EQ(detail, "Unsupported master boot record!");
    // The 8 lead sectors are out before the boot sector is looked at, so a failure leaves them in
    // the stream. The extent must not count as written, or a later pass would skip over an image
    // that is not there.
    EXPECT_EQ(failed.data.size(), 8 * kSector);
    EXPECT_FALSE(static_cast<BootImageExtent*>(iso.GetBootImageExtent())->IsWritten());
}

TEST_F(IsoBootImage, InformationTableMatchesGenisoimage)
{
    // The sizes pick out the edges: one exact sector, three bytes over it, several sectors, a file
    // too short to hold the whole table, and one longer than a 32 KiB copy block that ends in an
    // incomplete word.
    for (const size_t bytes : {size_t{2048}, size_t{2051}, size_t{5000}, size_t{40}, size_t{40003}}) {
        const std::vector<uint8_t> source = Pattern(bytes, static_cast<uint32_t>(bytes));
        const std::string name = "boot" + std::to_string(bytes) + ".img";
        WriteBytes(scratch / name, source);
        // genisoimage patches the file it is given, so it gets a copy.
        WriteBytes(scratch / ("tree" + std::to_string(bytes)) / "boot.img", source);
        const auto isoPath = scratch / ("tool" + std::to_string(bytes) + ".iso");
        ASSERT_TRUE(RunTool("genisoimage -quiet -no-emul-boot -boot-load-size 4 -boot-info-table -b boot.img -o " +
                        Quote(isoPath) + " " + Quote(scratch / ("tree" + std::to_string(bytes)))));
        const std::vector<uint8_t> tool = ReadBytes(isoPath);
        const ToolBoot boot = FindBoot(tool);
        // The tool's image is cut out in whole sectors to match what our extent writes: 2051 bytes
        // give (2051 + 2047) / 2048 = 2 sectors, and 40003 give 20.
        const std::vector<uint8_t> toolImage(tool.begin() + boot.imageSector * kSector,
                                             tool.begin() + (boot.imageSector + (bytes + kSector - 1) / kSector) * kSector);

        iso.SetBootImage(FileSpec((scratch / name).string()), kBootNoEmulationInfoTable, 4, 0);
        Extent* image = iso.GetBootImageExtent();
        MemoryStream out;
        image->write(out, 0);
        ASSERT_EQ(out.data.size(), toolImage.size()) << bytes;
        // The table starts at byte 8 with the sector of the primary volume descriptor, then the
        // image's sector, its length in bytes before padding, and the checksum.
        EXPECT_EQ(Le32(out.data, 8), 16u);
        EXPECT_EQ(Le32(toolImage, 8), 16u);
        EXPECT_EQ(Le32(out.data, 12), image->getStart()) << "each its own image sector";
        EXPECT_EQ(Le32(toolImage, 12), boot.imageSector);
        EXPECT_EQ(Le32(out.data, 16), bytes);
        EXPECT_EQ(Le32(out.data, 20), Le32(toolImage, 20)) << "checksum, " << bytes << " bytes";
        // Apart from the image's own sector, every byte is the tool's.
        std::vector<uint8_t> ours = out.data;
        // The two images lie at different sectors, so this field is bound to differ. Copying it
        // across lets one comparison cover the padding and the rest of the table.
        std::copy(toolImage.begin() + 12, toolImage.begin() + 16, ours.begin() + 12);
        EXPECT_EQ(ours, toolImage) << bytes;
        EXPECT_EQ(ReadBytes(scratch / name), source) << "our host file is not patched";
    }
}

// Our boot record, catalog and image laid into a genisoimage image in place of its own, read back
// by isoinfo and xorriso.
TEST_F(IsoBootImage, ToolsReadOurBootRecordCatalogAndImage)
{
    WriteBytes(scratch / "base" / "boot.img", Pattern(2048));
    const auto base = scratch / "base.iso";
    ASSERT_TRUE(RunTool("genisoimage -quiet -no-emul-boot -b boot.img -o " + Quote(base) + " " +
                        Quote(scratch / "base")));
    const struct
    {
        uint32_t bootType;
        std::vector<uint8_t> image;
        const char* isoinfoMedia;
        const char* xorrisoEmulation;
        const char* systemType;
        // SetBootImage gets a load size of 4 in each row, so the "1" of the floppy and hard-disk
        // rows shows that emulation overrides it.
        const char* loadSize;
    } cases[] = {
        {kBootFloppy144, Pattern(1474560), "Boot media 2 ", "fd1.4", "0x00", "1"},
        {kBootFloppy288, Pattern(2949120), "Boot media 3 ", "fd2.8", "0x00", "1"},
        {kBootFloppy12, Pattern(1228800), "Boot media 1 ", "fd1.2", "0x00", "1"},
        {kBootHardDisk, FatImage(1 << 20), "Boot media 4 ", "hd", "0x04", "1"},
        {kBootNoEmulation, Pattern(3000), "Boot media 0 ", "none", "0x00", "4"},
        {kBootNoEmulationInfoTable, Pattern(3000), "Boot media 0 ", "none", "0x00", "4"},
    };
    for (const auto& c : cases) {
        const auto imagePath = scratch / ("boot" + std::to_string(c.bootType) + ".img");
        WriteBytes(imagePath, c.image);
        iso.SetBootImage(FileSpec(imagePath.string()), c.bootType, 4, 0x7C0);
        iso.PrepareBootCatalog();
        Extent* catalog = iso.GetBootCatalogExtent();
        // Allocation comes before the boot record and the patched image, as both use the catalog's
        // sector number.
        volume.GetMainExtentList().allocate(catalog, 0);
        Extent* image = iso.GetBootImageExtent();

        MemoryStream record;
        iso.WriteBootRecord(record);
        MemoryStream catalogBytes;
        catalog->write(catalogBytes, 0);
        MemoryStream imageBytes;
        image->write(imageBytes, 0);

        std::vector<uint8_t> disc = ReadBytes(base);
        ASSERT_EQ(disc[17 * kSector], 0) << "the base has its boot record at 17";
        // Catalog and image can lie in either order, so the disc has to reach past the one that
        // ends later. The catalog is one sector long.
        const uint64_t end = std::max(catalog->getStart() + 1, image->getStart() + image->getSize());
        disc.resize(end * kSector, 0);
        std::copy(record.data.begin(), record.data.end(), disc.begin() + 17 * kSector);
        std::copy(catalogBytes.data.begin(), catalogBytes.data.end(), disc.begin() + catalog->getStart() * kSector);
        std::copy(imageBytes.data.begin(), imageBytes.data.end(), disc.begin() + image->getStart() * kSector);
        // The volume space grows over the pieces (ECMA-119 8.4.8, both byte orders).
        for (int i = 0; i < 4; ++i) {
            // Bytes 80 to 83 hold the size with the low byte first and 84 to 87 with the high byte
            // first. An end of 0x1234 puts 0x34 at 80 and 87, and 0x12 at 81 and 86.
            disc[16 * kSector + 80 + i] = static_cast<uint8_t>(end >> (8 * i));
            disc[16 * kSector + 87 - i] = static_cast<uint8_t>(end >> (8 * i));
        }
        const auto patched = scratch / ("ours" + std::to_string(c.bootType) + ".iso");
        WriteBytes(patched, disc);

        std::string info;
        ASSERT_TRUE(RunTool("isoinfo -d -i " + Quote(patched), &info, scratch.Path())) << info;
        EXPECT_NE(info.find("Eltorito validation header:\n    Hid 1\n    Arch 0 (x86)\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Key 55 AA"), std::string::npos) << info;
        EXPECT_NE(info.find("Bootid 88 (bootable)"), std::string::npos) << info;
        EXPECT_NE(info.find(c.isoinfoMedia), std::string::npos) << c.bootType << "\n" << info;
        EXPECT_NE(info.find("Load segment 7C0\n"), std::string::npos) << info;
        // The space and line break around the number keep it from matching inside a longer one.
        EXPECT_NE(info.find(" " + std::to_string(image->getStart()) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("boot catalog is in sector " + std::to_string(catalog->getStart())), std::string::npos)
            << info;

        std::string report;
        ASSERT_TRUE(RunTool("xorriso -indev " + Quote(patched) + " -report_el_torito plain", &report, scratch.Path()))
            << report;
        const size_t line = report.find("El Torito boot img :");
        ASSERT_NE(line, std::string::npos) << report;
        // The label is 20 characters long, and the rest of its line is split at white space, so
        // the column widths of the report do not matter.
        std::istringstream fields(report.substr(line + 20, report.find('\n', line) - line - 20));
        std::vector<std::string> tokens{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        // In order: image number, platform, bootable flag, emulation, load segment, partition
        // type, load size and image sector.
        const std::vector<std::string> expected{"1",      "BIOS",       "y",         c.xorrisoEmulation,
                                                "0x07c0", c.systemType, c.loadSize, std::to_string(image->getStart())};
        EXPECT_EQ(tokens, expected) << report;
    }
}

TEST_F(IsoBootImage, ImageCopyIsCancelled)
{
    WriteBytes(scratch / "boot.img", Pattern(100000));
    iso.SetBootImage(FileSpec((scratch / "boot.img").string()), kBootNoEmulation, 4, 0);
    // The copy looks at the flag of the list that owns the extent, so it can be cancelled even
    // when write is called directly without a progress object.
    volume.GetMainExtentList().canceled = true;
    MemoryStream out;
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { iso.GetBootImageExtent()->write(out, 0); }, &detail), -69001);
    EXPECT_EQ(detail, "User Cancel");
    // The flag stays set until it is cleared, and the next write would stop in the same way.
    volume.GetMainExtentList().canceled = false;
    // Not marked written: the next pass copies it.
    iso.GetBootImageExtent()->write(out, 0);
    // 100000 bytes take 49 sectors, the last one padded. Since the same stream was used for both
    // passes, the exact size also shows that the cancelled pass left no bytes in it.
    EXPECT_EQ(out.data.size(), 49 * kSector);
    EXPECT_TRUE(std::equal(out.data.begin(), out.data.begin() + 100000, Pattern(100000).begin()));
}

TEST_F(IsoBootImage, ImageCopyCountsItsSectorsInTheListProgress)
{
    WriteBytes(scratch / "boot.img", Pattern(100000));
    iso.SetBootImage(FileSpec((scratch / "boot.img").string()), kBootNoEmulation, 4, 0);
    Extent* image = iso.GetBootImageExtent();
    ASSERT_EQ(image->getSize(), 49u);
    ExtentList& main = volume.GetMainExtentList();
    Testing::ProgressRecorder recorder;
    Tickler progress(&recorder);
    MemoryStream out;
    // The stream has to stand at the image's own sector, because the list is asked to write from
    // there.
    out.SetWritePosition(uint64_t{image->getStart()} * kSector);
    // The totals are set by hand since no plan has counted them. With 49 as the total, each
    // reported fraction is the number of image sectors done so far out of 49.
    main.totalSectors = 49;
    main.doneSectors = 0;
    // The range covers just the first sector of the image, yet the extent is written whole: the
    // position ends 49 sectors on.
    main.writeFromTo(out, 0, &progress, image->getStart(), image->getStart() + 1);
    // Whole sectors after each 32 KiB block, then the partly filled last one.
    EXPECT_EQ(recorder.fractions, (std::vector<double>{16.0 / 49, 32.0 / 49, 48.0 / 49, 1.0}));
    EXPECT_EQ(out.GetWritePosition(), uint64_t{image->getStart() + 49} * kSector);
}

TEST_F(IsoBootImage, ImageThatChangedSincePlanningKeepsItsExtent)
{
    // The list writes the next extent right behind this one: the copy never runs past its own
    // sectors, and a file that shrank leaves zeros to the end.
    const struct
    {
        size_t planned, written;
    } cases[] = {{5000, 9000}, {5000, 1000}, {4096, 4096}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> later = Pattern(c.written, 3);
        WriteBytes(scratch / "boot.img", Pattern(c.planned, 3));
        iso.SetBootImage(FileSpec((scratch / "boot.img").string()), kBootNoEmulation, 4, 0);
        Extent* image = iso.GetBootImageExtent();
        // The size is taken before the file is replaced, because the sectors reserved at that
        // moment are what the copy must fill exactly.
        const uint32_t sectors = image->getSize();
        WriteBytes(scratch / "boot.img", later);
        MemoryStream out;
        image->write(out, 0);
        ASSERT_EQ(out.data.size(), sectors * kSector) << c.written;
        // 5000 bytes reserve 3 sectors, or 6144 bytes. Of a file grown to 9000 the first 6144 are
        // kept. Of one shrunk to 1000 all are kept, and 5144 zeros follow.
        const size_t kept = std::min(c.written, out.data.size());
        EXPECT_TRUE(std::equal(later.begin(), later.begin() + static_cast<std::ptrdiff_t>(kept), out.data.begin()));
        EXPECT_EQ(std::count(out.data.begin() + static_cast<std::ptrdiff_t>(kept), out.data.end(), 0),
                  static_cast<long>(out.data.size() - kept));
    }
}

TEST_F(IsoBootImage, CatalogsOfGenisoimageImagesReadBack)
{
    const struct
    {
        const char* name;
        size_t bytes;
        const char* options;
        uint32_t bootType;
        // Without emulation the catalog gives just the load count in 512-byte sectors, so the
        // 6000-byte file comes back as 4 x 512 = 2048 bytes, one sector and not three. A count of
        // 12 gives 3. For floppies the size follows from the media type.
        uint32_t imageSectors;
    } cases[] = {
        {"noemul", 6000, "-no-emul-boot -boot-load-size 4", kBootNoEmulation, 1},
        {"noemul12", 30000, "-no-emul-boot -boot-load-size 12", kBootNoEmulation, 3},
        {"floppy144", 1474560, "", kBootFloppy144, 720},
        {"floppy288", 2949120, "", kBootFloppy288, 1440},
        {"floppy12", 1228800, "", kBootFloppy12, 600},
    };
    for (const auto& c : cases) {
        WriteBytes(scratch / c.name / "boot.img", Pattern(c.bytes));
        const auto isoPath = scratch / (std::string(c.name) + ".iso");
        ASSERT_TRUE(RunTool(std::string("genisoimage -quiet ") + c.options + " -b boot.img -o " + Quote(isoPath) + " " +
                        Quote(scratch / c.name)))
            << c.name;
        std::vector<uint8_t> bytes = ReadBytes(isoPath);
        const ToolBoot boot = FindBoot(bytes);
        // The volume is as large as the image read, so the sectors named by the catalog lie inside
        // it.
        StreamVolume_Impl mounted(static_cast<uint32_t>(bytes.size() / kSector), 0x1, VolumeParms());
        IsoTranslator& reader = IsoOf(mounted);
        // A mount starts from an empty zone, not from the plan the volume made when it was built.
        mounted.RebuildLayout();
        reader.SetReadStream(CountedPtr<rt_stream>(new MemoryStream(bytes)));
        reader.ReadBootCatalog(boot.catalogSector);
        EXPECT_EQ(reader.GetBootType(), c.bootType) << c.name;
        EXPECT_EQ(reader.GetMountedCatalogSector(), boot.catalogSector);
        EXPECT_EQ(reader.GetMountedImageSector(), boot.imageSector);
        Extent* image = reader.GetBootImageExtent();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getStart(), boot.imageSector);
        EXPECT_EQ(image->getSize(), c.imageSectors) << c.name;
        // A mounted image is already on the disc at that sector, so it must be fixed: moving it
        // would break the link from the catalog.
        EXPECT_TRUE(image->isFixed());
        EXPECT_EQ(image->owner, &mounted.GetMainExtentList());

        // The mounted image is kept with type 7: the catalog is its old sector.
        reader.SetBootImage(FileSpec(), kBootKeepMounted, 0, 0);
        EXPECT_EQ(reader.GetBootType(), kBootKeepMounted);
        // With a kept image no new catalog is placed. The extent stands for the sector already on
        // the disc and is fixed there, unlike the movable catalog made for a new image.
        reader.PrepareBootCatalog();
        ASSERT_NE(reader.GetBootCatalogExtent(), nullptr);
        EXPECT_EQ(reader.GetBootCatalogExtent()->getStart(), boot.catalogSector);
        EXPECT_EQ(reader.GetBootCatalogExtent()->getSize(), 1u);
        EXPECT_TRUE(reader.GetBootCatalogExtent()->isFixed());
    }
}

TEST_F(IsoBootImage, UnknownMediaTypeKeepsItsImage)
{
    // A catalog whose default entry has media type 9 and counts 10 emulated sectors at 25000.
    std::vector<uint8_t> medium(21 * kSector, 0);
    // The default entry follows 32 bytes of validation entry, which stay zero here: the reader is
    // expected to take the entry all the same.
    uint8_t* entry = medium.data() + 20 * kSector + 32;
    entry[0] = 0x88;
    entry[1] = 9;
    entry[6] = 10;
    // The sector is stored low byte first: 25000 = 0x61A8 gives 0xA8 and then 0x61.
    entry[8] = 25000 & 0xFF;
    entry[9] = 25000 >> 8;
    iso.SetReadStream(CountedPtr<rt_stream>(new MemoryStream(medium)));
    iso.ReadBootCatalog(20);
    // A media type without a boot type of its own falls back to keeping the image as mounted, so
    // the disc's boot entry is not lost.
    EXPECT_EQ(iso.GetBootType(), kBootKeepMounted);
    ASSERT_NE(iso.GetBootImageExtent(), nullptr);
    // Sector 25000 fits the volume of 30000 sectors but lies far past the 21 sectors of this
    // medium, so reading the catalog must not touch the image's data.
    EXPECT_EQ(iso.GetBootImageExtent()->getStart(), 25000u);
    // 10 x 512 = 5120 bytes need 2.5 sectors, which is rounded up so that the tail of the image is
    // not cut off.
    EXPECT_EQ(iso.GetBootImageExtent()->getSize(), 3u) << "10 x 512 bytes in whole sectors";

    // A catalog beyond the medium's end cannot be read.
    EXPECT_EQ(ThrownNumber([&] { iso.ReadBootCatalog(500); }), -69000);
}

} // namespace
} // namespace StreamFS
