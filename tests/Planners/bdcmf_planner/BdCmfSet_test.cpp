// Whole cutting-master sets written into folders through the real XML plug-in, judged by the
// tools of the field: xmllint reads both documents, sha1sum and cmp check every digest, size and
// extent against the host files, udfinfo and 7z read the user data as a volume, and the
// bit-serial reference recomputes the checksum file.
#include "BdCmfTestTree.h"
#include "../bdcmf/IntegrityTestSupport.h"

#include "../planners/PlannerTestSupport.h"
#include "Planners/FolderTarget.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/premaster/ChecksumFile.h"
#include "core/DateTime.h"
#include "streamfs/StreamFS_Probes.h"
#include "streams/StreamFileSpec.h"
#include "streams/crc_rt_stream.h"
#include "support/MemoryStream.h"
#include "support/UniqueTempPath.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// A fixed clock makes the documents repeatable. The arguments run day, month, year, and with the
// one-hour offset the information document must show 2026-12-24T09:08:07+01:00.
const DateTime kVolumeTime(TimeOfDay(9, 8, 7, 0), Date(24, 12, 2026), TimeZoneOffset(1, 0, 0));

std::vector<xmltest::PluginCopy> RealPlugin()
{
    return {{xmltest::kRealPlugin, XmlPlugin::kSystemParserName, xmltest::Place::Beside}};
}

// The cast to unsigned char stops bytes from 0x80 up from being sign-extended into the higher
// bits. The bytes 00 10 00 00 give 0x100000, and at() throws if the text ends before the fourth
// byte.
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
    // Runs at the start of each VerifyLayer call for as long as it is set, so a test has to
    // replace it before a later verified write that should behave differently.
    std::function<void()> beforeVerify;
    // A size in bytes for the process's soft file-size limit; 0 means that the limit is left
    // alone.
    rlim_t userControlDataLimit = 0;
    std::function<void()> beforeUserControlData;
    // The tape framing the set asks for, in order; a file mark fails with a non-zero result.
    std::vector<std::string> framing;
    std::int32_t fileMarkResult = 0;

    // The hook comes before the base class reads anything back, so whatever it changes in the
    // folder is seen by the comparison.
    void VerifyLayer(StreamVolume& volume, Tickler* progress, CountedPtr<rt_stream> stream) override
    {
        if (beforeVerify)
            beforeVerify();
        BDCMFPlanner::VerifyLayer(volume, progress, stream);
    }

protected:
    // The label overrides record their arguments and write nothing, so the framing can be compared
    // as text and the member files hold no label bytes. The entry reads HDR, name, block length,
    // record length.
    void WriteTapeLabels(rt_stream&, const std::string& name, std::uint32_t block,
                         std::uint32_t record) override
    {
        framing.push_back("HDR " + name + " " + std::to_string(block) + " " + std::to_string(record));
    }
    void WriteEndLabels(rt_stream&, const std::string& name, std::uint32_t block,
                        std::uint32_t record) override
    {
        framing.push_back("EOF " + name + " " + std::to_string(block) + " " + std::to_string(record));
    }
    // The call is recorded even when it is set to fail, and the result goes straight back to the
    // planner, which treats a non-zero value as an error.
    std::int32_t WriteFileMarks(std::uint32_t count) override
    {
        framing.push_back("MARK " + std::to_string(count));
        return fileMarkResult;
    }
    void SetBlockSize(std::uint32_t size) override { framing.push_back("BLOCK " + std::to_string(size)); }

    void WriteUserControlDataFile(const CountedPtr<rt_stream>& work, Tickler* progress) override
    {
        // The hook runs after the user data and before the first byte of the control data, and
        // also before the limit below is lowered.
        if (beforeUserControlData)
            beforeUserControlData();
        if (userControlDataLimit == 0) {
            BDCMFPlanner::WriteUserControlDataFile(work, progress);
            return;
        }
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        // Lowering the soft limit alone leaves the hard limit untouched, so the old value can be
        // put back without special rights.
        rlimit limited = before;
        limited.rlim_cur = userControlDataLimit;
        // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it makes
        // the write fail with an error the stream can report. This has to happen before the limit
        // drops.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
        // The limit and the signal handler belong to the whole process. If the exception left
        // without restoring them, later tests and even the test log would run under the small
        // limit.
        try {
            BDCMFPlanner::WriteUserControlDataFile(work, progress);
        } catch (...) {
            setrlimit(RLIMIT_FSIZE, &before);
            std::signal(SIGXFSZ, previous);
            throw;
        }
        // The limit goes back up before the old handler returns, so no write in between can raise
        // the signal with its default action in place.
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
};

// The members are public because the rows of the settings test reach them through a BdCmfSetTest
// reference. C++ does not let a derived test class use protected members through a reference to
// its base.
class BdCmfSetTest : public ::testing::Test
{
public:
    void TearDown() override
    {
        // The planner was built on the address of the target, so it goes first. The folder is
        // removed last, when the objects that worked in it are gone.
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
        // Dropping the former state first lets a test call Prepare several times. The set folder
        // is deleted as well, so the files found after a write come from that write. Hooks and
        // limits are lost too, because they live in the planner; set them after this call.
        planner.reset();
        target.reset();
        ctx.reset();
        layout.reset();
        std::error_code ignored;
        fs::remove_all(scratch / "source", ignored);
        fs::remove_all(out, ignored);
        // Without the plug-in the layout is still made, but with an empty list of copies, so that
        // a missing XML library can be tested in the same surroundings.
        layout =
            std::make_unique<PluginLayout>(withPlugin ? RealPlugin() : std::vector<xmltest::PluginCopy>{});
        tree = MakeBdTree(scratch / "source", withSsif);
        target = std::make_unique<FolderTarget>(out.string());
        planner = std::make_unique<TestPlanner>(target.get());
        // The planner for the cutting master gets a UDF planner inside it, built on the same
        // target.
        planner->SetInnerPlanner(std::make_unique<UdfInnerPlanner>(target.get()));
        ctx = std::make_unique<Api::VolumeContext>();
        // An ASSERT in this helper returns from Prepare alone. The calling test goes on unless it
        // asks HasFatalFailure.
        ASSERT_EQ(BuildVolume(*ctx, *planner, *target, 2), 0);
        StreamFileSpec root(ctx->volume->GetRootFolder());
        ASSERT_EQ(planner->AddFolderFromHostFolder(FileSpec((scratch / "source").string()), root,
                                                   *ctx->volume, 0, 0),
                  0);
        // The volume has to exist before its clock can be set, and the time has to be in place
        // before the documents that quote it are built.
        ctx->volume->SetVolumeFlushTime(kVolumeTime);
    }

    int32_t SetU32(std::uint32_t id, std::uint32_t value, std::uint32_t index = 0)
    {
        // The property takes the address of the parameter itself, so the value needs to live just
        // as long as the call.
        return planner->SetProperty(*ctx, id, 4, &value, index, 0, 0);
    }
    int32_t SetText(std::uint32_t id, const std::string& text)
    {
        TextValue value(text);
        return planner->SetProperty(*ctx, id, sizeof(QS_String), &value.record, 0, 0, 0);
    }

    // Plans and writes; the thrown number (0 when nothing was thrown), the status in `status`.
    int32_t PlanAndWrite(int32_t& status, std::string& detail, std::uint32_t flags = 0,
                         Tickler* progress = nullptr)
    {
        // The start value -1 stays if planning throws, so a status of 0 always means that
        // PlanVolume returned.
        status = -1;
        const int32_t thrown =
            ThrownNumber([&] { status = planner->PlanVolume(*ctx, nullptr, 1, flags); }, &detail);
        // A volume that failed to plan is never written. The caller tells the two cases apart by
        // the returned number, which is 0 when planning merely answered with a non-zero status.
        if (thrown != 0 || status != 0)
            return thrown;
        // If the write throws, status still holds the 0 left by planning. A test of a failing
        // write must therefore look at the returned number and not at status alone.
        return ThrownNumber([&] { status = planner->WriteVolume(*ctx->volume, progress, 1, flags, 2); },
                            &detail);
    }
    // This is for writes that must succeed. Tests that expect an error call PlanAndWrite, because
    // the assertions here would report the error as a test failure. In flags, 1 asks for the
    // verify pass.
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
        // A folder that was never created gives an empty list, which is how the tests see that
        // nothing was written. Directory order is unspecified, hence the sort before comparing.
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
        std::string value =
            RunCommand("xmllint --xpath " + Quote(xpath) + " " + Quote((out / file).string()), status);
        // A failed query is noted and the test goes on with whatever the tool printed. Callers
        // that turn the answer into a number will then get an exception from stoi or stoull.
        EXPECT_EQ(status, 0) << xpath << ": " << value;
        // xmllint ends its output with a newline. Just that is removed; leading spaces stay
        // because they belong to values such as the padded start address.
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    std::vector<std::string> ChildNames(const std::string& file, const std::string& parent)
    {
        std::vector<std::string> names;
        // XPath positions start at 1, so the loop runs from 1 to count inclusive. Asking for each
        // name by position keeps the document order, which the tests compare as well as the names.
        const int count = std::stoi(Query(file, "count(" + parent + "/*)"));
        for (int i = 1; i <= count; ++i)
            names.push_back(Query(file, "name(" + parent + "/*[" + std::to_string(i) + "])"));
        return names;
    }
    void ExpectWellFormed(const std::string& file)
    {
        int status = 0;
        // This proves that the file parses as XML. It does not validate against the schema named
        // in the root element.
        const std::string lint = RunCommand("xmllint --noout " + Quote((out / file).string()), status);
        EXPECT_EQ(status, 0) << file << ": " << lint;
    }

    // Each `File` of the image data: the size and the digest of the host file of that name.
    void ExpectImageDataMatchesFiles()
    {
        const int count = std::stoi(Query("BDCMF.CMF", "count(/CMFInfo/ImageData/File)"));
        // Without this check a document with no File entries would pass, since the loop would have
        // nothing to compare.
        ASSERT_GT(count, 0);
        for (int i = 1; i <= count; ++i) {
            const std::string at = "/CMFInfo/ImageData/File[" + std::to_string(i) + "]";
            const std::string name = Query("BDCMF.CMF", "string(" + at + "/@Name)");
            SCOPED_TRACE(name);
            // A missing file ends the helper here, because file_size would throw on it.
            ASSERT_TRUE(fs::exists(out / name));
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/@Size)"),
                      std::to_string(fs::file_size(out / name)));
            // The digest is computed again from the file on disk, so an entry left over from an
            // earlier write, or one taken over different bytes, shows up as a mismatch.
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/HashValue)"), Sha1sumUpper(out / name));
            EXPECT_EQ(Query("BDCMF.CMF", "string(" + at + "/HashValue/@HashType)"), "SHA-1");
        }
    }

    // The user data is the volume: udfinfo reads it and 7z extracts the tree from it.
    void ExpectUserDataIsTheVolume()
    {
        int status = 0;
        const std::string info = RunCommand("udfinfo " + Quote((out / "UD.DAT").string()), status);
        EXPECT_EQ(status, 0) << info;
        EXPECT_NE(info.find("udfrev=2.50"), std::string::npos) << info;
        // An extraction left by an earlier call could satisfy the comparison even if 7z now
        // produced nothing, so the folder is cleared first.
        const fs::path extracted = scratch / "extracted";
        std::error_code ignored;
        fs::remove_all(extracted, ignored);
        const std::string unpacked = RunCommand(
            "7z x -y -o" + Quote(extracted.string()) + " " + Quote((out / "UD.DAT").string()), status);
        ASSERT_EQ(status, 0) << unpacked;
        for (const TreeFile& file : tree) {
            // The volume path begins with a slash. Joined as it stands it would count as an
            // absolute path and replace the extraction folder, so the first character is cut off:
            // /AACS/DUPLICATE becomes AACS/DUPLICATE.
            const std::string cmp = RunCommand("cmp " + Quote(file.host.string()) + " " +
                                                   Quote((extracted / file.volumePath.substr(1)).string()),
                                               status);
            EXPECT_EQ(status, 0) << file.volumePath << ": " << cmp;
        }
    }

    fs::path scratch = testsupport::MakeUniqueTempFolder("bdcmf_set");
    // This initialiser reads scratch, so scratch has to stay declared above it: members are
    // initialised in the order of their declaration.
    fs::path out = scratch / "set";
    std::unique_ptr<PluginLayout> layout;
    // Pairs each volume path with its host file, so that the written data can be compared with its
    // source.
    std::vector<TreeFile> tree;
    std::unique_ptr<FolderTarget> target;
    std::unique_ptr<TestPlanner> planner;
    std::unique_ptr<Api::VolumeContext> ctx;
};

// The checksum file as the bit-serial reference computes it over the named files of the set.
std::string ReferenceChecksumFile(const fs::path& folder, const std::vector<std::string>& names)
{
    // The script is given a name and a path for each file, in turn. The order of the names has to
    // match the order of the lines in the checksum file, since the results are compared as whole
    // texts.
    std::string command = std::string(QS_PYTHON3) + " " + QS_PREMASTER_TEST_DIR + "/crc_reference.py";
    for (const std::string& name : names)
        command += " " + name + " " + Quote((folder / name).string());
    int status = 0;
    std::string text = RunCommand(command, status);
    // A failure of the script is returned as text. The comparison then fails and shows the
    // script's own output.
    return status == 0 ? text : "reference failed: " + text;
}

TEST_F(BdCmfSetTest, OneLayerSetOnAFolder)
{
    Prepare();
    WriteSet();
    const std::uint32_t total = planner->GetTotalSectors();
    // With a total of 0 the size checks below would compare empty files with empty expectations.
    ASSERT_GT(total, 0u);

    // The member files, each of the size the set states for it.
    EXPECT_EQ(SetFiles(), (std::vector<std::string>{"BDCMF.CMF", "BDCMF.SHA", "CHECKSUM.CHK", "FAI.DAT",
                                                    "PACL0.DAT", "PIC.DAT", "UCD.DAT", "UD.DAT"}));
    // BDCMF.CMF and CHECKSUM.CHK are left out because CutFileSize gives 0 for their names, which
    // says nothing about their real length.
    for (const char* name : {"PIC.DAT", "PACL0.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT", "BDCMF.SHA"})
        EXPECT_EQ(fs::file_size(out / name), planner->GetCutFileSize(name)) << name;
    // The total is widened before the multiplication; a 32-bit product would wrap from 2097152
    // sectors on.
    EXPECT_EQ(fs::file_size(out / "UD.DAT"), std::uint64_t{total} * 2048);
    EXPECT_EQ(Slurp(out / "BDCMF.CMF"), planner->GetCmfInfoText());
    EXPECT_EQ(Slurp(out / "FAI.DAT"), planner->GetFileAddressInfoText());
    // The user control data is all zeros, 18 bytes for each sector of user data.
    EXPECT_EQ(Slurp(out / "UCD.DAT"), std::string(std::size_t{total} * 18, '\0'));

    // The PIC and PAC blocks of one layer.
    const std::string pic = Slurp(out / "PIC.DAT");
    EXPECT_EQ(pic.substr(0, 2), "DI");
    EXPECT_EQ(pic[3], '\x08');
    EXPECT_EQ(pic.substr(8, 3), "BDO");
    EXPECT_EQ(pic[16], '\0');
    // The last physical sector: 0x100000 + total - 1 equals total + 0xFFFFF. The field at 24 holds
    // the first sector, and the one at 28 holds one less than the last, total + 0xFFFFE.
    EXPECT_EQ(BigEndian32(pic, 20), total + 0xFFFFFu);
    EXPECT_EQ(BigEndian32(pic, 24), 0x100000u);
    EXPECT_EQ(BigEndian32(pic, 28), total + 0xFFFFEu);
    EXPECT_EQ(pic.substr(0xF000, 2), "EB");
    const std::string pac = Slurp(out / "PACL0.DAT");
    EXPECT_EQ(pac.substr(0, 3), "PRM");
    // Byte 0x188 is set and 0x18C is clear in the file for layer 0. The two-layer row finds 0x18C
    // set in the file for layer 1.
    EXPECT_EQ(pac[0x188], '\x80');
    EXPECT_EQ(pac[0x18C], '\0');

    // The digest of the information document has a file of its own, because a document cannot
    // contain its own digest.
    EXPECT_EQ(Slurp(out / "BDCMF.SHA"), Sha1sumUpper(out / "BDCMF.CMF"));
    // Six files are covered, in the order they are written. BDCMF.SHA and the checksum file itself
    // have no line.
    EXPECT_EQ(Slurp(out / "CHECKSUM.CHK"), ReferenceChecksumFile(out, {"PIC.DAT", "PACL0.DAT", "UD.DAT",
                                                                       "UCD.DAT", "FAI.DAT", "BDCMF.CMF"}));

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
    // The schema attributes are found by local-name() because xmllint has been told no prefix for
    // their namespace. StartPSN is hexadecimal, padded with blanks to eight places, so 0x100000
    // reads as two blanks and 100000. It appears for the user data and the user control data,
    // entries 3 and 4. A count of 1 on Facility shows that Name is written even when empty, while
    // an unset Location is left out.
    const std::pair<const char*, std::string> values[] = {
        {"name(/*)", "CMFInfo"},
        {"string(/*/@*[local-name()='noNamespaceSchemaLocation'])", "BDCMFschema.xsd"},
        {"namespace-uri(/*/@*[local-name()='noNamespaceSchemaLocation'])",
         "http://www.w3.org/2001/XMLSchema-instance"},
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
    // The test never set this property. The planner raised it by itself after finding the SSIF
    // folder in the volume, and the change stays in its settings.
    EXPECT_EQ(planner->GetSettings().ssifUsage, std::uint32_t{bdcmf::kSsifUsed});
    std::vector<std::string> types, names;
    for (int i = 1; i <= 5; ++i) {
        types.push_back(
            Query("BDCMF.CMF", "string(/CMFInfo/ImageData/File[" + std::to_string(i) + "]/@Type)"));
        names.push_back(
            Query("BDCMF.CMF", "string(/CMFInfo/ImageData/File[" + std::to_string(i) + "]/@Name)"));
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
    // The count and the check for repeats below work together: as many entries as files, each with
    // a known path and none twice, means that every file is listed once.
    ASSERT_EQ(count, static_cast<int>(tree.size()));
    std::set<std::string> seen;
    for (int i = 1; i <= count; ++i) {
        const std::string at = "/CMFFilesInfo/FileAddressInfo/*[" + std::to_string(i) + "]";
        ASSERT_EQ(Query("FAI.DAT", "name(" + at + ")"), "FileAddress");
        const std::string path = Query("FAI.DAT", "string(" + at + "/@Path)");
        SCOPED_TRACE(path);
        // Entries are looked up by path, so the test does not depend on the order in which the
        // planner walks the tree.
        auto file =
            std::find_if(tree.begin(), tree.end(), [&](const TreeFile& f) { return f.volumePath == path; });
        ASSERT_NE(file, tree.end());
        EXPECT_TRUE(seen.insert(path).second);
        const std::uint64_t size = fs::file_size(file->host);
        EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/@Size)"), std::to_string(size));
        EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/@Access)"), "EXTENT");
        EXPECT_EQ(Query("FAI.DAT", "count(" + at + "/@*)"), "3");
        const int extents = std::stoi(Query("FAI.DAT", "count(" + at + "/Extent)"));
        // An empty file has an entry but no Extent, and a file with content has at least one.
        EXPECT_EQ(extents == 0, size == 0);
        std::uint64_t covered = 0;
        for (int j = 1; j <= extents; ++j) {
            const std::string extent = at + "/Extent[" + std::to_string(j) + "]";
            const std::uint64_t start = std::stoull(Query("FAI.DAT", "string(" + extent + "/@Start)"));
            const std::uint64_t bytes = std::stoull(Query("FAI.DAT", "string(" + extent + "/@Size)"));
            int status = 0;
            // Start counts 2048-byte sectors from the beginning of UD.DAT, so start * 2048 is the
            // byte offset there. The offset in the host file is the number of bytes the earlier
            // extents have already covered, which also proves that the extents are listed in file
            // order.
            const std::string cmp =
                RunCommand("cmp -n " + std::to_string(bytes) + " -i " + std::to_string(start * 2048) + ":" +
                               std::to_string(covered) + " " + Quote((out / "UD.DAT").string()) + " " +
                               Quote(file->host.string()),
                           status);
            EXPECT_EQ(status, 0) << cmp;
            covered += bytes;
        }
        // The sizes add up to the exact file length, so the last extent must count the bytes in
        // use and not its full sectors.
        EXPECT_EQ(covered, size);
    }

    ExpectUserDataIsTheVolume();
}

// One row per setting of the set: what it sets, the files it writes and leaves out, and values
// of the information document; every row's documents are judged and its `File` entries checked
// against the files.
TEST_F(BdCmfSetTest, SettingsAgainstFilesAndElements)
{
    using Set = BdCmfSetTest;
    using Checks = std::vector<std::pair<std::string, std::string>>;
    const std::string e = "\xC3\xA9";
    const std::string disc = "/CMFInfo/DiscInfo";
    const std::string title = "/CMFInfo/TitleInfo";
    const std::string general = "/CMFInfo/General";
    const std::string process = "/CMFInfo/ProcessHistory/Process";
    // Every row runs in the same way: set changes the planner after Prepare, then the set is
    // written, then files and values are compared, then more adds checks that need code. Both
    // functions may be null.
    struct Row
    {
        const char* name;
        bool withSsif;
        std::function<void(Set&)> set;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        Checks values;
        std::function<void(Set&)> more;
    };
    // The SSIF rows show which source wins. A setting of 2 gives USEwithoutSSIF on a volume
    // without the folder, but when the folder is present the planner changes the setting to 1 and
    // writes USEwithSSIF. With no folder and no setting the word is NONE.
    const std::vector<Row> rows = {
        {"two layers",
         true,
         [](Set& t) { ASSERT_EQ(t.SetU32(0x702, 2), 0); },
         {"PIC.DAT", "PACL0.DAT", "PACL1.DAT", "UD.DAT", "UCD.DAT"},
         {"CONTROL.DAT"},
         {{"string(" + disc + "/LayerInfo/@Total)", "2"},
          {"string(" + disc + "/LayerInfo/@BD)", "2"},
          {"string(/CMFInfo/ImageData/File[3]/@Type)", "PACDataLayer1"},
          {"string(/CMFInfo/ImageData/File[3]/@Name)", "PACL1.DAT"}},
         [](Set& t) {
             // The layer break is chosen by the planner, so the checks state what any break has to
             // satisfy: a multiple of 32 sectors, inside the volume, with layer 0 no shorter than
             // layer 1.
             const std::uint32_t layer0 = t.planner->GetLayerLength(0);
             const std::uint32_t total = t.planner->GetTotalSectors();
             EXPECT_EQ(layer0 % 32, 0u);
             EXPECT_LT(layer0, total);
             EXPECT_GE(layer0, t.planner->GetLayerLength(1));
             EXPECT_EQ(t.Query("BDCMF.CMF", "string(/CMFInfo/DiscInfo/LayerInfo/@L0SectorSize)"),
                       std::to_string(layer0));
             // One pass, one folder: the whole volume in one user data file.
             EXPECT_EQ(fs::file_size(t.out / "UD.DAT"), std::uint64_t{total} * 2048);
             // A second block starting with DI follows 64 bytes after the first, so its fields sit
             // at 64 plus the offsets used for layer 0. Byte 3 doubles from 0x08 to 0x10 with the
             // second layer.
             const std::string pic = Slurp(t.out / "PIC.DAT");
             EXPECT_EQ(pic[3], '\x10');
             EXPECT_EQ(pic.substr(64, 2), "DI");
             EXPECT_EQ(BigEndian32(pic, 28), layer0 + 0xFFFFEu);
             // In 32-bit arithmetic ~(layer0 + 0xFE0FFFFF) equals 0x1F00000 - layer0. That is the
             // address ToPhysicalSector gives for the first sector of layer 1, so the control
             // block and the planner's geometry agree.
             EXPECT_EQ(BigEndian32(pic, 64 + 24), ~(layer0 + 0xFE0FFFFFu));
             EXPECT_EQ(Slurp(t.out / "PACL1.DAT")[0x18C], '\x80');
             EXPECT_EQ(t.planner->ToPhysicalSector(layer0), 0x1F00000u - layer0);
             t.ExpectUserDataIsTheVolume();
         }},
        {"hybrid",
         true,
         [](Set& t) {
             // Two layers are asked for and then the hybrid type is set. The document states Total
             // as 2 but BD as 1, no PACL1.DAT is made, and layer 0 takes the whole volume.
             ASSERT_EQ(t.SetU32(0x702, 2), 0);
             ASSERT_EQ(t.SetU32(0xA02, 1), 0);
         },
         {"PIC.DAT", "PACL0.DAT"},
         {"PACL1.DAT"},
         {{"string(" + disc + "/LayerInfo/@Total)", "2"},
          {"string(" + disc + "/LayerInfo/@BD)", "1"},
          {"string(" + disc + "/DiscType/@HybridType)", "CD RO"},
          {"count(/CMFInfo/ImageData/File[@Type='PACDataLayer1'])", "0"}},
         [](Set& t) {
             EXPECT_EQ(t.Query("BDCMF.CMF", "string(/CMFInfo/DiscInfo/LayerInfo/@L0SectorSize)"),
                       std::to_string(t.planner->GetTotalSectors()));
             EXPECT_EQ(Slurp(t.out / "PIC.DAT")[3], '\x08');
             t.ExpectUserDataIsTheVolume();
         }},
        {"BD9",
         true,
         [](Set& t) {
             // This type replaces the PIC and PAC files by one CONTROL.DAT and changes the order
             // in the image data: user data comes first and the control file third. Start
             // addresses are given from 030000 instead of 100000.
             ASSERT_EQ(t.SetU32(0xA01, 1), 0);
             ASSERT_EQ(t.SetU32(0xA09, 1), 0);
         },
         {"CONTROL.DAT", "UD.DAT", "UCD.DAT", "FAI.DAT"},
         {"PIC.DAT", "PACL0.DAT", "PACL1.DAT"},
         {{"string(" + disc + "/DiscType/@BDType)", "BD9"},
          {"string(" + disc + "/BD9Info/@TrackPath)", "OPPOSITE"},
          {"string(" + disc + "/BD9Info/@BCA)", "USE"},
          {"count(" + disc + "/BDInfo)", "0"},
          {"string(/CMFInfo/ImageData/File[1]/@Type)", "UserData"},
          {"string(/CMFInfo/ImageData/File[1]/StartPSN)", "  030000"},
          {"string(/CMFInfo/ImageData/File[2]/StartPSN)", "  030000"},
          {"string(/CMFInfo/ImageData/File[3]/@Type)", "ControlData"},
          {"count(/CMFInfo/ImageData/File[3]/StartPSN)", "0"},
          {"string(/CMFInfo/ImageData/File[4]/@Type)", "FileAddressInformation"},
          {"count(/CMFInfo/ImageData/File)", "4"}},
         [](Set& t) {
             // The control file is a fixed 524288 zero bytes, and the user control data shrinks
             // from 18 to 6 bytes a sector.
             EXPECT_EQ(Slurp(t.out / "CONTROL.DAT"), std::string(524288, '\0'));
             EXPECT_EQ(fs::file_size(t.out / "UCD.DAT"), std::uint64_t{t.planner->GetTotalSectors()} * 6);
             const std::string checksums = Slurp(t.out / "CHECKSUM.CHK");
             // The line break in front of the name makes sure that CONTROL.DAT begins a line of
             // its own and is not the first entry.
             EXPECT_NE(checksums.find("\r\nCONTROL.DAT="), std::string::npos) << checksums;
             EXPECT_EQ(checksums.find("PIC.DAT"), std::string::npos) << checksums;
             t.ExpectUserDataIsTheVolume();
         }},
        {"data media",
         true,
         [](Set& t) {
             ASSERT_EQ(t.SetU32(0xA03, 2), 0);
             // A playing time and a region state are stored on purpose. The title part of the
             // document must still be empty, which shows that the content type decides and not
             // whether the settings are filled.
             const bdcmf::PlayingTimeRecord time{1, 1, 0, 0, 0};
             ASSERT_EQ(t.planner->SetProperty(*t.ctx, 0xA1E, 20, &time, 0, 0, 0), 0);
             ASSERT_EQ(t.SetU32(0xA0F, 1, 0), 0);
         },
         {},
         {},
         {{"string(" + general + "/CMFType)", "P"},
          {"string(" + general + "/ContentCategory)", "BD-ROM Data Media"},
          {"count(" + title + "/*)", "0"},
          {"string(" + process + "/@CMFProcess)", "P"}},
         nullptr},
        {"package",
         true,
         [&](Set& t) {
             // VISAN and revision are both set, so the element is written. It carries the four
             // texts that were given and no attribute for those that were not.
             ASSERT_EQ(t.SetText(0xA21, "5012345678901"), 0);
             ASSERT_EQ(t.SetText(0xA22, "02"), 0);
             ASSERT_EQ(t.SetText(0xA23, "1 of 2"), 0);
             ASSERT_EQ(t.SetText(0xA25, "second"), 0);
         },
         {},
         {},
         {{"string(" + general + "/PackageInfo/@VISAN)", "5012345678901"},
          {"string(" + general + "/PackageInfo/@Revision)", "02"},
          {"string(" + general + "/PackageInfo/@DiscNumber)", "1 of 2"},
          {"string(" + general + "/PackageInfo/@PrivateInfo2)", "second"},
          {"count(" + general + "/PackageInfo/@*)", "4"},
          {"name(" + general + "/*[4])", "PackageInfo"}},
         nullptr},
        {"package without revision",
         true,
         [](Set& t) {
             // With a VISAN but no revision the whole element is left out, and the disc number is
             // lost with it. The write itself still succeeds.
             ASSERT_EQ(t.SetText(0xA21, "5012345678901"), 0);
             ASSERT_EQ(t.SetText(0xA23, "1"), 0);
         },
         {},
         {},
         {{"count(" + general + "/PackageInfo)", "0"}},
         nullptr},
        {"distribution",
         true,
         [](Set& t) { ASSERT_EQ(t.SetText(0xA26, "Distributor & Co <x>"), 0); },
         {},
         {},
         {{"string(" + general + "/DistributionInfo/@Distributor)", "Distributor & Co <x>"},
          {"count(" + general + "/DistributionInfo/@*)", "1"}},
         nullptr},
        {"notes and texts",
         true,
         [&](Set& t) {
             // The texts are set in an order unlike that of the document, for example location
             // before facility name. The element order checked below therefore comes from the
             // planner and not from the order of the calls.
             const std::pair<std::uint32_t, std::string> texts[] = {
                 {0xA04, "package note"}, {0xA0A, "disc note"},   {0xA11, "content note"},
                 {0xA1D, "process note"}, {0xA0B, "Title " + e},  {0xA0C, "(c) 2026"},
                 {0xA10, "owner note"},   {0xA18, "Hall 2"},      {0xA17, "Plant"},
                 {0xA19, "W-1"},          {0xA1A, "Op"},          {0xA1B, "Cutter"},
                 {0xA1C, "3.1"},          {0x701, "MASTER " + e},
             };
             for (const auto& [id, text] : texts)
                 ASSERT_EQ(t.SetText(id, text), 0) << id;
         },
         {},
         {},
         {{"name(" + general + "/*[last()])", "Note"},
          {"string(" + general + "/Note)", "package note"},
          {"name(" + disc + "/*[last()])", "Note"},
          {"string(" + disc + "/Note)", "disc note"},
          {"name(" + title + "/*[last()])", "Note"},
          {"string(" + title + "/Note)", "content note"},
          {"name(" + process + "/*[last()])", "Note"},
          {"string(" + process + "/Note)", "process note"},
          {"string(" + title + "/TitleName)", "Title " + e},
          {"string(" + title + "/CopyrightNotice)", "(c) 2026"},
          {"string(" + title + "/ContentOwnerNote)", "owner note"},
          {"string(" + general + "/MasterID)", "MASTER " + e},
          {"string(" + process + "/Facility/@Name)", "Plant"},
          {"string(" + process + "/Facility/@Location)", "Hall 2"},
          {"string(" + process + "/Operation/@WorkID)", "W-1"},
          {"string(" + process + "/Operation/@Operator)", "Op"},
          {"string(" + process + "/Tool/@Name)", "Cutter"},
          {"string(" + process + "/Tool/@Version)", "3.1"}},
         [&](Set& t) {
             EXPECT_EQ(t.ChildNames("BDCMF.CMF", title),
                       (std::vector<std::string>{"TitleName", "CopyrightNotice", "ContentInfo",
                                                 "ContentOwnerNote", "Note"}));
             EXPECT_EQ(t.ChildNames("BDCMF.CMF", process),
                       (std::vector<std::string>{"Facility", "Operation", "Tool", "Note"}));
         }},
        {"regions",
         true,
         [](Set& t) { ASSERT_EQ(t.SetU32(0xA0F, 2, 1), 0); },
         {},
         {},
         {{"string(" + title + "/Region/@A)", "Allowed"},
          {"string(" + title + "/Region/@B)", "Prohibited"},
          {"string(" + title + "/Region/@C)", "Allowed"}},
         nullptr},
        {"playing times",
         true,
         [](Set& t) {
             // The fields are codec, hours, minutes, seconds and milliseconds. Codec 12 is the
             // last valid one, MVC, and 59 s with 1500 ms comes out as 60.500 without carrying
             // into minutes.
             const bdcmf::PlayingTimeRecord first{1, 1, 2, 3, 45};
             const bdcmf::PlayingTimeRecord second{12, 0, 0, 59, 1500};
             ASSERT_EQ(t.planner->SetProperty(*t.ctx, 0xA1E, 20, &first, 0, 0, 0), 0);
             ASSERT_EQ(t.planner->SetProperty(*t.ctx, 0xA1E, 20, &second, 0, 0, 0), 0);
         },
         {},
         {},
         {{"count(" + title + "/PlayingTimeInfo)", "2"},
          {"string(" + title + "/PlayingTimeInfo[1]/@Codec)", "AVC"},
          {"string(" + title + "/PlayingTimeInfo[1]/@Duration)", "PT1H2M3.045S"},
          {"string(" + title + "/PlayingTimeInfo[2]/@Codec)", "MVC"},
          {"string(" + title + "/PlayingTimeInfo[2]/@Duration)", "PT0H0M60.500S"},
          {"name(" + title + "/*[1])", "ContentInfo"}},
         nullptr},
        {"BCA identifiers",
         true,
         [](Set& t) {
             // The two identifier settings take different values, 1 for USE16 and 2 for USE32, so
             // a mix-up between them would show. Byte 16 of PIC.DAT, 0 in the plain one-layer set,
             // is 1 with these settings.
             ASSERT_EQ(t.SetU32(0xA05, 1), 0);
             ASSERT_EQ(t.SetU32(0xA07, 1), 0);
             ASSERT_EQ(t.SetU32(0xA08, 2), 0);
             ASSERT_EQ(t.SetU32(0xA0D, 1), 0);
             ASSERT_EQ(t.SetU32(0xA0E, 1), 0);
         },
         {},
         {},
         {{"string(" + disc + "/BDInfo/BCAInfo/@BDI)", "USE"},
          {"string(" + disc + "/BDInfo/BCAInfo/@BCAID-SN)", "USE16"},
          {"string(" + disc + "/BDInfo/BCAInfo/@BCAID-UD)", "USE32"},
          {"string(" + title + "/ContentInfo/@BD-J)", "USE"},
          {"string(" + title + "/ContentInfo/@BD-Live)", "USE"}},
         [](Set& t) { EXPECT_EQ(Slurp(t.out / "PIC.DAT")[16], '\x01'); }},
        {"SSIF stated as unused on a volume with SSIF",
         true,
         [](Set& t) { ASSERT_EQ(t.SetU32(0xA28, 2), 0); },
         {},
         {},
         {{"string(" + title + "/ContentInfo/@BD-3D)", "USEwithSSIF"}},
         [](Set& t) { EXPECT_EQ(t.planner->GetSettings().ssifUsage, 1u); }},
        {"SSIF stated as unused",
         false,
         [](Set& t) { ASSERT_EQ(t.SetU32(0xA28, 2), 0); },
         {},
         {},
         {{"string(" + title + "/ContentInfo/@BD-3D)", "USEwithoutSSIF"}},
         nullptr},
        {"no SSIF",
         false,
         nullptr,
         {},
         {},
         {{"string(" + title + "/ContentInfo/@BD-3D)", "NONE"}},
         [](Set& t) { EXPECT_EQ(t.planner->GetSettings().ssifUsage, 0u); }},
        {"a cut inside a 2-byte character",
         true,
         [&](Set& t) { ASSERT_EQ(t.SetText(0xA0B, std::string(255, 'a') + e + "b"), 0); },
         {},
         {},
         {{"string(" + title + "/TitleName)", std::string(255, 'a')}},
         nullptr},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a new planner and an empty folder, so no setting or file of one row
        // can reach the next.
        Prepare(true, row.withSsif);
        if (row.set)
            row.set(*this);
        WriteSet();
        // The assertions in Prepare, WriteSet and the row's own lambda end just that function.
        // This check stops the test before it reads files that may not exist.
        if (HasFatalFailure())
            return;
        for (const std::string& name : row.present)
            EXPECT_TRUE(fs::exists(out / name)) << name;
        for (const std::string& name : row.absent)
            EXPECT_FALSE(fs::exists(out / name)) << name;
        ExpectWellFormed("BDCMF.CMF");
        ExpectWellFormed("FAI.DAT");
        EXPECT_EQ(Slurp(out / "BDCMF.SHA"), Sha1sumUpper(out / "BDCMF.CMF"));
        // These comparisons do not stop the row, so one run shows all its wrong values.
        for (const auto& [xpath, expected] : row.values)
            EXPECT_EQ(Query("BDCMF.CMF", xpath), expected) << xpath;
        ExpectImageDataMatchesFiles();
        if (row.more)
            row.more(*this);
    }
}

TEST_F(BdCmfSetTest, ASecondWriteDescribesItselfAndVerifyFindsAChangedSector)
{
    Prepare();
    WriteSet();
    // The number is kept so that the second write can be shown to replace the digests and not add
    // to them.
    const std::size_t digests = planner->GetFileDigests().size();
    EXPECT_EQ(digests, 6u); // PIC, PACL0, UD, UCD, FAI, BDCMF.CMF
    const std::string first = Slurp(out / "BDCMF.CMF");

    // Written again with another title and a reporter: the digest file and every `File` entry
    // describe the new set, not the first one.
    ASSERT_EQ(SetText(0xA0B, "Second title"), 0);
    PlannerTesting::FractionRecorder recorder;
    Tickler progress(&recorder);
    // Same planner, same folder: the files of the first write are overwritten, and state kept
    // between writes has to be reset by the planner.
    WriteSet(0, &progress);
    const std::string second = Slurp(out / "BDCMF.CMF");
    EXPECT_NE(second, first);
    EXPECT_NE(second.find("<TitleName>Second title</TitleName>"), std::string::npos);
    EXPECT_EQ(Slurp(out / "BDCMF.SHA"), Sha1sumUpper(out / "BDCMF.CMF"));
    // A list that grew would reach 12 here, and a lookup by name could then find a digest of the
    // first set.
    EXPECT_EQ(planner->GetFileDigests().size(), digests);
    ExpectImageDataMatchesFiles();
    // The user data reports up to 95 % of the range, the user control data the rest.
    ASSERT_FALSE(recorder.fractions.empty());
    EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));
    EXPECT_DOUBLE_EQ(recorder.fractions.back(), 1.0);
    // At least one report lies strictly between the two ends, so the user control data shows
    // progress of its own and does not jump straight to 1.
    EXPECT_TRUE(std::any_of(recorder.fractions.begin(), recorder.fractions.end(),
                            [](double f) { return f > 0.95 && f < 1.0; }));
    // The first step after 0.95 has to land at 0.959 or later. Reports just above 0.95 would mean
    // that the user data overran its share or that the control data reports in much smaller steps.
    EXPECT_TRUE(std::none_of(recorder.fractions.begin(), recorder.fractions.end(),
                             [](double f) { return f > 0.9501 && f < 0.959; }));

    // With verification the written set compares equal; then a user data byte changed as the
    // verify part begins fails the write.
    // The verify pass rebuilds no document: it needs no XML plug-in.
    const fs::path plugin = layout->folder.path / "lib" / "bin" / "TovinWinPlugin.so";
    // The rename below would fail on a wrong path, so the place of the plug-in is checked first.
    ASSERT_TRUE(fs::exists(plugin));
    // The plug-in vanishes at the moment verification starts, after the documents are written. Any
    // attempt to build one again would then fail the write.
    planner->beforeVerify = [&] { fs::rename(plugin, plugin.string() + ".away"); };
    WriteSet(1);
    // The missing file proves that the hook ran, and with it the verify pass. It is put back at
    // once because the next write needs it to build its documents.
    EXPECT_FALSE(fs::exists(plugin));
    fs::rename(plugin.string() + ".away", plugin);
    // With unchanged settings and a fixed clock the rewritten document is the same to the byte.
    EXPECT_EQ(Slurp(out / "BDCMF.CMF"), second);
    bool tampered = false;
    // The hook from before is replaced, so the plug-in stays in place this time. The stream closes
    // as the lambda returns, which puts the changed byte into the file before the base class
    // begins to read.
    planner->beforeVerify = [&] {
        std::fstream file(out / "UD.DAT", std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(600 * 2048 + 5);
        // Flipping one bit makes the new byte differ from the old one whatever its value was;
        // writing a fixed byte might change nothing. The place is byte 5 of sector 600.
        const char byte = static_cast<char>(file.get() ^ 0x40);
        // A file stream needs a seek between reading and writing, and the read has moved the
        // position one byte on.
        file.seekp(600 * 2048 + 5);
        file.put(byte);
        tampered = file.good();
    };
    int32_t status = 0;
    std::string detail;
    const int32_t thrown = PlanAndWrite(status, detail, 1);
    // Checked before the error number: if the byte was not changed, the number below says nothing
    // about verification.
    EXPECT_TRUE(tampered);
    EXPECT_EQ(thrown, -51002) << detail; // the data did not compare
}

TEST_F(BdCmfSetTest, FailuresEndTheWriteWithTheirError)
{
    int32_t status = 0;
    std::string detail;
    // No XML plug-in: refused before any file is written.
    Prepare(false);
    // The same call covers planning and writing, so the test does not fix which of the two
    // refuses.
    EXPECT_EQ(PlanAndWrite(status, detail), -69017);
    EXPECT_EQ(detail, "Failed to initialize XML library");
    EXPECT_TRUE(SetFiles().empty());

    // Three layers: the control blocks describe at most two, so nothing is written.
    Prepare();
    // The property takes 3 without complaint. The refusal comes later, so a zero status from
    // SetProperty does not mean that a layer count can be written.
    ASSERT_EQ(SetU32(0x702, 3), 0);
    EXPECT_EQ(PlanAndWrite(status, detail), -69002);
    EXPECT_EQ(detail, "Illegal number of layers");
    EXPECT_TRUE(SetFiles().empty());

    // A playing time whose codec has no word: the document is not built.
    Prepare();
    // Codec 13 is one past the last word. It is stored as given, and the error arises when the
    // document asks for the word.
    const bdcmf::PlayingTimeRecord bad{13, 0, 1, 0, 0};
    ASSERT_EQ(planner->SetProperty(*ctx, 0xA1E, 20, &bad, 0, 0, 0), 0);
    EXPECT_EQ(PlanAndWrite(status, detail), -69003);
    EXPECT_EQ(detail, "Invalid codec type value");
    // No half-built text is kept, and neither the document nor its digest file appears on disk.
    EXPECT_TRUE(planner->GetCmfInfoText().empty());
    EXPECT_FALSE(fs::exists(out / "BDCMF.CMF"));
    EXPECT_FALSE(fs::exists(out / "BDCMF.SHA"));

    // A folder where the user data file goes.
    Prepare();
    // Prepare has removed the set folder, so this creates it again with a directory in the place
    // of the file. The inner folder keeps that directory from being empty, so it cannot simply be
    // deleted to make room.
    fs::create_directories(out / "UD.DAT" / "inside");
    const int32_t folderThrown = PlanAndWrite(status, detail);
    EXPECT_EQ(folderThrown, -10006) << status << " " << detail; // the folder is not empty
    EXPECT_FALSE(fs::exists(out / "BDCMF.CMF"));

    // The file-size limit reached inside the user control data: the stream's error, no hang.
    Prepare();
    // The volume has more than 600 sectors, and 600 * 18 = 10800 bytes is already well beyond
    // 4096, so the limit is certain to be hit. It applies while the control data is written and
    // not to the larger UD.DAT before it.
    planner->userControlDataLimit = 4096;
    const int32_t limitThrown = PlanAndWrite(status, detail);
    EXPECT_EQ(limitThrown, -10011) << status << " " << detail; // the file system's "volume full"
    EXPECT_LE(fs::file_size(out / "UCD.DAT"), 4096u);
    // FAI.DAT comes after UCD.DAT in the order of the set, so its absence shows that the write
    // stopped at the error.
    EXPECT_FALSE(fs::exists(out / "FAI.DAT"));
}

// With a signature asked for, the test signature library registers the clip streams and the AACS
// entries, and every sector of UD.DAT is signed once; the set keeps all its files.
TEST_F(BdCmfSetTest, ASignedSetRegistersItsStreamsAndSignsEverySector)
{
    Prepare();
    const integritytest::PluginFolder libraries{scratch / "integrity"};
    libraries.Install("TestIntegrity", integritytest::kSignatureLibrary);
    libraries.Use();
    // The library folder has to be in use before this property leads to a signed write.
    ASSERT_EQ(SetU32(premaster::Property::kSignature, 1), 0);
    WriteSet();
    bdcmf::SetIntegrityLibraryFolder("");

    const std::vector<integritytest::LogLine> log = libraries.Log(integritytest::kSignatureLibrary);
    std::vector<std::string> registered;
    for (const integritytest::LogLine& line : integritytest::Calls(log, "slot22")) {
        std::string path = line["path"];
        // Separators are brought to one form before comparing, so the check does not depend on
        // which slash the library was given.
        std::replace(path.begin(), path.end(), '\\', '/');
        registered.push_back(path);
    }
    // The clip streams come first, with either spelling of the extension, then the AACS entries.
    // The folder DUPLICATE is registered itself and comes before the file inside it.
    EXPECT_EQ(registered, (std::vector<std::string>{"/BDMV/STREAM/00000.m2ts", "/BDMV/STREAM/00001.M2TS",
                                                    "/AACS/Content000.cer", "/AACS/DUPLICATE",
                                                    "/AACS/Unit_Key_RO.inf", "/AACS/DUPLICATE/Content000.cer"}));
    // The library may sign in runs of any length, so the counts of all calls are added up and
    // compared with the size of the volume.
    std::uint64_t signedSectors = 0;
    for (const integritytest::LogLine& line : integritytest::Calls(log, "slot5"))
        signedSectors += std::stoul(line["count"]);
    EXPECT_EQ(signedSectors, planner->GetTotalSectors());
    EXPECT_TRUE(fs::is_regular_file(out / "signature"));
    EXPECT_TRUE(fs::is_regular_file(out / "UD.DAT"));
    EXPECT_TRUE(fs::is_regular_file(out / "BDCMF.SHA"));
}

TEST_F(BdCmfSetTest, SignatureFileList)
{
    Prepare();
    WriteSet();
    // The list is filled by reference and used three times below: filled once, passed again while
    // full, and set against a fresh one.
    std::vector<StreamFileSpec> list;
    planner->GetSignatureFiles(*ctx->volume, list);
    std::vector<std::string> paths;
    for (StreamFileSpec& file : list)
        paths.push_back(file.GetPath());
    EXPECT_EQ(paths, (std::vector<std::string>{"/BDMV/STREAM/00000.m2ts", "/BDMV/STREAM/00001.M2TS",
                                               "/AACS/Content000.cer", "/AACS/DUPLICATE",
                                               "/AACS/Unit_Key_RO.inf", "/AACS/DUPLICATE/Content000.cer"}));
    // A data disc signs no files; the list keeps what it held.
    ASSERT_EQ(SetU32(0xA03, 2), 0);
    // Passing the full list shows that the call does not clear it first. Callers who want just the
    // result of one call have to pass an empty list, as is done with the next one.
    planner->GetSignatureFiles(*ctx->volume, list);
    EXPECT_EQ(list.size(), 6u);
    std::vector<StreamFileSpec> none;
    planner->GetSignatureFiles(*ctx->volume, none);
    EXPECT_TRUE(none.empty());
}

// Off a folder every file goes to the one set stream, and each file's checksum is the CRC of its
// own bytes: the set written into a folder first, then the same layer once more into a stream,
// must list the same checksums.
TEST_F(BdCmfSetTest, OffAFolderEveryFileHasItsChecksum)
{
    // Prepare is not used because it builds a folder target. This test needs a target whose kind
    // can be switched between two writes of the same planned volume.
    layout = std::make_unique<PluginLayout>(RealPlugin());
    tree = MakeBdTree(scratch / "source");
    PlannerTesting::FakeTarget fake;
    fake.kind = kTargetFolder;
    fake.path = out.string();
    // The target has a stream of its own from the start, though in the first round the files go to
    // the folder at path.
    fake.stream = CountedPtr<rt_stream>(new MemoryStream());
    fs::create_directories(out);
    planner = std::make_unique<TestPlanner>(&fake);
    planner->SetInnerPlanner(std::make_unique<UdfInnerPlanner>(&fake));
    ctx = std::make_unique<Api::VolumeContext>();
    ASSERT_EQ(BuildVolume(*ctx, *planner, fake, 2), 0);
    StreamFileSpec root(ctx->volume->GetRootFolder());
    ASSERT_EQ(
        planner->AddFolderFromHostFolder(FileSpec((scratch / "source").string()), root, *ctx->volume, 0, 0),
        0);
    ctx->volume->SetVolumeFlushTime(kVolumeTime);
    WriteSet();
    // The checksum text of the folder write is the reference for the second round, so it must
    // really hold entries before it is used.
    const std::string onFolder = Slurp(out / "CHECKSUM.CHK");
    ASSERT_NE(onFolder.find("UD.DAT="), std::string::npos);

    // From here on the same planner sees a target that is not a folder, and its files go to the
    // stream handed to WriteLayer.
    fake.kind = kTargetImageFile;
    // The plain pointer is kept for looking into the data and for setting the limit later.
    // Ownership passes to the counted pointer on the next line, so it must not be deleted here.
    auto* memory = new MemoryStream();
    CountedPtr<rt_stream> stream(memory);
    // The wrapper sees the bytes on their way to the memory stream. The checksum has to start anew
    // with each file, or the values would run on from one file to the next.
    CountedPtr<rt_stream> setStream(new crc_rt_stream(stream.Get()));
    ctx->volume->SetStream(setStream);
    ASSERT_EQ(ThrownNumber([&] { planner->WriteLayer(*ctx->volume, nullptr, setStream); }), 0);
    // (The entries of a layer are emptied as the volume write starts it; this direct call
    // appends its own after those of the folder's write.)
    const std::vector<premaster::ChecksumEntry>& entries = planner->GetChecksumEntries();
    ASSERT_EQ(entries.size(), 12u);
    // Six entries belong to each write, so the second half starts at index 6. The two halves are
    // equal only if each file's checksum covers its own bytes.
    const std::vector<premaster::ChecksumEntry> second(entries.begin() + 6, entries.end());
    EXPECT_EQ(premaster::ChecksumFileText(second), onFolder);
    // Each file starts again at the stream's start; the checksum file came last.
    const std::string written(memory->data.begin(), memory->data.end());
    // The heading is 12 bytes with its line break. Finding it at offset 0 shows that the last file
    // overwrote the start of the stream.
    EXPECT_EQ(written.substr(0, 12), "[Checksum]\r\n");

    // A stream that takes nothing of the zero fill, without an error: the write ends.
    planner->beforeUserControlData = [memory] { memory->writeLimit = 0; };
    std::string detail;
    // Since the stream reports no error of its own, the planner has to notice the missing bytes
    // and throw.
    EXPECT_EQ(ThrownNumber([&] { planner->WriteLayer(*ctx->volume, nullptr, setStream); }, &detail), -69004)
        << detail;
}

// A clip split into two extents with a gap between them: FAI.DAT lists both, and each of them
// holds its part of the file in the user data.
TEST_F(BdCmfSetTest, AFileInTwoExtents)
{
    Prepare();
    StreamFileSpec clip;
    StreamFS::GetVolumeFileSpec(clip, "/BDMV/STREAM/00000.m2ts", *ctx->volume);
    ASSERT_TRUE(clip.Exists());
    // The split must come before planning, which gives the two parts their places. The first part
    // holds 5 sectors, 10240 bytes.
    clip.Split(5 * 2048, 7);
    WriteSet();
    const fs::path host = scratch / "source" / "BDMV" / "STREAM" / "00000.m2ts";
    const std::string at = "/CMFFilesInfo/FileAddressInfo/FileAddress[@Path='/BDMV/STREAM/00000.m2ts']";
    ASSERT_EQ(Query("FAI.DAT", "count(" + at + "/Extent)"), "2");
    EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/Extent[1]/@Size)"), "10240");
    // The rest of the 150000-byte clip is 139760 bytes. That is 68 full sectors and part of
    // another, and the document states the bytes in use.
    EXPECT_EQ(Query("FAI.DAT", "string(" + at + "/Extent[2]/@Size)"), std::to_string(150000 - 10240));
    const std::uint64_t first = std::stoull(Query("FAI.DAT", "string(" + at + "/Extent[1]/@Start)"));
    const std::uint64_t second = std::stoull(Query("FAI.DAT", "string(" + at + "/Extent[2]/@Start)"));
    // Five sectors after the first start would mean that the parts lie side by side, and a planner
    // that ignored the split could pass.
    EXPECT_NE(second, first + 5);
    int status = 0;
    const std::string ud = Quote((out / "UD.DAT").string());
    // The pair after -i gives the bytes to skip in each file: the extent's offset in UD.DAT and 0
    // in the host file. For the second extent the host offset is 10240, where the first one ended.
    std::string cmp = RunCommand(
        "cmp -n 10240 -i " + std::to_string(first * 2048) + ":0 " + ud + " " + Quote(host.string()), status);
    EXPECT_EQ(status, 0) << cmp;
    cmp = RunCommand("cmp -n " + std::to_string(150000 - 10240) + " -i " + std::to_string(second * 2048) +
                         ":10240 " + ud + " " + Quote(host.string()),
                     status);
    EXPECT_EQ(status, 0) << cmp;
    ExpectImageDataMatchesFiles();
}

// Every member file is framed as a tape file: its header labels, its block size, one file mark
// and its trailer labels, in the set's order and with each file's label lengths.
TEST_F(BdCmfSetTest, EachFileIsFramedInOrder)
{
    Prepare();
    WriteSet();
    // The label of UCD.DAT gives the length of the whole file as its block length, so this value
    // depends on the volume and is worked out after the write.
    const std::string ucd = std::to_string(std::uint64_t{planner->GetTotalSectors()} * 18);
    // Each text is the block length and the record length from the labels. These are separate from
    // the block size set for writing: UD.DAT states 32768 in its labels but is written with 2048.
    const std::pair<std::string, std::string> files[] = {
        {"PIC.DAT", "65536 2048"},  {"PACL0.DAT", "65536 2048"}, {"UD.DAT", "32768 2048"},
        {"UCD.DAT", ucd + " 2048"}, {"FAI.DAT", "2048 2048"},    {"BDCMF.CMF", "2048 2048"},
        {"BDCMF.SHA", "2048 2048"}, {"CHECKSUM.CHK", "16 16"},
    };
    std::vector<std::string> expected;
    // Four events belong to each file, so the expected list has 32 entries. Comparing it as a
    // whole also catches a label that is missing, repeated or out of turn.
    for (const auto& [name, lengths] : files) {
        expected.push_back("HDR " + name + " " + lengths);
        expected.push_back(name == "CHECKSUM.CHK" ? "BLOCK 16" : "BLOCK 2048");
        expected.push_back("MARK 1");
        expected.push_back("EOF " + name + " " + lengths);
    }
    EXPECT_EQ(planner->framing, expected);

    // A file mark that fails ends the write after the first file.
    Prepare();
    // Set after Prepare, which has just made a new planner with a result of 0.
    planner->fileMarkResult = 1;
    int32_t status = 0;
    std::string detail;
    // The result from the override is not passed on as the error; the planner throws its own
    // number with its own text.
    EXPECT_EQ(PlanAndWrite(status, detail), -69004);
    EXPECT_EQ(detail, "Error writing File Mark");
    // The first file stays in the folder. A failed write leaves behind what it had written up to
    // then.
    EXPECT_EQ(SetFiles(), (std::vector<std::string>{"PIC.DAT"}));
}

} // namespace
