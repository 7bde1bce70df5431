// A cutting-master set made the way a client makes one: a folder device, a format of type 16 on
// it with the planner's own inner planner, the BD tree added, properties set and the flush with
// its verify pass. The set is judged as the planner's own tests judge it.
#include "BdCmfTestTree.h"

#include "qs_storage.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace {

using namespace bdcmftest;

QS_String Text(const std::string& text)
{
    return QS_String{QS_StringType_Utf8, 0, text.size() + 1, const_cast<char*>(text.c_str())};
}

TEST(BdCmfCInterface, TwoLayerSetThroughAFolderDevice)
{
    const fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_c");
    {
        xmltest::PluginLayout layout(
            {{xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}});
        const std::vector<TreeFile> tree = MakeBdTree(scratch / "source");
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
        for (const char* entry : {"BDMV", "AACS"}) {
            const std::string volumePath = std::string("/") + entry;
            const std::string host = (scratch / "source" / entry).string();
            QS_String vp = Text(volumePath);
            QS_String hp = Text(host);
            uint32_t flags = 0;
            ASSERT_EQ(QS_Volume_CreateEntryFromHD(&volume, &vp, &hp, &flags), 0) << entry;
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
        uint32_t closeMode = 1;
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
        const std::string ud = Quote((out / "UD.DAT").string());
        const std::string info = RunCommand("udfinfo " + ud, status);
        EXPECT_EQ(status, 0) << info;
        const fs::path extracted = scratch / "extracted";
        const std::string unpacked = RunCommand("7z x -y -o" + Quote(extracted.string()) + " " + ud, status);
        ASSERT_EQ(status, 0) << unpacked;
        for (const TreeFile& file : tree) {
            const std::string cmp = RunCommand("cmp " + Quote(file.host.string()) + " " +
                                                   Quote((extracted / file.volumePath.substr(1)).string()),
                                               status);
            EXPECT_EQ(status, 0) << file.volumePath << ": " << cmp;
        }
        EXPECT_EQ(QS_Format_Close(&format), 0);
        EXPECT_EQ(QS_StorageDevice_Close(&device), 0);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

} // namespace
