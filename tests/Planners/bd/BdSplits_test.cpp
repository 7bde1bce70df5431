// Stream files of a BD tree on a two-layer fake target: where each crosses into the second layer
// it is split so that its rest starts on that layer, the BACKUP copies go to the layer's start,
// and an explicit layer break is honoured on BD-ROM only.
#include "../planners/PlannerTestSupport.h"

#include "Planners/PlannerFactory.h"
#include "Planners/bd/BDMVPlanner.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using bdtest::Bytes;

// index.bdmv at 10016, MovieObject.bdmv at 10017, the first stream from 10048.
constexpr uint32_t kFirstStream = 10048;

class BdSplits : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void SetUp() override { root = testsupport::MakeUniqueTempFolder("bd_splits"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Make(uint32_t media, uint32_t secondLayer, int32_t type = 17)
    {
        planner.reset();
        target.mediaType = media;
        target.layers = 2;
        target.layerStarts = {0, secondLayer};
        context = std::make_unique<Api::VolumeContext>();
        planner = CreatePlanner(1, type, &target);
        ASSERT_NE(planner, nullptr);
        ASSERT_EQ(BuildVolume(*context, *planner, target, 2), 0);
    }

    StreamFileSpec Spec(const std::string& path)
    {
        StreamFileSpec spec;
        StreamFS::GetVolumeFileSpec(spec, path, *context->volume);
        return spec;
    }

    void Add(const std::string& path, const Bytes& bytes)
    {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            StreamFileSpec folder = Spec(path.substr(0, slash));
            if (!folder.Exists()) {
                ASSERT_EQ(planner->CreateFileOrFolder(folder, *context->volume, 2), 0) << path;
            }
        }
        BytesSource source(bytes);
        StreamFileSpec file = Spec(path);
        ASSERT_EQ(planner->AddFileFromDataSource(source, file, *context->volume, 0), 0) << path;
    }

    std::vector<StreamFS::FileExtentDescription> Extents(const std::string& path)
    {
        StreamFS::StreamFileInfo info;
        Spec(path).GetFileInfo(info);
        return info.recordedExtents;
    }

    fs::path root;
    FakeTarget target;
    std::unique_ptr<Api::VolumeContext> context;
    std::unique_ptr<Planner> planner;
};

using Runs = std::vector<std::pair<uint32_t, uint32_t>>; // start sector, sectors

TEST_F(BdSplits, StreamsSplitWhereTheyCrossIntoTheSecondLayer)
{
    struct Row
    {
        const char* name;
        uint32_t media;
        uint32_t secondLayer;
        bool stereo;              // the stereoscopic tree, else two plain streams
        const char* requestPath;  // an explicit break (property 258), or null
        uint32_t requestSectors;
        int32_t status;
        std::map<std::string, Runs> extents;
        uint32_t backupAt;
    };
    const Row rows[] = {
        // Crossing 17 sectors in: cut at 15 with 2 sectors of padding up to the layer; the BACKUP
        // copy takes the layer's first sector and the rest follows it.
        {"crossing 2 after a multiple of 3", StreamFS::kMediaBdRe, kFirstStream + 17, false, nullptr, 0, 0,
         {{"/BDMV/STREAM/00001.m2ts", {{10048, 15}, {10066, 15}}}, {"/BDMV/STREAM/00002.m2ts", {{10112, 30}}}},
         10065},
        {"crossing on a multiple of 3", StreamFS::kMediaBdR, kFirstStream + 18, false, nullptr, 0, 0,
         {{"/BDMV/STREAM/00001.m2ts", {{10048, 18}, {10067, 12}}}}, 10066},
        // Pairs of 3 + 3 sectors from 10080; the pair at 10086 straddles 10088 and moves whole,
        // behind the five BACKUP files.
        {"interleaved pair straddling", StreamFS::kMediaBdRe, 10088, true, nullptr, 0, 0,
         {{"/BDMV/STREAM/SSIF/00001.ssif", {{10080, 6}, {10093, 18}}}}, 10088},
        // Only the named file is cut, at the requested offset; the stream across the layer is not.
        {"explicit break on BD-ROM", StreamFS::kMediaBdRom, kFirstStream + 8, false, "/BDMV/STREAM/00002.m2ts", 4, 0,
         {{"/BDMV/STREAM/00001.m2ts", {{10048, 30}}}, {"/BDMV/STREAM/00002.m2ts", {{10080, 4}, {10085, 26}}}},
         10084},
        {"explicit break elsewhere", StreamFS::kMediaBdRe, kFirstStream + 8, false, "/BDMV/STREAM/00002.m2ts", 4,
         -97037, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Make(row.media, row.secondLayer));
        if (row.stereo) {
            const bdtest::BdTree tree = bdtest::StereoMovieTree(root / row.name);
            for (const auto& [path, bytes] : tree.files)
                ASSERT_NO_FATAL_FAILURE(Add(path, bytes));
        } else {
            ASSERT_NO_FATAL_FAILURE(Add("/BDMV/index.bdmv", bdtest::IndexBdmv()));
            ASSERT_NO_FATAL_FAILURE(Add("/BDMV/MovieObject.bdmv", bdtest::MovieObjectBdmv()));
            ASSERT_NO_FATAL_FAILURE(Add("/BDMV/STREAM/00001.m2ts", bdtest::TransportStream(320, 1)));
            ASSERT_NO_FATAL_FAILURE(Add("/BDMV/STREAM/00002.m2ts", bdtest::TransportStream(320, 2)));
            ASSERT_NO_FATAL_FAILURE(Add("/BDMV/BACKUP/index.bdmv", bdtest::IndexBdmv()));
        }
        if (row.requestPath != nullptr) {
            const std::string path = row.requestPath;
            uint8_t record[32] = {};
            const QS_String text{QS_StringType_Utf8, 0, path.size(), const_cast<char*>(path.data())};
            const uint32_t bytes = row.requestSectors * 2048;
            std::memcpy(record, &text, sizeof text);
            std::memcpy(record + 24, &bytes, sizeof bytes);
            ASSERT_EQ(planner->SetProperty(*context, 258, sizeof record, record, 0, 0, 0), 0);
        }
        ASSERT_EQ(planner->PlanVolume(*context, nullptr, 2, 0), row.status);
        if (row.status != 0)
            continue;
        for (const auto& [path, runs] : row.extents) {
            Runs found;
            for (const StreamFS::FileExtentDescription& extent : Extents(path))
                found.push_back({extent.start, static_cast<uint32_t>((extent.length + 2047) / 2048)});
            EXPECT_EQ(found, runs) << path;
        }
        EXPECT_EQ(Spec("/BDMV/BACKUP/index.bdmv").GetLBA(), row.backupAt);
        auto* bd = dynamic_cast<BDMVPlanner*>(planner.get());
        ASSERT_NE(bd, nullptr);
        EXPECT_TRUE(bd->BackupPlaced());
    }
}

} // namespace
