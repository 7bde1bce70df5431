// The HD DVD video planner over a fake target: the factory's answers for format type 11 and its
// file-system bits, the volume parameters, which added files it keeps in memory, and the
// placement list of hand-made HVDVD_TS trees (standard content with IFO headers written here,
// advanced content with the shared VTI writer), damaged ones included.
#include "../planners/PlannerTestSupport.h"
#include "HdDvdTrees.h"

#include "Planners/DataSource.h"
#include "Planners/PlannerFactory.h"
#include "Planners/hddvd/HDDVDPlanner.h"
#include "filesystem/FileSpec.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using namespace hddvdplannertest;
using hddvdtest::Bytes;
using hddvdtest::VtiSpec;

// Fixture around one planner and one volume. Make has to run before Spec, Add or AddTree, because
// those dereference context.volume and planner, which are null until then. Tests that only
// question a planner build their own over target and skip Make.
class HDDVDPlannerTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the file system layer is up before a test
    // builds a volume or a file spec.
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    // Builds a new planner and an empty volume holding /HVDVD_TS. The ASSERT leaves only this
    // function when it fails, so a caller that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE, as the placement test does.
    void Make(uint32_t bits = 0x2000)
    {
        // Drops the volume of an earlier call before its planner is replaced. The placement test
        // calls Make once per case, so files of one case can't show up in the next.
        context.volume.reset();
        planner = std::make_unique<HDDVDPlanner>(&target, bits);
        ASSERT_EQ(BuildVolume(context, *planner, target, 2), 0);
        StreamFileSpec folder = Spec("/HVDVD_TS");
        folder.CreateFolder();
    }

    // Resolves a path against the current volume. The path need not exist yet: callers use the
    // result to create a folder, to add a file or to ask Exists.
    StreamFileSpec Spec(const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, *context.volume);
        return spec;
    }

    // Returns the planner's status instead of asserting it, so that a test can also expect a
    // refusal, such as -97080 for a name that is already there.
    int32_t Add(const std::string& path, const Bytes& bytes)
    {
        // The source is gone when this returns, so a later header read or placement list can't
        // lean on it.
        BytesSource source(bytes);
        StreamFileSpec file = Spec(path);
        return planner->AddFileFromDataSource(source, file, *context.volume, 0);
    }

    // Names are inside /HVDVD_TS; "../" puts a file at the root, "SUB/" into a sub-folder.
    void AddTree(const Tree& tree)
    {
        for (const auto& [name, bytes] : tree) {
            // rfind with position 0 is a prefix test. "../HVA00001.EVO" becomes "/HVA00001.EVO",
            // and "SUB/HVA00001.EVO" becomes "/HVDVD_TS/SUB/HVA00001.EVO".
            const std::string path = name.rfind("../", 0) == 0 ? "/" + name.substr(3) : "/HVDVD_TS/" + name;
            // A last slash at position 0 means the parent is the root, which needs no creating.
            // For "/HVDVD_TS/SUB/HVA00001.EVO" the slash is at 13 and "/HVDVD_TS/SUB" is made
            // once; the next file in SUB finds it there. Only the direct parent is created, so a
            // name may go one new folder deep.
            if (const size_t slash = path.rfind('/'); slash != 0 && !Spec(path.substr(0, slash)).Exists()) {
                StreamFileSpec folder = Spec(path.substr(0, slash));
                folder.CreateFolder();
            }
            // Tree is a std::map, so files arrive in name order and not in placement order; the
            // expected lists therefore can't come from the order of adding.
            ASSERT_EQ(Add(path, bytes), 0) << name;
        }
    }

    // Declared first and so destroyed last, because the planner is given its address.
    FakeTarget target;
    Api::VolumeContext context;
    std::unique_ptr<HDDVDPlanner> planner;
};

// Format type 11 through the factory: the file-system bits decide the UDF revision; bits that name
// no HD DVD file system are refused with the bad-parameter exception.
TEST_F(HDDVDPlannerTest, FactoryAnswersForEveryFileSystemChoice)
{
    const struct
    {
        uint32_t bits;
        // No value means the bits are refused. Otherwise it holds the flags the planner reports: 1
        // turns into 0x2000, while 0x1000 and 0x2000 stay as they are. Both together (0x3000), or
        // 0x2000 joined with 1, are refused.
        std::optional<uint32_t> kept;
    } cases[] = {{0, std::nullopt},       {1, 0x2000u},           {0x1000, 0x1000u},      {0x2000, 0x2000u},
                 {0x402, std::nullopt},   {0x3000, std::nullopt}, {0x4000, std::nullopt}, {0x2001, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        std::unique_ptr<Planner> made;
        std::string detail;
        // The assignment happens only if CreatePlanner returns, so after an exception made is
        // still null. A call that throws nothing yields 0.
        const int32_t thrown = ThrownNumber([&] { made = CreatePlanner(c.bits, 11, &target); }, &detail);
        if (!c.kept) {
            EXPECT_EQ(thrown, -69003);
            EXPECT_EQ(detail, "Invalid FS type for HD DVD-V");
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_EQ(thrown, 0);
        // The factory returns the base type; the cast proves which planner was chosen and gives
        // access to its own getters.
        auto* hd = dynamic_cast<HDDVDPlanner*>(made.get());
        ASSERT_NE(hd, nullptr);
        EXPECT_EQ(hd->GetFormatType(), 11u);
        EXPECT_EQ(hd->GetFileSystemFlags(), *c.kept);
        // The volume gets the translator of that UDF revision alone, as a data disc of it would.
        DataPlanner data(&target, *c.kept);
        EXPECT_EQ(hd->GetVolumeFlags(), data.GetVolumeFlags());
        // The XOR with 0x3000 switches to the other revision: 0x2000 gives 0x1000 and 0x1000 gives
        // 0x2000. Without this check, flags that were the same for both revisions would pass the
        // line above.
        EXPECT_NE(hd->GetVolumeFlags(), DataPlanner(&target, *c.kept ^ 0x3000).GetVolumeFlags());
        // 1504 is 47 blocks of 32, so the area ends on an ECC block boundary. Placement offsets
        // count from its end.
        EXPECT_EQ(hd->GetFileSystemAreaSize(), 1504u);
        EXPECT_EQ(hd->GetEccBlockSize(), 32u);
        EXPECT_EQ(hd->GetVideoFolderPath(), "/HVDVD_TS");
        // Only a target that is neither blank nor overwritable refuses mode 2. The target is
        // changed after the planner was made, so the answer has to come from the target at the
        // time of the call.
        for (bool blank : {true, false})
            for (bool overwrite : {true, false}) {
                target.blank = blank;
                target.overwrite = overwrite;
                EXPECT_EQ(hd->AllowsCreationMode2(), blank || overwrite);
            }
        // Properties are the DVD-Video planner's and never throw; an unknown one is refused.
        uint32_t value = 1;
        EXPECT_EQ(hd->SetProperty(context, 1026, 4, &value, 0, 0, 0), 0);
        // Shows that the accepted property took effect and was not merely answered with 0.
        EXPECT_EQ(hd->GetEccAlignment(), true);
        EXPECT_EQ(hd->SetProperty(context, 258, 4, &value, 0, 0, 0), -97038);
        EXPECT_EQ(hd->SetProperty(context, 77, 4, &value, 0, 0, 0), -97038);
    }
    // The constructor a replication planner uses for its source planner.
    HDDVDPlanner source(&target, 0x2000);
    EXPECT_EQ(source.GetFileSystemFlags(), 0x2000u);
    EXPECT_EQ(source.GetFormatType(), 11u);
}

// Fills the parameters with values of its own first, then checks which ones GetVolumeParms sets,
// which it clears and which it puts back to their defaults.
TEST_F(HDDVDPlannerTest, VolumeParametersOfTheTarget)
{
    target.mediaType = StreamFS::kMediaHdDvdR;
    // The second track starts at 7000000, where the first one ends; that start is looked for in
    // the copied track list below.
    target.tracks = {Track(1, 1, 0, 7000000, 0, 2, 0x2A, 0), Track(2, 1, 7000000, 10, 0, 2, 0x2A, 0)};
    HDDVDPlanner hd(&target, 1);
    StreamFS::VolumeParms parms;
    // These four settings differ from what is expected afterwards: zoneSize 7 must become 1504 and
    // udfMarkPlacement must become 0, while udfUseVat and volReadOnly must equal those of a fresh
    // VolumeParms.
    parms.zoneSize = 7;
    parms.identity.udfUseVat = 1;
    parms.identity.udfMarkPlacement = 1;
    parms.volReadOnly = 1;
    hd.GetVolumeParms(parms, PlannerFlags::kCreateReadOnly);
    const StreamFS::VolumeParms defaults{};
    EXPECT_EQ(parms.mediaType, static_cast<uint32_t>(StreamFS::kMediaHdDvdR));
    ASSERT_EQ(parms.trackList.size(), 2u);
    EXPECT_EQ(parms.trackList[1].start, 7000000u);
    EXPECT_EQ(parms.zoneSize, 1504u);
    for (uint8_t flag : {parms.identity.udfVideoRecording, parms.identity.udfOmitSpaceBitmap,
                         parms.identity.udfNoSparing, parms.identity.udfReadOnly, parms.identity.readOnlyPermissions,
                         parms.identity.udfDuplicateMetadata, parms.identity.udfLargeMetadataChunks})
        EXPECT_EQ(flag, 1);
    EXPECT_EQ(parms.identity.udfMarkPlacement, 0);
    EXPECT_EQ(parms.identity.udfUseVat, defaults.identity.udfUseVat);
    EXPECT_EQ(parms.identity.udfAlwaysWriteEndArea, defaults.identity.udfAlwaysWriteEndArea);
    // Although kCreateReadOnly is passed, volReadOnly is expected at its default; the read-only
    // state is looked for in the identity flags above.
    EXPECT_EQ(parms.volReadOnly, defaults.volReadOnly);
    EXPECT_EQ(parms.udfContiguousFiles, defaults.udfContiguousFiles);
    // With no track list to be had, the call throws, with the same number as refused file-system
    // bits, instead of returning parameters without tracks.
    target.noTrackList = true;
    EXPECT_EQ(ThrownNumber([&] { hd.GetVolumeParms(parms, 0); }), -69003);
}

// IFO and VTI files, in any letter case, are kept in memory under their name; backups and EVOs
// are not. A host file is checked before it is cached, an existing one replaced only on request.
TEST_F(HDDVDPlannerTest, InformationFilesAreCachedByName)
{
    Make();
    const fs::path host = testsupport::MakeUniqueTempFolder("hddvd_cache");
    // The stream is a temporary, closed at the end of its statement, so the bytes are in the file
    // before the FileSpec is handed out.
    const auto write = [&](const std::string& name, const Bytes& bytes) {
        std::ofstream(host / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
        return FileSpec((host / name).string());
    };
    // The value pairs serve as markers: 3 and 4 stand for the first file and 5 and 6 for the
    // second, so a header read tells which one is cached.
    const FileSpec first = write("first.ifo", TitleSetIfo(3, 4));
    const FileSpec second = write("second.ifo", TitleSetIfo(5, 6));
    const FileSpec evo = write("a.evo", Content(1, 9));
    const auto addHost = [&](const FileSpec& file, const std::string& path, uint8_t flags) {
        StreamFileSpec spec = Spec(path);
        return planner->AddFileFromHostFile(file, spec, *context.volume, flags, 0);
    };
    // The host file doesn't exist. The add must fail before an entry is made, or the next add
    // under this name would be refused as a duplicate.
    EXPECT_EQ(addHost(FileSpec((host / "none.ifo").string()), "/HVDVD_TS/HV001I01.IFO", 0), -97081);
    EXPECT_FALSE(Spec("/HVDVD_TS/HV001I01.IFO").Exists());
    ASSERT_EQ(addHost(first, "/HVDVD_TS/HV001I01.IFO", 0), 0);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(planner->ReadIfoHeader("/HVDVD_TS/HV001I01.IFO", a, b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(3u, 4u));
    EXPECT_EQ(addHost(second, "/HVDVD_TS/HV001I01.IFO", 0), -97080);
    // Asks by bare name where the earlier read gave the full path; both reach the same cached
    // file.
    ASSERT_EQ(planner->ReadIfoHeader("HV001I01.IFO", a, b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(3u, 4u)) << "a refused file changes nothing";
    // Flag 2 asks for replacement; the same add with 0 was refused above. The new source takes the
    // place of the old one, so the count stays at 1.
    ASSERT_EQ(addHost(second, "/HVDVD_TS/HV001I01.IFO", 2), 0);
    ASSERT_EQ(planner->ReadIfoHeader("HV001I01.IFO", a, b), 0);
    EXPECT_EQ(std::make_pair(a, b), std::make_pair(5u, 6u));
    EXPECT_EQ(planner->GetCachedSourceCount(), 1u);

    ASSERT_EQ(addHost(evo, "/HVDVD_TS/HV001T01.EVO", 0), 0);
    // Has the same bytes as a cached IFO, yet isn't cached: the name decides, not the content.
    ASSERT_EQ(addHost(first, "/HVDVD_TS/HV001I01.BUP", 0), 0);
    ASSERT_EQ(Add("/HVDVD_TS/hva00001.vti", hddvdtest::WriteVti(VtiSpec{})), 0);
    ASSERT_EQ(Add("/HVDVD_TS/HV002I01.Ifo", TitleSetIfo(1, 2)), 0);
    EXPECT_EQ(Add("/HVDVD_TS/HV002I01.Ifo", TitleSetIfo(1, 2)), -97080);
    // The three are HV001I01.IFO, hva00001.vti and HV002I01.Ifo. The refused second add of the
    // last one doesn't count.
    EXPECT_EQ(planner->GetCachedSourceCount(), 3u);
    EXPECT_NE(planner->FindCachedSource("hva00001.vti"), nullptr);
    EXPECT_EQ(planner->FindCachedSource("HVA00001.VTI"), nullptr) << "names compare exactly";
    EXPECT_EQ(planner->FindCachedSource("HV001I01.BUP"), nullptr);
    EXPECT_EQ(planner->FindCachedSource("HV001T01.EVO"), nullptr);
    EXPECT_TRUE(Spec("/HVDVD_TS/HV001I01.BUP").Exists());

    for (const char* path : {"x.IFO", "x.vti", "/a/b.Ifo", "HVA00001.VTI"})
        EXPECT_TRUE(HDDVDPlanner::IsInformationFile(path)) << path;
    // Only the extension of the last path component matters: "IFO" has none, "x.IFO.bak" ends in
    // another, and in "/a.ifo/b" it belongs to a folder.
    for (const char* path : {"x.BUP", "x.EVO", "IFO", "x.IFO.bak", "/a.ifo/b", "x.MAP"})
        EXPECT_FALSE(HDDVDPlanner::IsInformationFile(path)) << path;

    // A file the client names itself is what its link names; a FIFO, a folder or a link to a
    // folder is refused without being opened, and leaves no file.
    fs::create_symlink(host / "a.evo", host / "link.evo");
    fs::create_directory(host / "sub");
    fs::create_symlink(host / "sub", host / "folder.evo");
    // Nothing ever writes to this FIFO, so a planner that opened it for reading in the ordinary
    // way would hang the test.
    ASSERT_EQ(mkfifo((host / "fifo.evo").c_str(), 0644), 0);
    EXPECT_EQ(addHost(FileSpec((host / "link.evo").string()), "/HVDVD_TS/HV002T01.EVO", 0), 0);
    // The size is that of the linked file, 2048 bytes; the link's own size would be the length of
    // the path it holds.
    EXPECT_EQ(Spec("/HVDVD_TS/HV002T01.EVO").GetSize(), Content(1, 9).size());
    for (const char* name : {"fifo.evo", "sub", "folder.evo"}) {
        EXPECT_EQ(addHost(FileSpec((host / name).string()), "/HVDVD_TS/HV003T01.EVO", 0), -97030) << name;
        EXPECT_FALSE(Spec("/HVDVD_TS/HV003T01.EVO").Exists()) << name;
    }
    fs::remove_all(host);
}

// The placement list of whole and damaged trees: a tree is the standard tree, the advanced tree,
// both or neither, with files removed or replaced; the list is checked where it is complete.
TEST_F(HDDVDPlannerTest, PlacementListOfStandardAndAdvancedContent)
{
    // The values are bits, so kStandard | kAdvanced asks for both trees.
    enum Kind { kNone = 0, kStandard = 1, kAdvanced = 2 };
    // Writes the usual advanced VTI with one change made by the caller. The cases alter evobs[1]
    // and evobs[2], entries the planner visits; the odd values in evobs[3] and evobs[4] are there
    // to be ignored.
    const auto advanced = [](auto change) {
        VtiSpec spec = AdvancedSpec();
        change(spec);
        return hddvdtest::WriteVti(spec);
    };
    // Wraps to a small offset in 32 bits; lies in 32 bits but past the last sector from 1504.
    const uint32_t wraps = 0xFFFFFFF0u, beyond = 0xFFFFFF00u;
    // The last standard backup is one sector at 73, so the advanced content begins at 74.
    PlacementList both = kStandardList;
    const PlacementList tail = AdvancedList(74);
    both.insert(both.end(), tail.begin(), tail.end());
    // Without menus the manager's IFO ends at 1 instead of the last menu ending at 13. Its backup
    // follows 16 sectors later, at 17 instead of 29, so everything from the backup (index 4) on
    // moves down by 12.
    PlacementList noManagerMenus = {kStandardList[0]};
    for (size_t i = 4; i < kStandardList.size(); ++i)
        noManagerMenus.push_back({kStandardList[i].path, kStandardList[i].offset - 12});
    // The two backups close the list, so dropping them moves no other file.
    PlacementList noAdvancedBackups = AdvancedList(0);
    noAdvancedBackups.resize(noAdvancedBackups.size() - 2);

    // Numbers behind some cases: title set 1 has its IFO at 30, and 30 + 0xFFFFFFF0 wraps to 14.
    // 0xFFFFFF00 + 30 still fits in 32 bits, but adding 1504 does not. A length of 199 cuts off
    // the last byte of the second value, which fills bytes 196 to 199. ManagerIfo(4, 5) puts the
    // second menu inside the first, which takes sectors 4 to 6.
    const struct
    {
        const char* name;
        int content;
        std::vector<std::string> removed;
        Tree replaced;
        int32_t status;
        // No value means the list isn't checked, because a failed call may leave it incomplete. An
        // empty list with status 0 is a result of its own: without HV000I01.IFO or HVA00001.VTI
        // under exactly that name, there is nothing to place and no error.
        std::optional<PlacementList> list;
    } cases[] = {
        {"standard", kStandard, {}, {}, 0, kStandardList},
        {"advanced", kAdvanced, {}, {}, 0, AdvancedList(0)},
        {"both, advanced after the last backup", kStandard | kAdvanced, {}, {}, 0, both},
        {"neither", kNone, {}, {{"HV001T01.EVO", Bytes(2048, 1)}}, 0, PlacementList{}},
        {"manager in lower case", kStandard, {"HV000I01.IFO"}, {{"hv000i01.ifo", ManagerIfo(4, 10)}}, 0,
         PlacementList{}},
        {"manager without menus", kStandard, {"HV000M01.EVO", "HV000M02.EVO", "HV000M03.EVO", "HV000M05.EVO"},
         {{"HV000I01.IFO", ManagerIfo(0, 0)}}, 0, noManagerMenus},
        {"first manager menu missing", kStandard, {"HV000M01.EVO"}, {}, -97030, std::nullopt},
        {"manager backup missing", kStandard, {"HV000I01.BUP"}, {}, -97030, std::nullopt},
        {"title set 1 missing", kStandard, {"HV001I01.IFO"}, {}, -97030, std::nullopt},
        {"first title missing", kStandard, {"HV002T01.EVO"}, {}, -97030, std::nullopt},
        {"title set backup missing", kStandard, {"HV002I01.BUP"}, {}, -97030, std::nullopt},
        {"unknown identifier", kStandard, {}, {{"HV001I01.IFO", Ifo("STANDARD-VTX", 2, 5, 192)}}, -97030,
         std::nullopt},
        {"IFO shorter than its identifier", kStandard, {}, {{"HV001I01.IFO", Bytes{'S', 'T', 'A'}}}, -97030,
         std::nullopt},
        {"IFO ends inside its offsets", kStandard, {}, {{"HV001I01.IFO", Truncated(TitleSetIfo(2, 5), 199)}}, -97030,
         std::nullopt},
        {"empty manager", kStandard, {}, {{"HV000I01.IFO", Bytes{}}}, -97030, std::nullopt},
        {"manager menu past the sector range", kStandard, {}, {{"HV000I01.IFO", ManagerIfo(beyond, 10)}}, -97030,
         std::nullopt},
        {"menu offset wrapping", kStandard, {}, {{"HV001I01.IFO", TitleSetIfo(wraps, 5)}}, -97030, std::nullopt},
        {"title offset past the sector range", kStandard, {}, {{"HV001I01.IFO", TitleSetIfo(0, beyond)}}, -97030,
         std::nullopt},
        {"titles over their IFO", kStandard, {"HV001M01.EVO"}, {{"HV001I01.IFO", TitleSetIfo(0, 0)}}, -97030,
         std::nullopt},
        {"second menu over the first", kStandard, {}, {{"HV000I01.IFO", ManagerIfo(4, 5)}}, -97030, std::nullopt},
        {"advanced identifier", kAdvanced, {}, {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.identifier = "ADVANCED-VTX"; })}},
         -97030, std::nullopt},
        {"EVO extension in lower case", kAdvanced, {},
         {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.evobs[2].fileName = "HVA00001.evo"; })}}, -97030, std::nullopt},
        {"EVO name leaving the folder", kAdvanced, {},
         {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.evobs[2].fileName = "../HVA00001.EVO"; })},
          {"../HVA00001.EVO", Content(2, 36)},
          {"../HVA00001.MAP", Content(1, 31)}},
         -97030, std::nullopt},
        {"EVO name in a sub-folder", kAdvanced, {},
         {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.evobs[2].fileName = "SUB\\HVA00001.EVO"; })},
          {"SUB/HVA00001.EVO", Content(2, 36)},
          {"SUB/HVA00001.MAP", Content(1, 31)}},
         -97030, std::nullopt},
        {"EVO name ..", kAdvanced, {}, {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.evobs[2].fileName = ".."; })}},
         -97030, std::nullopt},
        {"unknown application type", kAdvanced, {},
         {{"HVA00001.VTI", advanced([](VtiSpec& s) { s.evobs[1].applicationType = 4; })}}, -97030, std::nullopt},
        {"time map missing", kAdvanced, {"HVS00005.MAP"}, {}, -97030, std::nullopt},
        {"EVO missing", kAdvanced, {"HVA00002.EVO"}, {}, -97030, std::nullopt},
        {"backups missing", kAdvanced, {"HVA00001.BUP", "HVA00002.BUP"}, {}, 0, noAdvancedBackups},
        {"truncated VTI", kAdvanced, {}, {{"HVA00001.VTI", Truncated(hddvdtest::WriteVti(AdvancedSpec()), 5000)}},
         -97030, std::nullopt},
        {"advanced without its file", kAdvanced, {"HVA00001.VTI"}, {{"OTHER.VTI", Bytes(2048)}}, 0, PlacementList{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Make());
        Tree tree;
        // merge keeps an existing key, but the two trees share no name, so nothing is lost when
        // both are asked for.
        if (c.content & kStandard)
            tree.merge(StandardTree());
        if (c.content & kAdvanced)
            tree.merge(AdvancedTree());
        // Requiring exactly one erased entry catches a misspelt name, which would otherwise leave
        // the tree whole and test something else.
        for (const std::string& name : c.removed)
            ASSERT_EQ(tree.erase(name), 1u) << name;
        // Comes after the removals, so a case can take a file out and put it back under another
        // spelling, as the lower-case manager does. A name not yet in the tree is added.
        for (const auto& [name, bytes] : c.replaced)
            tree[name] = bytes;
        ASSERT_NO_FATAL_FAILURE(AddTree(tree));
        PlacementList list;
        // The status is checked for every case, the list only where one is given.
        EXPECT_EQ(planner->ListVideoFiles(*context.volume, list), c.status);
        if (c.list) {
            EXPECT_EQ(list, *c.list);
        }
    }
}

} // namespace
