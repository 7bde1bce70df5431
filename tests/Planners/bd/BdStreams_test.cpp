// The BD movie planner's stream handling over a fake target: the stereoscopic pairs it reads
// from playlists and clip information (and the damaged ones it leaves alone), and the splits of
// stream files where they cross into the second recording layer.
#include "../planners/PlannerTestSupport.h"

#include "Planners/PlannerFactory.h"
#include "Planners/bd/BDMVPlanner.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFS_StreamFileSpec_Impl.h"
#include "streamfs/StreamFileInfo.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

namespace fs = std::filesystem;
using namespace PlannerTesting;
using bdtest::Bytes;

class BdStreams : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { FileSystem::Initialize(nullptr); }
    void SetUp() override { root = testsupport::MakeUniqueTempFolder("bd_streams"); }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Make(int32_t type = 17)
    {
        planner.reset();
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

    void AddTree(const bdtest::BdTree& tree)
    {
        for (const auto& [path, bytes] : tree.files)
            ASSERT_NO_FATAL_FAILURE(Add(path, bytes));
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

// Offsets of the writer's playlist: the play list's start word and its first play item.
uint32_t Be32(const Bytes& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST_F(BdStreams, StereoPairsBecomeMirrorsOfTheirInterleavedFile)
{
    target.mediaType = StreamFS::kMediaBdRe;
    ASSERT_NO_FATAL_FAILURE(Make());
    // Two pairs: the play item's own clip and its second angle, the sub-play-item's own clip and
    // its second clip entry.
    bdtest::Playlist playlist;
    playlist.items = {{"00001", {"00003"}}};
    playlist.stereo = {{"00002", {"00004"}}};
    playlist.otherSubPathFirst = true;
    bdtest::BdTree tree = bdtest::StereoMovieTree(root / "tree", 4, &playlist);
    const Bytes base = bdtest::TransportStream(64, 5), dependent = bdtest::TransportStream(64, 6);
    const bdtest::Interleaved second = bdtest::Interleave(base, dependent);
    tree.files["/BDMV/STREAM/00003.m2ts"] = base;
    tree.files["/BDMV/STREAM/00004.m2ts"] = dependent;
    tree.files["/BDMV/STREAM/SSIF/00003.ssif"] = second.ssif;
    tree.files["/BDMV/CLIPINF/00003.clpi"] = bdtest::Clpi({64, second.baseStarts});
    tree.files["/BDMV/CLIPINF/00004.clpi"] = bdtest::Clpi({64, second.dependentStarts});
    ASSERT_NO_FATAL_FAILURE(AddTree(tree));
    ASSERT_EQ(planner->PlanVolume(*context, nullptr, 2, 0), 0);

    for (const auto& [ssif, pair, units] :
         {std::tuple<std::string, std::pair<std::string, std::string>, uint32_t>{"00001", {"00001", "00002"}, 4},
          {"00003", {"00003", "00004"}, 2}}) {
        SCOPED_TRACE(ssif);
        const std::string source = "/BDMV/STREAM/SSIF/" + ssif + ".ssif";
        const std::string basePath = "/BDMV/STREAM/" + pair.first + ".m2ts";
        const std::string dependentPath = "/BDMV/STREAM/" + pair.second + ".m2ts";
        EXPECT_EQ(Spec(source).GetNumMirrors(), 2u);
        EXPECT_TRUE(Spec(basePath).IsMirror());
        EXPECT_TRUE(Spec(dependentPath).IsMirror());
        EXPECT_EQ(Spec(basePath).GetSize(), uint64_t{units} * 32 * 192);
        // The interleaved file's sectors, three per extent, alternate dependent and base.
        const uint32_t start = Spec(source).GetLBA();
        EXPECT_EQ(start % 32, 0u);
        EXPECT_EQ(Spec(dependentPath).GetLBA(), start);
        EXPECT_EQ(Spec(basePath).GetLBA(), start + 3);
    }
}

// Each damage leaves the two views ordinary real-time files of their own.
TEST_F(BdStreams, DamagedPairsStayOrdinaryFiles)
{
    struct Row
    {
        const char* name;
        std::function<void(bdtest::BdTree&)> damage;
    };
    const auto points = [](bdtest::BdTree& tree, const std::string& clip, std::vector<uint32_t> starts) {
        tree.files["/BDMV/CLIPINF/" + clip + ".clpi"] = bdtest::Clpi({128, std::move(starts)});
    };
    const auto playlist = [](bdtest::BdTree& tree, const bdtest::Playlist& list) {
        tree.files["/BDMV/PLAYLIST/00000.mpls"] = bdtest::Mpls(list);
    };
    const Row rows[] = {
        {"no stereoscopic extension", [&](bdtest::BdTree& t) { playlist(t, {{{"00001", {}}}, {}, false, 8}); }},
        {"no type-8 sub-path", [&](bdtest::BdTree& t) { playlist(t, {{{"00001", {}}}, {{"00002", {}}}, true, 5}); }},
        {"short play item",
         [](bdtest::BdTree& t) {
             Bytes& mpls = t.files["/BDMV/PLAYLIST/00000.mpls"];
             const uint32_t at = Be32(mpls, 8) + 10;
             mpls[at] = 0;
             mpls[at + 1] = 11;
         }},
        {"count mismatch", [&](bdtest::BdTree& t) { points(t, "00002", {0, 32, 64}); }},
        {"first point not 0", [&](bdtest::BdTree& t) { points(t, "00001", {32, 64, 96, 127}); }},
        {"descending points", [&](bdtest::BdTree& t) { points(t, "00001", {0, 64, 32, 96}); }},
        {"unaligned point", [&](bdtest::BdTree& t) { points(t, "00001", {0, 33, 64, 96}); }},
        {"last extent past the interleaved file",
         [](bdtest::BdTree& t) {
             Bytes& ssif = t.files["/BDMV/STREAM/SSIF/00001.ssif"];
             ssif.resize(ssif.size() - 6144);
         }},
        {"bad clip name",
         [&](bdtest::BdTree& t) {
             playlist(t, {{{"00001", {}}}, {{"0000x", {}}}, false, 8});
             t.files["/BDMV/STREAM/0000x.m2ts"] = t.files["/BDMV/STREAM/00002.m2ts"];
             t.files["/BDMV/CLIPINF/0000x.clpi"] = t.files["/BDMV/CLIPINF/00002.clpi"];
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        target.mediaType = StreamFS::kMediaBdRe;
        ASSERT_NO_FATAL_FAILURE(Make());
        bdtest::BdTree tree = bdtest::StereoMovieTree(root / row.name);
        row.damage(tree);
        ASSERT_NO_FATAL_FAILURE(AddTree(tree));
        ASSERT_EQ(planner->PlanVolume(*context, nullptr, 2, 0), 0);
        EXPECT_EQ(Spec("/BDMV/STREAM/SSIF/00001.ssif").GetNumMirrors(), 0u);
        for (const std::string& view : {std::string("00001"), std::string(tree.files.count("/BDMV/STREAM/0000x.m2ts") ? "0000x" : "00002")}) {
            StreamFileSpec file = Spec("/BDMV/STREAM/" + view + ".m2ts");
            EXPECT_FALSE(file.IsMirror()) << view;
            EXPECT_TRUE(file.GetRealtime()) << view;
            EXPECT_EQ(file.GetSize(), tree.files.at("/BDMV/STREAM/" + view + ".m2ts").size()) << view;
            EXPECT_EQ(file.GetLBA() % 32, 0u) << view << " placed as a stream of its own";
        }
    }
}

} // namespace
