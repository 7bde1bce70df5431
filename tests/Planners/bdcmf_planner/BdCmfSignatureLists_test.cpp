// The signature file lists of BD and HD DVD volumes, on volumes laid out from host trees.
#include "BdCmfTestTree.h"

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/bdcmf/SignatureFileList.h"
#include "Planners/premaster/CMFPlanner.h"
#include "Planners/premaster/DDP3Planner.h"
#include "streamfs/StreamFileInfo.h"
#include "filesystem/FileSystemStartup.h"
#include "streams/StreamFileSpec.h"
#include "support/StandInInnerPlanner.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace bdcmftest;

// Each test lays out a host folder tree, plans it into a volume with Volume(), then compares the
// paths that the list functions append with the expected ones. The planner, target and context
// stay in the fixture because the tests read ctx->volume, and one of them target, after Volume()
// returns.
class SignatureListTest : public ::testing::Test
{
protected:
    void SetUp() override { FileSystem::Initialize(nullptr); }
    void TearDown() override
    {
        // The planner was built on the raw target pointer, so it goes before the target. All three
        // are released while the file system is still initialized.
        planner.reset();
        target.reset();
        ctx.reset();
        FileSystem::Shutdown();
        // With an error code, remove_all reports a failed cleanup there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // A planned UDF volume holding the host files at the given volume paths (each a few bytes).
    void Volume(const std::vector<std::string>& paths)
    {
        // The counter gives each call its own source folder (source1, source2), so a second volume
        // in one test does not pick up the first one's files.
        const fs::path source = scratch / ("source" + std::to_string(++volumes));
        fs::create_directories(source);
        // The leading slash is cut because joining an absolute path with operator/ would discard
        // the source folder: "/AACS/k.inf" becomes "AACS/k.inf" below source1.
        for (const std::string& path : paths)
            WriteHostFile(source / path.substr(1), bdcmftest::Pattern(100, 3));
        // The old planner must go before the next line replaces the target it points to.
        planner.reset();
        target = std::make_unique<FolderTarget>((scratch / "out").string());
        planner = std::make_unique<premaster::StandInInnerPlanner>(target.get(), 0x2000, 32);
        ctx = std::make_unique<Api::VolumeContext>();
        ASSERT_EQ(PlannerTesting::BuildVolume(*ctx, *planner, *target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec(source.string()), root, *ctx->volume, 0, 0), 0);
        ASSERT_EQ(planner->PlanVolume(*ctx, nullptr, 1, 0), 0);
    }

    std::vector<std::string> Paths(const std::vector<StreamFileSpec>& list)
    {
        std::vector<std::string> paths;
        for (const StreamFileSpec& file : list)
            paths.push_back(file.GetPath());
        return paths;
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_lists");
    int volumes = 0;
    std::unique_ptr<FolderTarget> target;
    std::unique_ptr<Planner> planner;
    std::unique_ptr<Api::VolumeContext> ctx;
};

TEST_F(SignatureListTest, HdDvdVolume)
{
    // The tree pairs hits with near misses. HVDVD_TS yields only the EVO directly inside it, not
    // the one in SUB. ADV_OBJ is searched to any depth here and filtered by extension regardless
    // of case, so d.txt, readme and g.wav.bak drop out. AACS yields its direct entries unfiltered,
    // so the folder SUB itself is listed but not inner.bin.
    Volume({"/HVDVD_TS/HV000M01.EVO", "/HVDVD_TS/HV000I01.IFO", "/HVDVD_TS/HVA00001.VTI",
            "/HVDVD_TS/SUB/x.evo", "/ADV_OBJ/a.xpl", "/ADV_OBJ/B/c.js", "/ADV_OBJ/B/d.txt",
            "/ADV_OBJ/B/deep/f.EVO", "/ADV_OBJ/e.png", "/ADV_OBJ/font.TTC", "/ADV_OBJ/readme",
            "/ADV_OBJ/g.wav.bak", "/AACS/k.inf", "/AACS/SUB/inner.bin", "/AACS_BAK/k.inf", "/other/h.evo"});
    std::vector<StreamFileSpec> list;
    bdcmf::AppendHdDvdSignatureFiles(*ctx->volume, list);
    // Order counts in this comparison, and the loop below relies on it by matching entries by
    // index.
    EXPECT_EQ(Paths(list),
              (std::vector<std::string>{"/HVDVD_TS/HV000M01.EVO", "/ADV_OBJ/a.xpl", "/ADV_OBJ/B/c.js",
                                        "/ADV_OBJ/B/deep/f.EVO", "/ADV_OBJ/e.png", "/ADV_OBJ/font.TTC",
                                        "/AACS/k.inf", "/AACS/SUB", "/AACS_BAK/k.inf"}));
    // The HD DVD sets register these files, each with the extents the volume recorded for it.
    const std::vector<std::string> listed = Paths(list);
    for (const bool cmf : {false, true}) {
        std::unique_ptr<premaster::DDP3Planner> set;
        if (cmf)
            set = std::make_unique<premaster::CMFPlanner>(target.get());
        else
            set = std::make_unique<premaster::DDP3Planner>(target.get());
        const std::vector<bdcmf::SignatureFile> files = set->GetSignatureFiles(*ctx->volume);
        // Equal sizes must be asserted first, since the loop indexes listed and list by positions
        // in files.
        ASSERT_EQ(files.size(), listed.size()) << cmf;
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].path, listed[i]);
            StreamFS::StreamFileInfo info;
            list[i].GetFileInfo(info);
            ASSERT_EQ(files[i].extents.size(), info.recordedExtents.size()) << listed[i];
            for (std::size_t e = 0; e < files[i].extents.size(); ++e) {
                EXPECT_EQ(files[i].extents[e].firstSector, info.recordedExtents[e].start);
                EXPECT_EQ(files[i].extents[e].length, info.recordedExtents[e].length);
            }
        }
        // A file of a few bytes is recorded as one whole sector.
        ASSERT_EQ(files.front().extents.size(), 1u);
        EXPECT_EQ(files.front().extents.front().length, 2048u);
    }
    // Appended to what the list holds.
    bdcmf::CollectAdvancedContentFiles(*ctx->volume, "/ADV_OBJ/B", list);
    // The nine entries from before stay, and c.js and deep/f.EVO are added a second time, which
    // makes 11: duplicates are kept.
    EXPECT_EQ(list.size(), 11u);
    EXPECT_EQ(list.back().GetPath(), "/ADV_OBJ/B/deep/f.EVO");
}

TEST_F(SignatureListTest, VolumesWithoutTheFoldersGiveNothing)
{
    // Each file is a near miss: an EVO in the root, a BDMV folder holding only index.bdmv, and a
    // STREAM folder that is not inside BDMV.
    Volume({"/x.evo", "/BDMV/index.bdmv", "/STREAM/00000.m2ts"});
    std::vector<StreamFileSpec> list;
    bdcmf::AppendHdDvdSignatureFiles(*ctx->volume, list);
    bdcmf::AppendBdSignatureFiles(*ctx->volume, list);
    // A folder that does not exist adds nothing. All three calls share one list, so the single
    // check covers them together.
    bdcmf::CollectAdvancedContentFiles(*ctx->volume, "/missing", list);
    EXPECT_TRUE(list.empty());
}

} // namespace
