// The words and durations the cutting-master information document states its settings in, and
// the sizes of the member files by their exact names.

#include "../planners/PlannerTestSupport.h"
#include "Planners/bdcmf/BDCMFPlanner.h"
#include "Planners/bdcmf/BdCmfFields.h"
#include "Planners/bdcmf/BdCmfNames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using PlannerTesting::ThrownNumber;

std::string Narrow(const std::u16string& wide)
{
    std::string text;
    for (char16_t c : wide)
        text += c < 0x80 ? static_cast<char>(c) : '?';
    return text;
}

struct WordsCase
{
    const char* field;
    std::function<std::u16string(std::uint32_t)> format;
    std::vector<const char*> words; // by value from 0
    std::int32_t refusal;           // of the next value; 0: it has no word (the properties admit none)
    const char* detail;
};

TEST(FieldValues, EveryValueHasItsWordAndOnlyTheCodecRefusesTheNext)
{
    const std::vector<WordsCase> cases = {
        {"content type", bdcmf::FormatBdContentType,
         {"BD-ROM Movie Media", "BD-ROM Movie Media with BD Data", "BD-ROM Data Media"}, 0, ""},
        {"hybrid type", bdcmf::FormatHybridType, {"NOHYBRID", "CD RO", "DVD RO"}, 0, ""},
        {"BCA ID usage", bdcmf::FormatBcaIdUsage, {"NONE", "USE16", "USE32"}, 0, ""},
        {"codec", bdcmf::FormatCodec,
         {"MPEG2", "AVC", "VC-1", "LPCM", "AC-3", "DTS", "Dolby Lossless", "Dolby Digital Plus", "DTS-HD",
          "DTS-HD XLL", "DRA", "DRA Extension", "MVC"},
         -69003, "Invalid codec type value"},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.field);
        for (std::uint32_t value = 0; value < c.words.size(); ++value)
            EXPECT_EQ(Narrow(c.format(value)), c.words[value]) << value;
        std::string detail;
        std::u16string word = u"unset";
        const std::uint32_t next = static_cast<std::uint32_t>(c.words.size());
        EXPECT_EQ(ThrownNumber([&] { word = c.format(next); }, &detail), c.refusal);
        EXPECT_EQ(detail, c.detail);
        if (c.refusal == 0) {
            EXPECT_EQ(word, u"");
            EXPECT_EQ(c.format(0xFFFFFFFFu), u"");
        } else {
            EXPECT_NE(ThrownNumber([&] { c.format(0xFFFFFFFFu); }), 0);
        }
    }
}

TEST(FieldValues, RegionStatesAreReadByIndexOfThoseSet)
{
    struct RegionCase
    {
        std::vector<std::uint32_t> states;
        std::uint32_t index;
        const char* word; // null: refused
    };
    const std::vector<RegionCase> cases = {
        {{}, 0, nullptr},          {{0, 0, 1}, 0, "Allowed"}, {{0, 0, 1}, 2, "Limited"},
        {{0, 2, 0}, 1, "Prohibited"}, {{0, 0, 1}, 3, nullptr},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.index);
        std::u16string word;
        std::string detail;
        const std::int32_t thrown = ThrownNumber([&] { word = bdcmf::FormatRegionState(c.states, c.index); }, &detail);
        if (c.word == nullptr) {
            EXPECT_EQ(thrown, -69002);
            EXPECT_EQ(detail, "Invalid region requested");
        } else {
            EXPECT_EQ(thrown, 0);
            EXPECT_EQ(Narrow(word), c.word);
        }
    }
}

TEST(FieldValues, PlayingTimesAreSchemaDurations)
{
    struct DurationCase
    {
        std::uint32_t hours, minutes, seconds, milliseconds;
        const char* text;
    };
    const std::vector<DurationCase> cases = {
        {1, 2, 3, 45, "PT1H2M3.045S"},
        {0, 0, 59, 1500, "PT0H0M60.500S"},
        {0, 0, 3, 5, "PT0H0M3.005S"},
        {0, 0, 0, 0, "PT0H0M0.000S"},
        {10, 75, 0, 999, "PT10H75M0.999S"},
        // The milliseconds' whole seconds carry past 32 bits of seconds.
        {0, 0, 0xFFFFFFFFu, 1500, "PT0H0M4294967296.500S"},
    };
    for (const DurationCase& c : cases)
        EXPECT_EQ(Narrow(bdcmf::FormatDuration(c.hours, c.minutes, c.seconds, c.milliseconds)), c.text);
}

struct SetShape
{
    std::uint32_t sectors;
    bool bd9;
    std::uint64_t faiBytes;
};

TEST(CutFileNames, SizesFollowTheExactNames)
{
    struct SizeCase
    {
        const char* name;
        SetShape set;
        std::uint64_t size;
    };
    const SetShape bd{1000, false, 777};
    const SetShape bd9{1000, true, 777};
    const std::vector<SizeCase> cases = {
        {"PIC.DAT", bd, 65536},       {"PACL0.DAT", bd, 65536},   {"PACL1.DAT", bd, 65536},
        {"DAL0.DAT", bd, 65536},      {"DAL1.DAT", bd, 65536},    {"UD.DAT", bd, 2048000},
        {"UD.DAT", {3000000, false, 0}, 6144000000ull},               {"UCD.DAT", bd, 18000},
        {"UCD.DAT", bd9, 6000},       {"UCD.DAT", {0xFFFFFFFFu, false, 0}, 0xFFFFFFFFull * 18},
        {"CONTROL.DAT", bd, 524288},  {"FAI.DAT", bd, 777},       {"BDCMF.SHA", bd, 40},
        {"BDCMF.CMF", bd, 0},         {"pic.dat", bd, 0},         {"UD.DAT ", bd, 0},
        {"/UD.DAT", bd, 0},           {"", bd, 0},
    };
    const auto size = [](const std::string& name, const SetShape& set) {
        return bdcmf::CutFileSize(name, set.sectors, set.bd9, set.faiBytes);
    };
    for (const SizeCase& c : cases)
        EXPECT_EQ(size(c.name, c.set), c.size) << "'" << c.name << "'";
    // The names the set writer uses are the ones the sizes know.
    EXPECT_EQ(size(bdcmf::kUserControlDataFileName, bd9), 6000u);
    EXPECT_EQ(size(bdcmf::kDigestFileName, bd), 40u);
    EXPECT_EQ(size(bdcmf::kCmfInfoFileName, bd), 0u);
}

} // namespace
