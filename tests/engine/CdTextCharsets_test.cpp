// The double-byte character sets of CD-TEXT blocks, judged by iconv: the Shift-JIS and EUC-JP
// rewrites over every JIS X 0208 character, both Japanese paths, Korean, and the choice between
// Big5 and GBK by the user's locale in child processes.

#include "CdTextTestSupport.h"

#include "core/TextConversion.h"
#include "engine/cdtext/CdTextCharsets.h"
#include "platform/Text.h"

#include <unistd.h>

using namespace cdtexttest;

namespace {

// Refuses the Shift-JIS locale names for one test, as on a system with only EUC-JP locales.
class EucJpOnly
{
public:
    // The refusal list outlasts the object, so the destructor empties it even when a failed ASSERT
    // leaves the test early.
    EucJpOnly() { LocaleGuard::RefuseCharsetsForTesting({"CP932", "SHIFT_JIS"}); }
    ~EucJpOnly() { LocaleGuard::RefuseCharsetsForTesting({}); }
};

// Every JIS X 0208 character iconv knows, in Shift-JIS, one per line.
std::string JisX0208AsShiftJis()
{
    std::string text;
    for (int row = 1; row <= 94; ++row) {
        for (int cell = 1; cell <= 94; ++cell) {
            // Two rows share a lead byte: rows 1 and 2 give 0x81, row 62 gives 0x9F. Row 63 jumps
            // to 0xE0, because the bytes between are half-width katakana and not leads.
            const int s1 = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
            int s2;
            // Odd rows take trails 0x40 to 0x9E and skip 0x7F: cell 63 gives 0x7E and cell 64
            // gives 0x80. Even rows take 0x9F to 0xFC, so the two never overlap.
            if (row % 2 == 1)
                s2 = cell + 0x3F + (cell >= 64 ? 1 : 0);
            else
                s2 = cell + 0x9E;
            const std::string pair{char(s1), char(s2)};
            char16_t unit[4];
            size_t written = 0;
            // Unassigned cells fail to convert and are left out, so the text holds only characters
            // with a single UTF-16 unit.
            if (platform::CharsetToUtf16("SHIFT_JIS", pair, unit, 4, written) == platform::CharsetResult::Ok &&
                written == 1)
                text += pair + "\n";
        }
    }
    return text;
}

// Runs the iconv tool on a file holding the bytes. A failed run is recorded with the tool's
// output, but the caller still gets that output.
std::string Iconv(const Scratch& scratch, const std::string& from, const std::string& to, const std::string& bytes)
{
    const std::filesystem::path in = scratch.Write("iconv_in.txt", bytes);
    std::string output;
    EXPECT_TRUE(RunTool(scratch, "iconv -f " + from + " -t " + to + " '" + in.string() + "'", output)) << output;
    return output;
}

std::u16string Utf16LeToWide(const std::string& bytes)
{
    std::u16string wide;
    // Joins little-endian pairs, so 42 30 becomes U+3042. An odd last byte is dropped.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        wide += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
    return wide;
}

// When one text is the start of the other, the result is the shorter length; for equal texts it is
// their size.
size_t FirstDifference(const std::string& a, const std::string& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

std::u16string SjisToWide(const std::string& bytes, uint32_t size = 65536)
{
    // `size` counts bytes, so half as many units are needed, plus one to spare. The '#' filling
    // makes a missing terminator show up as extra text.
    std::vector<char16_t> out(size / 2 + 1, u'#');
    ShiftJisToWide(out.data(), bytes.c_str(), size);
    return out.data();
}

std::string WideToSjis(const std::u16string& wide, uint32_t size = 65536)
{
    std::vector<char> out(size + 1, '#');
    WideToShiftJis(out.data(), wide.c_str(), size);
    return out.data();
}

} // namespace

TEST(CdTextCharsets, RewritesAgreeWithIconvOverEveryJisX0208Character)
{
    Scratch scratch("jis");
    const std::string sjis = JisX0208AsShiftJis();
    // Each character takes three bytes, two and a line feed, so this asks for more than 6000
    // characters. Otherwise a poor iconv would make the comparison pass on little text.
    ASSERT_GT(sjis.size(), 6000u * 3) << "iconv knows too few JIS X 0208 characters";

    const std::string eucByIconv = Iconv(scratch, "SHIFT_JIS", "EUC-JP", sjis);
    // Starts at true, so the false expected below has to come from the call.
    bool replaced = true;
    const std::string eucByUs = CdTextShiftJisToEucJp(sjis, &replaced);
    EXPECT_FALSE(replaced);
    ASSERT_EQ(eucByUs.size(), eucByIconv.size());
    EXPECT_EQ(eucByUs, eucByIconv) << "first difference at " << FirstDifference(eucByUs, eucByIconv);

    // The way back starts from iconv's bytes and not from our own, so an error in one direction
    // can't cancel one in the other.
    const std::string sjisByIconv = Iconv(scratch, "EUC-JP", "SHIFT_JIS", eucByIconv);
    const std::string sjisByUs = CdTextEucJpToShiftJis(eucByIconv);
    EXPECT_EQ(sjisByUs, sjisByIconv) << "first difference at " << FirstDifference(sjisByUs, sjisByIconv);
}

TEST(CdTextCharsets, RewritesOfKatakanaUserDefinedAndOtherBytes)
{
    struct Case
    {
        std::string sjis;
        std::string euc;
        bool katakana;
    };
    // A half-width katakana byte becomes one underscore and sets the flag. A user-defined pair
    // such as F0 40 also becomes a single underscore, but leaves the flag false.
    const std::vector<Case> cases = {
        {"\x82\xa0\x83\x41", "\xa4\xa2\xa5\xa2", false},
        {"\xb1", "_", true},
        {"\xa0\xdf", "__", true},
        {"\xf0\x40", "_", false},
        {"\xfc\xfc", "_", false},
        {"A\x81\x7f", "A\x81\x7f", false}, // no trail 0x7F: both bytes kept
        {"\x81", "\x81", false},           // a lead without its trail at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sjis));
        // Starts at the opposite of the expected value, so a call that never writes the flag fails
        // in either case.
        bool katakana = !c.katakana;
        EXPECT_EQ(CdTextShiftJisToEucJp(c.sjis, &katakana), c.euc);
        EXPECT_EQ(katakana, c.katakana);
    }
    // EUC-JP bytes outside the double-byte range stay as they are.
    EXPECT_EQ(CdTextEucJpToShiftJis("A\x8e" "B\xa1"), "A\x8e" "B\xa1");
}

TEST(CdTextCharsets, EucJpFallBackGivesWhatShiftJisGives)
{
    Scratch scratch("eucjp");
    const std::string sjis = JisX0208AsShiftJis();
    // What iconv makes of the Shift-JIS text: the fall-back must read it the same way.
    const std::u16string expected = Utf16LeToWide(Iconv(scratch, "SHIFT_JIS", "UTF-16LE", sjis));
    // From here to the end of the test only the EUC-JP path is open to the conversions.
    EucJpOnly eucJpOnly;
    const std::u16string wide = SjisToWide(sjis);
    EXPECT_EQ(wide, expected);
    EXPECT_EQ(WideToSjis(wide), sjis);

    EXPECT_EQ(WideToSjis(u"\u3042\u30a2"), "\x82\xa0\x83\x41");
    EXPECT_EQ(SjisToWide("\x82\xa0\x83\x41"), u"\u3042\u30a2");
    // Half-width katakana come through whole here, although CdTextShiftJisToEucJp on its own would
    // turn B1 into an underscore.
    EXPECT_EQ(SjisToWide("\xb1\x82\xa0\xdf" "A\xa1"), u"\uff71\u3042\uff9fA\uff61");
    EXPECT_EQ(SjisToWide("\xf0\x40\xb1"), u"_\uff71");
}

TEST(CdTextCharsets, ShiftJisConvertsDirectlyUnderTheWindowsName)
{
    Scratch scratch("sjis");
    const std::string sjis = JisX0208AsShiftJis() + "\xb1\xdf" + "abc";
    // The reference is CP932 and not SHIFT_JIS, because the two code tables differ for some
    // characters.
    const std::u16string expected = Utf16LeToWide(Iconv(scratch, "CP932", "UTF-16LE", sjis));
    EXPECT_EQ(SjisToWide(sjis), expected);
    EXPECT_EQ(WideToSjis(expected), sjis);
    // User-defined characters convert as the code page defines them, not as an underscore.
    EXPECT_EQ(SjisToWide("\xf0\x40"), u"\ue000");
}

TEST(CdTextCharsets, KoreanFullWidthFormsTakeTwoBytesEach)
{
    Scratch scratch("korean");
    std::u16string text = u"Seoul 1988 \ud55c\uad6d\uc5b4";
    // Widens letters and digits in place without changing the length, but leaves spaces alone.
    CdTextToFullWidth(text);
    char out[256];
    WideToEucKr(out, text.c_str(), sizeof out);
    const std::string expected = Iconv(scratch, "UTF-8", "EUC-KR", WideToUtf8(text));
    EXPECT_EQ(std::string(out), expected);
    // The text has 14 characters: 12 take two bytes and the two spaces one each, 26 in all.
    EXPECT_EQ(expected.size(), 2 * text.size() - 2); // two spaces stay single bytes
    char16_t back[256];
    EucKrToWide(back, out, sizeof back);
    EXPECT_EQ(std::u16string(back), text);
}

TEST(CdTextCharsets, OutputsAreCutAndTerminatedAndEmptyWithoutALocale)
{
    // Cut at a character boundary: 7 bytes of room hold two double-byte characters.
    char cut[8];
    std::memset(cut, '#', sizeof cut);
    WideToShiftJis(cut, u"\u3042\u3044\u3046", 7);
    EXPECT_EQ(std::string(cut), "\x82\xa0\x82\xa2");
    char16_t wideCut[3];
    // Sizes are in bytes: six bytes hold three units, which are two characters and the terminator.
    ShiftJisToWide(wideCut, "\x82\xa0\x82\xa2\x82\xa4", sizeof wideCut);
    EXPECT_EQ(std::u16string(wideCut), u"\u3042\u3044");
    // An invalid sequence reads as empty.
    char16_t invalid[8] = {u'#'};
    EucKrToWide(invalid, "\xff\xff", sizeof invalid);
    EXPECT_EQ(invalid[0], 0);

    LocaleGuard::RefuseCharsetsForTesting({"CP949", "EUC-KR"});
    char bytes[8];
    // Filled first, so the zeros checked below have to be written by the conversion.
    std::memset(bytes, '#', sizeof bytes);
    WideToEucKr(bytes, u"\uff21", sizeof bytes);
    char16_t wide[8] = {u'#'};
    EucKrToWide(wide, "\xa3\xc1", sizeof wide);
    // Lifts the refusal again, so that later tests find the Korean locales.
    LocaleGuard::RefuseCharsetsForTesting({});
    EXPECT_EQ(bytes[0], 0);
    // The empty result ends in two zero bytes, the width of a double-byte character.
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(wide[0], 0);
}

TEST(CdTextCharsets, ChineseFollowsTheLocaleNameInForce)
{
    Scratch scratch("chinese");
    const std::u16string text = u"\u4e2d\u6587\u6b4c";
    const std::string big5 = Iconv(scratch, "UTF-8", "BIG5", WideToUtf8(text));
    const std::string gbk = Iconv(scratch, "UTF-8", "GBK", WideToUtf8(text));
    // With equal bytes the cases below couldn't tell which character set was chosen.
    ASSERT_NE(big5, gbk);
    struct Case
    {
        const char* lang;
        // A reference, so big5 and gbk have to outlive the table.
        const std::string& bytes;
    };
    // Big5 is chosen by the Taiwan locale or by a locale name carrying big5. The rest, even plain
    // "C", get GBK.
    const std::vector<Case> cases = {{"zh_TW.UTF-8", big5}, {"zh_CN.UTF-8", gbk}, {"en_US.big5", big5}, {"C", gbk}};
    // Each locale runs in a child process, so the changed environment never reaches the other
    // tests. The child reports through its exit code, because its own failures would not be seen
    // here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // The child process sees only LANG, builds a Chinese block and reads it back.
        EXPECT_EXIT(
            {
                unsetenv("LC_ALL");
                unsetenv("LC_CTYPE");
                setenv("LANG", c.lang, 1);
                CdTextStore store;
                CdTextRecord* r = CdTextFindOrAddBlock(store, nullptr, 0x75, 0, true);
                r->title = text;
                const std::vector<Pack> packs = Build(store, 1);
                bool ok = packs.size() == 4 && packs[0][0] == 0x80 && packs[1][4] == 0x82 &&
                          Text(packs[0]).substr(0, c.bytes.size() + 1) == c.bytes + std::string(1, '\0');
                CdTextStore back;
                const std::vector<uint8_t> answer = TocAnswer(packs);
                ok = ok && ParseCdTextAnswer(back, answer.data(), uint32_t(answer.size())) == 0 &&
                     back.head != nullptr && back.head->title == store.head->title;
                _exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}
