// Mounting damaged and crafted ISO 9660 images: a genisoimage image made at test time with one
// record changed. Each damage gets its own error; nothing crashes, hangs or reads out of bounds.

#include "IsoMountSupport.h"

#include "streamfs/Editors/DirEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace StreamFS {
namespace {

using namespace IsoTesting;
using Testing::ThrownNumber;

// Patches a good ISO 9660 image and checks which error the mount or a later read ends with. The
// fixture keeps the good image in memory; a test copies it, finds a directory record by its
// identifier, overwrites bytes and hands the copy to Mounted, which saves it and mounts a new
// volume over it. Damage to the directory tree stops the mount, while a bad or missing file extent
// is noticed when the file is read.
constexpr size_t kSector = 2048;

// Writes a number in the two forms a directory record holds side by side, little-endian at `at`
// and big-endian four bytes on. Changing both keeps them in agreement: 0x00F00000 becomes 00 00 F0
// 00 00 F0 00 00.
void SetBoth32(std::vector<uint8_t>& image, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        image[at + 7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

uint32_t Extent(const std::vector<uint8_t>& image, size_t record)
{
    return Le32(image, record + 2);
}

// The root's directory record is embedded in the primary descriptor at byte 156, and its extent
// starts 2 bytes in: 32768 + 158 = 32926.
uint32_t RootSector(const std::vector<uint8_t>& image)
{
    return Le32(image, 16 * kSector + 156 + 2);
}

// The record's length byte stays as it is, so the new identifier must fit in the old one's room. A
// shorter one leaves old letters behind it, outside the length given at byte 32.
void SetIdentifier(std::vector<uint8_t>& image, size_t record, const std::string& identifier)
{
    image[record + 32] = static_cast<uint8_t>(identifier.size());
    std::copy(identifier.begin(), identifier.end(), image.begin() + static_cast<std::ptrdiff_t>(record + 33));
}

class IsoMountCrafted : public HostFilesTest
{
protected:
    void SetUp() override
    {
        HostFilesTest::SetUp();
        WriteBytes(scratch / "tree" / "README.TXT", Pattern(5000, 2));
        WriteBytes(scratch / "tree" / "A.TXT", Pattern(300, 4));
        WriteBytes(scratch / "tree" / "B.TXT", Pattern(400, 5));
        WriteBytes(scratch / "tree" / "DIR" / "DATA.BIN", Pattern(3000, 7));
        WriteBytes(scratch / "tree" / "DIR2" / "OTHER.BIN", Pattern(10, 8));
        ASSERT_TRUE(RunTool("genisoimage -quiet -o " + Quote(scratch / "base.iso") + " " + Quote(scratch / "tree")));
        base = ReadBytes(scratch / "base.iso");
    }

    // Hands back the volume even when the mount threw, so a caller can look at its state. An error
    // of 0 means that nothing was thrown.
    CountedPtr<StreamVolume_Impl> Mounted(const std::vector<uint8_t>& image, int32_t& error)
    {
        const auto path = scratch / ("crafted" + std::to_string(count++) + ".iso");
        WriteBytes(path, image);
        CountedPtr<StreamVolume_Impl> volume = VolumeOverImage(path);
        error = ThrownNumber([&] { volume->SV_Mount(nullptr); });
        return volume;
    }

    Scratch scratch{"IsoMountCrafted"};
    std::vector<uint8_t> base;
    int count = 0;
};

TEST_F(IsoMountCrafted, DamagedRecordsFailTheMountWithTheirError)
{
    // The two shared-extent cases would lead a walk of the tree into a directory again, without
    // end in the root's case. Length 20 is below the 33 fixed bytes; 40 is above them but short of
    // the 33 + 12 = 45 that "README.TXT;1" needs. The names ";1", ".;1" and "..;1" are judged
    // without their version.
    const struct
    {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        // -69000 marks a record that is refused, -69005 a directory whose sectors cannot be read.
        int32_t error;
    } cases[] = {
        {"a directory naming the root", [](auto& image) { SetBoth32(image, FindRecord(image, "DIR") + 2, RootSector(image)); },
         -69000},
        {"two directories sharing an extent",
         [](auto& image) { SetBoth32(image, FindRecord(image, "DIR2") + 2, Extent(image, FindRecord(image, "DIR"))); },
         -69000},
        {"a record below 33 bytes", [](auto& image) { image[FindRecord(image, "README.TXT;1")] = 20; }, -69000},
        {"a record shorter than its identifier", [](auto& image) { image[FindRecord(image, "README.TXT;1")] = 40; },
         -69000},
        {"a record across its sector",
         [](auto& image) {
             // The first record of the directory's last bytes would reach into the next sector.
             const size_t record = FindRecord(image, "README.TXT;1");
             std::vector<uint8_t> copy(image.begin() + static_cast<std::ptrdiff_t>(record),
                                       image.begin() + static_cast<std::ptrdiff_t>(record + image[record]));
             // Rounds up to the end of the record's sector. The copy starts 20 bytes before it, so
             // of its 45 or more bytes at least 25 fall into the next sector.
             const size_t sectorEnd = (record / kSector + 1) * kSector;
             std::copy(copy.begin(), copy.end(), image.begin() + static_cast<std::ptrdiff_t>(sectorEnd - 20));
         },
         -69000},
        {"a directory past the volume", [](auto& image) { SetBoth32(image, FindRecord(image, "DIR") + 2, 0x00F00000); },
         -69005},
        {"a slash in a name", [](auto& image) { SetIdentifier(image, FindRecord(image, "README.TXT;1"), "READ/ME.TX;1"); },
         -69000},
        {"a NUL in a name",
         [](auto& image) { SetIdentifier(image, FindRecord(image, "README.TXT;1"), std::string("READ\0ME.TX;1", 12)); },
         -69000},
        {"an empty name", [](auto& image) { SetIdentifier(image, FindRecord(image, "README.TXT;1"), ";1"); }, -69000},
        {"a dot", [](auto& image) { SetIdentifier(image, FindRecord(image, "README.TXT;1"), ".;1"); }, -69000},
        {"two dots", [](auto& image) { SetIdentifier(image, FindRecord(image, "README.TXT;1"), "..;1"); }, -69000},
        {"a directory named ..", [](auto& image) { SetIdentifier(image, FindRecord(image, "DIR2"), ".."); }, -69000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = base;
        c.damage(image);
        int32_t error = 0;
        CountedPtr<StreamVolume_Impl> volume = Mounted(image, error);
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(volume->IsMounted());
    }
}

TEST_F(IsoMountCrafted, TheUndamagedImageMounts)
{
    int32_t error = 0;
    CountedPtr<StreamVolume_Impl> volume = Mounted(base, error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(ReadThroughVolume(volume, "/README.TXT"), Pattern(5000, 2));
    EXPECT_EQ(ReadThroughVolume(volume, "/DIR/DATA.BIN"), Pattern(3000, 7));
}

TEST_F(IsoMountCrafted, FilesPastTheVolumeMountAndFailToRead)
{
    // README.TXT has 5000 bytes and so claims 3 sectors. From 0xFFFFFFFE a run of 3 would pass the
    // 32-bit limit, and 0xFFFFFFFF - 0xFFFFFFFE leaves 1.
    const struct
    {
        uint32_t start;
        uint32_t sectors; // of the run claimed: clamped at the last sector number, never wrapped
    } cases[] = {{0x00F00000, 3}, {0xFFFFFFFE, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<uint8_t> image = base;
        SetBoth32(image, FindRecord(image, "README.TXT;1") + 2, c.start);
        int32_t error = 0;
        CountedPtr<StreamVolume_Impl> volume = Mounted(image, error);
        ASSERT_EQ(error, 0);
        DirEntry* entry = nullptr;
        volume->FindEntryByPath(entry, "/README.TXT");
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(entry->GetNumFileExtents(), 1u);
        EXPECT_EQ(entry->FileExtents[0]->getStart(), c.start);
        EXPECT_EQ(entry->FileExtents[0]->getSize(), c.sectors);
        EXPECT_NE(ThrownNumber([&] { ReadThroughVolume(volume, "/README.TXT"); }), 0);
        EXPECT_EQ(ReadThroughVolume(volume, "/DIR/DATA.BIN"), Pattern(3000, 7));
    }
}

TEST_F(IsoMountCrafted, OnlyTheFirstVersionOfAFileIsKept)
{
    std::vector<uint8_t> image = base;
    const size_t first = FindRecord(image, "A.TXT;1");
    const size_t second = FindRecord(image, "B.TXT;1");
    // The two records must be neighbours, so that the renamed one directly follows the first
    // version. "B.TXT;1" and "A.TXT;2" both have 7 characters, so the record length still fits.
    ASSERT_EQ(second, first + image[first]);
    SetIdentifier(image, second, "A.TXT;2");
    int32_t error = 0;
    CountedPtr<StreamVolume_Impl> volume = Mounted(image, error);
    ASSERT_EQ(error, 0);
    DirEntry* entry = nullptr;
    volume->FindEntryByPath(entry, "/A.TXT");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetNumFileExtents(), 1u);
    EXPECT_EQ(entry->FileExtents[0]->getStart(), Extent(image, first));
    EXPECT_EQ(ReadThroughVolume(volume, "/A.TXT"), Pattern(300, 4));
    // The lookup has to clear the pointer left from "/A.TXT" when it finds nothing.
    volume->FindEntryByPath(entry, "/B.TXT");
    EXPECT_EQ(entry, nullptr);
}

TEST_F(IsoMountCrafted, ATruncatedImageMountsAndItsLostFileFailsToRead)
{
    // Cut the image inside README.TXT's data: the tree is whole, the file's end is gone.
    const uint32_t data = Extent(base, FindRecord(base, "README.TXT;1"));
    // Sectors up to and including `data` remain: the first 2048 of README.TXT's 5000 bytes.
    std::vector<uint8_t> image(base.begin(), base.begin() + static_cast<std::ptrdiff_t>((data + 1) * kSector));
    int32_t error = 0;
    CountedPtr<StreamVolume_Impl> volume = Mounted(image, error);
    ASSERT_EQ(error, 0);
    const int32_t readError = ThrownNumber([&] { ReadThroughVolume(volume, "/README.TXT"); });
    // The image file ends where the data should be: a file read error, which the interface
    // reports as a read error.
    EXPECT_EQ(readError, -69015);
    // The tool decides where A.TXT lies. With an extent below README.TXT's it is untouched by the
    // cut and gives its 300 bytes.
    EXPECT_EQ(ReadThroughVolume(volume, "/A.TXT").size(), data < Extent(base, FindRecord(base, "A.TXT;1")) ? 0u : 300u);
}

} // namespace
} // namespace StreamFS
