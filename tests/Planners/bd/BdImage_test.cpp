// BD movie and BD recordable-video trees written through the C interface onto image devices (a
// plain image, and a structured one told it holds a BD-R; and, for a BD-R medium, by the planner
// over an image-file target), then judged by the tools of the
// field: udfinfo for the UDF revision, libudfread for where every file lies, 7z for the content and
// bd_info for the BD structure.
#include "../planners/PlannerTestSupport.h"

#include "Planners/PlannerFactory.h"
#include "filesystem/FileSystemStartup.h"
#include "imagefiles/QorFile.h"
#include "streamfs/StreamFS_Utilities.h"
#include "streams/universal_file_rt_stream.h"
#include "qs_storage.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

namespace {

namespace fs = std::filesystem;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

bdtest::Bytes ReadHost(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return bdtest::Bytes(std::istreambuf_iterator<char>(in), {});
}

// bd_info's report of the stereoscopic movie: its index, with the one title of its movie object.
void ExpectBdInfo(const std::string& info)
{
    for (const char* line : {"BluRay detected     : yes", "First Play supported: yes", "HDMV titles         : 1",
                             "3D content exists       : Yes"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;
}

class BdImage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("bd_image");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Writes the tree's root entries into a new image as a format of `type`; `engineMedia` (when
    // not 0) is the medium the image device reports.
    void Write(const bdtest::BdTree& tree, uint32_t type, const fs::path& image, uint64_t engineMedia = 0)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        if (engineMedia != 0) {
            ASSERT_EQ(QS_StorageDevice_SetMediaProperty(&device, 30, sizeof engineMedia, &engineMedia, 0), 0);
        }
        QS_Format format{};
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 1;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "BDVOLUME";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{format.handle};
        std::set<std::string> tops;
        for (const auto& [path, bytes] : tree.files)
            tops.insert(path.substr(0, path.find('/', 1)));
        for (const std::string& top : tops) {
            const std::string host = (tree.root / top.substr(1)).string();
            QS_String entryText = Text(top), hostText = Text(host);
            uint32_t flags = 0;
            EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &entryText, &hostText, &flags), 0) << top;
        }
        uint32_t closeMode = 2, flushFlags = 0; // the session closed
        EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);
        EXPECT_EQ(QS_Format_Close(&format), 0);
        if (!flat.empty()) {
            ASSERT_NO_FATAL_FAILURE(DumpFlat(device, flat));
        }
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }

    // What a structured image recorded, as the flat image the tools read: each track's recorded
    // blocks at their addresses, read back through the device.
    static void DumpFlat(QS_StorageDevice& device, const fs::path& out)
    {
        std::ofstream file(out, std::ios::binary);
        std::vector<uint8_t> chunk(64 * 2048);
        uint32_t end = 0;
        for (uint32_t track = 1;; ++track) {
            uint32_t start = 0, recorded = 0, length = 0;
            if (QS_StorageDevice_GetTrackProperty(&device, track, 7, sizeof start, &start, &length, 0, 0, nullptr) != 0 ||
                QS_StorageDevice_GetTrackProperty(&device, track, 9, sizeof recorded, &recorded, &length, 0, 0,
                                                  nullptr) != 0)
                break;
            for (uint32_t at = start; at < start + recorded;) {
                const uint32_t count = std::min<uint32_t>(64, start + recorded - at);
                uint32_t read = 0;
                ASSERT_EQ(QS_StorageDevice_Read(&device, at, count, chunk.data(), &read), 0) << "block " << at;
                ASSERT_EQ(read, count);
                file.seekp(std::streamoff(at) * 2048);
                file.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(size_t(count) * 2048));
                at += count;
            }
            end = std::max(end, start + recorded);
        }
        file.close();
        ASSERT_GT(end, 0u) << "nothing recorded";
        fs::resize_file(out, uintmax_t(end) * 2048);
    }

    fs::path flat; // where Write dumps a structured image, when set

    // The tools' view: the UDF revision, every file where the order puts it, the content as added.
    void Judge(const bdtest::BdTree& tree, const fs::path& image, const std::string& revision,
               const std::vector<std::string>& order, const std::set<std::string>& onBlocks,
               const std::set<std::string>& realtime)
    {
        const std::string udf = bdtest::RunStatus("udfinfo '" + image.string() + "' 2>&1", status);
        EXPECT_EQ(status, 0) << udf;
        // The revision written (a 2.60 volume may name 2.50 as what a reader needs).
        EXPECT_NE(udf.find("\nudfwriterev=" + revision + "\n"), std::string::npos) << udf;

        const std::map<std::string, bdtest::UdfFile> files = bdtest::UdfFiles(image);
        EXPECT_EQ(files.size(), tree.files.size());
        uint32_t previous = 0;
        for (const std::string& path : order) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.count(path));
            const uint32_t sector = files.at(path).sector;
            EXPECT_GT(sector, previous) << "out of order";
            previous = sector;
            if (onBlocks.count(path)) {
                EXPECT_EQ(sector % 32, 0u);
            }
        }
        EXPECT_EQ(files.at(order.front()).sector, 10016u);
        for (const auto& [path, file] : files) {
            const bool bdFolder = path.rfind("/BDMV/", 0) == 0 || path.rfind("/BDAV/", 0) == 0 ||
                                  path.rfind("/AACS/", 0) == 0 || path.rfind("/CERTIFICATE/", 0) == 0;
            if (!bdFolder) {
                EXPECT_GE(file.sector, 32768u) << path;
            } else {
                EXPECT_LT(file.sector, 32768u) << path;
            }
        }

        // 7z takes every file but the real-time ones, whose trailing allocated-but-unrecorded
        // padding extents it refuses ("Unsupported Method"); libudfread, the reader players
        // use, reads those.
        const fs::path out = root / (image.stem().string() + "_x");
        const std::string extracted =
            bdtest::RunStatus("7z x -y -o'" + out.string() + "' '" + image.string() + "' 2>&1", status);
        size_t refused = 0;
        for (const auto& [path, bytes] : tree.files) {
            if (extracted.find("Unsupported Method : " + path.substr(1)) != std::string::npos) {
                EXPECT_TRUE(realtime.count(path)) << path << " refused by 7z";
                ++refused;
                EXPECT_TRUE(bdtest::UdfFileContent(image, path) == bytes) << path;
                continue;
            }
            EXPECT_TRUE(ReadHost(out / path.substr(1)) == bytes) << path;
        }
        if (refused == 0) {
            EXPECT_EQ(status, 0) << extracted;
        }
    }

    fs::path root;
    int status = 0;
};

TEST_F(BdImage, StereoMovieOnImages)
{
    const bdtest::BdTree tree = bdtest::StereoMovieTree(root / "movie");
    const std::vector<std::string> order = {
        "/AACS/MKB_RO.inf",         "/AACS/Unit_Key_RO.inf",       "/BDMV/index.bdmv",
        "/BDMV/MovieObject.bdmv",   "/BDMV/PLAYLIST/00000.mpls",   "/BDMV/CLIPINF/00001.clpi",
        "/BDMV/CLIPINF/00002.clpi", "/CERTIFICATE/id.bdmv",        "/BDMV/STREAM/SSIF/00001.ssif",
        "/BDMV/BACKUP/index.bdmv",  "/BDMV/BACKUP/MovieObject.bdmv", "/BDMV/BACKUP/PLAYLIST/00000.mpls",
        "/BDMV/BACKUP/CLIPINF/00001.clpi", "/BDMV/BACKUP/CLIPINF/00002.clpi", "/README.TXT",
    };
    const std::set<std::string> onBlocks = {"/AACS/Unit_Key_RO.inf", "/BDMV/STREAM/SSIF/00001.ssif",
                                            "/BDMV/BACKUP/index.bdmv"};
    // A plain image, and a BD-R the image device is told it holds (judged as the flat dump of
    // what it recorded): UDF 2.50 and 2.60.
    struct Row
    {
        const char* name;
        uint64_t media;
        const char* revision;
    };
    for (const Row& row : {Row{"movie.iso", 0, "2.50"}, Row{"movie.gi", 0x4000, "2.60"}}) {
        SCOPED_TRACE(row.name);
        fs::path image = root / row.name;
        flat = row.media != 0 ? root / "movie_flat.iso" : fs::path();
        ASSERT_NO_FATAL_FAILURE(Write(tree, 17, image, row.media));
        if (!flat.empty())
            image = flat;
        ASSERT_NO_FATAL_FAILURE(Judge(tree, image, row.revision, order, onBlocks, {"/BDMV/STREAM/SSIF/00001.ssif"}));

        // The two views are stored once: dependent and base extents alternate inside the
        // interleaved file, 32 packets (3 sectors) each.
        const std::vector<uint32_t> ssif = bdtest::UdfFileBlocks(image, "/BDMV/STREAM/SSIF/00001.ssif");
        const std::vector<uint32_t> base = bdtest::UdfFileBlocks(image, "/BDMV/STREAM/00001.m2ts");
        const std::vector<uint32_t> dependent = bdtest::UdfFileBlocks(image, "/BDMV/STREAM/00002.m2ts");
        ASSERT_EQ(ssif.size(), base.size() + dependent.size());
        std::vector<uint32_t> expectedBase, expectedDependent;
        for (size_t at = 0; at < ssif.size(); ++at)
            ((at / 3) % 2 == 0 ? expectedDependent : expectedBase).push_back(ssif[at]);
        EXPECT_EQ(base, expectedBase);
        EXPECT_EQ(dependent, expectedDependent);

        const std::string info = bdtest::RunStatus("bd_info '" + image.string() + "' 2>&1", status);
        EXPECT_EQ(status, 0) << info;
        ExpectBdInfo(info);
    }
}

TEST_F(BdImage, RecordableVideoOnImages)
{
    const bdtest::BdTree tree = bdtest::RecordableVideoTree(root / "bdav");
    const std::vector<std::string> order = {
        "/BDAV/info.bdav",          "/BDAV/menu.tidx",          "/BDAV/PLAYLIST/00002.rpls",
        "/BDAV/PLAYLIST/00001.vpls", "/BDAV/CLIPINF/00001.clpi", "/BDAV/menu.tdt1",
        "/BDAV/STREAM/00001.m2ts",  "/BDAV/STREAM/00002.m2ts",  "/BDAV/BACKUP/info.bdav",
        "/BDAV/BACKUP/menu.tidx",   "/BDAV/BACKUP/PLAYLIST/00002.rpls", "/BDAV/BACKUP/PLAYLIST/00001.vpls",
        "/BDAV/BACKUP/CLIPINF/00001.clpi", "/EXTRA/notes.txt",
    };
    const std::set<std::string> onBlocks = {"/BDAV/STREAM/00001.m2ts", "/BDAV/STREAM/00002.m2ts",
                                            "/BDAV/BACKUP/info.bdav"};
    for (const uint64_t media : {uint64_t{0}, uint64_t{0x4000}}) {
        SCOPED_TRACE(media);
        fs::path image = root / (media != 0 ? "bdav.gi" : "bdav.iso");
        flat = media != 0 ? root / "bdav_flat.iso" : fs::path();
        ASSERT_NO_FATAL_FAILURE(Write(tree, 18, image, media));
        if (!flat.empty())
            image = flat;
        ASSERT_NO_FATAL_FAILURE(Judge(tree, image, media != 0 ? "2.60" : "2.50", order, onBlocks,
                                      {"/BDAV/STREAM/00001.m2ts", "/BDAV/STREAM/00002.m2ts"}));
    }
}

// A BD-R medium gets UDF 2.60: the planner over an image-file target that reports BD-R, written
// as the C interface's create, add and flush do, reads back like the image above.
TEST_F(BdImage, StereoMovieOnBdR)
{
    FileSystem::Initialize(nullptr);
    const bdtest::BdTree tree = bdtest::StereoMovieTree(root / "movie");
    const fs::path image = root / "bdr.img";
    constexpr uint32_t kSectors = 40000;
    PlannerTesting::FakeTarget target;
    target.kind = kTargetImageFile;
    target.mediaType = StreamFS::kMediaBdR;
    target.blank = false;
    target.capacity = kSectors;
    StreamFS::MakeSingleTrackList(target.tracks, kSectors);
    target.stream = CountedPtr<rt_stream>(new universal_file_rt_stream(FileSpec(image.string()), 8 | 16));
    {
        std::unique_ptr<Planner> planner = CreatePlanner(1, 10, &target);
        ASSERT_NE(planner, nullptr);
        Api::VolumeContext context;
        ASSERT_EQ(PlannerTesting::BuildVolume(context, *planner, target, 2), 0);
        StreamFileSpec volumeRoot(context.volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec(tree.root.string()), volumeRoot, *context.volume, 0, 0), 0);
        ASSERT_EQ(planner->PlanVolume(context, nullptr, 2, 0), 0);
        ASSERT_EQ(planner->WriteVolume(*context.volume, nullptr, 2, 0, 2), 0);
        context.volume->SetStream(CountedPtr<rt_stream>());
    }
    target.stream = CountedPtr<rt_stream>();
    const std::vector<std::string> order = {"/AACS/MKB_RO.inf", "/AACS/Unit_Key_RO.inf", "/BDMV/index.bdmv",
                                            "/BDMV/STREAM/SSIF/00001.ssif", "/BDMV/BACKUP/index.bdmv", "/README.TXT"};
    ASSERT_NO_FATAL_FAILURE(Judge(tree, image, "2.60", order,
                                  {"/AACS/Unit_Key_RO.inf", "/BDMV/STREAM/SSIF/00001.ssif", "/BDMV/BACKUP/index.bdmv"},
                                  {"/BDMV/STREAM/SSIF/00001.ssif"}));
    EXPECT_TRUE(bdtest::UdfFileContent(image, "/BDMV/STREAM/00001.m2ts") == tree.files.at("/BDMV/STREAM/00001.m2ts"));
}

// A tree whose information or stream files are links, a FIFO or folders is refused when it is
// added: nothing of it enters the volume, and nothing is read through a link. A folder made in a
// file's place afterwards is refused by the flush, before anything is written.
TEST_F(BdImage, UnusableSourceEntriesWriteNothing)
{
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    const struct
    {
        const char* what;
        std::function<void(const fs::path& bdmv)> make;
        int32_t added;
        const char* madeFolder; // created through the C interface after the add
    } rows[] = {
        {"stream linked out of the tree",
         [&](const fs::path& bdmv) {
             fs::rename(bdmv / "STREAM/00001.m2ts", outside / "00001.m2ts");
             fs::create_symlink(outside / "00001.m2ts", bdmv / "STREAM/00001.m2ts");
         },
         QS_StorageError_InvalidFile, nullptr},
        {"stream linked inside the tree",
         [](const fs::path& bdmv) {
             fs::remove(bdmv / "STREAM/00002.m2ts");
             fs::create_symlink("00001.m2ts", bdmv / "STREAM/00002.m2ts");
         },
         QS_StorageError_InvalidFile, nullptr},
        {"stream linked to nothing",
         [](const fs::path& bdmv) {
             fs::remove(bdmv / "STREAM/00002.m2ts");
             fs::create_symlink("gone.m2ts", bdmv / "STREAM/00002.m2ts");
         },
         QS_StorageError_FileNotFound, nullptr},
        {"stream a FIFO",
         [](const fs::path& bdmv) {
             fs::remove(bdmv / "STREAM/00002.m2ts");
             ASSERT_EQ(mkfifo((bdmv / "STREAM/00002.m2ts").c_str(), 0644), 0);
         },
         QS_StorageError_InvalidFile, nullptr},
        {"playlist a folder",
         [](const fs::path& bdmv) {
             fs::remove(bdmv / "PLAYLIST/00000.mpls");
             fs::create_directory(bdmv / "PLAYLIST/00000.mpls");
         },
         QS_StorageError_InvalidFile, nullptr},
        {"interleaved file a folder",
         [](const fs::path& bdmv) {
             fs::remove(bdmv / "STREAM/SSIF/00001.ssif");
             fs::create_directory(bdmv / "STREAM/SSIF/00001.ssif");
         },
         QS_StorageError_InvalidFile, nullptr},
        {"playlist folder made in the volume", [](const fs::path&) {}, 0, "/BDMV/PLAYLIST/00009.mpls"},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const bdtest::BdTree tree = bdtest::StereoMovieTree(root / ("tree" + std::to_string(n)));
        ASSERT_NO_FATAL_FAILURE(row.make(tree.root / "BDMV"));
        const fs::path image = root / ("unusable" + std::to_string(n++) + ".iso");
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        QS_Format format{};
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 1, type = 10, access = QS_VolumeAccess_Mode2;
        const std::string name = "BDVOLUME";
        QS_String label = Text(name);
        ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{format.handle};
        const std::string top = "/BDMV", host = (tree.root / "BDMV").string();
        QS_String topText = Text(top), hostText = Text(host);
        uint32_t flags = 0;
        EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &topText, &hostText, &flags), row.added);
        uint16_t entryType = 0;
        uint64_t count = 0;
        if (row.added != 0) {
            EXPECT_NE(QS_Volume_GetEntryInfo(&volume, &topText, &entryType, &count), 0) << "nothing entered";
        } else {
            const std::string made = row.madeFolder;
            QS_String madeText = Text(made);
            uint16_t folder = QS_EntryType_Folder;
            ASSERT_EQ(QS_Volume_CreateEntry(&volume, &madeText, &folder, &flags), 0);
            uint32_t closeMode = 2, flushFlags = 0;
            EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), QS_StorageError_InvalidFile);
        }
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
        EXPECT_TRUE(!fs::exists(image) || fs::file_size(image) == 0) << "nothing written";
    }
}

// libbluray reads the fixture tree itself: the writer's files follow the layouts it parses, and
// the angle data of a multi-angle play item lies where the planner's reading looks for it.
TEST_F(BdImage, FixtureFolderReadsInLibbluray)
{
    bdtest::Playlist playlist;
    playlist.items = {{"00001", {"00003", "00005"}}, {"00007", {}}};
    playlist.stereo = {{"00002", {"00004"}}};
    bdtest::BdTree tree = bdtest::StereoMovieTree(root / "folder", 4, &playlist);
    for (const char* clip : {"00003", "00004", "00005", "00007"}) {
        tree.files[std::string("/BDMV/CLIPINF/") + clip + ".clpi"] = bdtest::Clpi({128, {}});
        tree.files[std::string("/BDMV/STREAM/") + clip + ".m2ts"] = bdtest::TransportStream(128, 9);
    }
    bdtest::WriteTree(tree);
    const std::string info = bdtest::RunStatus("bd_info '" + tree.root.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0) << info;
    ExpectBdInfo(info);
    // The angle count sits where the planner reads it, and the item after the angles parses.
    const bdtest::BlurayPlaylist seen = bdtest::BlurayPlaylistInfo(tree.root, 0);
    EXPECT_EQ(seen.angles, 3u);
    EXPECT_EQ(seen.clips, (std::vector<std::string>{"00001", "00007"}));
}

} // namespace
