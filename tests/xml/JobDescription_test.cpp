// Job descriptions read into their records through the real plug-in.
#include "xml/JobDescription.h"

#include "XmlTestSupport.h"
#include "api/StorageGlobals.h"
#include "core/LogTestSupport.h"
#include "core/StorageLog.h"
#include "core/TextConversion.h"
#include "qs_storage.h"
#include "xml/JobXmlReader.h"

namespace {

using namespace xmltest;

std::string Job(const std::string& source, const std::string& iso = "", const std::string& output = "",
                bool withIso = true)
{
    return "<?xml version=\"1.0\"?>\n<job>\n  <source>" + source + "</source>\n" +
           (withIso ? "  <ISO>" + iso + "</ISO>\n" : "") + "  <output>" + output + "</output>\n</job>\n";
}

class JobDescriptionTest : public ::testing::Test
{
protected:
    ~JobDescriptionTest() override { delete record; }

    int32_t Read(const std::string& content, uint32_t kind = JobKind_Device)
    {
        ResetJobRecord(&record);
        const fs::path file = layout.folder.Write("job.xml", content);
        const JobRequestHeader request{kind};
        return ReadJobDescription(Utf8ToWide(file.string()), &request, &record);
    }

    PluginLayout layout{{{kRealPlugin, XmlPlugin::kSystemParserName, Place::Beside}}};
    JobDescription* record = nullptr;
};

TEST_F(JobDescriptionTest, EntriesOfAllSectionsFillTheRecord)
{
    const std::string job =
        Job("\n    <!-- the image -->\n    <source_path index=\"12\"> /data/disc.iso </source_path>\n    "
            "<source_layer_zero_blocks>2084960</source_layer_zero_blocks>\n  ",
            "<burn_method Type=\"main\">production</burn_method><unknown>x</unknown>",
            "<format_flags ACC=\"1\">simulate_write</format_flags><playbackregion>254</playbackregion>");
    ASSERT_EQ(Read(job), 0);
    EXPECT_EQ(record->sourcePath, " /data/disc.iso ");
    EXPECT_EQ(record->layerZeroBlocks, 2084960u);
    EXPECT_EQ(record->jobFlags, JobFlag_Write | JobFlag_Simulate);
    EXPECT_EQ(record->regionCode, 254);
    EXPECT_TRUE(XmlPluginTable().empty()); // every section read released the plug-in
    EXPECT_TRUE(FileSystem::IsInitialized());
}

struct ValueCase
{
    const char* name;
    std::string job;
    int32_t status;
    uint32_t flags;
    uint8_t region;
    uint32_t layerZero;
};

TEST_F(JobDescriptionTest, ValuesAreReadAsTheirEntriesSay)
{
    const ValueCase cases[] = {
        {"capital P sets nothing", Job("<burn_method>Production</burn_method>"), 0, 0, 0xFF, 0},
        {"simulate write", Job("<burn_method>simulate_write</burn_method>"), 0, 0x22, 0xFF, 0},
        {"region with blanks and sign", Job("<playbackregion> +7</playbackregion>"), 0, 0, 7, 0},
        {"empty region stores 0", Job("<playbackregion/>"), 0, 0, 0, 0},
        {"region 255", Job("<playbackregion>255</playbackregion>"), -97035, 0, 0xFF, 0},
        {"region -1", Job("<playbackregion>-1</playbackregion>"), -97035, 0, 0xFF, 0},
        {"region overflow", Job("<playbackregion>99999999999</playbackregion>"), -97035, 0, 0xFF, 0},
        {"layer zero after a blank", Job("<source_layer_zero_blocks> 12</source_layer_zero_blocks>"), 0, 0,
         0xFF, 0},
        {"layer zero digits only", Job("<source_layer_zero_blocks>12x</source_layer_zero_blocks>"), 0, 0,
         0xFF, 12},
        {"later entry adds bits",
         Job("<burn_method>production</burn_method>", "", "<format_flags>simulate_write</format_flags>"), 0,
         0x22, 0xFF, 0},
    };
    for (const ValueCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Read(test.job), test.status);
        EXPECT_EQ(record->jobFlags, test.flags);
        EXPECT_EQ(record->regionCode, test.region);
        EXPECT_EQ(record->layerZeroBlocks, test.layerZero);
    }
}

// The API log opened in a folder for one test, read back after it is closed.
class ApiLogCapture
{
public:
    explicit ApiLogCapture(const fs::path& folder) : file(folder / "QS_Storage_api.log")
    {
        log = Api::GetStorageGlobals().apiLog.get();
        if (log == nullptr)
            throw std::runtime_error("no API log object");
        log->SetLogFolder(Utf8ToWide(folder.string()), true);
        std::ofstream(file, std::ios::binary).flush();
        if (!log->Open())
            throw std::runtime_error("API log did not open");
    }
    ~ApiLogCapture() { log->Close(); }
    std::string Text()
    {
        log->Close();
        return logtest::ReadUnscrambled(file);
    }

private:
    fs::path file;
    Storage::StorageLog* log = nullptr;
};

TEST_F(JobDescriptionTest, RejectedRegionIsLogged)
{
    ApiLogCapture capture(layout.folder.path);
    EXPECT_EQ(Read(Job("<playbackregion>-1</playbackregion>")), -97035);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Invalid region code in Job XML: 4294967295"), std::string::npos) << text;
}

TEST(JobDescriptionPluginTest, DomErrorOfTheReadIsLoggedAndTranslated)
{
    PluginLayout layout({{kBarePlugin, XmlPlugin::kSystemParserName, Place::Beside}});
    ApiLogCapture capture(layout.folder.path);
    const fs::path file = layout.folder.Write("job.xml", Job(""));
    JobDescription* record = nullptr;
    ResetJobRecord(&record);
    const JobRequestHeader request{JobKind_Device};
    EXPECT_EQ(ReadJobDescription(Utf8ToWide(file.string()), &request, &record), -97017);
    delete record;
    const std::string text = capture.Text();
    EXPECT_NE(text.find("Failed to parse XML (is the XML library missing?): [E_XML_INVALID_ACCESS]"),
              std::string::npos)
        << text;
}

struct FailureCase
{
    const char* name;
    std::string job;
    int32_t status;
    std::string sourcePath;
};

TEST_F(JobDescriptionTest, MissingSectionsAndBadEntriesFail)
{
    const std::string longType(256, 't');
    const FailureCase cases[] = {
        {"no source", "<job><ISO/><output/></job>", -97036, ""},
        {"no output", "<job><source><source_path>a</source_path></source><ISO/></job>", -97036, ""},
        {"no ISO keeps the source entries", Job("<source_path>a</source_path>", "", "", false), -97036, "a"},
        {"attribute without key", Job("<source_path foo=\"1\">a</source_path>"), -97036, ""},
        {"Type key of 256 characters", Job("<source_path Type=\"" + longType + "\">a</source_path>"), -97010,
         ""},
        {"Type key of 255 characters",
         Job("<source_path Type=\"" + longType.substr(1) + "\">a</source_path>"), 0, "a"},
        {"not well-formed", "<job><source></job>", -97081, ""},
        {"not XML at all", "\x01\x02\x03\x04\x05\x06\x07\x08\x09", -97081, ""},
    };
    for (const FailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(Read(test.job), test.status);
        EXPECT_EQ(record->sourcePath, test.sourcePath);
    }
}

TEST_F(JobDescriptionTest, MissingFileAndKindsOfRequest)
{
    ResetJobRecord(&record);
    const JobRequestHeader device{JobKind_Device};
    EXPECT_EQ(ReadJobDescription(Utf8ToWide((layout.folder.path / "none.xml").string()), &device, &record),
              -97081);
    EXPECT_EQ(Read(Job("<source_path>p</source_path>"), JobKind_Project), 0);
    // Another kind is refused only after every entry was stored.
    EXPECT_EQ(Read(Job("<source_path>q</source_path>"), 2), -97038);
    EXPECT_EQ(record->sourcePath, "q");
    EXPECT_EQ(ReadJobDescription(u"x", nullptr, &record), -97038);
}

TEST(JobDescriptionPluginTest, WithoutUsablePluginTheReadFails)
{
    const std::string job = Job("<source_path>a</source_path>");
    struct Case
    {
        const char* name;
        std::vector<PluginCopy> copies;
        int32_t status;
    };
    // A library without implementation object leaves the built-in one, whose refusal is
    // translated (-96016 becomes -97017).
    const Case cases[] = {
        {"no plug-in", {}, -97011},
        {"plug-in without implementation",
         {{kBarePlugin, XmlPlugin::kSystemParserName, Place::Beside}},
         -97017},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        PluginLayout layout(test.copies);
        const fs::path file = layout.folder.Write("job.xml", job);
        JobDescription* record = nullptr;
        ResetJobRecord(&record);
        const JobRequestHeader request{JobKind_Device};
        EXPECT_EQ(ReadJobDescription(Utf8ToWide(file.string()), &request, &record), test.status);
        EXPECT_TRUE(record->sourcePath.empty());
        EXPECT_TRUE(XmlPluginTable().empty());
        delete record;
    }
}

TEST(JobXmlReaderTest, CopyWideStringToBufferReportsTheSizeNeeded)
{
    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    uint32_t size = 0;
    EXPECT_EQ(CopyWideStringToBuffer(u"abc", sizeof buffer, buffer, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_EQ(CopyWideStringToBuffer(u"abcd", sizeof buffer, buffer, &size), -97010);
    EXPECT_EQ(size, 10u);
}

TEST(JobXmlReaderTest, ClassifiesNamesAndWriteMethodsExactly)
{
    EXPECT_EQ(ClassifyJobElement(u"source_path"), JobElementKind::SourcePath);
    EXPECT_EQ(ClassifyJobElement(u"playbackregion"), JobElementKind::PlaybackRegion);
    EXPECT_EQ(ClassifyJobElement(u"Source_path"), JobElementKind::None);
    EXPECT_EQ(MapWriteMethod(u"production"), 0x02u);
    EXPECT_EQ(MapWriteMethod(u"simulate_write"), 0x22u);
    EXPECT_EQ(MapWriteMethod(u"production "), 0u);
}

TEST_F(JobDescriptionTest, ReaderOperationsOnOneFile)
{
    const fs::path file = layout.folder.Write(
        "job.xml", Job("<source_path index=\"-12\" Type=\"k\">a</source_path>text<x ACC=\"7\"/><y/>"));
    JobXmlReader reader;
    ASSERT_EQ(reader.Load(Utf8ToWide(file.string())), 0);
    std::u16string text;
    EXPECT_EQ(reader.GetPathText(u"//source", text), 0);
    EXPECT_EQ(text, u"atext");
    EXPECT_EQ(reader.GetPathText(u"//missing", text), -97036);
    uint32_t count = 0;
    EXPECT_EQ(reader.CountChildren(u"//source", count), 0);
    EXPECT_EQ(count, 4u);
    std::u16string name;
    EXPECT_EQ(reader.GetChildNameAndText(u"//source", 1, name, text), 0);
    EXPECT_TRUE(name.empty()); // a text node
    EXPECT_EQ(reader.GetChildString(u"//source", 0, 4, text), -97038);
    EXPECT_EQ(reader.GetChildString(u"//nothing", 0, 0, text), -97011);
    EXPECT_EQ(reader.GetChildString(u"//source", 0, 0, text), 0);
    EXPECT_EQ(text, u"source_path");
    EXPECT_EQ(reader.CountAttributes(count), 0);
    EXPECT_EQ(count, 2u);
    int32_t number = 0;
    uint32_t size = 0;
    EXPECT_EQ(reader.GetAttribute(u"index", 0, 4, &number, &size), 0);
    EXPECT_EQ(number, -12);
    EXPECT_EQ(reader.GetAttribute(u"index", 1, 4, &number, &size), 0);
    EXPECT_EQ(number, 0); // no sign is read for an unsigned value
    EXPECT_EQ(reader.GetAttribute(u"index", 0, 3, &number, &size), -97038);
    EXPECT_EQ(reader.GetAttribute(u"index", 3, 4, &number, &size), -97038);
    EXPECT_EQ(reader.GetAttribute(u"index", 0, 0, &number, &size), -97038);
    EXPECT_EQ(reader.GetAttribute(u"absent", 0, 4, &number, &size), -97036);
    std::u16string key;
    uint32_t keyNumber = 0;
    EXPECT_EQ(reader.GetElementKey(key, keyNumber), 0);
    EXPECT_EQ(key, u"index");
    EXPECT_EQ(keyNumber, static_cast<uint32_t>(-12));
    EXPECT_EQ(reader.GetChildString(u"//source", 0, 2, text), 0);
    EXPECT_EQ(reader.GetElementKey(key, keyNumber), 0);
    EXPECT_EQ(key, u"ACC");
    EXPECT_EQ(keyNumber, 7u);
    // An element without attributes has an empty map: nothing is read, and that is no error.
    EXPECT_EQ(reader.GetChildString(u"//source", 0, 3, text), 0);
    number = 99;
    EXPECT_EQ(reader.GetAttribute(u"index", 0, 4, &number, &size), 0);
    EXPECT_EQ(number, 99);
}

} // namespace
