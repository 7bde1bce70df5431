// Mirror, linked and duplicate files, and the per-file values only the writers read: "AA"
// system-use records, UDF permissions, CGMS values and cell-playback offsets.

#include "ExtentTestSupport.h"
#include "filesystem/FileSpec.h"
#include "streams/StreamFileSpec.h"
#include "filesystem/Volume.h"
#include "streamfs/Extent.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFS_SystemUse.h"
#include "VolumeTestSupport.h"

#include <gtest/gtest.h>

namespace StreamFS {
namespace {

using Testing::ListIsSound;
using Testing::ThrownNumber;

// Each call builds a separate volume, and the foreign-source case relies on this to get a file
// that lives elsewhere.
CountedPtr<StreamVolume_Impl> MakeVolume()
{
    return CountedPtr<StreamVolume_Impl>(
        new StreamVolume_Impl(100000, 0, Testing::ParmsWith({Testing::Track(1, 1, 0, 100000, 100000)}, 3)));
}

// Wraps the implementation in a Volume handle, since the root folder is asked for through that
// handle and not on StreamVolume_Impl directly.
FileSpec RootOf(const CountedPtr<StreamVolume_Impl>& volume)
{
    return Volume(CountedPtr<FileSystem::Volume_IF>(volume)).GetRootFolder();
}

// Renders bytes as upper-case pairs with single spaces between them, so "A\x0E" becomes "41 0E"
// and an empty string stays empty. Zero bytes show up in a failed comparison instead of ending the
// text.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: as a signed char, a byte of 0x80 or more would turn negative and
    // index before the start of digits.
    for (unsigned char b : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives each test a new volume with one 11-sector source file. The members initialise in the order
// they are declared, so volume must stay ahead of root, and root ahead of source.
class Mirrors : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // 22528 bytes are exactly 11 * 2048, placed at sectors 2000 to 2010. The range limits in
        // the tests depend on this size having no partly filled last sector.
        source.DefineFile(22528, 2000, 2048); // 11 sectors
    }
    // Tries to create a mirror of source and returns the number thrown, or 0 when creation
    // succeeds. With count left at ~0u the length of ranges is passed; an explicit count lets a
    // test combine a valid pointer with a count of 0. An empty ranges is passed as a null pointer.
    int32_t Mirror(const char* name, std::vector<MirrorFileExtent> ranges, std::string* detail = nullptr,
                   uint32_t count = ~0u)
    {
        StreamFileSpec mirror(root.GetChild(name));
        const uint32_t n = count == ~0u ? static_cast<uint32_t>(ranges.size()) : count;
        return ThrownNumber([&] { mirror.CreateMirrorFile(source, n, ranges.empty() ? nullptr : ranges.data()); },
                            detail);
    }

    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    FileSpec root = RootOf(volume);
    StreamFileSpec source{root.GetChild("STREAM/SRC.M2TS")};
};

// Each range is a start sector within the source and a length in bytes, so lengths are rounded up
// to whole sectors before neighbours are compared. {0, 4096} fills sectors 0 and 1 and may be
// followed by sector 2, while {0, 4097} reaches into sector 2 and collides with it. At the end,
// {10, 2048} fills the last sector, and one byte more passes the 22528 bytes of the source.
TEST_F(Mirrors, RangesMustClimbWithoutOverlapAndStayInsideTheSource)
{
    struct Case
    {
        std::vector<MirrorFileExtent> ranges;
        int32_t number;
        const char* detail;
    } cases[] = {
        {{{0, 4096}, {2, 2048}}, 0, ""},
        {{{0, 4097}, {2, 10}}, -69003, "Mirror extents overlap"},
        {{{5, 100}, {5, 100}}, -69003, "Mirror extents overlap"},
        {{{5, 100}, {3, 100}}, -69003, "Mirror extents overlap"},
        {{{10, 2048}}, 0, ""},
        {{{10, 2049}}, -69003, "Mirror extends beyond source"},
        {{{0, ~uint64_t{0}}}, -69003, "Mirror extends beyond source"},
        {{}, -69003, "Null or empty extent list"},
    };
    int index = 0;
    for (const Case& c : cases) {
        std::string detail;
        // A name of its own for each case keeps a mirror made by an accepted case from being found
        // by the Exists check of a later one.
        const std::string name = "SSIF/M" + std::to_string(index++) + ".SSIF";
        EXPECT_EQ(Mirror(name.c_str(), c.ranges, &detail), c.number) << name;
        EXPECT_EQ(detail, c.detail) << name;
        // A refused call must leave no entry behind, not even an empty one.
        EXPECT_EQ(root.GetChild(name).Exists(), c.number == 0) << name;
    }
    std::string detail;
    // Here the pointer is valid and only the count is 0, the other half of the "null or empty"
    // condition.
    EXPECT_EQ(Mirror("SSIF/ZERO.SSIF", {{0, 10}}, &detail, 0), -69003);
    EXPECT_EQ(detail, "Null or empty extent list");
}

TEST_F(Mirrors, AMissingSourceIsRefusedBeforeTheRanges)
{
    // The list passed below is empty, which alone would give -69003. Getting -69007 shows that the
    // source is looked up first.
    source.Delete();
    std::string detail;
    EXPECT_EQ(Mirror("SSIF/M.SSIF", {}, &detail), -69007);
    EXPECT_EQ(detail, "Source file not found");
    // A source on another volume cannot be linked to either.
    CountedPtr<StreamVolume_Impl> other = MakeVolume();
    StreamFileSpec foreign(RootOf(other).GetChild("F"));
    // The foreign file exists and the range lies inside its 4096 bytes, so the differing volume is
    // the only reason left for refusal.
    foreign.DefineFile(4096, 10, 2048);
    const MirrorFileExtent range{0, 10};
    EXPECT_EQ(ThrownNumber([&] { StreamFileSpec(root.GetChild("M2")).CreateMirrorFile(foreign, 1, &range); }), -69007);
}

TEST_F(Mirrors, AMirrorTakesItsSourcesSettingsAndIsCountedByIt)
{
    // Both settings are changed before the mirror is created, because the mirror is expected to
    // take them over from its source.
    source.GetDirEntry()->Flags |= kEntryRealtime;
    source.SetUdfPermissions(0x1234);
    ASSERT_EQ(Mirror("SSIF/A.SSIF", {{0, 4096}, {4, 100}}), 0);
    StreamFileSpec mirror(root.GetChild("SSIF/A.SSIF"));
    EXPECT_TRUE(mirror.IsMirror());
    EXPECT_TRUE(mirror.GetRealtime());
    EXPECT_EQ(mirror.GetUdfPermissions(), 0x1234u);
    // The size is the sum of the ranges, 4096 + 100, without rounding the last one up to a sector.
    EXPECT_EQ(mirror.GetSize(), 4196u);
    EXPECT_EQ(mirror.GetDirEntry()->RecordedSize, 4196u);
    EXPECT_EQ(mirror.GetDirEntry()->SourcePath, u"/STREAM/SRC.M2TS");
    EXPECT_EQ(mirror.GetNumMirrors(), 0u);
    EXPECT_EQ(source.GetNumMirrors(), 1u);
    ASSERT_EQ(Mirror("SSIF/B.SSIF", {{1, 1}}), 0);
    EXPECT_EQ(source.GetNumMirrors(), 2u);
    MirrorExtentList ranges;
    // Index 0 is the mirror made first, A.SSIF, and the list comes back with the ranges exactly as
    // they were given.
    source.GetMirrorFileExtentList(0, ranges);
    EXPECT_EQ(ranges, (MirrorExtentList{{0, 4096}, {4, 100}}));
    source.GetMirrorFileExtentList(5, ranges); // no such partner: untouched
    EXPECT_EQ(ranges.size(), 2u);
    mirror.Delete(); // a mirror owns no space
    EXPECT_EQ(source.GetNumMirrors(), 1u);
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

TEST_F(Mirrors, LinkedAndDuplicateFilesShareExtentsWithoutFreeingThem)
{
    StreamFileSpec linked(root.GetChild("LINK"));
    linked.CreateLinkedFile(source);
    EXPECT_EQ(linked.GetSize(), 22528u);
    EXPECT_EQ(linked.GetLBA(), 2000u);
    // The lists hold Extent pointers, so equality means that both entries refer to the same extent
    // objects, not to equal copies.
    EXPECT_EQ(linked.GetDirEntry()->FileExtents, source.GetDirEntry()->FileExtents);

    StreamFileSpec other(root.GetChild("OTHER"));
    other.DefineFile(22528, 3000, 2048); // same size, other place
    EXPECT_FALSE(other.RemoveIfDuplicate(source));
    EXPECT_FALSE(source.RemoveIfDuplicate(source)); // not a duplicate of itself
    // A true result also deletes the file it was called on; the source keeps its extent, as the
    // next checks show.
    EXPECT_TRUE(linked.RemoveIfDuplicate(source));
    EXPECT_FALSE(linked.Exists());
    EXPECT_EQ(source.GetLBA(), 2000u);

    // Deleting the file a link was made to leaves the extent to the link; the link frees it last.
    linked.CreateLinkedFile(source);
    source.Delete();
    ASSERT_EQ(linked.GetDirEntry()->GetNumFileExtents(), 1u);
    EXPECT_EQ(linked.GetDirEntry()->FileExtents[0]->getStart(), 2000u);
    linked.Delete();
    // Once the last user is gone, no occupied extent may still begin at sector 2000. Empty extents
    // are skipped because they take no space.
    for (const Extent* e : volume->GetMainExtentList().getNodes())
        EXPECT_FALSE(!e->isFreeSpace() && e->getSize() > 0 && e->getStart() == 2000u);
    EXPECT_TRUE(ListIsSound(volume->GetMainExtentList()));
}

// A record is "AA", a length byte counting the whole record, a version byte and the payload: 4 + 3
// = 7 bytes for ProDOS and 4 + 10 = 14 (0x0E) for HFS. The ProDOS 16-bit value is stored low byte
// first, so 0x2000 becomes 00 20, while HFS values are stored high byte first. A record is
// overwritten only if signature, version and length all match; otherwise the new one goes in front
// and the old bytes stay.
TEST(SystemUse, AppleRecordsAreOverwrittenInPlaceOrPutInFront)
{
    const ProDOSExtension prodos{0x06, 0x2000};
    const HFSExtension hfs{0x54455854, 0x74747874, 0x0100}; // 'TEXT', 'ttxt'
    const std::string prodosRecord = SetAppleExtensionRecord("", 1, ProDOSPayload(prodos));
    struct Case
    {
        const char* name;
        std::string before;
        uint8_t version;
        std::string payload;
        std::string after;
    } cases[] = {
        {"prodos on nothing", "", 1, ProDOSPayload(prodos), std::string("AA\x07\x01\x06\x00\x20", 7)},
        {"prodos twice", prodosRecord, 1, ProDOSPayload({0x04, 0x0102}), std::string("AA\x07\x01\x04\x02\x01", 7)},
        {"hfs before prodos", prodosRecord, 2, HFSPayload(hfs),
         std::string("AA\x0E\x02TEXTttxt\x01\x00", 14) + prodosRecord},
        {"other signature first", "XY\x05\x01Z", 1, ProDOSPayload(prodos), prodosRecord + "XY\x05\x01Z"},
        {"prodos found behind hfs", std::string("AA\x0E\x02TEXTttxt\x01\x00", 14) + prodosRecord, 1,
         ProDOSPayload({0x0F, 0}), std::string("AA\x0E\x02TEXTttxt\x01\x00", 14) + std::string("AA\x07\x01\x0F\x00\x00", 7)},
        {"wrong length is replaced in front", std::string("AA\x08\x01\x01\x02\x03\x04", 8), 1, ProDOSPayload(prodos),
         prodosRecord + std::string("AA\x08\x01\x01\x02\x03\x04", 8)},
        // Damaged walks: a zero length and a record running past the data both end it.
        {"zero length", std::string("AA\x00\x02\x00\x00", 6), 1, ProDOSPayload(prodos),
         prodosRecord + std::string("AA\x00\x02\x00\x00", 6)},
        {"runs past the data", std::string("AA\x30\x02\x00\x00", 6), 1, ProDOSPayload(prodos),
         prodosRecord + std::string("AA\x30\x02\x00\x00", 6)},
        {"version 1 past the data", std::string("AA\x07\x01\x00", 5), 1, ProDOSPayload(prodos),
         prodosRecord + std::string("AA\x07\x01\x00", 5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hex(SetAppleExtensionRecord(c.before, c.version, c.payload)), Hex(c.after)) << c.name;
}

TEST(SystemUse, SpecsSetTheirEntrysValuesAndIgnoreAMissingEntry)
{
    CountedPtr<StreamVolume_Impl> volume = MakeVolume();
    const FileSpec root = RootOf(volume);
    StreamFileSpec file(root.GetChild("F"));
    StreamFileSpec absent(root.GetChild("NONE"));
    // The order matters: absent goes first, and file is created only at the end of that pass. The
    // setters thus run once without an entry and once with one.
    for (StreamFileSpec* spec : {&absent, &file}) {
        spec->SetProDOSExtension({0x06, 0x2000});
        spec->SetHFSExtension({1, 2, 3});
        spec->SetUdfPermissions(0x1111);
        spec->SetCgmsInfo({0xAABBCCDD, 0xEEFF});
        spec->SetIfoCpbiOffsets(IfoCpbiOffsets{100, 5000});
        if (spec == &absent) {
            EXPECT_FALSE(absent.Exists());
            file.CreateFile();
        }
    }
    const DirEntry* entry = file.GetDirEntry();
    // The HFS record was set second and has another version, so it stands before the ProDOS
    // record.
    EXPECT_EQ(Hex(entry->GetSystemUseData()),
              "41 41 0E 02 00 00 00 01 00 00 00 02 00 03 41 41 07 01 06 00 20");
    EXPECT_EQ(file.GetUdfPermissions(), 0x1111u);
    EXPECT_EQ(entry->CgmsInfo, 0xAABBCCDDu);
    EXPECT_EQ(entry->CgmsInfo2, 0xEEFFu);
    ASSERT_NE(entry->GetIfoCpbiOffsets(), nullptr);
    EXPECT_EQ(*entry->GetIfoCpbiOffsets(), (std::vector<uint32_t>{100, 5000}));
    StreamFileInfo info;
    file.GetFileInfo(info);
    EXPECT_EQ(info.cgmsInfo, 0xAABBCCDDu);
    EXPECT_EQ(info.cgmsInfo2, 0xEEFFu);
}

} // namespace
} // namespace StreamFS
