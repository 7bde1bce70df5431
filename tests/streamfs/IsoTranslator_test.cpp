// The ISO 9660 translator object: its place in a volume, the sector helpers, the name order, the
// claim of runs found on a medium, and the area extents' sizes and names.

#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"
#include "VolumeTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoTranslator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace StreamFS {
namespace {

using Testing::ParmsWith;
using Testing::ThrownNumber;
using Testing::Track;

IsoTranslator& IsoOf(StreamVolume_Impl& volume)
{
    for (const auto& translator : volume.GetTranslators())
        if (translator->GetKind() == TranslatorKind::Iso9660)
            return static_cast<IsoTranslator&>(*translator);
    throw std::runtime_error("the volume has no ISO 9660 translator");
}

std::string WriteFile(const std::filesystem::path& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i)
        out.put(static_cast<char>(i * 13 + 1));
    return path.string();
}

TEST(IsoTranslator, MadeByTheVolumeForEveryIsoFlag)
{
    for (const uint32_t flags : {0x1u, 0x2u, 0x100u, 0x200u, 0x400u, 0x2000u}) {
        StreamVolume_Impl volume(30000, flags, VolumeParms());
        ASSERT_FALSE(volume.GetTranslators().empty()) << flags;
        IsoTranslator& iso = IsoOf(volume);
        EXPECT_EQ(iso.GetVolume(), &volume);
        EXPECT_EQ(iso.GetMainList(), &volume.GetMainExtentList());
        EXPECT_TRUE(iso.IsBootable());
        EXPECT_EQ(iso.GetBootType(), 0u);
        EXPECT_EQ(volume.GetBootType(), 0u);
    }
    // The seam hands out the translator and its probe for the ISO 9660 kind.
    const TranslatorRegistration registered = GetTranslatorRegistration(TranslatorKind::Iso9660);
    EXPECT_EQ(registered.create, &CreateIsoTranslator);
    EXPECT_EQ(registered.readVolumeName, &IsoTranslator::ReadVolumeName);

    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { IsoTranslator(nullptr, nullptr); }, &detail), -69000);
    EXPECT_EQ(detail, "Null StreamVolume pointer!");
}

TEST(IsoTranslator, PrePlanNamesTheTreeAtTheLevelOfTheFlags)
{
    const struct
    {
        uint32_t flags;
        uint32_t level;
        const char16_t* expected;
    } cases[] = {
        {0x1, 1, u"LONG_NAM.HTM"},
        {0x200, 2, u"Long name.htm"},
        {0x400, 3, u"Long name.html"},
        {0x600, 2, u"Long name.htm"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsoTranslator::GetInterchangeLevel(c.flags), c.level);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        DirEntry* file = volume.GetRootEntry()->CreateChild(u"Long name.html").second;
        IsoOf(volume).PrePlan();
        EXPECT_EQ(file->IsoName, c.expected) << c.flags;
    }
}

TEST(IsoTranslator, NameOrderIsStrictAndWeak)
{
    const struct
    {
        const char16_t* a;
        const char16_t* b;
        bool less;
    } cases[] = {
        {u"ABC", u"ABC", false}, {u"abc", u"ABC", false}, {u"ABC", u"abc", false}, {u"AB", u"ABC", true},
        {u"ABC", u"AB", false},  {u"ABD", u"abc", false}, {u"abc", u"ABD", true},  {u"", u"A", true},
        {u"", u"", false},       {u"A_", u"Aa", false},   {u"\u00e9", u"\u00c9", false},
        // "_" (5F) lies above the upper-case letters and below the lower-case ones.
        {u"A_", u"AB", false},   {u"AB", u"A_", true},
    };
    for (const auto& c : cases) {
        DirEntry a(nullptr, u"a");
        DirEntry b(nullptr, u"b");
        a.IsoName = c.a;
        b.IsoName = c.b;
        EXPECT_EQ(IsoTranslator::IsoNameLess(&a, &b), c.less) << (&c - cases);
        // Never both ways round.
        EXPECT_FALSE(IsoTranslator::IsoNameLess(&a, &b) && IsoTranslator::IsoNameLess(&b, &a)) << (&c - cases);
    }
}

TEST(IsoTranslator, SectorHelpers)
{
    // A second session after recorded data: its write zone starts at 1100.
    const TrackList appended{Track(1, 1, 0, 1000, 1000, 2, 0x2), Track(2, 2, 1100, 50000, 0, 2, 0xA, 1100)};
    StreamVolume_Impl volume(60000, 0x1, ParmsWith(appended, kMediaDvdMinusR));
    IsoTranslator& iso = IsoOf(volume);
    ASSERT_TRUE(volume.CreateWriteZone(2000));
    const uint32_t zoneStart = volume.GetWriteZone()->getZoneStart();
    ASSERT_EQ(zoneStart, 1100u);
    EXPECT_EQ(iso.GetPvdSector(), 16 + zoneStart);

    EXPECT_EQ(iso.ToRecordedSector(zoneStart + 5), zoneStart + 5) << "off by default";
    volume.GetVolumeParmsPtr()->isoZoneRelative = 1;
    EXPECT_EQ(iso.ToRecordedSector(zoneStart), 0u);
    EXPECT_EQ(iso.ToRecordedSector(zoneStart + 5), 5u);
    EXPECT_EQ(iso.ToRecordedSector(zoneStart - 1), zoneStart - 1);

    const struct
    {
        uint32_t bytes, sectors;
    } tables[] = {{0, 0}, {1, 1}, {2048, 1}, {2049, 2}, {0xFFFFFFFF, 0x200000}};
    for (const auto& t : tables) {
        iso.SetPathTableSize(1, t.bytes);
        EXPECT_EQ(iso.GetPathTableSectors(1), t.sectors) << t.bytes;
    }
    // The volume planned when it was built: the first tree's table holds the root's record.
    EXPECT_EQ(iso.GetPathTableSectors(0), 1u);

    // The first track of kind 10 puts the descriptors at the start of the medium.
    StreamVolume_Impl whole(60000, 0x1, ParmsWith({Track(1, 1, 0, 60000, 100, 10, 0x2A, 20000)}));
    EXPECT_EQ(IsoOf(whole).GetPvdSector(), 16u);
}

TEST(IsoTranslator, PadToSector)
{
    const struct
    {
        uint64_t position, zeros;
    } cases[] = {{0, 0}, {2048, 0}, {2049, 2047}, {1, 2047}, {4095, 1}};
    for (const auto& c : cases) {
        MemoryStream stream(std::vector<uint8_t>(c.position, 0xEE));
        stream.SetWritePosition(c.position);
        IsoTranslator::PadToSector(stream);
        EXPECT_EQ(stream.GetWritePosition(), c.position + c.zeros) << c.position;
        EXPECT_EQ(stream.data.size(), c.position + c.zeros);
        EXPECT_EQ(std::count(stream.data.begin(), stream.data.end(), 0), static_cast<long>(c.zeros));
    }
    MemoryStream failing;
    failing.SetWritePosition(10);
    failing.writeFailure = -69004;
    EXPECT_EQ(ThrownNumber([&] { IsoTranslator::PadToSector(failing); }), -69004);
}

TEST(IsoTranslator, FormatClearsTheBootState)
{
    FileSystem::Initialize(nullptr);
    const auto folder = testsupport::MakeUniqueTempFolder("IsoFormat");
    StreamVolume_Impl volume(30000, 0x1, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    iso.SetBootImage(FileSpec(WriteFile(folder / "boot.img", 100)), kBootNoEmulation, 4, 0x7C0);
    EXPECT_EQ(volume.GetBootType(), kBootNoEmulation);
    Extent* image = iso.GetBootImageExtent();
    ASSERT_NE(image, nullptr);

    Testing::ProgressRecorder recorder;
    Tickler progress(&recorder);
    iso.Format(&progress);
    EXPECT_EQ(recorder.fractions, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(iso.GetBootType(), 0u);
    EXPECT_EQ(iso.GetBootImageExtent(), nullptr);
    EXPECT_TRUE(iso.GetBootSettings().bootImage.IsNull());
    // The placed image stays where it is.
    EXPECT_EQ(image->owner, &volume.GetMainExtentList());
    iso.Format(nullptr);
    EXPECT_EQ(iso.GetBootType(), 0u);
    std::filesystem::remove_all(folder);
}

TEST(IsoTranslator, ReserveClaimsRunsOnce)
{
    StreamVolume_Impl volume(30000, 0x1, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    ExtentList& main = volume.GetMainExtentList();

    Extent* directory = iso.reserve(20000, 3, true);
    EXPECT_EQ(directory->owner, nullptr) << "only created";
    EXPECT_TRUE(directory->isFixed());
    EXPECT_EQ(directory->getStart(), 20000u);
    EXPECT_EQ(directory->getSize(), 3u);
    delete directory;

    Extent* first = iso.reserve(20000, 10, false);
    EXPECT_EQ(first->owner, &main);
    EXPECT_TRUE(first->isFixed());
    EXPECT_FALSE(first->planned);
    EXPECT_EQ(iso.reserve(20000, 10, false), first) << "two records naming one run share it";
    EXPECT_EQ(std::count(main.getNodes().begin(), main.getNodes().end(), first), 1);
    // A different run over the same sectors is the list's error.
    EXPECT_NE(ThrownNumber([&] { iso.reserve(20005, 10, false); }), 0);

    // A run inside the write zone ends the zone where the run starts.
    ASSERT_NE(volume.GetWriteZone(), nullptr);
    const uint32_t zoneStart = volume.GetWriteZone()->getZoneStart();
    Extent* inside = iso.reserve(zoneStart + 500, 4, false);
    EXPECT_EQ(volume.GetWriteZoneSize(), 500u);
    EXPECT_EQ(inside->owner, &main);
}

TEST(IsoTranslator, ReserveOfTheMountedBootImageTakesItsPlace)
{
    // The boot catalog of a medium made at test time: sector 20 holds the catalog, whose default
    // entry names a 4-sector no-emulation image at sector 21000.
    std::vector<uint8_t> medium(21 * 2048, 0);
    uint8_t* catalog = medium.data() + 20 * 2048;
    catalog[0] = 1;
    catalog[28] = 0xAA;
    catalog[29] = 0x55;
    catalog[30] = 0x55;
    catalog[31] = 0xAA;
    catalog[32] = 0x88;
    catalog[38] = 16; // 16 emulated sectors: 4 of 2048 bytes
    catalog[40] = 21000 & 0xFF;
    catalog[41] = 21000 >> 8;
    StreamVolume_Impl volume(30000, 0x1, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    iso.SetReadStream(CountedPtr<rt_stream>(new MemoryStream(medium)));
    iso.ReadBootCatalog(20);
    Extent* image = iso.GetBootImageExtent();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getStart(), 21000u);
    EXPECT_EQ(image->getSize(), 4u);
    // A file record naming the image's start: its run replaces the image's pad extent.
    Extent* file = iso.reserve(21000, 6, false);
    EXPECT_EQ(iso.GetBootImageExtent(), file);
    EXPECT_EQ(file->getSize(), 6u);
    EXPECT_EQ(file->owner, &volume.GetMainExtentList());
}

TEST(IsoTranslator, ReserveOfAVideoCdRunPastTheEnd)
{
    // Video CD files may run up to two sectors past the list; their track grows the volume.
    StreamVolume_Impl volume(1000, 0x2000, ParmsWith({Track(1, 1, 0, 1000, 1000)}, kMediaCdRom));
    IsoTranslator& iso = IsoOf(volume);
    ASSERT_EQ(volume.GetVolumeCapacity(), 1000u);
    Extent* last = iso.reserve(998, 4, false);
    EXPECT_EQ(volume.GetVolumeCapacity(), 1002u);
    EXPECT_EQ(last->getStart(), 998u);

    std::string detail;
    // A run from the gap between two tracks to just past the end belongs to no track.
    StreamVolume_Impl outside(1000, 0x2000,
                              ParmsWith({Track(1, 1, 0, 900, 900), Track(2, 1, 950, 50, 50)}, kMediaCdRom));
    ASSERT_EQ(outside.GetVolumeCapacity(), 1000u);
    EXPECT_EQ(ThrownNumber([&] { IsoOf(outside).reserve(949, 53, false); }, &detail), -69002);
    EXPECT_EQ(detail, "Invalid file extent location");
}

TEST(IsoAreaExtents, SizesAndNames)
{
    FileSystem::Initialize(nullptr);
    const auto folder = testsupport::MakeUniqueTempFolder("IsoAreaExtents");
    StreamVolume_Impl volume(30000, 0x1, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    DirEntry* a = volume.GetRootEntry()->CreateChild(u"a").second;
    DirEntry* b = a->CreateChild(u"b\u00e9").second;

    PvdExtent pvd(&iso, &volume.GetMainExtentList(), 1);
    TvdExtent tvd(&iso);
    BootSectorExtent bootRecord(&iso);
    BootCatalogExtent catalog(&iso);
    PathTableExtent table(&iso, true, 1, 3);
    DirectoryExtent directory(&iso, b, 0, 2);
    const struct
    {
        const Extent& extent;
        const char* name;
        uint32_t size;
    } cases[] = {
        {pvd, "PvdExtent", 1},
        {tvd, "TvdExtent", 1},
        {bootRecord, "BootSectorExtent", 1},
        {catalog, "BootCatalogExtent", 1},
        {table, "PathTableExtent", 3},
        {directory, "DirectoryExtent(/a/b\xC3\xA9)", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.extent.describe(), c.name);
        EXPECT_EQ(c.extent.getSize(), c.size) << c.name;
        EXPECT_EQ(c.extent.getStart(), 0u);
        EXPECT_FALSE(c.extent.isFixed());
        EXPECT_FALSE(c.extent.planned);
        EXPECT_EQ(c.extent.owner, nullptr);
    }
    EXPECT_TRUE(table.IsTypeM());
    EXPECT_EQ(directory.GetDirectory(), b);

    // Each writer fills whole sectors, as many as its extent holds.
    for (Extent* extent : std::initializer_list<Extent*>{&pvd, &tvd, &table, &directory}) {
        MemoryStream out;
        EXPECT_EQ(ThrownNumber([&] { extent->write(out, 0); }), 0) << extent->describe();
        EXPECT_EQ(out.GetWritePosition() % 2048, 0u) << extent->describe();
    }

    // The boot image: its file in whole sectors, eight more for hard-disk emulation.
    const struct
    {
        size_t bytes;
        uint32_t type;
        uint32_t sectors;
    } images[] = {{1, kBootNoEmulation, 1}, {1, kBootHardDisk, 9}, {1474560, kBootFloppy144, 720},
                  {2049, kBootNoEmulationInfoTable, 2}};
    for (const auto& c : images) {
        const std::string path = WriteFile(folder / ("image" + std::to_string(c.bytes)), c.bytes);
        iso.SetBootImage(FileSpec(path), c.type, 4, 0);
        ASSERT_NE(iso.GetBootImageExtent(), nullptr);
        EXPECT_EQ(iso.GetBootImageExtent()->describe(), "BootImageExtent");
        EXPECT_EQ(iso.GetBootImageExtent()->getSize(), c.sectors) << c.bytes << " bytes, type " << c.type;
    }
    // An empty image has no sector to point at: refused, and the image before stays.
    const Extent* before = iso.GetBootImageExtent();
    const std::string empty = WriteFile(folder / "empty", 0);
    EXPECT_EQ(ThrownNumber([&] { iso.SetBootImage(FileSpec(empty), kBootNoEmulation, 4, 0); }), -69003);
    EXPECT_EQ(iso.GetBootImageExtent(), before);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace StreamFS
