/*
 * Tests how language files are decoded into a map from message id to text, and how loading one
 * changes the texts the program shows. The parse cases hand bytes straight to ParseLanguageFile
 * and touch no disk. The load tests write files into a temporary folder and go through the
 * language object that GetLanguage returns, which keeps its state from one test to the next.
 * TearDown therefore has to bring back the built-in language, or later tests would see translated
 * texts.
 */
#include "support/UniqueTempPath.h"
#include "core/Messages.h"
#include "core/TovinException.h"
#include "core/TovinText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <random>
#include <string>

namespace {

using Texts = std::map<int32_t, std::string>;

const std::string kBom = "\xEF\xBB\xBF";

// Puts the byte order mark first and then splits each 16-bit unit into two bytes. For example,
// U+00FC becomes 00 FC in big endian and FC 00 in little endian.
std::string Utf16(const std::u16string& text, bool bigEndian)
{
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

struct ParseCase
{
    const char* name;
    std::string bytes;
    Texts expected;
};

// GoogleTest finds this overload by argument lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << c.name;
}

class LanguageFileParse : public testing::TestWithParam<ParseCase>
{
};

TEST_P(LanguageFileParse, LoadsTheLinesItCanRead)
{
    EXPECT_EQ(TovinText::LanguageImpl::ParseLanguageFile(GetParam().bytes), GetParam().expected);
}

// Holds a comment, a blank line, trailing blanks that must be trimmed, and a hexadecimal id, where
// 0x10 is read as 16.
const std::u16string kSampleWide = u"; comment\r\n\r\n-97038 übersetzt   \r\n0x10 Wort\n";

// Two cases pass explicit lengths, 14 bytes and 10 units, because a plain literal would end at its
// embedded NUL. The UTF-16 literal is also split after \0, since "\022" would be read as one octal
// escape. A NUL ends just the line in 8-bit text, so id 14 is still read, but it ends the whole
// text in UTF-16. Ids outside the int32_t range are dropped, not wrapped: 0x80000000 does not
// become INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageFileParse,
    testing::Values(
        ParseCase{"utf8_sample",
                  kBom + "; comment\r\n\r\n-97038 translated   \r\n0x10 word\n",
                  {{-97038, "translated"}, {16, "word"}}},
        ParseCase{"utf16_little_endian", Utf16(kSampleWide, false), {{-97038, "übersetzt"}, {16, "Wort"}}},
        ParseCase{"utf16_big_endian", Utf16(kSampleWide, true), {{-97038, "übersetzt"}, {16, "Wort"}}},
        ParseCase{"empty_file", "", {}}, ParseCase{"one_byte", "1", {}},
        ParseCase{"two_bytes", "\xFF\xFE", {}},
        ParseCase{"leading_space_skipped", kBom + " 5 five\n6 six", {{6, "six"}}},
        ParseCase{"later_line_wins", kBom + "7 old\n7 new", {{7, "new"}}},
        ParseCase{"comment_hash", kBom + "#8 no\n9\tyes", {{9, "yes"}}},
        ParseCase{"id_zero_skipped", kBom + "0 zero\n00 zero", {}},
        ParseCase{"unreadable_id_skipped", kBom + "abc\n-\n0x\n0xg 1\n10 ok", {{10, "ok"}}},
        ParseCase{"range_limits",
                  kBom + "2147483647 max\n-2147483648 min\n2147483648 no\n0x80000000 no\n",
                  {{INT32_MAX, "max"}, {INT32_MIN, "min"}}},
        ParseCase{"id_only_gives_empty_text", kBom + "11\n12   \n", {{11, ""}, {12, ""}}},
        ParseCase{"nul_ends_line", kBom + std::string("13 ab\0cd\n14 ef", 14), {{13, "ab"}, {14, "ef"}}},
        ParseCase{"cr_only_line_ends", kBom + "15 a\r16 b\r\r\r17 c", {{15, "a"}, {16, "b"}, {17, "c"}}},
        // Damaged encodings: an unpaired surrogate makes the whole UTF-16 text unconvertible; an odd
        // trailing byte and everything after a NUL unit are ignored.
        ParseCase{"utf16_unpaired_surrogate", Utf16(u"18 a\n19 \xD800 b\n", false), {}},
        ParseCase{"utf16_odd_trailing_byte", Utf16(u"20 a", false) + "\x41", {{20, "a"}}},
        ParseCase{"utf16_stops_at_nul",
                  Utf16(std::u16string(u"21 a\n\0"
                                       u"22 b",
                                       10),
                        false),
                  {{21, "a"}}},
        ParseCase{"no_signature_is_utf16", "23 a\n", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

class LanguageLoad : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::MakeUniqueTempFolder(
            std::string("qs_language_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override
    {
        TovinText::GetLanguage().Load(TovinText::kBuiltInLanguage, folder.string());
        std::filesystem::remove_all(folder);
    }
    void Write(const char* name, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before a following Load. Binary mode keeps line ends as written.
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }

    std::filesystem::path folder;
};

TEST_F(LanguageLoad, LoadedTextsReplaceBuiltInTextsUntilUnloaded)
{
    // Index 7 stands for the code DEU, which gives the file name. The second line has nothing but
    // blanks after its id, so its text is trimmed to empty.
    Write("DEU.txt", kBom + "-97038 ungueltiger Parameter\n-69003   \n");
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    language.Load(7, folder.string());

    EXPECT_EQ(language.GetLanguageIndex(), 7);
    EXPECT_EQ(Messages::StatusInvalidParameter.GetText(), "ungueltiger Parameter");
    EXPECT_EQ(TovinException(-97038).GetMessage(), "ungueltiger Parameter");
    // An empty loaded text falls back on the built-in one.
    EXPECT_EQ(Messages::VolBadParameter.GetText(), "Bad Parameter");
    EXPECT_EQ(language.Lookup(-97038), "ungueltiger Parameter");
    // Lookup answers from the loaded file alone: -1 has a built-in text but no line here, so the
    // result is empty.
    EXPECT_EQ(language.Lookup(-1), "");

    language.Load(TovinText::kBuiltInLanguage, folder.string());
    EXPECT_EQ(language.GetLanguageIndex(), TovinText::kBuiltInLanguage);
    EXPECT_EQ(Messages::StatusInvalidParameter.GetText(), "invalid parameter");
}

TEST_F(LanguageLoad, ReloadingTheActiveLanguageDoesNothing)
{
    Write("FRA.txt", kBom + "-97038 premier\n");
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    language.Load(6, folder.string());
    // The file is changed between two loads of the same index, so a second read would show up as
    // "second".
    Write("FRA.txt", kBom + "-97038 second\n");
    language.Load(6, folder.string());
    EXPECT_EQ(language.Lookup(-97038), "premier");
}

TEST_F(LanguageLoad, MissingFileEmptiesEarlierTextsAndKeepsBuiltIns)
{
    Write("FRA.txt", kBom + "-97038 premier\n");
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    language.Load(6, folder.string());
    // The failed load does not fall back on index 6: the earlier texts are dropped and the index
    // returns to the built-in language.
    language.Load(8, folder.string()); // no ITA.txt
    EXPECT_EQ(language.GetLanguageIndex(), TovinText::kBuiltInLanguage);
    EXPECT_EQ(language.Lookup(-97038), "");
    EXPECT_EQ(Messages::StatusInvalidParameter.GetText(), "invalid parameter");
}

TEST_F(LanguageLoad, EmptyFileActivatesTheLanguageWithBuiltInTexts)
{
    // An existing file without content counts as loaded, unlike a missing one, so the index moves
    // to 15 while each text falls back on the built-in one.
    Write("SVE.txt", "");
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    language.Load(15, folder.string());
    EXPECT_EQ(language.GetLanguageIndex(), 15);
    EXPECT_EQ(Messages::StatusInvalidParameter.GetText(), "invalid parameter");
}

TEST_F(LanguageLoad, IndexOutsideTheTableChangesNothing)
{
    Write("FRA.txt", kBom + "-97038 premier\n");
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    language.Load(6, folder.string());
    // Index 17 is one past the last entry and -1 lies before the first. Both are refused before
    // anything is cleared, so the texts of index 6 stay, unlike after a missing file.
    language.Load(17, folder.string());
    language.Load(-1, folder.string());
    EXPECT_EQ(language.GetLanguageIndex(), 6);
    EXPECT_EQ(language.Lookup(-97038), "premier");
}

} // namespace
