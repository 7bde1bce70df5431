// The disc-tag writer over the test disc-tag library, in a real write of a planned volume into a
// folder: the initialisation, one CRC layer per disc layer started at its physical sector and fed
// every sector (digests against python3's hashlib over the written image), the control-data tag
// and the metadata texts and date. Then the targets that get no writer, two writers side by side
// and every refusal with the library unloaded.

#include "IntegrityTestSupport.h"
#include "Planners/bdcmf/DiscTagWriter.h"
#include "Planners/bdcmf/SignatureWriter.h"
#include "support/UniqueTempPath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace integritytest;
using PlannerTesting::BuildVolume;
using PlannerTesting::ThrownNumber;

class DiscTagWriterTest : public WriterFixture
{
protected:
    DiscTagWriterTest() : WriterFixture("bdcmf_disctag") {}

    void SetUp() override
    {
        fs::create_directories(source / "BDMV" / "STREAM");
        std::string bytes(250000, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + (i >> 10));
        std::ofstream(source / "BDMV" / "STREAM" / "00000.m2ts", std::ios::binary) << bytes;
        std::ofstream(source / "BDMV" / "index.bdmv", std::ios::binary) << "INDX0200";
        plugins.Use();
    }
};

struct TagCase
{
    const char* name;
    std::uint32_t layers;
    bool onePass;
    bool metadataSet;
};

TEST_F(DiscTagWriterTest, FeedsACrcLayerPerDiscLayerAndTagsTheSet)
{
    const std::vector<TagCase> cases = {
        {"one layer, metadata never set", 1, true, false},
        {"two layers in one pass, metadata set", 2, true, true},
        {"two layers in two passes", 2, false, false},
    };
    plugins.Install("TestIntegrity", kDiscTagLibrary);
    for (const TagCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(plugins.Library(kDiscTagLibrary).string() + ".log", ignored);
        fs::remove_all(out, ignored);
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        BdTestPlanner planner(&target);
        planner.onePass = c.onePass;
        planner.discTags = true;
        std::array<std::string, 6> texts;
        texts.fill("None specified");
        std::string date = "0001-01-01T00:00:00+00:00";
        if (c.metadataSet) {
            texts = {"Title", "Grüße aus Köln", "", "fourth", "fifth text", "6"};
            planner.date = DateTime(TimeOfDay(7, 8, 9, 0), Date(6, 5, 2024), TimeZoneOffset(5, 30, 1));
            date = "2024-05-06T07:08:09-05:30";
        }
        planner.texts = texts;
        Plan(planner, target, c.layers);
        ASSERT_EQ(planner.Write(*ctx->volume), 0);
        EXPECT_FALSE(plugins.IsLoaded(kDiscTagLibrary)) << "the library stays loaded after the write";

        const std::uint32_t total = planner.GetTotalSectors();
        const std::uint32_t l0 = c.layers == 2 ? planner.GetLayerLength(0) : total;
        const std::string metadata = (out / "Metadata").string();
        const std::vector<LogLine> log = plugins.Log(kDiscTagLibrary);
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[0].call, "Initialize");
        EXPECT_EQ(log[0]["folder"], metadata);
        EXPECT_EQ(log[0]["exists"], "1");
        EXPECT_EQ(log[0]["layers"], std::to_string(c.layers));
        EXPECT_EQ(log[0]["discType"], "4");
        EXPECT_EQ(log[0]["format"], "3");

        // The CRC layers in order: each started at its first physical sector, fed its sectors
        // and finished once with them.
        struct Layer
        {
            std::uint32_t physical;
            std::uint32_t sectors;
            fs::path image;
            std::uint64_t at;
        };
        std::vector<Layer> layers = {{0x100000, l0, (c.onePass ? out : out / "layer0") / "UD.DAT", 0}};
        if (c.layers == 2) {
            if (c.onePass)
                layers.push_back({0x1F00000u - l0, total - l0, out / "UD.DAT", std::uint64_t{l0} * 2048});
            else
                layers.push_back({0x1F00000u - l0, total - l0, out / "layer1" / "UD.DAT", 0});
        }
        size_t at = 1;
        for (size_t n = 0; n < layers.size(); ++n) {
            SCOPED_TRACE("CRC layer " + std::to_string(n));
            ASSERT_LT(at, log.size());
            ASSERT_EQ(log[at].call, "StartNewCrcLayer");
            EXPECT_EQ(log[at]["physical"], std::to_string(layers[n].physical));
            std::uint64_t fed = 0;
            for (++at; at < log.size() && log[at].call == "AddDataToCrcPacket"; ++at) {
                fed += std::stoull(log[at]["count"]);
                EXPECT_EQ(log[at]["inLayer"], "1");
            }
            EXPECT_EQ(fed, layers[n].sectors);
            ASSERT_LT(at, log.size());
            ASSERT_EQ(log[at].call, "FinishCrcLayer");
            EXPECT_EQ(log[at]["layer"], std::to_string(n));
            EXPECT_EQ(log[at]["sectors"], std::to_string(layers[n].sectors));
            EXPECT_EQ(log[at]["sha1"],
                      PythonSha1(layers[n].image, layers[n].at, std::uint64_t{layers[n].sectors} * 2048));
            ++at;
        }
        // Then the control data, named in the metadata folder as the library expects, and the texts.
        ASSERT_EQ(log.size(), at + 2);
        EXPECT_EQ(log[at].call, "WriteDiscTagInControlData");
        EXPECT_EQ(log[at]["path0"], metadata + "/PIC.DAT");
        EXPECT_EQ(log[at]["path1"], c.layers == 2 ? metadata + "/PIC.DAT" : metadata + "/");
        const LogLine& written = log[at + 1];
        EXPECT_EQ(written.call, "WriteMetadataFiles");
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(written["text" + std::to_string(i + 1)], texts[i]);
        EXPECT_EQ(written["date"], date);
        EXPECT_TRUE(fs::is_directory(out / "Metadata"));
    }
}

TEST_F(DiscTagWriterTest, OnlyAFolderSetOutsideTheVerifyPassGetsAWriter)
{
    plugins.Install("TestIntegrity", kDiscTagLibrary);
    plugins.Install("TestIntegrity", kSignatureLibrary);
    PlannerTesting::FakeTarget tape;
    tape.kind = kTargetRecorder;
    tape.mediaType = 20;
    tape.stream = CountedPtr<rt_stream>(new MemoryStream);
    BdTestPlanner planner(&tape);
    StreamVolume volume;
    {
        bdcmf::IntegrityWriters writers(planner, volume, true, true);
        EXPECT_FALSE(writers.HasWriter());
        MemoryStream output;
        EXPECT_TRUE(writers.MakeRangeStream(output, 0).IsNull());
    }
    EXPECT_FALSE(fs::exists(plugins.Library(kDiscTagLibrary).string() + ".log")) << "a tape set loaded the library";
    EXPECT_FALSE(fs::exists(plugins.Library(kSignatureLibrary).string() + ".log"));

    // Made directly, the writer refuses such a target once its library is loaded, and unloads it.
    std::string detail;
    EXPECT_EQ(ThrownNumber([&] { bdcmf::DiscTagWriter writer(planner); }, &detail), -69002);
    EXPECT_EQ(detail, "DiscTagWriter can only be used on Folder targets");
    EXPECT_FALSE(plugins.IsLoaded(kDiscTagLibrary));

    // On a folder, signatures win over disc tags.
    ctx = std::make_unique<Api::VolumeContext>();
    FolderTarget folder(out.string());
    BdTestPlanner onFolder(&folder);
    Plan(onFolder, folder, 1);
    bdcmf::IntegrityWriters both(onFolder, *ctx->volume, true, true);
    EXPECT_NE(both.GetSignatureWriter(), nullptr);
    EXPECT_EQ(both.GetDiscTagWriter(), nullptr);
    bdcmf::IntegrityWriters tags(onFolder, *ctx->volume, false, true);
    EXPECT_NE(tags.GetDiscTagWriter(), nullptr);
}

TEST_F(DiscTagWriterTest, ASecondWriterKeepsItsOwnLibrary)
{
    PluginFolder first(scratch / "first");
    PluginFolder second(scratch / "second");
    first.Install("TestIntegrity", kDiscTagLibrary);
    second.Install("TestIntegrity", kDiscTagLibrary);
    FolderTarget target(out.string());
    BdTestPlanner planner(&target);
    Plan(planner, target, 1);
    first.Use();
    auto one = std::make_unique<bdcmf::DiscTagWriter>(planner);
    second.Use();
    auto two = std::make_unique<bdcmf::DiscTagWriter>(planner);
    const std::vector<std::uint8_t> sectors(2 * 2048, 0x33);
    one->StartNewCrcLayer(3);
    one->AddDataToCrcPacket(sectors.data(), 2);
    one->FinishCrcLayer(0);
    const std::vector<LogLine> firstLog = first.Log(kDiscTagLibrary);
    EXPECT_EQ(CountOf(firstLog, "StartNewCrcLayer"), 1u);
    EXPECT_EQ(Calls(firstLog, "StartNewCrcLayer").front()["physical"], std::to_string(0x100003));
    EXPECT_EQ(CountOf(firstLog, "AddDataToCrcPacket"), 1u);
    EXPECT_EQ(CountOf(firstLog, "FinishCrcLayer"), 1u);
    const std::vector<LogLine> secondLog = second.Log(kDiscTagLibrary);
    EXPECT_EQ(secondLog.size(), 1u) << "the first writer's calls went to the second library";
    one.reset();
    EXPECT_FALSE(first.IsLoaded(kDiscTagLibrary));
    EXPECT_TRUE(second.IsLoaded(kDiscTagLibrary));
    two.reset();
    EXPECT_FALSE(second.IsLoaded(kDiscTagLibrary));
}

TEST(IntegrityCodes, FormatTypesGiveEachLibraryItsCode)
{
    struct CodeCase
    {
        std::uint32_t formatType;
        std::int64_t signature; // -1: refused
        std::int64_t discTag;
    };
    const std::vector<CodeCase> cases = {{12, 1, 0}, {13, -1, -1}, {14, 2, 1}, {15, 2, 2}, {16, 3, 3}, {10, -1, -1}};
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.formatType);
        std::int64_t code = -1;
        std::string detail;
        const int32_t signature =
            ThrownNumber([&] { code = bdcmf::SignatureFormatCode(c.formatType); }, &detail);
        EXPECT_EQ(signature == 0 ? code : -1, c.signature);
        if (signature != 0) {
            EXPECT_EQ(signature, -69010);
            EXPECT_EQ(detail, "Unsupported format type passed into SignatureWriter");
        }
        code = -1;
        const int32_t discTag = ThrownNumber([&] { code = bdcmf::DiscTagFormatCode(c.formatType); }, &detail);
        EXPECT_EQ(discTag == 0 ? code : -1, c.discTag);
        if (discTag != 0) {
            EXPECT_EQ(discTag, -69002);
            EXPECT_EQ(detail, "Invalid QS_Format type for DiscTagWriter");
        }
    }
}

struct TagFailure
{
    const char* name;
    const char* variant; // empty: no library at all
    const char* failOn;
    std::uint32_t formatType;
    std::int32_t number;
    const char* detail;
    bool beforeFiles;
    bool metadataIsFile = false;
};

TEST_F(DiscTagWriterTest, EveryRefusalEndsTheWriteWithItsErrorAndUnloadsTheLibrary)
{
    const char* const load = "Dll Failed to load";
    const char* const refused = "Error returned from DiscTagWriterDll.dll";
    const std::vector<TagFailure> cases = {
        {"library absent", "", "", 16, -69017, load, true},
        {"no Initialize", "TestIntegrity_noInitialize", "", 16, -69017, load, true},
        {"no WriteDiscTagInControlData", "TestIntegrity_noWriteDiscTagInControlData", "", 16, -69017, load, true},
        {"no StartNewCrcLayer", "TestIntegrity_noStartNewCrcLayer", "", 16, -69017, load, true},
        {"no AddDataToCrcPacket", "TestIntegrity_noAddDataToCrcPacket", "", 16, -69017, load, true},
        {"no FinishCrcLayer", "TestIntegrity_noFinishCrcLayer", "", 16, -69017, load, true},
        {"no WriteMetadataFiles", "TestIntegrity_noWriteMetadataFiles", "", 16, -69017, load, true},
        {"format type 13", "TestIntegrity", "", 13, -69002, "Invalid QS_Format type for DiscTagWriter", true},
        {"Initialize refused", "TestIntegrity", "Initialize", 16, -69010, refused, true},
        {"StartNewCrcLayer refused", "TestIntegrity", "StartNewCrcLayer", 16, -69010, refused, false},
        {"AddDataToCrcPacket refused", "TestIntegrity", "AddDataToCrcPacket 3", 16, -69010, refused, false},
        {"FinishCrcLayer refused", "TestIntegrity", "FinishCrcLayer", 16, -69010, refused, false},
        {"WriteDiscTagInControlData refused", "TestIntegrity", "WriteDiscTagInControlData", 16, -69010, refused,
         false},
        {"WriteMetadataFiles refused", "TestIntegrity", "WriteMetadataFiles", 16, -69010, refused, false},
        {"a file where the metadata folder goes", "TestIntegrity", "", 16, -69008, "Metadata folder cannot be made",
         true, true},
    };
    for (const TagFailure& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(plugins.folder, ignored);
        fs::create_directories(plugins.folder);
        fs::remove_all(out, ignored);
        if (*c.variant != '\0')
            plugins.Install(c.variant, kDiscTagLibrary);
        if (*c.failOn != '\0')
            plugins.FailOn(kDiscTagLibrary, std::string(c.failOn) + "\n");
        ctx = std::make_unique<Api::VolumeContext>();
        FolderTarget target(out.string());
        if (c.metadataIsFile)
            std::ofstream(out / "Metadata") << "not a folder";
        BdTestPlanner planner(&target);
        planner.discTags = true;
        planner.formatType = c.formatType;
        Plan(planner, target, 1);
        std::string detail;
        int32_t status = 0;
        EXPECT_EQ(ThrownNumber([&] { status = planner.Write(*ctx->volume); }, &detail), c.number);
        EXPECT_EQ(detail, c.detail);
        EXPECT_FALSE(plugins.IsLoaded(kDiscTagLibrary)) << "the library stays loaded";
        EXPECT_EQ(fs::exists(out / "UD.DAT"), !c.beforeFiles);
        const std::vector<LogLine> log = plugins.Log(kDiscTagLibrary);
        if (c.formatType != 16) {
            // Refused after the library was loaded and the target checked: the metadata folder
            // exists, the library was never initialised.
            EXPECT_TRUE(fs::is_directory(out / "Metadata"));
            EXPECT_EQ(CountOf(log, "Initialize"), 0u);
        }
        if (*c.failOn != '\0') {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().call, std::string(c.failOn).substr(0, std::string(c.failOn).find(' ')))
                << "the write went on after the refused call";
        }
    }
}

} // namespace
