// The BD planners' placement over a fake target: the order and sectors of a BD movie tree and of a
// BD recordable-video tree, what stays where the volume put it, and the fixed answers the factory's
// planners give.
#include "../planners/PlannerTestSupport.h"

#include "Planners/PlannerFactory.h"
#include "Planners/bd/BDAVPlanner.h"
#include "Planners/bd/BDMVPlanner.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_HostLinks.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace PlannerTesting;
namespace fs = std::filesystem;

class BdLayout : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }

    void Make(int32_t type)
    {
        planner = CreatePlanner(1, type, &target);
        ASSERT_NE(planner, nullptr);
        ASSERT_EQ(BuildVolume(context, *planner, target, 2), 0);
    }

    StreamFileSpec Spec(const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, *context.volume);
        return spec;
    }

    // A file of `sectors` sectors (the last one partly used) added through the planner, or past it.
    void Add(const std::string& path, uint32_t sectors, bool throughPlanner = true)
    {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            StreamFileSpec folder = Spec(path.substr(0, slash));
            if (!folder.Exists()) {
                ASSERT_EQ(planner->CreateFileOrFolder(folder, *context.volume, 2), 0) << path;
            }
        }
        std::vector<uint8_t> bytes(sectors * 2048 - 100, static_cast<uint8_t>(path.size()));
        if (path.find(".mpls") != std::string::npos || path.find(".clpi") != std::string::npos)
            bytes.assign(bytes.size(), 0); // no stereoscopic data: nothing interleaved
        BytesSource source(bytes);
        StreamFileSpec file = Spec(path);
        const int32_t status = throughPlanner
                                   ? planner->AddFileFromDataSource(source, file, *context.volume, 0)
                                   : static_cast<DefaultDataPlanner&>(*planner).DefaultDataPlanner::AddFileFromDataSource(
                                         source, file, *context.volume, 0);
        ASSERT_EQ(status, 0) << path;
    }

    uint32_t Lba(const std::string& path) { return Spec(path).GetLBA(); }

    FakeTarget target;
    Api::VolumeContext context;
    std::unique_ptr<Planner> planner;
};

TEST_F(BdLayout, MovieTreeLiesInItsOrder)
{
    target.mediaType = StreamFS::kMediaBdRe;
    target.overwrite = true;
    ASSERT_NO_FATAL_FAILURE(Make(17));
    // Added out of their disc order, so that the volume's own allocation is not the answer.
    const std::vector<std::pair<std::string, uint32_t>> files = {
        {"/readme.txt", 1},
        {"/EXTRA/a.bin", 2},
        {"/BDMV/STREAM/00001.m2ts", 10},
        {"/BDMV/STREAM/00000.m2ts", 40},
        {"/BDMV/BACKUP/PLAYLIST/00000.mpls", 1},
        {"/BDMV/BACKUP/MovieObject.bdmv", 1},
        {"/BDMV/BACKUP/index.bdmv", 1},
        {"/CERTIFICATE/id.bdmv", 1},
        {"/BDMV/CLIPINF/00000.clpi", 1},
        {"/BDMV/PLAYLIST/00001.mpls", 1},
        {"/BDMV/PLAYLIST/00000.mpls", 1},
        {"/BDMV/MovieObject.bdmv", 1},
        {"/BDMV/index.bdmv", 1},
        {"/AACS/Content001.cer", 1},
        {"/AACS/Unit_Key_RO.inf", 1},
        {"/AACS/MKB_RO.inf", 3},
    };
    for (const auto& [path, sectors] : files)
        ASSERT_NO_FATAL_FAILURE(Add(path, sectors));
    ASSERT_NO_FATAL_FAILURE(Add("/BDMV/STREAM/00002.m2ts", 5, false));
    EXPECT_TRUE(Spec("/BDMV/STREAM/00000.m2ts").GetRealtime());
    EXPECT_EQ(Spec("/BDMV/STREAM/00000.m2ts").GetMinExtentSize(), 3u);
    EXPECT_FALSE(Spec("/BDMV/STREAM/00002.m2ts").GetRealtime());
    // The playlists and clip information stay in the planner for the stereoscopic reading.
    auto* bdmv = dynamic_cast<BDMVPlanner*>(planner.get());
    ASSERT_NE(bdmv, nullptr);
    EXPECT_NE(bdmv->FindCachedSource("00000.mpls"), nullptr);
    EXPECT_NE(bdmv->FindCachedSource("Unit_Key_RO.inf"), nullptr);
    EXPECT_EQ(bdmv->FindCachedSource("index.bdmv"), nullptr);

    ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
    // Worked by hand from the sizes (00002.m2ts, not real-time, takes no place in the order): the unit key, the streams and the BACKUP group on 32-sector
    // blocks, the rest packed; files outside the BD folders from 32768.
    const std::map<std::string, uint32_t> expected = {
        {"/AACS/MKB_RO.inf", 10016},          {"/AACS/Unit_Key_RO.inf", 10048},
        {"/BDMV/index.bdmv", 10049},          {"/BDMV/MovieObject.bdmv", 10050},
        {"/BDMV/PLAYLIST/00000.mpls", 10051}, {"/BDMV/PLAYLIST/00001.mpls", 10052},
        {"/BDMV/CLIPINF/00000.clpi", 10053},  {"/CERTIFICATE/id.bdmv", 10054},
        {"/BDMV/STREAM/00000.m2ts", 10080},   {"/BDMV/STREAM/00001.m2ts", 10144},
        {"/BDMV/BACKUP/index.bdmv", 10176},   {"/BDMV/BACKUP/MovieObject.bdmv", 10177},
        {"/BDMV/BACKUP/PLAYLIST/00000.mpls", 10178}, {"/AACS/Content001.cer", 10179},
        // Each looked up afresh from 32768: the folder's file first, in folder order.
        {"/EXTRA/a.bin", 32768}, {"/readme.txt", 32770},
    };
    for (const auto& [path, sector] : expected)
        EXPECT_EQ(Lba(path), sector) << path;
    EXPECT_TRUE(bdmv->BackupPlaced());
    EXPECT_EQ(context.volume->GetVolumeParmsPtr()->udfContiguousFiles, 1);
    // A second planning places everything again at the same sectors.
    ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
    for (const auto& [path, sector] : expected)
        EXPECT_EQ(Lba(path), sector) << "again " << path;
}

TEST_F(BdLayout, RecordableVideoTreeLiesInItsOrder)
{
    target.mediaType = StreamFS::kMediaBdRe;
    ASSERT_NO_FATAL_FAILURE(Make(18));
    const std::vector<std::pair<std::string, uint32_t>> files = {
        {"/AACS/MKB_RW.inf", 1},
        {"/BDAV/STREAM/00002.mpg", 1},
        {"/BDAV/STREAM/00001.M2TS", 7},
        {"/BDAV/BACKUP/PLAYLIST/00001.rpls", 1},
        {"/BDAV/BACKUP/PLAYLIST/00000.vpls", 1},
        {"/BDAV/BACKUP/info.bdav", 1},
        {"/BDAV/menu.tdt1", 2},
        {"/BDAV/CLIPINF/00001.clpi", 1},
        {"/BDAV/PLAYLIST/00001.rpls", 1},
        {"/BDAV/PLAYLIST/00000.vpls", 1},
        {"/BDAV/mark.tidx", 1},
        {"/BDAV/info.bdav", 1},
    };
    for (const auto& [path, sectors] : files)
        ASSERT_NO_FATAL_FAILURE(Add(path, sectors));
    ASSERT_NO_FATAL_FAILURE(Add("/BDAV/STREAM/00003.m2ts", 2, false));
    EXPECT_TRUE(Spec("/BDAV/STREAM/00001.M2TS").GetRealtime());
    EXPECT_FALSE(Spec("/BDAV/STREAM/00002.mpg").GetRealtime());
    // The layer-break request is not this planner's.
    uint8_t record[32] = {};
    EXPECT_EQ(planner->SetProperty(context, 258, sizeof record, record, 0, 0, 0), -97037);

    ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
    // The mpg file takes no place in the order; rpls before vpls in both playlist folders.
    const std::map<std::string, uint32_t> expected = {
        {"/BDAV/info.bdav", 10016},          {"/BDAV/mark.tidx", 10017},
        {"/BDAV/PLAYLIST/00001.rpls", 10018}, {"/BDAV/PLAYLIST/00000.vpls", 10019},
        {"/BDAV/CLIPINF/00001.clpi", 10020},  {"/BDAV/menu.tdt1", 10021},
        {"/BDAV/STREAM/00001.M2TS", 10048},  {"/BDAV/STREAM/00003.m2ts", 10080},
        {"/BDAV/BACKUP/info.bdav", 10112},   {"/BDAV/BACKUP/PLAYLIST/00001.rpls", 10113},
        {"/BDAV/BACKUP/PLAYLIST/00000.vpls", 10114}, {"/AACS/MKB_RW.inf", 32768},
    };
    for (const auto& [path, sector] : expected)
        EXPECT_EQ(Lba(path), sector) << path;
}

// The answers of the factory's BD planners, by format code and medium.
TEST_F(BdLayout, FactoryAnswers)
{
    struct Row
    {
        int32_t type;
        uint32_t media;
        uint32_t fileSystems;
        bool bdav;
    };
    const Row rows[] = {
        {10, StreamFS::kMediaBdRe, 0x2000, false}, {17, StreamFS::kMediaBdR, 0x4000, false},
        {17, StreamFS::kMediaBdRom, 0x2000, false}, {10, StreamFS::kMediaDvdMinusR, 0x2000, false},
        {9, StreamFS::kMediaBdR, 0x4000, true},    {18, StreamFS::kMediaDvdPlusRw, 0x2000, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        FakeTarget fake;
        fake.mediaType = row.media;
        std::unique_ptr<Planner> made = CreatePlanner(1, row.type, &fake);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetFormatType(), static_cast<uint32_t>(row.type));
        EXPECT_EQ(made->GetFileSystemFlags(), row.fileSystems);
        EXPECT_EQ(made->GetFileSystemAreaSize(), 10016u);
        EXPECT_EQ(dynamic_cast<BDAVPlanner*>(made.get()) != nullptr, row.bdav);
        auto* bd = dynamic_cast<BDMVPlanner*>(made.get());
        ASSERT_NE(bd, nullptr);
        EXPECT_EQ(bd->GetEccBlockSize(), 32u);
        EXPECT_EQ(bd->GetSourceSectorSize(), 2048u);
        EXPECT_EQ(bd->GetVideoFolderPath(), "/VIDEO_TS");
        EXPECT_FALSE(bd->BackupPlaced());
        fake.writable = false;
        EXPECT_FALSE(made->AllowsCreationMode2());
        EXPECT_FALSE(made->AllowsCreationMode4());
        fake.writable = true;
        EXPECT_TRUE(made->AllowsCreationMode2());
        EXPECT_TRUE(made->AllowsCreationMode4());
        StreamFS::VolumeParms parms;
        made->GetVolumeParms(parms, 0);
        EXPECT_EQ(parms.zoneSize, 10016u);
        EXPECT_EQ(parms.identity.udfDuplicateMetadata, 1);
        EXPECT_EQ(parms.udfContiguousFiles, 1);
        EXPECT_EQ(parms.mediaType, row.media);
    }
    for (int32_t none : {8, 13, 19, -1})
        EXPECT_EQ(CreatePlanner(1, none, &target), nullptr) << none;
}

// A folder where the order names a file, and a link the volume records as a link, make the tree
// unusable: the layout refuses it with the status of an unusable file before anything moves. A
// folder of another name in the BD folders, and a link outside them, are the tree's own business.
TEST_F(BdLayout, FolderOrLinkWhereTheOrderNamesAFile)
{
    const fs::path host = testsupport::MakeUniqueTempFolder("bd_layout_links");
    std::ofstream(host / "stream.bin") << "outside";
    fs::create_symlink(host / "stream.bin", host / "link");
    const struct
    {
        const char* what;
        const char* folderFile; // a file whose parent folder takes a file's name
        const char* link;       // an entry made from the host link
        int32_t planned;
    } cases[] = {
        {"index file a folder", "/BDMV/index.bdmv/inside.bin", nullptr, -97030},
        {"playlist a folder", "/BDMV/PLAYLIST/00001.mpls/inside.bin", nullptr, -97030},
        {"interleaved file a folder", "/BDMV/STREAM/SSIF/00000.ssif/inside.bin", nullptr, -97030},
        {"stream a folder", "/BDMV/STREAM/00000.m2ts/inside.bin", nullptr, -97030},
        {"stream a link", nullptr, "/BDMV/STREAM/00000.m2ts", -97030},
        {"certificate a link", nullptr, "/CERTIFICATE/id.bdmv", -97030},
        {"a folder of no file's name", "/BDMV/JAR/00000/inside.bin", nullptr, 0},
        {"a link outside the BD folders", nullptr, "/EXTRA/stream.m2ts", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        target.mediaType = StreamFS::kMediaBdRe;
        ASSERT_NO_FATAL_FAILURE(Make(17));
        ASSERT_NO_FATAL_FAILURE(Add("/BDMV/MovieObject.bdmv", 1));
        ASSERT_NO_FATAL_FAILURE(Add("/BDMV/STREAM/00001.m2ts", 10));
        if (c.folderFile != nullptr) {
            ASSERT_NO_FATAL_FAILURE(Add(c.folderFile, 1));
        }
        if (c.link != nullptr) {
            const std::string path = c.link;
            ASSERT_NO_FATAL_FAILURE(Add(path.substr(0, path.rfind('/')) + "/other.bin", 1));
            StreamFileSpec link = Spec(path);
            StreamFS::AddHostLinkEntry(link, FileSpec((host / "link").string()), {host.string(), "/", {}}, 0);
            ASSERT_TRUE(Spec(path).Exists());
        }
        const uint32_t before = Lba("/BDMV/STREAM/00001.m2ts");
        EXPECT_EQ(planner->PlanVolume(context, nullptr, 2, 0), c.planned);
        if (c.planned != 0) {
            EXPECT_EQ(Lba("/BDMV/STREAM/00001.m2ts"), before) << "nothing moved";
        }
    }
    fs::remove_all(host);
}

// Free space counts 32-sector blocks of 2048 bytes; every other identifier gets the planner
// base's answer, not the DVD-Video planner's.
TEST_F(BdLayout, Properties)
{
    target.mediaType = StreamFS::kMediaBdRe;
    ASSERT_NO_FATAL_FAILURE(Make(10));
    uint32_t value = 0xDEADBEEF, length = 0;
    EXPECT_EQ(planner->GetProperty(context, 4, 4, nullptr, &length, 0, 0, 0), -97038);
    EXPECT_EQ(planner->GetProperty(context, 4, 2, &value, &length, 0, 0, 0), -97010);
    EXPECT_EQ(length, 4u);
    ASSERT_EQ(planner->GetProperty(context, 4, 4, &value, &length, 0, 0, 0), 0);
    EXPECT_EQ(value, context.volume->GetNumFreeBlocks(2048, 32, 0));
    EXPECT_EQ(planner->GetProperty(context, 257, 4, &value, &length, 0, 0, 0), -97013);
    // The DVD-Video planner answers its region byte; this planner does not.
    EXPECT_EQ(planner->GetProperty(context, 1025, 4, &value, &length, 0, 0, 0), -97038);
    const uint8_t regions = 0xFE;
    EXPECT_EQ(planner->SetProperty(context, 1025, 1, &regions, 0, 0, 0), 0);
    EXPECT_EQ(planner->SetProperty(context, 9999, 4, &value, 0, 0, 0), -97038);
    Api::VolumeContext empty;
    EXPECT_EQ(planner->GetProperty(empty, 4, 4, &value, &length, 0, 0, 0), -97037);
}

// On DVD media a blank recorder gets a first track of 10016 sectors when the format asks for it,
// and a ready medium's placement starts at its next writable address.
TEST_F(BdLayout, DvdMedia)
{
    struct Row
    {
        const char* name;
        uint32_t creationFlags;
        uint32_t firstTrackSize;
        bool reserves;
    };
    const Row rows[] = {
        {"reserved", 4, 100000, true},
        {"small first track", 4, 10016, false},
        {"without the flag", 2, 100000, false},
        {"read-only", 5, 100000, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeTarget dvd;
        dvd.mediaType = StreamFS::kMediaDvdPlusR;
        dvd.kind = kTargetRecorder;
        dvd.tracks = {Track(1, 1, 0, row.firstTrackSize, 0)};
        auto* recorder = new RecorderDouble;
        dvd.stream = CountedPtr<rt_stream>(recorder);
        std::unique_ptr<Planner> made = CreatePlanner(1, 17, &dvd);
        EXPECT_EQ(made->PrepareTarget(row.creationFlags), 0);
        EXPECT_EQ(recorder->Calls({"ReserveTrack"}),
                  row.reserves ? std::vector<std::string>{"ReserveTrack 10016 1"} : std::vector<std::string>{});
    }

    target.mediaType = StreamFS::kMediaDvdPlusR;
    target.blank = false;
    target.tracks = {Track(1, 1, 0, 10016, 10016), Track(2, 1, 10016, 80000, 0, 2, 0x2A, 20000)};
    ASSERT_NO_FATAL_FAILURE(Make(17));
    ASSERT_NO_FATAL_FAILURE(Add("/BDMV/index.bdmv", 1));
    ASSERT_NO_FATAL_FAILURE(Add("/BDMV/MovieObject.bdmv", 1));
    ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
    EXPECT_EQ(Lba("/BDMV/index.bdmv"), 20000u);
    EXPECT_EQ(Lba("/BDMV/MovieObject.bdmv"), 20001u);
}

} // namespace
