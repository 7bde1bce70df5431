// The disc information file through the real XML plug-in, judged by xmllint.
#include "Planners/premaster/DiscInformation.h"

#include "core/Messages.h"
#include "core/TovinException.h"
#include "xml/XmlTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using premaster::BuildDiscInformationText;
using premaster::DiscInformationSource;
using namespace xmltest;

namespace {

// Disc() stores this text in the source and OneLayerDdp3 expects it back in the DID element, so
// both sides share the one literal.
constexpr const char* kDefaultDid = "00000001-0001-0001-0001-000000000001";

// A disc of the given total sectors and layer breaks, with the planners' default texts.
DiscInformationSource Disc(std::uint32_t total, std::vector<std::uint32_t> breaks, std::uint32_t ddpType,
                           std::uint32_t formatType, std::uint32_t trackPath)
{
    DiscInformationSource source;
    source.created = DateTime(TimeOfDay(10, 20, 30, 0), Date(19, 12, 2026), TimeZoneOffset(1, 0, 0));
    source.trackPath = trackPath;
    source.ddpType = ddpType;
    source.formatType = formatType;
    source.title = "HDDVDVIDEO";
    source.author = "HDDVDVIDEOAUTHOR";
    source.copyrightNotice = "VIDEOOWNER";
    source.abstract = "EXAMPLE";
    source.discId = kDefaultDid;
    // A break is the first sector of the next layer, so no breaks make one layer and {1600000}
    // makes two.
    const std::uint32_t layers = static_cast<std::uint32_t>(breaks.size()) + 1;
    // The callbacks outlive this function inside the returned source, so they capture copies, not
    // references. A layer number past the last one makes breaks.at() throw std::out_of_range.
    source.layerCount = [layers] { return layers; };
    source.layerStart = [breaks](std::uint32_t layer) { return layer == 0 ? 0 : breaks.at(layer - 1); };
    source.layerLength = [breaks, total](std::uint32_t layer) {
        const std::uint32_t start = layer == 0 ? 0 : breaks.at(layer - 1);
        // A layer ends where the next begins, and the last one ends at the total. With 3000000
        // sectors and a break at 1600000 the lengths are 1600000 and 3000000 - 1600000 = 1400000.
        return (layer < breaks.size() ? breaks[layer] : total) - start;
    };
    return source;
}

// A test first calls Judge, which stores the document and checks that it is well-formed; Query and
// ChildNames then read that stored file. A second Judge in one test replaces the file, so later
// queries see only the newer text.
class DiscInformationTest : public ::testing::Test
{
protected:
    // Writes the text to a file, has xmllint judge it and answers XPath queries on it.
    void Judge(const std::string& text)
    {
        file = layout.folder.Write("DISCINFO.XML", text);
        int status = 0;
        const std::string lint = RunCommand("xmllint --noout '" + file.string() + "'", status);
        // A fatal assertion returns from this helper only. The tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE so that they stop too instead of querying a broken file.
        ASSERT_EQ(status, 0) << lint << "\n" << text;
    }
    std::string Query(const std::string& xpath)
    {
        int status = 0;
        // The shell sees the expression in single quotes, so an XPath passed here must not contain
        // one.
        std::string value = RunCommand("xmllint --xpath '" + xpath + "' '" + file.string() + "'", status);
        EXPECT_EQ(status, 0) << xpath << ": " << value;
        // The line end that xmllint prints after a result is no part of the value and would spoil
        // the exact comparisons.
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    std::vector<std::string> ChildNames()
    {
        std::vector<std::string> names;
        const int count = std::stoi(Query("count(/DiscInformationFile/DiscInformation/*)"));
        // XPath positions start at 1, hence the inclusive upper bound.
        for (int i = 1; i <= count; ++i)
            names.push_back(Query("name(/DiscInformationFile/DiscInformation/*[" + std::to_string(i) + "])"));
        return names;
    }

    // A fixture member, so the plug-in is in place before the test body runs and stays until it
    // ends. Its folder also receives the file Judge writes.
    PluginLayout layout{{{kRealPlugin, XmlPlugin::kSystemParserName, Place::Beside}}};
    fs::path file;
};

} // namespace

TEST_F(DiscInformationTest, OneLayerDdp3)
{
    ASSERT_NO_FATAL_FAILURE(Judge(BuildDiscInformationText(Disc(2295104, {}, 0, 14, 1))));
    EXPECT_EQ(ChildNames(),
              (std::vector<std::string>{"DateTime", "NumberLayers", "LayerType", "Layer", "BCA", "Title",
                                        "Author", "CopyrightNotice", "Abstract", "DID"}));
    // Track path 1 must read PTP; the two-layer test passes 0 and gets OTP. The BCA text is 16
    // digits and 136 zeros, which gives the 152 characters checked separately.
    const std::pair<const char*, std::string> expected[] = {
        {"string(//DateTime/@Type)", "Created"},
        {"string(//DateTime)", "2026-12-19T10:20:30+01:00"},
        {"string(//NumberLayers)", "1"},
        {"string(//LayerType)", "PTP"},
        {"string(//Layer/@Type)", "0"},
        {"string(//Layer/StartAddress)", "0"},
        {"string(//Layer/Length)", "2295104"},
        {"string-length(//BCA)", "152"},
        {"string(//BCA)", "1001110448120000" + std::string(136, '0')},
        {"string(//Title)", "HDDVDVIDEO"},
        {"string(//Author)", "HDDVDVIDEOAUTHOR"},
        {"string(//CopyrightNotice)", "VIDEOOWNER"},
        {"string(//Abstract)", "EXAMPLE"},
        {"string(//DID)", kDefaultDid},
    };
    for (const auto& [xpath, value] : expected)
        EXPECT_EQ(Query(xpath), value) << xpath;
    // The build must have let go of the plug-in by the time it returns.
    EXPECT_TRUE(XmlPluginTable().empty());
}

TEST_F(DiscInformationTest, LayersInOrderWithTheirExtents)
{
    // The second layer starts at the break, 1600000, and its length is what remains of the 3000000
    // sectors.
    ASSERT_NO_FATAL_FAILURE(Judge(BuildDiscInformationText(Disc(3000000, {1600000}, 0, 15, 0))));
    EXPECT_EQ(Query("string(//NumberLayers)"), "2");
    EXPECT_EQ(Query("string(//LayerType)"), "OTP");
    EXPECT_EQ(Query("count(//Layer)"), "2");
    EXPECT_EQ(Query("string(//Layer[1]/@Type)"), "0");
    EXPECT_EQ(Query("string(//Layer[1]/StartAddress)"), "0");
    EXPECT_EQ(Query("string(//Layer[1]/Length)"), "1600000");
    EXPECT_EQ(Query("string(//Layer[2]/@Type)"), "1");
    EXPECT_EQ(Query("string(//Layer[2]/StartAddress)"), "1600000");
    EXPECT_EQ(Query("string(//Layer[2]/Length)"), "1400000");
    // A CMF set carries no disc identifier.
    EXPECT_EQ(Query("count(//DID)"), "0");
}

TEST_F(DiscInformationTest, DdpTypeDecidesLayerTypeAndBca)
{
    // Only the DDP type differs in kind from the one-layer test: with 1 in place of 0 the layer's
    // Type reads 1 and the BCA digits hold 4c where they held 48.
    ASSERT_NO_FATAL_FAILURE(Judge(BuildDiscInformationText(Disc(1000, {}, 1, 14, 1))));
    EXPECT_EQ(Query("string(//Layer/@Type)"), "1");
    EXPECT_EQ(Query("string(//BCA)"), "100111044c120000" + std::string(136, '0'));

    // Type 2 drops the BCA element altogether; the other elements keep their order.
    ASSERT_NO_FATAL_FAILURE(Judge(BuildDiscInformationText(Disc(1000, {}, 2, 14, 1))));
    EXPECT_EQ(ChildNames(),
              (std::vector<std::string>{"DateTime", "NumberLayers", "LayerType", "Layer", "Title", "Author",
                                        "CopyrightNotice", "Abstract", "DID"}));
}

TEST_F(DiscInformationTest, EmptyAndNonAsciiTexts)
{
    DiscInformationSource source = Disc(1000, {}, 0, 14, 1);
    source.title = "";
    // The accented and East Asian letters are given as UTF-8 bytes. The ampersand and angle
    // brackets must be escaped in the file, or xmllint would reject it.
    source.author = "Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac & <Co>";
    const std::string text = BuildDiscInformationText(source);
    ASSERT_NO_FATAL_FAILURE(Judge(text));
    EXPECT_EQ(Query("count(//Title)"), "1");
    EXPECT_EQ(Query("count(//Title/node())"), "0");
    EXPECT_EQ(Query("string(//Author)"), "Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac & <Co>");
    // An XPath result looks the same for a character reference and for the character itself, so
    // only a search of the raw text shows which was stored.
    EXPECT_NE(text.find("Caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac"), std::string::npos) << "stored as UTF-8";
}

TEST_F(DiscInformationTest, FailedLayerQueryReleasesThePlugin)
{
    DiscInformationSource source = Disc(1000, {}, 0, 14, 1);
    // layerLength still describes one layer and would throw std::out_of_range for layer 1. The
    // expected exception therefore depends on the start being asked for before the length.
    source.layerCount = [] { return 2u; };
    source.layerStart = [](std::uint32_t layer) -> std::uint32_t {
        if (layer > 0)
            throw TovinException(Messages::VolFatalError).SetDetail("Invalid layer break number");
        return 0;
    };
    try {
        BuildDiscInformationText(source);
        ADD_FAILURE() << "no exception";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetDetail(), "Invalid layer break number");
    }
    // The exception left the build midway, and the plug-in must be released on that path as well.
    EXPECT_TRUE(XmlPluginTable().empty());
}

TEST(DiscInformationWithoutPlugin, FailsAsFatalError)
{
    // The empty list installs no plug-in. This is a plain TEST because the fixture would put one
    // in place.
    PluginLayout layout{{}};
    try {
        BuildDiscInformationText(Disc(1000, {}, 0, 14, 1));
        ADD_FAILURE() << "no exception";
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -69010);
        EXPECT_EQ(e.GetDetail(), "Failed to initialize XML library");
    }
    EXPECT_TRUE(XmlPluginTable().empty());
}
