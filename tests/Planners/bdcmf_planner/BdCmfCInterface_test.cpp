// A cutting-master set made the way a client makes one: a folder device, a format of type 16 on
// it with the planner's own inner planner, a BD movie tree added, properties set and the flush
// with its verify pass. The set is judged as the planner's own tests judge it, and its user data
// as a BD movie disc: libudfread and 7z for the files, libbluray for the playlist.
#include "BdCmfTestTree.h"

#include "qs_storage.h"
#include "support/BdTreeWriter.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

namespace {

using namespace bdcmftest;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

// The close mode the client flushes with: a master's user data is a closed volume whatever it is.
class BdCmfCInterface : public ::testing::TestWithParam<uint32_t>
{
};

TEST_P(BdCmfCInterface, TwoLayerSetThroughAFolderDevice)
{
    const fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_c");
    {
        xmltest::PluginLayout layout(
            {{xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
        // The set is laid out as a BD movie disc, so it needs a BDMV tree.
        bdtest::BdTree tree = bdtest::StereoMovieTree(scratch / "source");
        bdtest::WriteTree(tree);
        const fs::path out = scratch / "set";
        fs::create_directories(out);
        const std::string outText = out.string();
        QS_String name = Text(outText);
        QS_StorageDevice device{};
        ASSERT_EQ(QS_OpenStorageDevice(0, &device, &name), 0);
        QS_Format format{0};
        uint32_t bits = 0;
        ASSERT_EQ(QS_StorageDevice_OpenFormat(&device, &bits, nullptr, nullptr, &format), 0);
        uint32_t fileSystems = 0x2000;
        uint32_t type = 16;
        uint32_t access = QS_VolumeAccess_Mode2;
        const std::string labelText = "BDCMFTEST";
        QS_String label = Text(labelText);
        ASSERT_EQ(QS_Format_Create(&format, &fileSystems, &type, &label, &access, nullptr, nullptr), 0);
        QS_Volume volume{format.handle};
        std::set<std::string> tops;
        for (const auto& [path, bytes] : tree.files)
            tops.insert(path.substr(0, path.find('/', 1)));
        for (const std::string& volumePath : tops) {
            const std::string host = (tree.root / volumePath.substr(1)).string();
            QS_String vp = Text(volumePath);
            QS_String hp = Text(host);
            uint32_t flags = 0;
            ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags), 0) << volumePath;
        }
        uint32_t id = 0x702;
        uint32_t layers = 2;
        ASSERT_EQ(QS_Format_SetProperty(&format, &id, 4, &layers, 0, 0, nullptr), 0);
        id = 0x705;
        uint32_t path = 1;
        EXPECT_EQ(QS_Format_SetProperty(&format, &id, 4, &path, 0, 0, nullptr), -97038);
        const std::string titleText = "C interface title";
        QS_String title = Text(titleText);
        id = 0xA0B;
        ASSERT_EQ(QS_Format_SetProperty(&format, &id, sizeof title, &title, 0, 0, nullptr), 0);
        uint32_t closeMode = GetParam();
        uint32_t flushFlags = 1;
        ASSERT_EQ(QS_Volume_Flush(&volume, nullptr, nullptr, &closeMode, &flushFlags), 0);

        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"BDCMF.CMF", "BDCMF.SHA", "CHECKSUM.CHK", "FAI.DAT", "PACL0.DAT",
                                            "PACL1.DAT", "PIC.DAT", "UCD.DAT", "UD.DAT"}));
        EXPECT_EQ(Slurp(out / "BDCMF.SHA"), Sha1sumUpper(out / "BDCMF.CMF"));
        int status = 0;
        for (const char* document : {"BDCMF.CMF", "FAI.DAT"}) {
            const std::string lint =
                RunCommand("xmllint --noout " + Quote((out / document).string()), status);
            EXPECT_EQ(status, 0) << document << ": " << lint;
        }
        const std::string cmf = (out / "BDCMF.CMF").string();
        EXPECT_EQ(RunCommand("xmllint --xpath 'string(/CMFInfo/TitleInfo/TitleName)' " + Quote(cmf), status),
                  titleText + "\n");
        EXPECT_EQ(
            RunCommand("xmllint --xpath 'string(/CMFInfo/DiscInfo/LayerInfo/@BD)' " + Quote(cmf), status),
            "2\n");
        // No break was requested of the BD movie layout: the layers split the user data evenly on
        // its 32-sector blocks.
        const std::uint64_t userSectors = fs::file_size(out / "UD.DAT") / 2048;
        EXPECT_EQ(RunCommand("xmllint --xpath 'string(/CMFInfo/DiscInfo/LayerInfo/@L0SectorSize)' " + Quote(cmf),
                             status),
                  std::to_string((userSectors / 2 + 31) / 32 * 32) + "\n");
        const std::string ud = Quote((out / "UD.DAT").string());
        const std::string info = RunCommand("udfinfo " + ud, status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        EXPECT_NE(info.find("integrity=closed"), std::string::npos) << info;
        // Every file lies in UD.DAT as added, where a BD movie layout puts it: the BD folders'
        // files first, the interleaved stream on a 32-sector block, other files from 32768 on.
        const fs::path udPath = out / "UD.DAT";
        const std::map<std::string, bdtest::UdfFile> files = bdtest::UdfFiles(udPath);
        EXPECT_EQ(files.size(), tree.files.size());
        for (const auto& [path, bytes] : tree.files) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(files.count(path));
            EXPECT_TRUE(bdtest::UdfFileContent(udPath, path) == bytes);
            if (path == "/README.TXT") {
                EXPECT_GE(files.at(path).sector, 32768u);
            } else {
                EXPECT_LT(files.at(path).sector, 32768u);
            }
        }
        EXPECT_EQ(files.at("/BDMV/STREAM/SSIF/00001.ssif").sector % 32, 0u);
        // 7z takes every file but the real-time stream, whose padding extents it refuses.
        const fs::path extracted = scratch / "extracted";
        const std::string unpacked = RunCommand("7z x -y -o" + Quote(extracted.string()) + " " + ud, status);
        for (const auto& [path, bytes] : tree.files) {
            if (unpacked.find("Unsupported Method : " + path.substr(1)) != std::string::npos) {
                EXPECT_EQ(path, "/BDMV/STREAM/SSIF/00001.ssif") << "refused by 7z";
                continue;
            }
            const std::string cmp = RunCommand("cmp " + Quote((tree.root / path.substr(1)).string()) + " " +
                                                   Quote((extracted / path.substr(1)).string()),
                                               status);
            EXPECT_EQ(status, 0) << path << ": " << cmp;
        }
        // A player's library plays the movie's playlist off it.
        const bdtest::BlurayPlaylist played = bdtest::BlurayPlaylistInfo(udPath, 0);
        const bdtest::BlurayPlaylist authored = bdtest::BlurayPlaylistInfo(tree.root, 0);
        EXPECT_FALSE(played.clips.empty());
        EXPECT_EQ(played.clips, authored.clips);
        EXPECT_EQ(played.angles, authored.angles);
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

INSTANTIATE_TEST_SUITE_P(CloseModes, BdCmfCInterface, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "CloseMode" + std::to_string(info.param);
                         });

} // namespace
