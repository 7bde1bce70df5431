// The replication planners lay their discs out through the video planner of their format, and ask
// it, through the queries every video planner answers, for the break files, the ECC block and the
// cached copies of the layout's files. Each planner is made as the factory makes it, filled with a
// tree of its format through the replication planner, and asked.
#include "../hddvd/HdDvdTrees.h"
#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/PlannerFactory.h"
#include "Planners/dvdvideo/DVDPlanner.h"
#include "Planners/premaster/InnerPlanner.h"
#include "Planners/premaster/PreMasterPlanner.h"
#include "filesystem/FileSystemStartup.h"
#include "support/BdTreeWriter.h"
#include "support/DvdAuthorTree.h"
#include "support/StandInInnerPlanner.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

void WriteDvdTree(const fs::path& root)
{
    fs::create_directories(root);
    fs::copy(dvdtest::PalTitleTree().videoTs, root / "VIDEO_TS", fs::copy_options::recursive);
}

void WriteHdDvdTree(const fs::path& root)
{
    fs::create_directories(root / "HVDVD_TS");
    for (const auto& [name, bytes] : hddvdplannertest::StandardTree())
        std::ofstream(root / "HVDVD_TS" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteBdTree(const fs::path& root)
{
    bdtest::BdTree tree = bdtest::StereoMovieTree(root);
    bdtest::WriteTree(tree);
}

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

TEST(InnerPlannerQueries, EachReplicationPlannerAsksTheVideoPlannerOfItsFormat)
{
    struct Case
    {
        int32_t setType;
        uint32_t fileSystems;
        uint32_t innerType; // the format type the inner planner answers
        uint32_t eccBlock;
        std::function<void(const fs::path&)> writeTree;
        std::string cachedName; // an information file the layout keeps a copy of
        std::string plainName;  // a file of the tree it keeps none of
        std::string breakFile;
    };
    const Case cases[] = {
        {12, 0x402, 5, 16, WriteDvdTree, "VIDEO_TS.IFO", "VTS_01_1.VOB", "/VIDEO_TS/VTS_01_1.VOB"},
        {14, 0x2000, 11, 32, WriteHdDvdTree, "HV000I01.IFO", "HV000M01.EVO", "/HVDVD_TS/HV001T01.EVO"},
        {15, 0x2000, 11, 32, WriteHdDvdTree, "HV001I01.IFO", "HV001T01.EVO", "/HVDVD_TS/HV001T01.EVO"},
        {16, 0x2000, 10, 32, WriteBdTree, "00000.mpls", "00001.m2ts", "/BDMV/STREAM/SSIF/00001.ssif"},
    };
    FileSystem::Initialize(nullptr);
    const fs::path scratch = testsupport::MakeUniqueTempFolder("inner_planner_queries");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setType);
        const fs::path source = scratch / ("source" + std::to_string(c.setType));
        c.writeTree(source);
        FolderTarget target((scratch / ("set" + std::to_string(c.setType))).string());
        std::unique_ptr<Planner> made = CreatePlanner(c.fileSystems, c.setType, &target);
        auto* planner = dynamic_cast<premaster::PreMasterPlanner*>(made.get());
        ASSERT_NE(planner, nullptr);
        auto* inner = dynamic_cast<DVDPlanner*>(planner->GetInnerPlanner());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->GetFormatType(), c.innerType);
        auto* queries = dynamic_cast<premaster::InnerPlannerQueries*>(planner->GetInnerPlanner());
        ASSERT_NE(queries, nullptr);
        EXPECT_EQ(queries->GetEccBlockLength(), c.eccBlock);
        EXPECT_TRUE(queries->GetLayerBreakList().empty());

        Api::VolumeContext context;
        ASSERT_EQ(PlannerTesting::BuildVolume(context, *planner, target, 2), 0);
        StreamFileSpec root(context.volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec(source.string()), root, *context.volume, 0, 0), 0);
        EXPECT_NE(queries->FindFileDataSource(c.cachedName), nullptr) << c.cachedName;
        EXPECT_EQ(queries->FindFileDataSource(c.plainName), nullptr) << c.plainName;
        EXPECT_EQ(queries->FindFileDataSource("NOSUCH.IFO"), nullptr);

        // A break requested of the replication planner is the video planner's request.
        struct
        {
            QS_String path;
            uint32_t offset;
            uint32_t padding;
        } request{Text(c.breakFile), 3 * 2048, 0};
        ASSERT_EQ(planner->SetProperty(context, 258, sizeof request, &request, 0, 0, 0), 0);
        const std::vector<premaster::LayerBreakFile> list = queries->GetLayerBreakList();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, c.breakFile);
        EXPECT_EQ(list[0].offset, 3u);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The volume a replication planner is given, on creation or mount, reaches its inner planner as
// it would on a disc of the inner planner's own.
TEST(InnerPlannerQueries, TheInnerPlannerMeetsTheAttachedVolume)
{
    class Attached : public premaster::StandInInnerPlanner
    {
    public:
        Attached(FormatTarget* target, std::vector<StreamVolume*>& seen)
            : StandInInnerPlanner(target, 0x402, 16), seen(seen)
        {
        }
        void OnVolumeAttached(StreamVolume& volume) override { seen.push_back(&volume); }

    private:
        std::vector<StreamVolume*>& seen;
    };
    FileSystem::Initialize(nullptr);
    const fs::path scratch = testsupport::MakeUniqueTempFolder("inner_planner_attached");
    for (const int32_t setType : {12, 14, 15, 16}) {
        SCOPED_TRACE(setType);
        FolderTarget target((scratch / ("set" + std::to_string(setType))).string());
        std::unique_ptr<Planner> made = CreatePlanner(0x2000, setType, &target);
        auto* planner = dynamic_cast<premaster::PreMasterPlanner*>(made.get());
        ASSERT_NE(planner, nullptr);
        std::vector<StreamVolume*> seen;
        planner->SetInnerPlanner(std::make_unique<Attached>(&target, seen));
        Api::VolumeContext context;
        ASSERT_EQ(PlannerTesting::BuildVolume(context, *planner, target, 2), 0);
        EXPECT_EQ(seen, std::vector<StreamVolume*>{context.volume.get()});
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

} // namespace
