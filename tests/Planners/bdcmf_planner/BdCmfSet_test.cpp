// Whole cutting-master sets written into folders through the real XML plug-in, judged by the
// tools of the field: xmllint reads both documents, sha1sum and cmp check every digest, size and
// extent against the host files, udfinfo and 7z read the user data as a volume, and the
// bit-serial reference recomputes the checksum file.
#include "BdCmfTestTree.h"

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "core/DateTime.h"
#include "streams/StreamFileSpec.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/resource.h>

namespace {

using namespace bdcmftest;
using bdcmf::BDCMFPlanner;
using PlannerTesting::BuildVolume;
using PlannerTesting::ThrownNumber;
using xmltest::PluginLayout;

const DateTime kVolumeTime(TimeOfDay(9, 8, 7, 0), Date(24, 12, 2026), TimeZoneOffset(1, 0, 0));

std::vector<xmltest::PluginCopy> RealPlugin()
{
    return {{xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}};
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

// A planner that can change the set just before its verify pass, or the process's file-size
// limit while the user control data is written.
class TestPlanner : public BDCMFPlanner
{
public:
    using BDCMFPlanner::BDCMFPlanner;
    std::function<void()> beforeVerify;
    rlim_t userControlDataLimit = 0;

    void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream) override
    {
        if (beforeVerify)
            beforeVerify();
        BDCMFPlanner::VerifyLayer(volume, progress, stream);
    }

protected:
    void WriteUserControlDataFile(const CountedPtr<rt_stream>& work, Tickler* progress) override
    {
        if (userControlDataLimit == 0) {
            BDCMFPlanner::WriteUserControlDataFile(work, progress);
            return;
        }
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limited = before;
        limited.rlim_cur = userControlDataLimit;
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
        try {
            BDCMFPlanner::WriteUserControlDataFile(work, progress);
        } catch (...) {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previous);
            throw;
        }
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
};

class BdCmfSetTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        planner.reset();
        target.reset();
        ctx.reset();
        layout.reset();
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }

    // The plug-in layout (none: no XML plug-in), the host tree, a planner on a fresh folder
    // target with the tree added at the root and the volume's clock fixed.
    void Prepare(bool withPlugin = true, bool withSsif = true)
    {
        planner.reset();
        target.reset();
        ctx.reset();
        layout.reset();
        std::error_code ignored;
        fs::remove_all(scratch / "source", ignored);
        fs::remove_all(out, ignored);
        layout = std::make_unique<PluginLayout>(withPlugin ? RealPlugin() : std::vector<xmltest::PluginCopy>{});
        tree = MakeBdTree(scratch / "source", withSsif);
        target = std::make_unique<FolderTarget>(out.string());
        planner = std::make_unique<TestPlanner>(target.get());
        planner->SetInnerPlanner(std::make_unique<UdfInnerPlanner>(target.get()));
        ctx = std::make_unique<Api::VolumeContext>();
        ASSERT_EQ(BuildVolume(*ctx, *planner, *target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec((scratch / "source").string()), root, *ctx->volume, 0, 0),
                  0);
        ctx->volume->SetVolumeFlushTime(kVolumeTime);
    }

    int32_t SetU32(std::uint32_t id, std::uint32_t value, std::uint32_t index = 0)
    {
        return planner->SetProperty(*ctx, id, 4, &value, index, 0, 0);
    }
    int32_t SetText(std::uint32_t id, const std::string& text)
    {
        TextValue value(text);
        return planner->SetProperty(*ctx, id, sizeof(QS_String), &value.record, 0, 0, 0);
    }

    // Plans and writes; the thrown number (0 when nothing was thrown), the status in `status`.
    int32_t PlanAndWrite(int32_t& status, std::string& detail, std::uint32_t flags = 0, Tickler* progress = nullptr)
    {
        status = -1;
        const int32_t thrown =
            ThrownNumber([&] { status = planner->PlanVolume(*ctx, nullptr, 1, flags); }, &detail);
        if (thrown != 0 || status != 0)
            return thrown;
        return ThrownNumber([&] { status = planner->WriteVolume(*ctx->volume, progress, 1, flags, 2); }, &detail);
    }
    void WriteSet(std::uint32_t flags = 0, Tickler* progress = nullptr)
    {
        int32_t status = 0;
        std::string detail;
        ASSERT_EQ(PlanAndWrite(status, detail, flags, progress), 0) << detail;
        ASSERT_EQ(status, 0);
    }

    std::vector<std::string> SetFiles()
    {
        std::vector<std::string> names;
        if (fs::exists(out))
            for (const auto& entry : fs::directory_iterator(out))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // xmllint's answer to an XPath expression on a file of the set.
    std::string Query(const std::string& file, const std::string& xpath)
    {
        int status = 0;
        std::string value = RunCommand("xmllint --xpath " + Quote(xpath) + " " + Quote((out / file).string()), status);
        EXPECT_EQ(status, 0) << xpath << ": " << value;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    std::vector<std::string> ChildNames(const std::string& file, const std::string& parent)
    {
        std::vector<std::string> names;
        const int count = std::stoi(Query(file, "count(" + parent + "/*)"));
        for (int i = 1; i <= count; ++i)
            names.push_back(Query(file, "name(" + parent + "/*[" + std::to_string(i) + "])"));
        return names;
    }
    void ExpectWellFormed(const std::string& file)
    {
        int status = 0;
        const std::string lint = RunCommand("xmllint --noout " + Quote((out / file).string()), status);
        EXPECT_EQ(status, 0) << file << ": " << lint;
    }

    // Each `File` of the image data: the size and the digest of the host file of that name.
    void ExpectImageDataMatchesFiles()
    {
        const int count = std::stoi(Query("BDCMF.CMF", "count(/CMFInfo/ImageData/File)"));
        ASSERT_GT(count, 0);
        for (int i = 1; i <= count; ++i) {
            const std::string at = "/CMFInfo/ImageData/File[" + std::to_string(i) + "]";
            const std::string name = Query("BDCMF.CMF", "string(" + at + "/@Name)");
            SCOPED_TRACE(name);
            ASSERT_TRUE(fs::exists(out / name));
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/@Size)"), std::to_string(fs::file_size(out / name)));
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/HashValue)"), Sha1sumUpper(out / name));
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/HashValue/@HashType)"), "SHA-1");
        }
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_set");
    fs::path out = scratch / "set";
    std::unique_ptr<PluginLayout> layout;
    std::vector<TreeFile> tree;
    std::unique_ptr<FolderTarget> target;
    std::unique_ptr<TestPlanner> planner;
    std::unique_ptr<Api::VolumeContext> ctx;
};

// The checksum file as the bit-serial reference computes it over the named files of the set.
std::string ReferenceChecksumFile(const fs::path& folder, const std::vector<std::string>& names)
{
    std::string command = std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR + "/crc_reference.py";
    for (const std::string& name : names)
        command += " " + name + " " + Quote((folder / name).string());
    int status = 0;
    std::string text = RunCommand(command, status);
    return status == 0 ? text : "reference failed: " + text;
}

TEST_F(BdCmfSetTest, OneLayerSetOnAFolder)
{
    Prepare();
    WriteSet();
    const std::uint32_t total = planner->GetTotalSectors();
    ASSERT_GT(total, 0u);

    // The member files, each of the size the set states for it.
    EXPECT_EQ(SetFiles(), (std::vector<std::string>{"BDCMF.CMF", "BDCMF.SHA", "CHECKSUM.CHK", "FAI.DAT", "PACL0.DAT",
                                                    "PIC.DAT", "UCD.DAT", "UD.DAT"}));
    for (const char* name : {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.SHA"})
        EXPECT_EQ(fs::file_size(out / name), planner->GetCutFileSize(name)) << name;
    EXPECT_EQ(fs::file_size(out / "UD.DAT"), std::uint64_t{total} * 2048);
    EXPECT_EQ(Slurp(out / "BDCMF.CMF"), planner->GetCmfInfoText());
    EXPECT_EQ(Slurp(out / "FAI.DAT"), planner->GetFileAddressInfoText());
    EXPECT_EQ(Slurp(out / "UCD.DAT"), std::string(std::size_t{total} * 18, '\0'));

    // The PIC and PAC blocks of one layer.
    const std::string pic = Slurp(out / "PIC.DAT");
    EXPECT_EQ(pic.substr(0, 2), "DI");
    EXPECT_EQ(pic[3], '\x08');
    EXPECT_EQ(pic.substr(8, 3), "BDO");
    EXPECT_EQ(pic[16], '\0');
    EXPECT_EQ(BigEndian32(pic, 20), total + 0xFFFFFu);
    EXPECT_EQ(BigEndian32(pic, 24), 0x100000u);
    EXPECT_EQ(BigEndian32(pic, 28), total + 0xFFFFEu);
    EXPECT_EQ(pic.substr(0xF000, 2), "EB");
    const std::string pac = Slurp(out / "PACL0.DAT");
    EXPECT_EQ(pac.substr(0, 3), "PRM");
    EXPECT_EQ(pac[0x188], '\x80');
    EXPECT_EQ(pac[0x18C], '\0');

    EXPECT_EQ(Slurp(out / "BDCMF.SHA"), Sha1sumUpper(out / "BDCMF.CMF"));
    EXPECT_EQ(Slurp(out / "CHECKSUM.CHK"),
              ReferenceChecksumFile(out, {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.CMF"}));

    // The information document: its tree, its order and every value.
    ExpectWellFormed("BDCMF.CMF");
    EXPECT_EQ(ChildNames("BDCMF.CMF", "/CMFInfo"),
              (std::vector<std::string>{"General", "DiscInfo", "TitleInfo", "ImageData", "ProcessHistory"}));
    EXPECT_EQ(ChildNames("BDCMF.CMF", "/CMFInfo/General"),
              (std::vector<std::string>{"CMFVersion", "CMFType", "MasterID", "ContentCategory"}));
    EXPECT_EQ(ChildNames("BDCMF.CMF", "/CMFInfo/DiscInfo"),
              (std::vector<std::string>{"DiscType", "LayerInfo", "BDInfo"}));
    EXPECT_EQ(ChildNames("BDCMF.CMF", "/CMFInfo/TitleInfo"), (std::vector<std::string>{"ContentInfo"}));
    EXPECT_EQ(ChildNames("BDCMF.CMF", "/CMFInfo/ProcessHistory/Process"),
              (std::vector<std::string>{"Facility", "Tool"}));
    const std::pair<const char*, std::string> values[] = {
        {"name(/*)", "CMFInfo"},
        {"string(/*/@*[local-name()='noNamespaceSchemaLocation'])", "BDCMFschema.xsd"},
        {"namespace-uri(/*/@*[local-name()='noNamespaceSchemaLocation'])", "http://www.w3.org/2001/XMLSchema-instance"},
        {"string(/CMFInfo/General/CMFVersion)", "BDCMF 1.21"},
        {"string(/CMFInfo/General/CMFType)", "A"},
        {"string(/CMFInfo/General/MasterID)", "DEFAULT MASTERID"},
        {"string(/CMFInfo/General/ContentCategory)", "BD-ROM Movie Media"},
        {"string(/CMFInfo/DiscInfo/DiscType/@GeneralType)", "BD-ROM"},
        {"string(/CMFInfo/DiscInfo/DiscType/@BDType)", "BD"},
        {"string(/CMFInfo/DiscInfo/DiscType/@HybridType)", "NOHYBRID"},
        {"string(/CMFInfo/DiscInfo/DiscType/@DiscSize)", "12cm"},
        {"string(/CMFInfo/DiscInfo/LayerInfo/@Total)", "1"},
        {"string(/CMFInfo/DiscInfo/LayerInfo/@BD)", "1"},
        {"string(/CMFInfo/DiscInfo/LayerInfo/@L0SectorSize)", std::to_string(total)},
        {"string(/CMFInfo/DiscInfo/BDInfo/@Density)", "25G"},
        {"string(/CMFInfo/DiscInfo/BDInfo/BCAInfo/@BDI)", "NONE"},
        {"string(/CMFInfo/DiscInfo/BDInfo/BCAInfo/@BCAID-SN)", "NONE"},
        {"string(/CMFInfo/DiscInfo/BDInfo/BCAInfo/@BCAID-UD)", "NONE"},
        {"string(/CMFInfo/TitleInfo/ContentInfo/@BD-J)", "NONE"},
        {"string(/CMFInfo/TitleInfo/ContentInfo/@BD-Live)", "NONE"},
        // The volume holds /BDMV/STREAM/SSIF.
        {"string(/CMFInfo/TitleInfo/ContentInfo/@BD-3D)", "USEwithSSIF"},
        {"string(/CMFInfo/ProcessHistory/Process/@CMFProcess)", "A"},
        {"string(/CMFInfo/ProcessHistory/Process/@Created)", "2026-12-24T09:08:07+01:00"},
        {"count(/CMFInfo/ProcessHistory/Process/Facility/@*)", "1"},
        {"string(/CMFInfo/ProcessHistory/Process/Facility/@Name)", ""},
        {"count(/CMFInfo/ProcessHistory/Process/Tool/@*)", "2"},
        {"string(/CMFInfo/ImageData/File[3]/StartPSN)", "  100000"},
        {"string(/CMFInfo/ImageData/File[4]/StartPSN)", "  100000"},
        {"count(/CMFInfo/ImageData/File[StartPSN])", "2"},
        {"count(/CMFInfo/ImageData/File/HashValue)", "5"},
    };
    for (const auto& [xpath, expected] : values)
        EXPECT_EQ(Query("BDCMF.CMF", xpath), expected) << xpath;
    EXPECT_EQ(planner->GetSettings().ssifUsage, std::uint32_t{bdcmf::kSsifUsed});
    std::vector<std::string> types, names;
    for (int i = 1; i <= 5; ++i) {
        types.push_back(Query("BDCMF.CMF", "string(/CMFInfo/ImageData/File[" + std::to_string(i) + "]/@Type)"));
        names.push_back(Query("BDCMF.CMF", "string(/CMFInfo/ImageData/File[" + std::to_string(i) + "]/@Name)"));
    }
    EXPECT_EQ(types, (std::vector<std::string>{"PICData", "PACDataLayer0", "UserData", "UserControlData",
                                               "FileAddressInformation"}));
    EXPECT_EQ(names, (std::vector<std::string>{"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT"}));
    ExpectImageDataMatchesFiles();

    // The file address information: every file of the tree once, and each extent's bytes in
    // the user data where the extent says.
    ExpectWellFormed("FAI.DAT");
    EXPECT_EQ(Query("FAI.DAT", "name(/*)"), "CMFFilesInfo");
    EXPECT_EQ(Query("FAI.DAT", "string(/*/@*[local-name()='noNamespaceSchemaLocation'])"), "FAIschema.xsd");
    EXPECT_EQ(Query("FAI.DAT", "namespace-uri(/*/@*[local-name()='noNamespaceSchemaLocation'])"),
              "http://www.w3.org/2001/XMLSchema-instance");
    EXPECT_EQ(ChildNames("FAI.DAT", "/CMFFilesInfo"), (std::vector<std::string>{"FileAddressInfo"}));
    const int count = std::stoi(Query("FAI.DAT", "count(/CMFFilesInfo/FileAddressInfo/*)"));
    ASSERT_EQ(count, static_cast<int>(tree.size()));
    std::set<std::string> seen;
    for (int i = 1; i <= count; ++i) {
        const std::string at = "/CMFFilesInfo/FileAddressInfo/*[" + std::to_string(i) + "]";
        ASSERT_EQ(Query("FAI.DAT", "name(" + at + ")"), "FileAddress");
        const std::string path = Query("FAI.DAT", "string(" + at + "/@Path)");
        SCOPED_TRACE(path);
        auto file = std::find_if(tree.begin(), tree.end(), [&](const TreeFile& f) { return f.volumePath == path; });
        ASSERT_NE(file, tree.end());
        EXPECT_TRUE(seen.insert(path).second);
        const std::uint64_t size = fs::file_size(file->host);
        EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/@Size)"), std::to_string(size));
        EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/@Access)"), "EXTENT");
        EXPECT_EQ(Query("FAI.DAT", "count(" + at + "/@*)"), "3");
        const int extents = std::stoi(Query("FAI.DAT", "count(" + at + "/Extent)"));
        EXPECT_EQ(extents == 0, size == 0);
        std::uint64_t covered = 0;
        for (int j = 1; j <= extents; ++j) {
            const std::string extent = at + "/Extent[" + std::to_string(j) + "]";
            const std::uint64_t start = std::stoull(Query("FAI.DAT", "string(" + extent + "/@Start)"));
            const std::uint64_t bytes = std::stoull(Query("FAI.DAT", "string(" + extent + "/@Size)"));
            int status = 0;
            const std::string cmp = RunCommand("cmp -n " + std::to_string(bytes) + " -i " +
                                                   std::to_string(start * 2048) + ":" + std::to_string(covered) + " " +
                                                   Quote((out / "UD.DAT").string()) + " " + Quote(file->host.string()),
                                               status);
            EXPECT_EQ(status, 0) << cmp;
            covered += bytes;
        }
        EXPECT_EQ(covered, size);
    }

    // The user data is the volume: udfinfo reads it and 7z extracts the tree from it.
    int status = 0;
    const std::string info = RunCommand("udfinfo " + Quote((out / "UD.DAT").string()), status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("udfrev=2.50"), std::string::npos) << info;
    const fs::path extracted = scratch / "extracted";
    const std::string unpacked =
        RunCommand("7z x -y -o" + Quote(extracted.string()) + " " + Quote((out / "UD.DAT").string()), status);
    ASSERT_EQ(status, 0) << unpacked;
    for (const TreeFile& file : tree) {
        const std::string cmp = RunCommand(
            "cmp " + Quote(file.host.string()) + " " + Quote((extracted / file.volumePath.substr(1)).string()), status);
        EXPECT_EQ(status, 0) << file.volumePath << ": " << cmp;
    }
}

} // namespace
