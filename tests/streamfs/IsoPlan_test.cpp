// Planning an ISO 9660 volume on small trees: where the descriptors, path tables and directories
// land, how directories are sized and cut into sectors, how large files are cut into pieces, and
// which identifiers a record cannot hold.

#include "IsoTestSupport.h"
#include "IsoTranslatorOf.h"
#include "support/MemoryStream.h"
#include "VolumeTestSupport.h"

#include "filesystem/FileSystemStartup.h"
#include "core/TextConversion.h"
#include "formats/ISO9660/DirectoryRecords.h"
#include "streamfs/Editors/DirEntry.h"
#include "streamfs/ExtentList.h"
#include "streamfs/Translators/IsoAreaExtents.h"
#include "streamfs/Translators/IsoTranslator.h"
#include "streamfs/Translators/UdfAreaExtents.h"
#include "streamfs/Translators/UdfTranslator.h"

#include <gtest/gtest.h>

#include <map>

namespace StreamFS {
namespace {

using Testing::IsoOf;
using Testing::ThrownNumber;

DirEntry* Folder(DirEntry* parent, const std::u16string& name)
{
    DirEntry* entry = parent->CreateChild(name).second;
    entry->Flags |= kEntryFolder;
    return entry;
}

DirEntry* File(DirEntry* parent, const std::u16string& name, uint64_t size = 0)
{
    DirEntry* entry = parent->CreateChild(name).second;
    entry->Size = size;
    return entry;
}

void Plan(IsoTranslator& iso)
{
    iso.PrePlan();
    iso.PlanVolumeMetadata();
    iso.PlanFileMetadata();
}

// Start sector of every ISO area extent of the write zone, by its description.
std::multimap<std::string, uint32_t> Areas(StreamVolume_Impl& volume)
{
    std::multimap<std::string, uint32_t> found;
    for (auto it = volume.GetMainExtentList().begin(); it != volume.GetMainExtentList().end(); ++it) {
        const std::string name = (*it)->describe();
        if (name.rfind("Pvd", 0) == 0 || name.rfind("Tvd", 0) == 0 || name.rfind("Boot", 0) == 0 ||
            name.rfind("PathTable", 0) == 0 || name.rfind("Directory", 0) == 0)
            found.emplace(name, (*it)->getStart());
    }
    return found;
}

// The innermost extent that holds the sector.
const Extent* ExtentAt(StreamVolume_Impl& volume, uint32_t sector)
{
    for (auto it = volume.GetMainExtentList().begin(); it != volume.GetMainExtentList().end(); ++it)
        if ((*it)->getStart() <= sector && sector < uint64_t{(*it)->getStart()} + (*it)->getSize())
            return *it;
    return nullptr;
}

// The records of a directory as written.
std::vector<std::pair<uint64_t, std::vector<uint8_t>>> WrittenRecords(IsoTranslator& iso, DirEntry* directory,
                                                                      uint32_t tree)
{
    MemoryStream out;
    iso.WriteDirectory(out, directory, tree);
    const std::vector<uint8_t> bytes = out.data;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> records;
    IsoBitPacker::DirectoryRecordWalk walk(bytes, bytes.size());
    IsoBitPacker::DirectoryRecord record;
    while (walk.Next(record)) {
        const uint64_t at = walk.Offset();
        records.emplace_back(at, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + bytes[at])));
    }
    return records;
}

uint32_t Both32(const std::vector<uint8_t>& record, size_t at)
{
    return IsoTesting::Le32(record, at);
}

class IsoPlanTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override { FileSystem::Shutdown(); }
    IsoTesting::Scratch scratch{"IsoPlan"};
};

TEST_F(IsoPlanTest, DescriptorAreaAndFirstFitPlaces)
{
    const std::string bootImage = (scratch / "boot.img").string();
    IsoTesting::WriteBytes(bootImage, IsoTesting::Pattern(4000));
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool boot;
        uint32_t terminator;
        uint32_t firstTable;
        uint32_t tables;
    };
    const Case cases[] = {
        {"plain", kVolumeIso9660, false, 17, 32, 2},
        {"joliet", kVolumeIso9660 | kVolumeIsoSecondTree, false, 18, 32, 4},
        {"joliet and boot", kVolumeIso9660 | kVolumeIsoSecondTree, true, 19, 33, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        IsoTranslator& iso = IsoOf(volume);
        DirEntry* root = volume.GetRootEntry();
        Folder(Folder(root, u"sub"), u"deeper");
        if (c.boot)
            iso.SetBootImage(FileSpec(bootImage), kBootNoEmulation, 4, 0);
        Plan(iso);
        const auto areas = Areas(volume);
        EXPECT_EQ(areas.find("PvdExtent")->second, 16u);
        EXPECT_EQ(areas.count("PvdExtent"), (c.flags & kVolumeIsoSecondTree) != 0 ? 2u : 1u);
        EXPECT_EQ(areas.find("TvdExtent")->second, c.terminator);
        EXPECT_EQ(areas.count("BootSectorExtent"), c.boot ? 1u : 0u);
        if (c.boot) {
            EXPECT_EQ(areas.find("BootSectorExtent")->second, 17u);
            EXPECT_EQ(areas.find("BootCatalogExtent")->second, 32u);
        }
        ASSERT_EQ(areas.count("PathTableExtent"), c.tables);
        std::vector<uint32_t> tables;
        for (auto [it, end] = areas.equal_range("PathTableExtent"); it != end; ++it)
            tables.push_back(it->second);
        std::sort(tables.begin(), tables.end());
        for (uint32_t i = 0; i < c.tables; ++i)
            EXPECT_EQ(tables[i], c.firstTable + i);
        // Directories follow, parent before child, tree 0 before tree 1.
        const uint32_t firstDirectory = c.firstTable + c.tables;
        EXPECT_EQ(root->DirectoryExtents[0]->getStart(), firstDirectory);
        EXPECT_EQ(root->GetChild(0)->DirectoryExtents[0]->getStart(), firstDirectory + 1);
        EXPECT_EQ(root->GetChild(0)->GetChild(0)->DirectoryExtents[0]->getStart(), firstDirectory + 2);
        if ((c.flags & kVolumeIsoSecondTree) != 0) {
            EXPECT_EQ(root->DirectoryExtents[1]->getStart(), firstDirectory + 3);
        } else {
            EXPECT_EQ(root->DirectoryExtents[1], nullptr);
            EXPECT_EQ(iso.GetPathTableSize(1), 10u);
        }
        // Path table: the root's 10 bytes, then "SUB" (12) and "DEEPER" (14) at level 1.
        EXPECT_EQ(iso.GetPathTableSize(0), 10u + 12u + 14u);
        EXPECT_EQ(root->GetChild(0)->DirectoryNumber, 2u);
        EXPECT_EQ(root->GetChild(0)->GetChild(0)->DirectoryNumber, 3u);

        // Planning again gives the same places.
        Plan(iso);
        EXPECT_EQ(Areas(volume), areas);
    }
}

TEST_F(IsoPlanTest, BridgeVolumeDirectoriesStartBehindTheUdfArea)
{
    StreamVolume_Impl volume(30000, kVolumeIso9660 | kVolumeUdf102, VolumeParms());
    ASSERT_TRUE(volume.IsBridgeVolume());
    IsoTranslator& iso = IsoOf(volume);
    Folder(volume.GetRootEntry(), u"sub");
    iso.PrePlan();
    iso.PlanVolumeMetadata();
    iso.PlanFileMetadata();
    EXPECT_EQ(volume.GetRootEntry()->DirectoryExtents[0]->getStart(), 272u);
    EXPECT_EQ(volume.GetRootEntry()->GetChild(0)->DirectoryExtents[0]->getStart(), 273u);
    // The placeholder held while the tables were placed is gone again.
    const Extent* at256 = ExtentAt(volume, 256);
    ASSERT_NE(at256, nullptr);
    EXPECT_TRUE(at256->isFreeSpace()) << at256->describe();
}

TEST_F(IsoPlanTest, RecordsNeverStraddleASector)
{
    // "." and ".." take 34 bytes, every child "Xnn.TXT" 40: 68 + 49 x 40 = 2028 bytes fill the first
    // sector, the 50th child starts the second.
    const struct
    {
        uint32_t children;
        uint32_t sectors;
    } cases[] = {{0, 1}, {49, 1}, {50, 2}, {60, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        StreamVolume_Impl volume(30000, kVolumeIso9660 | kVolumeIso100, VolumeParms());
        IsoTranslator& iso = IsoOf(volume);
        DirEntry* root = volume.GetRootEntry();
        for (uint32_t i = 0; i < c.children; ++i) {
            const std::string digits = std::to_string(100 + i).substr(1);
            File(root, Utf8ToWide("X" + digits + ".TXT"));
        }
        Plan(iso);
        EXPECT_EQ(iso.GetDirectorySize(root, 0), c.sectors * 2048);
        EXPECT_EQ(root->DirectoryExtents[0]->getSize(), c.sectors);
        const auto records = WrittenRecords(iso, root, 0);
        ASSERT_EQ(records.size(), c.children + 2);
        EXPECT_EQ(records[0].second.size(), 34u);
        // "." and ".." of the root both name the root's own extent.
        EXPECT_EQ(Both32(records[0].second, 2), root->DirectoryExtents[0]->getStart());
        EXPECT_EQ(Both32(records[1].second, 2), root->DirectoryExtents[0]->getStart());
        for (size_t i = 2; i < records.size(); ++i) {
            EXPECT_EQ(records[i].second.size(), 40u);
            EXPECT_LE(records[i].first % 2048 + 40, 2048u) << i;
        }
        if (c.children >= 50) {
            EXPECT_EQ(records[51].first, 2048u);
        }
    }
}

TEST_F(IsoPlanTest, LargeAndSplitFilesArePieces)
{
    struct Case
    {
        const char* name;
        uint64_t size;
        std::vector<std::pair<uint32_t, uint32_t>> extents; // start, sectors
        std::vector<std::pair<uint32_t, uint32_t>> records; // location, length
    };
    const Case cases[] = {
        {"largest one record", 4294965248ull, {{1000, 2097151}}, {{1000, 4294965248u}}},
        {"one byte more", 4294965249ull, {{1000, 2097152}}, {{1000, 4294965248u}, {1000 + 2097151, 1}}},
        {"five gigabytes", 5000000000ull, {{1000, 2441407}}, {{1000, 4294965248u}, {1000 + 2097151, 705034752u}}},
        {"two extents", 30000, {{1000, 10}, {2000, 10}}, {{1000, 20480}, {2000, 9520}}},
        {"no extent", 0, {}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, kVolumeIso9660, VolumeParms());
        IsoTranslator& iso = IsoOf(volume);
        DirEntry* root = volume.GetRootEntry();
        DirEntry* file = File(root, u"big.bin", c.size);
        std::vector<std::unique_ptr<PadExtent>> extents;
        for (const auto& [start, sectors] : c.extents) {
            extents.push_back(std::make_unique<PadExtent>(start, sectors));
            file->FileExtents.push_back(extents.back().get());
        }
        Plan(iso);
        const auto records = WrittenRecords(iso, root, 0);
        ASSERT_EQ(records.size(), 2 + c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const std::vector<uint8_t>& record = records[2 + i].second;
            EXPECT_EQ(Both32(record, 2), c.records[i].first) << i;
            EXPECT_EQ(Both32(record, 10), c.records[i].second) << i;
            // More extents follow on every piece but the last.
            EXPECT_EQ((record[25] & 0x80) != 0, i + 1 < c.records.size()) << i;
        }
        file->FileExtents.clear();
    }
}

TEST_F(IsoPlanTest, IdentifiersTheRecordCannotHold)
{
    const std::u16string e120(120, u'e');
    const std::u16string accented109(109, u'\u00e9');
    const std::u16string accented110(110, u'\u00e9');
    struct Case
    {
        const char* name;
        uint32_t flags;
        std::u16string fileName;
        std::string systemUse;
        int32_t thrown;
    };
    const Case cases[] = {
        // A Joliet name of 100 characters is whole: 200 bytes and ";1".
        {"joliet 100", kVolumeIso9660 | kVolumeIsoSecondTree, std::u16string(100, u'j'), "", 0},
        {"joliet 120", kVolumeIso9660 | kVolumeIsoSecondTree, e120, "", -69018},
        // Level 3 names count UTF-8 bytes: 218 bytes, the legaliser's "." and ";1" make a 254-byte
        // record; one more character makes 256.
        {"utf-8 fits", kVolumeIso9660 | kVolumeIso400, accented109, "", 0},
        {"utf-8 one more", kVolumeIso9660 | kVolumeIso400, accented110, "", -69018},
        // The child's own system use counts too.
        {"system use", kVolumeIso9660 | kVolumeIso400, std::u16string(200, u'a'), std::string(30, 'S'), -69018},
        {"short with system use", kVolumeIso9660 | kVolumeIso400, std::u16string(150, u'a'), std::string(30, 'S'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamVolume_Impl volume(30000, c.flags, VolumeParms());
        IsoTranslator& iso = IsoOf(volume);
        DirEntry* file = File(volume.GetRootEntry(), c.fileName);
        file->SystemUseData = c.systemUse;
        std::string detail;
        EXPECT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), c.thrown) << detail;
        if (c.thrown != 0) {
            EXPECT_EQ(detail, "Filename too long for ISO DirEntry");
            continue;
        }
        // What was sized is what is written.
        MemoryStream out;
        for (uint32_t tree = 0; tree < ((c.flags & kVolumeIsoSecondTree) != 0 ? 2u : 1u); ++tree) {
            const auto records = WrittenRecords(iso, volume.GetRootEntry(), tree);
            ASSERT_EQ(records.size(), 3u);
            EXPECT_LE(records[2].second.size(), 255u);
        }
    }
}

TEST_F(IsoPlanTest, TruncatedNamesStayDistinct)
{
    StreamVolume_Impl volume(30000, kVolumeIso9660 | kVolumeIsoSecondTree, VolumeParms());
    volume.GetVolumeParmsPtr()->isoTruncateNames = 1;
    IsoTranslator& iso = IsoOf(volume);
    DirEntry* root = volume.GetRootEntry();
    // Equal in their first 110 characters, so one cut would make them one name.
    const std::u16string common(110, u'n');
    File(root, common + u"-first");
    File(root, common + u"-second")->SystemUseData = std::string(12, 'S');
    Folder(root, std::u16string(125, u'f'));
    std::string detail;
    ASSERT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), 0) << detail;
    const auto records = WrittenRecords(iso, root, 1);
    ASSERT_EQ(records.size(), 5u);
    std::set<std::string> identifiers;
    for (size_t i = 2; i < records.size(); ++i) {
        const std::vector<uint8_t>& record = records[i].second;
        EXPECT_LE(record.size(), 255u);
        EXPECT_LE(record[32], (record[25] & 0x02) != 0 ? 220u : 216u);
        identifiers.insert(std::string(record.begin() + 33, record.begin() + 33 + record[32]));
    }
    EXPECT_EQ(identifiers.size(), 3u) << "cut names must stay distinct";
    // Every identifier is whole UCS-2 and files keep their version.
    for (const std::string& identifier : identifiers)
        EXPECT_EQ(identifier.size() % 2, 0u);
}

TEST_F(IsoPlanTest, NoEmulationImageGrowsASmallZoneToTheMetadataEstimate)
{
    const std::string bootImage = (scratch / "boot.img").string();
    IsoTesting::WriteBytes(bootImage, IsoTesting::Pattern(4000));
    for (const uint32_t bootType : {kBootFloppy144, kBootNoEmulation}) {
        SCOPED_TRACE(bootType);
        VolumeParms parms;
        parms.zoneSize = 40;
        StreamVolume_Impl volume(30000, kVolumeIso9660, parms);
        IsoTranslator& iso = IsoOf(volume);
        for (int i = 0; i < 30; ++i) {
            StreamFileInfo folder;
            folder.folder = 1;
            volume.AddChildEntry(volume.GetRootEntry(), folder, Utf8ToWide("folder" + std::to_string(i)));
        }
        uint32_t estimate = 0;
        volume.EstimateMetadataSectors(&estimate, nullptr, nullptr);
        ASSERT_GT(estimate, 40u);
        if (bootType == kBootFloppy144)
            IsoTesting::WriteBytes(bootImage, IsoTesting::Pattern(1474560));
        iso.SetBootImage(FileSpec(bootImage), bootType, 4, 0);
        std::string detail;
        ASSERT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), 0) << detail;
        if (bootType == kBootNoEmulation) {
            EXPECT_EQ(volume.GetWriteZone()->getCapacity(), estimate);
            // The image sits right behind the grown zone.
            EXPECT_EQ(iso.GetBootImageExtent()->getStart(), volume.GetWriteZone()->getZoneStart() + estimate);
        } else {
            EXPECT_EQ(volume.GetWriteZone()->getCapacity(), 40u);
        }
    }
}

TEST_F(IsoPlanTest, NoEmulationImageLeavesTheZoneAloneWhenASessionIsSelectedForLoading)
{
    const std::string bootImage = (scratch / "boot.img").string();
    IsoTesting::WriteBytes(bootImage, IsoTesting::Pattern(4000));
    VolumeParms parms;
    parms.zoneSize = 40;
    StreamVolume_Impl volume(30000, kVolumeIso9660, parms);
    IsoTranslator& iso = IsoOf(volume);
    for (int i = 0; i < 30; ++i) {
        StreamFileInfo folder;
        folder.folder = 1;
        volume.AddChildEntry(volume.GetRootEntry(), folder, Utf8ToWide("folder" + std::to_string(i)));
    }
    uint32_t estimate = 0;
    volume.EstimateMetadataSectors(&estimate, nullptr, nullptr);
    ASSERT_GT(estimate, 40u);
    volume.SetSessionToLoad(0);
    iso.SetBootImage(FileSpec(bootImage), kBootNoEmulation, 4, 0);
    std::string detail;
    ThrownNumber([&] { Plan(iso); }, &detail);
    EXPECT_EQ(volume.GetWriteZone()->getCapacity(), 40u);
}

TEST_F(IsoPlanTest, VolumeSpaceSizeEndsAtTheTrailingFreeSpace)
{
    StreamVolume_Impl volume(30000, kVolumeIso9660, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    File(volume.GetRootEntry(), u"a.txt");
    Plan(iso);
    const uint32_t size = iso.GetVolumeSpaceSize();
    // The write zone is in use up to its end; free space runs from there to the end of the volume.
    const ExtentList* zone = volume.GetWriteZone();
    ASSERT_NE(zone, nullptr);
    EXPECT_EQ(size, zone->getZoneStart() + zone->getCapacity());
    EXPECT_LT(size, volume.GetVolumeCapacity());
    const Extent* after = ExtentAt(volume, size);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->isFreeSpace());
    // Used extents behind that free space (a trailing anchor) do not move it.
    auto* trailer = new PadExtent(volume.GetVolumeCapacity() - 5, 5);
    trailer->setFixed(true);
    volume.GetMainExtentList().allocate(trailer, 0);
    EXPECT_EQ(iso.GetVolumeSpaceSize(), size);
    // The mirror of a bridge's UDF metadata file may lie in that free space: the volume still ends
    // where the free space begins. The metadata file itself there moves the end behind it.
    UdfTranslator udf(&volume);
    for (const bool mirror : {true, false}) {
        SCOPED_TRACE(mirror);
        auto* metadata = new MetadataFileExtent(udf, mirror);
        metadata->start = size + 100;
        metadata->setFixed(true);
        ASSERT_TRUE(volume.GetMainExtentList().allocateFixed(metadata));
        EXPECT_EQ(iso.GetVolumeSpaceSize(), mirror ? size : size + 101);
        volume.GetMainExtentList().deallocate(metadata); // and deleted with its node
    }
}

// The identifiers of a directory's records in the tree, its own two left out; Joliet ones as the
// ASCII they are made of here.
std::vector<std::string> WrittenNames(IsoTranslator& iso, DirEntry* directory, uint32_t tree)
{
    std::vector<std::string> names;
    const auto records = WrittenRecords(iso, directory, tree);
    for (size_t i = 2; i < records.size(); ++i) {
        const std::vector<uint8_t>& record = records[i].second;
        std::string name;
        for (size_t at = 33; at < 33u + record[32]; at += tree == 0 ? 1 : 2)
            name.push_back(static_cast<char>(record[tree == 0 ? at : at + 1]));
        names.push_back(name);
    }
    return names;
}

// A directory is sorted once and its order kept for the namings that follow: an edit of its
// entries, between two plans or between a plan and a write, must still reach the records.
TEST_F(IsoPlanTest, EditsAfterAPlanReachTheDirectoryRecords)
{
    using Names = std::vector<std::string>;
    StreamVolume_Impl volume(30000, kVolumeIso9660 | kVolumeIsoSecondTree, VolumeParms());
    IsoTranslator& iso = IsoOf(volume);
    DirEntry* root = volume.GetRootEntry();
    for (const char16_t* name : {u"b.txt", u"c.txt", u"d.txt"})
        File(root, name);
    Folder(root, u"e");
    std::string detail;
    ASSERT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), 0) << detail;
    EXPECT_EQ(WrittenNames(iso, root, 0), (Names{"B.TXT;1", "C.TXT;1", "D.TXT;1", "E"}));
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"b.txt;1", "c.txt;1", "d.txt;1", "e"}));

    // Renamed, removed and added between two plans, the number of children staying the same. A
    // renamed entry keeps the ISO name it was given; the Joliet tree records its new name, in the
    // place of the ISO one.
    root->FindNamedChild(u"b.txt")->Rename(u"z.txt", root);
    root->EraseChild(root->FindNamedChild(u"c.txt"));
    File(root, u"a.txt");
    ASSERT_EQ(ThrownNumber([&] { Plan(iso); }, &detail), 0) << detail;
    EXPECT_EQ(WrittenNames(iso, root, 0), (Names{"A.TXT;1", "B.TXT;1", "D.TXT;1", "E"}));
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"a.txt;1", "z.txt;1", "d.txt;1", "e"}));

    // Between the plan and the write, without new ISO names from a plan: the records follow the
    // names the entries hold when they are written.
    root->FindNamedChild(u"a.txt")->IsoName = u"Y.TXT";
    EXPECT_EQ(WrittenNames(iso, root, 0), (Names{"B.TXT;1", "D.TXT;1", "E", "Y.TXT;1"}));
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"z.txt;1", "d.txt;1", "e", "a.txt;1"}));
    // Another entry in the place of a removed one, where the kept order still fits.
    root->EraseChild(root->FindNamedChild(u"d.txt"));
    File(root, u"b.txt")->IsoName = u"C.TXT";
    EXPECT_EQ(WrittenNames(iso, root, 0), (Names{"B.TXT;1", "C.TXT;1", "E", "Y.TXT;1"}));
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"z.txt;1", "b.txt;1", "e", "a.txt;1"}));
    // Equal ISO names keep the order of the directory's own names.
    root->FindNamedChild(u"z.txt")->IsoName = u"C.TXT";
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"b.txt;1", "z.txt;1", "e", "a.txt;1"}));
    root->FindNamedChild(u"a.txt")->Rename(u"zz.txt", root);
    EXPECT_EQ(WrittenNames(iso, root, 1), (Names{"b.txt;1", "z.txt;1", "e", "zz.txt;1"}));
}

} // namespace
} // namespace StreamFS
