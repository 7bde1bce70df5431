// A dvdauthor tree through the C interface: a new "out.iso", a DVD-Video format (type 5), the tree
// added and flushed. The image's files lie where genisoimage's DVD-Video image puts them relative
// to VIDEO_TS.IFO, which lies at 1504 (libdvdread's UDF sectors and isoinfo's ISO 9660 extents
// agree), the written information files say so (libdvdread reads them), and lsdvd finds the
// tree's titles, chapters and cells on the image.
#include "AuthoredImage.h"

#include "imagefiles/QorFile.h"
#include "qs_storage.h"
#include "support/DvdAuthorTree.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <vector>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace dvdvideotest;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size(), const_cast<char*>(text.data())};
}

class DvdVideoFlush : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The image-file media register with a call into their object.
        InstallImageFileMedia();
        root = testsupport::MakeUniqueTempFolder("dvd_video_flush");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // `ecc`: property 1026 set; `regions`: property 1025 set to the byte when not 0xFF; `flushed`:
    // the flush's status.
    // `added`: the status of the tree's add.
    void Flushed(const dvdtest::DvdTree& tree, const fs::path& image, bool ecc = false, uint8_t regions = 0xFF,
                 int32_t flushed = 0, int32_t added = 0)
    {
        const std::string imagePath = image.string();
        QS_String imageText = Text(imagePath);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
        QS_Format format{};
        uint32_t found = 0xFFFFFFFF;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &found, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 0x402;
        uint32_t type = 5;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string name = "DVDVIDEO";
        QS_String label = Text(name);
        EXPECT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        if (ecc) {
            uint32_t id = 1026;
            uint32_t on = 1;
            EXPECT_EQ(QS_Format_SetProperty(&format, &id, sizeof on, &on, 0, 0, 0), 0);
        }
        if (regions != 0xFF) {
            uint32_t id = 1025;
            EXPECT_EQ(QS_Format_SetProperty(&format, &id, 1, &regions, 0, 0, 0), 0);
        }
        QS_Volume volume{format.handle};
        const std::string folder = "/VIDEO_TS", host = tree.videoTs.string();
        QS_String folderText = Text(folder), hostText = Text(host);
        uint32_t flags = 0;
        EXPECT_EQ(QS_Volume_CreateEntryFromHD(&volume, &folderText, &hostText, &flags), added);
        // A one-layer image offers no break; a missing out pointer is refused first.
        char first[64] = {}, last[64] = {};
        QS_String firstText{QS_StringType_Utf8, 0, sizeof first, first}, lastText{QS_StringType_Utf8, 0, sizeof last, last};
        uint32_t firstOffset = 0, lastOffset = 0;
        EXPECT_EQ(QS_Format_GetLayerBreakRange(&format, &firstText, &firstOffset, &lastText, &lastOffset), -97037);
        EXPECT_EQ(QS_Format_GetLayerBreakRange(&format, &firstText, nullptr, &lastText, &lastOffset), -97038);
        uint32_t closeMode = 1, flushFlags = 0;
        EXPECT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), flushed);
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }

    fs::path root;
};

TEST_F(DvdVideoFlush, TreeLiesWhereItsInformationFilesSay)
{
    for (const dvdtest::DvdTree* tree : {&dvdtest::NtscMenuTree(), &dvdtest::VideoManagerTree()}) {
        SCOPED_TRACE(tree->root.string());
        const fs::path image = root / (tree->root.filename().string() + "_out.iso");
        ASSERT_NO_FATAL_FAILURE(Flushed(*tree, image));

        const std::map<std::string, uint32_t> extents = dvdtest::IsoExtents(image);
        const uint32_t referenceBase = LibdvdreadSector(tree->root, "/VIDEO_TS/VIDEO_TS.IFO");
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(tree->videoTs)) {
            const std::string name = entry.path().filename().string();
            const std::string path = "/VIDEO_TS/" + name;
            const std::string ours = dvdtest::RunCapture("'" + dvdtest::DvdReadDumpProgram() + "' '" +
                                                         image.string() + "' udf " + path);
            const std::string key = "udf." + path + ".sector=";
            const auto at = ours.find(key);
            ASSERT_NE(at, std::string::npos) << ours;
            const uint32_t sector = static_cast<uint32_t>(std::stoul(ours.substr(at + key.size())));
            EXPECT_EQ(sector, 1504 + LibdvdreadSector(tree->root, path) - referenceBase) << path;
            ASSERT_TRUE(extents.count(name)) << name;
            EXPECT_EQ(extents.at(name), sector) << name;
            ++files;
        }
        EXPECT_GE(files, 5u);
        EXPECT_EQ(extents.at("VIDEO_TS.IFO"), 1504u);
        const std::string udf = dvdtest::RunCapture("udfinfo '" + image.string() + "' 2>&1");
        EXPECT_NE(udf.find("\nudfrev=1.02\n"), std::string::npos) << udf;
        EXPECT_NE(udf.find("\nnumfiles=" + std::to_string(files) + "\n"), std::string::npos) << udf;
        // The written video manager reads as the tree's, and the players' view is the tree's.
        EXPECT_FALSE(dvdtest::DvdReadDump(image, 0).empty());
        const std::string titles = dvdtest::Titles(image);
        EXPECT_NE(titles.find("'cell'"), std::string::npos) << titles;
        EXPECT_EQ(titles, dvdtest::Titles(tree->root));
    }
}

// ECC alignment moves the video object sets onto 16-sector blocks: the information files the
// volume writes say where they went, and the players' view is unchanged; the region byte is the
// one set.
TEST_F(DvdVideoFlush, EccAlignedSetsAreWhereTheWrittenFilesSay)
{
    const dvdtest::DvdTree& tree = dvdtest::VideoManagerTree();
    const fs::path image = root / "ecc_out.iso";
    ASSERT_NO_FATAL_FAILURE(Flushed(tree, image, true, 0xFE));
    const std::map<std::string, uint32_t> extents = dvdtest::IsoExtents(image);
    ASSERT_EQ(extents.at("VIDEO_TS.IFO"), 1504u);
    size_t sets = 0;
    for (const auto& [name, sector] : extents) {
        const bool setStart = name == "VIDEO_TS.VOB" || (name.size() == 12 && name.rfind("VTS_", 0) == 0 &&
                                                         (name.substr(6) == "_0.VOB" || name.substr(6) == "_1.VOB"));
        if (!setStart)
            continue;
        EXPECT_EQ(sector % 16, 0u) << name;
        ++sets;
    }
    EXPECT_GE(sets, 4u);
    // The written information files give the moved starts: the menu objects of the video manager
    // and the title objects of each title set, counted from their information file.
    const std::map<std::string, std::string> manager = dvdtest::DvdReadDump(image, 0);
    ASSERT_FALSE(manager.empty());
    ASSERT_TRUE(manager.count("vmgm_vobs"));
    EXPECT_EQ(std::stoul(manager.at("vmgm_vobs")), extents.at("VIDEO_TS.VOB") - 1504);
    EXPECT_NE(manager.at("vmgm_vobs"), dvdtest::DvdReadDump(tree.root, 0).at("vmgm_vobs")) << "the set moved";
    for (int n = 1; n <= 3; ++n) {
        char ifo[16], vob[16];
        std::snprintf(ifo, sizeof ifo, "VTS_%02d_0.IFO", n);
        std::snprintf(vob, sizeof vob, "VTS_%02d_1.VOB", n);
        const std::map<std::string, std::string> set = dvdtest::DvdReadDump(image, n);
        ASSERT_TRUE(set.count("vtstt_vobs")) << n;
        EXPECT_EQ(std::stoul(set.at("vtstt_vobs")), extents.at(vob) - extents.at(ifo)) << n;
    }
    const std::string titles = dvdtest::Titles(image);
    EXPECT_NE(titles.find("'cell'"), std::string::npos) << titles;
    EXPECT_EQ(titles, dvdtest::Titles(tree.root));
}

// Damaged information files end the flush with the information-file status before anything is
// written; the tree's own files stay as they were.
TEST_F(DvdVideoFlush, DamagedInformationFilesWriteNothing)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    std::vector<uint8_t> manager = tree.ReadFile("VIDEO_TS.IFO");
    std::vector<uint8_t> titleSet = tree.ReadFile("VTS_01_0.IFO");
    const struct
    {
        const char* name;
        std::map<std::string, std::vector<uint8_t>> replaced;
    } cases[] = {
        {"truncated manager", {{"VIDEO_TS.IFO", std::vector<uint8_t>(manager.begin(), manager.begin() + 100)}}},
        {"truncated title set", {{"VTS_01_0.IFO", std::vector<uint8_t>(titleSet.begin(), titleSet.begin() + 200)}}},
        {"empty title set", {{"VTS_01_0.IFO", {}}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const dvdtest::DvdTree damaged = dvdtest::CopyDvdTreeWith(tree, c.replaced);
        std::map<std::string, std::vector<uint8_t>> before;
        for (const auto& entry : fs::directory_iterator(damaged.videoTs))
            before[entry.path().filename().string()] = damaged.ReadFile(entry.path().filename().string());
        const fs::path image = root / ("damaged" + std::to_string(n++) + ".iso");
        ASSERT_NO_FATAL_FAILURE(Flushed(damaged, image, false, 0xFF, QS_StorageError_InvalidFile));
        EXPECT_TRUE(!fs::exists(image) || fs::file_size(image) == 0) << "nothing written";
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(damaged.ReadFile(name), bytes) << name;
    }
}

// A tree whose information or video object files are links, a FIFO or a folder is refused when it
// is added, before anything enters the volume or is read through a link, so that the flush finds
// no video manager either: nothing is written.
TEST_F(DvdVideoFlush, UnusableSourceEntriesWriteNothing)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const fs::path outside = root / "outside";
    fs::create_directories(outside);
    // The entry `name` of the copy's VIDEO_TS, made into something else.
    const auto linkOut = [&](const fs::path& videoTs, const std::string& name) {
        fs::rename(videoTs / name, outside / name);
        fs::create_symlink(outside / name, videoTs / name);
    };
    const struct
    {
        const char* what;
        std::function<void(const fs::path&)> make;
        int32_t added;
    } cases[] = {
        {"title video object linked out of the tree", [&](const fs::path& v) { linkOut(v, "VTS_01_1.VOB"); },
         QS_StorageError_InvalidFile},
        {"title set information linked out of the tree", [&](const fs::path& v) { linkOut(v, "VTS_01_0.IFO"); },
         QS_StorageError_InvalidFile},
        {"title video object linked inside the tree",
         [](const fs::path& v) {
             fs::rename(v / "VTS_01_1.VOB", v / "title.mpg");
             fs::create_symlink("title.mpg", v / "VTS_01_1.VOB");
         },
         QS_StorageError_InvalidFile},
        {"title video object linked to nothing",
         [](const fs::path& v) {
             fs::remove(v / "VTS_01_1.VOB");
             fs::create_symlink("gone.vob", v / "VTS_01_1.VOB");
         },
         QS_StorageError_FileNotFound},
        {"folder named VTS_01_1.VOB",
         [](const fs::path& v) {
             fs::remove(v / "VTS_01_1.VOB");
             fs::create_directory(v / "VTS_01_1.VOB");
             std::ofstream(v / "VTS_01_1.VOB" / "part.bin") << "part";
         },
         QS_StorageError_InvalidFile},
        {"FIFO named VTS_01_1.VOB",
         [](const fs::path& v) {
             fs::remove(v / "VTS_01_1.VOB");
             ASSERT_EQ(mkfifo((v / "VTS_01_1.VOB").c_str(), 0644), 0);
         },
         QS_StorageError_InvalidFile},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const dvdtest::DvdTree unusable = dvdtest::CopyDvdTreeWith(tree, {});
        ASSERT_NO_FATAL_FAILURE(c.make(unusable.videoTs));
        const fs::path image = root / ("unusable" + std::to_string(n++) + ".iso");
        ASSERT_NO_FATAL_FAILURE(Flushed(unusable, image, false, 0xFF, QS_StorageError_InvalidFile, c.added));
        EXPECT_TRUE(!fs::exists(image) || fs::file_size(image) == 0) << "nothing written";
    }
}

// The cell start sectors of a title set's information file on a mounted image are libdvdread's
// non-seamless cell starts; any other file has none.
TEST_F(DvdVideoFlush, CellStartSectorsOfAMountedImage)
{
    const dvdtest::DvdTree& tree = dvdtest::NtscMenuTree();
    const fs::path image = root / "mounted.iso";
    fs::copy_file(AuthoredImage(tree.root), image);
    const auto dump = dvdtest::DvdReadDump(tree.root, 1);
    ASSERT_FALSE(dump.empty());
    std::set<uint32_t> expected;
    for (const auto& [key, value] : dump) {
        const std::string suffix = ".seamless_play";
        if (key.rfind("pgc.", 0) != 0 || key.size() < suffix.size() ||
            key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0 || value != "0")
            continue;
        expected.insert(static_cast<uint32_t>(std::stoul(dump.at(key.substr(0, key.size() - suffix.size()) + ".first_sector"))));
    }
    ASSERT_FALSE(expected.empty());

    const std::string imagePath = image.string();
    QS_String imageText = Text(imagePath);
    QS_StorageDevice device{};
    ASSERT_EQ(QS_OpenStorageDevice(0, &device, &imageText), 0);
    QS_Volume volume{};
    uint32_t found = 0xFFFFFFFF;
    ASSERT_EQ(QS_StorageDevice_OpenVolume(&device, &found, nullptr, nullptr, &volume), 0);
    uint32_t access = 0x1;
    ASSERT_EQ(QS_Volume_Mount(&volume, &access, nullptr, nullptr), 0);
    const auto cells = [&](const std::string& path, std::vector<uint32_t>& starts) {
        QS_String pathText = Text(path);
        uint32_t mode = QS_FileMode_Read;
        QS_File file{0};
        EXPECT_EQ(QS_Volume_OpenFile(&volume, &pathText, &mode, &file), 0) << path;
        uint32_t id = 28, length = 0;
        std::vector<uint32_t> buffer(256);
        const int32_t status = QS_File_GetProperty(&file, &id, uint32_t(buffer.size() * 4), buffer.data(), &length,
                                                   0, 0, nullptr, nullptr);
        starts.assign(buffer.begin(), buffer.begin() + std::min<size_t>(length / 4, buffer.size()));
        uint32_t small = 0;
        if (status == 0 && length > 4) {
            EXPECT_EQ(QS_File_GetProperty(&file, &id, 4, &small, &length, 0, 0, nullptr, nullptr), -97010);
            EXPECT_EQ(length, starts.size() * 4);
        }
        QS_File_Close(&file);
        return status;
    };
    std::vector<uint32_t> starts;
    EXPECT_EQ(cells("/VIDEO_TS/VTS_01_0.IFO", starts), 0);
    EXPECT_EQ(starts, std::vector<uint32_t>(expected.begin(), expected.end()));
    EXPECT_EQ(cells("/VIDEO_TS/VIDEO_TS.IFO", starts), QS_StorageError_InvalidFile);
    EXPECT_EQ(QS_Volume_Close(&volume), 0);
    EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
}

} // namespace
