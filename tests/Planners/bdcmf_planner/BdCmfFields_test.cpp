// The cutting-master planner's values, properties and geometry, by tables.
#include "BdCmfTestTree.h"

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/bdcmf/BdCmfFields.h"
#include "filesystem/FileSystemStartup.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace bdcmf;
using namespace bdcmftest;
using PlannerTesting::ThrownNumber;

// Converts each UTF-16 unit to one char, with no UTF-8 encoding. That is enough for the ASCII
// words compared here; a unit above 0x7F would not come out as the UTF-8 bytes of its character.
std::string Narrow(const std::u16string& wide)
{
    return std::string(wide.begin(), wide.end());
}

TEST(BdCmfFields, DurationsCarryMillisecondsAndPadTheFraction)
{
    struct Case
    {
        std::uint32_t h, m, s, ms;
        const char* text;
    };
    // Milliseconds carry into the seconds, but seconds do not carry into minutes: 59 s and 1500 ms
    // become 60.500, not one minute and 0.500. The fraction keeps three digits, so 45 gives .045
    // and 5 gives .005. The last row adds one second to the largest 32-bit value, so the sum has
    // to be formed in more than 32 bits.
    const Case cases[] = {
        {1, 2, 3, 45, "PT1H2M3.045S"},
        {0, 0, 59, 1500, "PT0H0M60.500S"},
        {0, 0, 3, 5, "PT0H0M3.005S"},
        {0, 0, 0, 0, "PT0H0M0.000S"},
        {12, 59, 0, 999, "PT12H59M0.999S"},
        {0, 1, 0, 2000, "PT0H1M2.000S"},
        {0, 0, 4294967295u, 1000, "PT0H0M4294967296.000S"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(FormatDuration(c.h, c.m, c.s, c.ms)), c.text) << c.text;
}

TEST(BdCmfFields, WordsOfEveryTable)
{
    // The position in the array is the codec number, so the order matters: 1 is AVC and 12 is MVC.
    const char* codecs[] = {"MPEG2",
                            "AVC",
                            "VC-1",
                            "LPCM",
                            "AC-3",
                            "DTS",
                            "Dolby Lossless",
                            "Dolby Digital Plus",
                            "DTS-HD",
                            "DTS-HD XLL",
                            "DRA",
                            "DRA Extension",
                            "MVC"};
    for (std::uint32_t i = 0; i < 13; ++i)
        EXPECT_EQ(Narrow(FormatCodec(i)), codecs[i]) << i;
    std::string detail;
    // 13 is the first number past the table. The helper hands back the number carried by the
    // exception and puts its text into detail.
    EXPECT_EQ(ThrownNumber([] { FormatCodec(13); }, &detail), -69003);
    EXPECT_EQ(detail, "Invalid codec type value");

    const std::vector<std::pair<std::u16string, const char*>> words = {
        {FormatBdContentType(0), "BD-ROM Movie Media"},
        {FormatBdContentType(1), "BD-ROM Movie Media with BD Data"},
        {FormatBdContentType(2), "BD-ROM Data Media"},
        {FormatHybridType(0), "NOHYBRID"},
        {FormatHybridType(1), "CD RO"},
        {FormatHybridType(2), "DVD RO"},
        {FormatBcaIdUsage(0), "NONE"},
        {FormatBcaIdUsage(1), "USE16"},
        {FormatBcaIdUsage(2), "USE32"},
    };
    for (const auto& [word, expected] : words)
        EXPECT_EQ(Narrow(word), expected);

    // With no states stored even region 0 is out of range, so a caller has to deal with an empty
    // list before it asks for a word.
    EXPECT_EQ(ThrownNumber([] { FormatRegionState({}, 0); }, &detail), -69002);
    EXPECT_EQ(detail, "Invalid region requested");
    // States 1 and 2 sit at each other's positions, so a lookup that used the index instead of the
    // stored state would fail: position 1 holds 2, Prohibited, and position 2 holds 1, Limited.
    const std::vector<std::uint32_t> states = {0, 2, 1};
    EXPECT_EQ(Narrow(FormatRegionState(states, 0)), "Allowed");
    EXPECT_EQ(Narrow(FormatRegionState(states, 1)), "Prohibited");
    EXPECT_EQ(Narrow(FormatRegionState(states, 2)), "Limited");
    EXPECT_EQ(ThrownNumber([&] { FormatRegionState(states, 3); }), -69002);
}

TEST(BdCmfFields, CutsNeverSplitACharacter)
{
    const std::string e = "\xC3\xA9";        // 2 bytes
    const std::string euro = "\xE2\x82\xAC"; // 3 bytes
    struct Case
    {
        std::string text;
        std::size_t limit;
        std::string kept;
    };
    // The limit counts bytes, and a character that would cross it is dropped whole. In "a" + euro
    // the character takes bytes 2 to 4, so limits 2 and 3 both leave "a" and limit 4 keeps both.
    // If the first character is already too long, the result is empty.
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"ab" + e, 3, "ab"},
        {"ab" + e, 4, "ab" + e},
        {"a" + euro + "b", 2, "a"},
        {"a" + euro + "b", 3, "a"},
        {"a" + euro + "b", 4, "a" + euro},
        {e + e, 1, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CutUtf8(c.text, c.limit), c.kept) << c.text << " at " << c.limit;
}

TEST(BdCmfFields, SizesOfTheMemberFiles)
{
    struct Case
    {
        const char* name;
        std::uint32_t sectors;
        bool bd9;
        std::uint64_t size;
    };
    // UD.DAT takes 2048 bytes a sector and UCD.DAT 18, or 6 when bd9 is set. The rows with 3000000
    // and 4294967295 sectors give sizes above 32 bits, so the product must be 64-bit. The match is
    // exact: pic.dat in small letters gives 0, just like a name without a stated size.
    const Case cases[] = {
        {"PIC.DAT", 10, false, 65536},
        {"PACL0.DAT", 10, false, 65536},
        {"PACL1.DAT", 10, false, 65536},
        {"DAL0.DAT", 10, false, 65536},
        {"DAL1.DAT", 10, false, 65536},
        {"CONTROL.DAT", 10, true, 524288},
        {"UD.DAT", 3000000, false, 6144000000ull},
        {"UCD.DAT", 1000, false, 18000},
        {"UCD.DAT", 1000, true, 6000},
        {"UCD.DAT", 4294967295u, false, 4294967295ull * 18},
        {"FAI.DAT", 10, false, 1234},
        {"BDCMF.SHA", 10, false, 40},
        {"BDCMF.CMF", 10, false, 0},
        {"pic.dat", 10, false, 0},
        {"CHECKSUM.CHK", 10, false, 0},
    };
    // The fixed 1234 comes back as the size of FAI.DAT and has no effect on the other rows.
    for (const Case& c : cases)
        EXPECT_EQ(CutFileSize(c.name, c.sectors, c.bd9, 1234), c.size) << c.name;
}

TEST(BdCmfFields, BytesOfEachExtent)
{
    struct Case
    {
        std::vector<std::uint64_t> whole;
        std::uint64_t size;
        std::vector<std::uint64_t> bytes;
    };
    // The last extent is trimmed to what the file has left: 5000 - 4096 = 904. Earlier extents
    // keep their full length even when the file is shorter. The last row has a first extent of 4
    // GiB, which 32-bit sums would lose.
    const Case cases[] = {
        {{4096, 2048}, 5000, {4096, 904}},
        {{4096}, 3000, {3000}},
        {{2048, 2048, 2048}, 6144, {2048, 2048, 2048}},
        // Earlier extents that already hold the whole file leave nothing for the last one.
        {{4096, 2048}, 4000, {4096, 0}},
        {{4096, 4096, 2048}, 4096, {4096, 4096, 0}},
        {{}, 100, {}},
        {{std::uint64_t{1} << 32, 2048}, (std::uint64_t{1} << 32) + 5, {std::uint64_t{1} << 32, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtentByteCounts(c.whole, c.size), c.bytes) << c.size;
}

// A planner whose layer 0 has the length the test gives.
class GeometryPlanner : public BDCMFPlanner
{
public:
    using BDCMFPlanner::BDCMFPlanner;
    std::uint32_t layer0 = 0;
    // Layer 0 alone is replaced; the others still take the base class's answer. The address
    // functions can thus be tested against a chosen layer break without planning a volume.
    std::uint32_t GetLayerLength(std::uint32_t layer) override
    {
        return layer == 0 ? layer0 : BDCMFPlanner::GetLayerLength(layer);
    }
};

class BdCmfPlannerTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        FileSystem::Shutdown();
        // The error_code overload keeps a failed clean-up from throwing out of the fixture.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    // The size is a parameter so that a row can state a wrong one. The pointer leads to four bytes
    // whatever the size says, so sizes other than 4 appear just in rows that expect a refusal.
    int32_t SetU32(Planner& planner, std::uint32_t id, std::uint32_t value, std::uint32_t index = 0,
                   std::uint32_t size = 4)
    {
        return planner.SetProperty(ctx, id, size, &value, index, 0, 0);
    }
    int32_t SetText(Planner& planner, std::uint32_t id, const std::string& text, std::uint32_t size = 24)
    {
        // A named object keeps the record alive until SetProperty has returned.
        bdcmftest::TextValue value(text);
        return planner.SetProperty(ctx, id, size, &value.record, 0, 0, 0);
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_fields");
    Api::VolumeContext ctx;
};

TEST_F(BdCmfPlannerTest, FactoryRowAndFixedAnswers)
{
    FolderTarget target((scratch / "set").string());
    // The factory returns the base type, so the cast below proves which planner number 16 builds.
    // The target is declared first and therefore outlives the planner that was given its address.
    std::unique_ptr<Planner> made = CreatePlanner(0, 16, &target);
    auto* planner = dynamic_cast<BDCMFPlanner*>(made.get());
    ASSERT_NE(planner, nullptr);
    EXPECT_EQ(planner->GetFormatType(), 16u);
    EXPECT_EQ(planner->GetLayerCount(), 1u);
    EXPECT_EQ(planner->GetTrackPath(), 1u);
    EXPECT_FALSE(planner->WritesLayersInOnePass());
    EXPECT_FALSE(planner->PositionsRangeWrites());
    EXPECT_EQ(planner->GetIntegrityDiscType(), 4u);
    EXPECT_EQ(planner->GetImageFileName(0), "UD.DAT");
    EXPECT_EQ(planner->GetControlFileName(0), "PIC.DAT");
    EXPECT_EQ(planner->GetMasterId(), "DEFAULT MASTERID");
    // The stand-in BD layout until the movie planner serves: UDF 2.50.
    EXPECT_EQ(planner->GetFileSystemFlags(), PlannerBits::kUdf250);
    StreamFS::VolumeParms parms;
    planner->GetVolumeParms(parms, 2);
    EXPECT_EQ(parms.mediaType, uint32_t{StreamFS::kMediaBdRom});
    EXPECT_EQ(parms.identity.udfOmitSpaceBitmap, 1);
    EXPECT_EQ(parms.identity.udfNoSparing, 1);
    EXPECT_EQ(parms.identity.udfReadOnly, 1);
    EXPECT_EQ(parms.identity.readOnlyPermissions, 1);
    const CmfSettings& s = planner->GetSettings();
    EXPECT_TRUE(s.visan.empty() && s.toolName.empty() && s.playingTimes.empty() && s.regionStates.empty());
    // One sum stands for four checks: small unsigned settings add up to 0 only when each of them
    // is 0.
    EXPECT_EQ(s.bdType + s.generalType + s.hybridType + s.ssifUsage, 0u);
    EXPECT_FALSE(planner->HasPackageInfo());
    EXPECT_TRUE(planner->IsVisanRevisionPaired());

    TextValue id("MASTER-7");
    ASSERT_EQ(planner->SetProperty(ctx, 0x701, 24, &id.record, 0, 0, 0), 0);
    EXPECT_EQ(planner->GetMasterId(), "MASTER-7");
    ASSERT_EQ(SetU32(*planner, 0xA01, 1), 0);
    EXPECT_EQ(planner->GetControlFileName(0), "CONTROL.DAT");
}

TEST_F(BdCmfPlannerTest, PropertyRefusalsChangeNothing)
{
    FolderTarget target((scratch / "set").string());
    BDCMFPlanner planner(&target);
    struct Case
    {
        std::uint32_t id, value, index, size;
        int32_t status;
    };
    // The rows for 0x705 with value 0 and 0x706 with value 12 and size 4 are accepted, which shows
    // that their neighbours fail for the value or the size and not for the id. The last two rows
    // are one byte short of the 20-byte playing time record and the 24-byte text record.
    const Case cases[] = {
        {0x705, 1, 0, 4, -97038}, {0x705, 0, 0, 4, 0},       {0x706, 8, 0, 4, -97038},
        {0x706, 12, 0, 4, 0},     {0x706, 12, 0, 3, -97038}, {0xA01, 2, 0, 4, -97038},
        {0xA01, 1, 0, 3, -97038}, {0xA02, 3, 0, 4, -97038},  {0xA03, 3, 0, 4, -97038},
        {0xA05, 2, 0, 4, -97038}, {0xA07, 3, 0, 4, -97038},  {0xA08, 3, 0, 4, -97038},
        {0xA09, 2, 0, 4, -97038}, {0xA0D, 7, 0, 4, -97038},  {0xA0E, 2, 0, 4, -97038},
        {0xA28, 3, 0, 4, -97038}, {0xA0F, 3, 0, 4, -97038},  {0xA0F, 1, 3, 4, -97038},
        {0xA0F, 1, 0, 3, -97038}, {0xA1E, 0, 0, 19, -97038}, {0xA0B, 0, 0, 23, -97038},
    };
    // (A region index or state out of range is "Invalid region control status", -69003, which the
    // C interface reports as -97038.)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const int32_t status = SetU32(planner, c.id, c.value, c.index, c.size);
        EXPECT_EQ(status, c.status);
    }
    // This is a live reference: the properties set further down show through it without another
    // GetSettings call.
    const CmfSettings& s = planner.GetSettings();
    EXPECT_EQ(s.generalType + s.hybridType + s.bdType + s.bcaIdSnUsage + s.bcaIdUdUsage + s.ssifUsage, 0u);
    EXPECT_FALSE(s.bdiUsage || s.bcaUsed || s.bdjUsed || s.bdLiveUsed);
    EXPECT_TRUE(s.regionStates.empty());
    EXPECT_TRUE(s.playingTimes.empty());
    EXPECT_EQ(planner.GetTrackPath(), 1u);

    // Regions: the first one set fills in the others as allowed.
    ASSERT_EQ(SetU32(planner, 0xA0F, 2, 1), 0);
    EXPECT_EQ(s.regionStates, (std::vector<std::uint32_t>{0, 2, 0}));
    // Playing times in the order given, the same one twice.
    const PlayingTimeRecord record{3, 1, 2, 3, 45};
    ASSERT_EQ(planner.SetProperty(ctx, 0xA1E, 20, &record, 0, 0, 0), 0);
    ASSERT_EQ(planner.SetProperty(ctx, 0xA1E, 20, &record, 0, 0, 0), 0);
    ASSERT_EQ(s.playingTimes.size(), 2u);
    EXPECT_EQ(s.playingTimes[1].milliseconds, 45u);
    // Texts cut at their limits; the VISAN has none.
    ASSERT_EQ(SetText(planner, 0xA0B, std::string(300, 't')), 0);
    EXPECT_EQ(s.titleName, std::string(256, 't'));
    ASSERT_EQ(SetText(planner, 0xA04, std::string(5000, 'n')), 0);
    EXPECT_EQ(s.packageNote.size(), 4096u);
    ASSERT_EQ(SetText(planner, 0xA21, std::string(9000, 'v')), 0);
    EXPECT_EQ(s.visan.size(), 9000u);
    // 255 bytes and a 2-byte character make 257. The cut falls inside the character, so both of
    // its bytes go and 255 remain.
    ASSERT_EQ(SetText(planner, 0xA22, std::string(255, 'r') + "\xC3\xA9"), 0);
    EXPECT_EQ(s.revision, std::string(255, 'r'));
    EXPECT_TRUE(planner.HasPackageInfo());
    EXPECT_TRUE(planner.IsVisanRevisionPaired());
    // The pair breaks when a VISAN is stored beside an empty revision; with neither of them set it
    // counts as whole.
    ASSERT_EQ(SetText(planner, 0xA22, ""), 0);
    EXPECT_FALSE(planner.IsVisanRevisionPaired());
}

TEST_F(BdCmfPlannerTest, Geometry)
{
    FolderTarget target((scratch / "set").string());
    GeometryPlanner planner(&target);
    planner.layer0 = 12219392;
    std::string detail;
    // One layer: every sector from 0x100000 on, one 12 cm layer of capacity.
    EXPECT_EQ(planner.GetLayerStartAddress(0), 0x100000u);
    EXPECT_EQ(planner.GetLayerStartAddress(1), 0x100000u);
    EXPECT_EQ(planner.ToPhysicalSector(12219392), 12219392u + 0x100000u);
    EXPECT_EQ(planner.GetLayerCapacity(0), 12219392u);
    EXPECT_EQ(ThrownNumber([&] { planner.GetLayerCapacity(1); }, &detail), -69002);
    EXPECT_EQ(detail, "Invalid layer number");

    ASSERT_EQ(SetU32(planner, 0x702, 2), 0);
    EXPECT_EQ(planner.GetTrackPath(), 0u);
    EXPECT_TRUE(planner.WritesLayersInOnePass());
    EXPECT_TRUE(planner.PositionsRangeWrites());
    struct Case
    {
        std::uint32_t sector, physical;
    };
    // Layer 0 climbs from 0x100000 to its last sector, then the address jumps. Its length 12219392
    // is 0xBA7400, and 0x1F00000 - 0xBA7400 = 0x1358C00 is the first address of layer 1, from
    // where addresses climb again.
    const Case cases[] = {
        {0, 0x100000}, {12219391, 12219391 + 0x100000}, {12219392, 0x1358C00}, {12219393, 0x1358C01}};
    EXPECT_EQ(planner.GetLayerStartAddress(1), 0x1358C00u);
    // The same address as a bit complement: in 32-bit unsigned arithmetic ~(L - 0x1F00001) equals
    // 0x1F00000 - L, with L the length of layer 0.
    EXPECT_EQ(planner.GetLayerStartAddress(1), ~(12219392u - 0x1F00001u));
    // A layer number the disc does not have falls back to the start of layer 0 here, whereas
    // GetLayerCapacity throws for it.
    EXPECT_EQ(planner.GetLayerStartAddress(2), 0x100000u);
    for (const Case& c : cases)
        EXPECT_EQ(planner.ToPhysicalSector(c.sector), c.physical) << c.sector;
    // This is twice 12219392, so the figure for layer 1 covers both layers together.
    EXPECT_EQ(planner.GetLayerCapacity(1), 24438784u);
    EXPECT_EQ(ThrownNumber([&] { planner.GetLayerCapacity(2); }), -69002);

    // A hybrid disc has one BD layer whatever the layer count.
    ASSERT_EQ(SetU32(planner, 0xA02, 2), 0);
    // The stored setting stays 2, yet track path, addresses and the refusal of layer 1 all go back
    // to the single-layer answers. Code that needs the number the user gave has to ask for the
    // setting, not the count.
    EXPECT_EQ(planner.GetLayerCount(), 1u);
    EXPECT_EQ(planner.GetLayerCountSetting(), 2u);
    EXPECT_EQ(planner.GetTrackPath(), 1u);
    EXPECT_FALSE(planner.WritesLayersInOnePass());
    EXPECT_EQ(planner.GetLayerStartAddress(1), 0x100000u);
    EXPECT_EQ(ThrownNumber([&] { planner.GetLayerCapacity(1); }), -69002);
}

} // namespace
