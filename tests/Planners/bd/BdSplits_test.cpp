// Stream files of a BD tree on a two-layer fake target, and on a simulated DVD+R DL recorder:
// where each crosses into the second layer it is split so that its rest starts on that layer, the
// BACKUP copies go to the layer's start, and an explicit layer break is honoured on BD-ROM only.
#include "../planners/PlannerTestSupport.h"
#include "../dvdvideo/TwoLayerDisc.h"

#include "Planners/PlannerFactory.h"
#include "Planners/bd/BDMVPlanner.h"
#include "filesystem/FileSystemStartup.h"
#include "streamfs/StreamFS_Probes.h"
#include "streamfs/StreamFileInfo.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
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
        // Crossing inside the first unit: no whole unit fits before the layer, so the whole stream
        // goes to the second layer, on the first block behind the BACKUP copy, in one piece.
        {"crossing 1 sector in", StreamFS::kMediaBdRe, kFirstStream + 1, false, nullptr, 0, 0,
         {{"/BDMV/STREAM/00001.m2ts", {{10080, 30}}}, {"/BDMV/STREAM/00002.m2ts", {{10112, 30}}}}, 10049},
        {"crossing 2 sectors in", StreamFS::kMediaBdR, kFirstStream + 2, false, nullptr, 0, 0,
         {{"/BDMV/STREAM/00001.m2ts", {{10080, 30}}}, {"/BDMV/STREAM/00002.m2ts", {{10112, 30}}}}, 10050},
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

namespace {

namespace fs = std::filesystem;

// A BD movie tree on a blank DVD+R DL in a simulated recorder, through the C interface: the
// stream that crosses into the second layer is split there, the BACKUP copies start that layer,
// and the recorded disc (dumped flat) reads so in libudfread.
class BdOnTwoLayerRecorder : public twolayertest::TwoLayerDisc
{
};

TEST_F(BdOnTwoLayerRecorder, StreamSplitAtTheLayerOfADvdPlusRDl)
{
    // Small layers: far below the least size a DVD+R DL is padded to, which such a disc is not.
    constexpr uint32_t kLayer = 10080;
    std::map<std::string, bdtest::Bytes> files = {
        {"/BDMV/index.bdmv", bdtest::IndexBdmv()},
        {"/BDMV/MovieObject.bdmv", bdtest::MovieObjectBdmv()},
        {"/BDMV/STREAM/00001.m2ts", bdtest::TransportStream(3200, 1)}, // 300 sectors
        {"/BDMV/BACKUP/index.bdmv", bdtest::IndexBdmv()},
        {"/BDMV/BACKUP/MovieObject.bdmv", bdtest::MovieObjectBdmv()},
    };
    const fs::path tree = folder / "tree";
    for (const auto& [path, bytes] : files) {
        const fs::path host = tree / path.substr(1);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    kind = twolayertest::Medium::PlusRecorder;
    drive_ = AddDrive(sim::RecorderConfig({0x2B, 0x08}, 0x2B), sim::BlankDisc(0x2B, 2 * kLayer, kLayer));
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &device, nullptr), 0);
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 1, type = 17, access = QS_VolumeAccess_Mode2;
    const std::string name = "BDVOLUME";
    QS_String label = twolayertest::Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    QS_Volume volume{format.handle};
    const std::string entry = "/BDMV", host = (tree / "BDMV").string();
    QS_String entryText = twolayertest::Text(entry), hostText = twolayertest::Text(host);
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &entryText, &hostText, &flags), 0);
    ASSERT_EQ(Flush(2), 0);

    const fs::path flat = folder / "flat.iso";
    ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
    const std::map<std::string, bdtest::UdfFile> placed = bdtest::UdfFiles(flat);
    ASSERT_EQ(placed.size(), files.size());
    const std::vector<uint32_t> blocks = bdtest::UdfFileBlocks(flat, "/BDMV/STREAM/00001.m2ts");
    ASSERT_EQ(blocks.size(), 300u);
    // The part on the first layer: whole units of three sectors up to the layer, the rest on the
    // second layer behind the BACKUP copies, which take its first sector.
    const auto split = std::find_if(blocks.begin(), blocks.end(), [](uint32_t block) { return block >= kLayer; });
    const size_t first = size_t(split - blocks.begin());
    EXPECT_EQ(blocks.front(), kFirstStream);
    ASSERT_EQ(first, size_t((kLayer - kFirstStream) / 3 * 3));
    EXPECT_EQ(blocks[first - 1], blocks.front() + first - 1) << "contiguous on the first layer";
    EXPECT_EQ(placed.at("/BDMV/BACKUP/index.bdmv").sector, kLayer);
    EXPECT_EQ(placed.at("/BDMV/BACKUP/MovieObject.bdmv").sector, kLayer + 1);
    EXPECT_EQ(blocks[first], kLayer + 2);
    EXPECT_EQ(blocks.back(), blocks[first] + (blocks.size() - first) - 1) << "contiguous on the second layer";
    EXPECT_TRUE(bdtest::UdfFileContent(flat, "/BDMV/STREAM/00001.m2ts") == files.at("/BDMV/STREAM/00001.m2ts"));
    EXPECT_TRUE(bdtest::UdfFileContent(flat, "/BDMV/BACKUP/index.bdmv") == files.at("/BDMV/index.bdmv"));
}

// The same split on a DVD+R DL large enough for the volume to be padded to the least size such a
// disc is recorded to, which the simulated recorder keeps as a sparse medium. The stream
// runs from the first stream sector past the layer; its host file is sparse too, with a pattern in
// the sectors the test reads back.
TEST_F(BdOnTwoLayerRecorder, StreamSplitAtTheLayerOfAFullSizeDvdPlusRDl)
{
    // Two layers above the least size; the layer lies 2 sectors after a whole 3-sector unit.
    constexpr uint32_t kLayer = 136032;
    constexpr uint32_t kPadded = 270336;
    constexpr uint32_t kStreamSectors = kLayer - kFirstStream + 300;
    const uint32_t cut = (kLayer - kFirstStream) / 3 * 3;
    const std::vector<uint32_t> marked = {0, 1, 2, cut - 3, cut - 1, cut, cut + 1, kStreamSectors - 1};
    const auto pattern = [](uint32_t sector) {
        bdtest::Bytes bytes(2048);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t((sector * 7 + i * 13) | 1);
        return bytes;
    };
    std::map<std::string, bdtest::Bytes> files = {
        {"/BDMV/index.bdmv", bdtest::IndexBdmv()},
        {"/BDMV/MovieObject.bdmv", bdtest::MovieObjectBdmv()},
        {"/BDMV/BACKUP/index.bdmv", bdtest::IndexBdmv()},
        {"/BDMV/BACKUP/MovieObject.bdmv", bdtest::MovieObjectBdmv()},
    };
    const fs::path tree = folder / "tree";
    for (const auto& [path, bytes] : files) {
        const fs::path host = tree / path.substr(1);
        fs::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fs::path stream = tree / "BDMV/STREAM/00001.m2ts";
    fs::create_directories(stream.parent_path());
    {
        std::ofstream out(stream, std::ios::binary);
        for (const uint32_t sector : marked) {
            const bdtest::Bytes bytes = pattern(sector);
            out.seekp(std::streamoff(sector) * 2048);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    fs::resize_file(stream, uintmax_t(kStreamSectors) * 2048);

    kind = twolayertest::Medium::PlusRecorder;
    drive_ = AddDrive(sim::RecorderConfig({0x2B, 0x08}, 0x2B), sim::BlankDisc(0x2B, 2 * kLayer, kLayer));
    uint32_t count = 0;
    ASSERT_EQ(QS_GetStorageDeviceCount(0, &count), 0);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(QS_OpenStorageDevice(1, &device, nullptr), 0);
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
    uint32_t fileSystems = 1, type = 17, access = QS_VolumeAccess_Mode2;
    const std::string name = "BDVOLUME";
    QS_String label = twolayertest::Text(name);
    ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
    QS_Volume volume{format.handle};
    const std::string entry = "/BDMV", host = (tree / "BDMV").string();
    QS_String entryText = twolayertest::Text(entry), hostText = twolayertest::Text(host);
    uint32_t flags = 0;
    ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &entryText, &hostText, &flags), 0);
    ASSERT_EQ(Flush(2), 0);
    EXPECT_GE(drive_->RecordedEnd(), kPadded) << "recorded to the least size";

    const fs::path flat = folder / "flat.iso";
    ASSERT_NO_FATAL_FAILURE(DumpFlat(flat));
    const std::map<std::string, bdtest::UdfFile> placed = bdtest::UdfFiles(flat);
    ASSERT_EQ(placed.size(), files.size() + 1);
    const std::vector<uint32_t> blocks = bdtest::UdfFileBlocks(flat, "/BDMV/STREAM/00001.m2ts");
    ASSERT_EQ(blocks.size(), kStreamSectors);
    const auto split = std::find_if(blocks.begin(), blocks.end(), [](uint32_t block) { return block >= kLayer; });
    ASSERT_EQ(size_t(split - blocks.begin()), size_t(cut));
    EXPECT_EQ(blocks.front(), kFirstStream);
    EXPECT_EQ(blocks[cut - 1], kFirstStream + cut - 1) << "contiguous on the first layer";
    EXPECT_EQ(placed.at("/BDMV/BACKUP/index.bdmv").sector, kLayer);
    EXPECT_EQ(placed.at("/BDMV/BACKUP/MovieObject.bdmv").sector, kLayer + 1);
    EXPECT_EQ(blocks[cut], kLayer + 2);
    EXPECT_EQ(blocks.back(), blocks[cut] + (kStreamSectors - cut) - 1) << "contiguous on the second layer";
    std::ifstream in(flat, std::ios::binary);
    for (const uint32_t sector : marked) {
        bdtest::Bytes read(2048);
        in.seekg(std::streamoff(blocks[sector]) * 2048);
        in.read(reinterpret_cast<char*>(read.data()), std::streamsize(read.size()));
        EXPECT_TRUE(in && read == pattern(sector)) << "stream sector " << sector;
    }
    EXPECT_TRUE(bdtest::UdfFileContent(flat, "/BDMV/BACKUP/index.bdmv") == files.at("/BDMV/index.bdmv"));
}

} // namespace
