/*
 * Checks the text layer: strict conversion between UTF-8 and UTF-16, case mapping of single UTF-16
 * units, and conversion to and from named charsets. The strict converters refuse malformed input
 * as a whole and clear the output, whereas the charset functions fill a caller's buffer and report
 * through a result code and a count how far they got.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(PlatformText, Utf8DecodingAcceptsEveryValidLength)
{
    std::u16string wide;
    // The characters sit on the edges of the encoded lengths: last of one byte, first of two, last
    // of three, first of four, and the highest code point. The last two become surrogate pairs, so
    // five characters give seven units.
    ASSERT_TRUE(platform::Utf8ToUtf16("\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s, wide));
    EXPECT_EQ(wide, u"\u007F\u0080\uFFFF\U00010000\U0010FFFF");
    std::string back;
    ASSERT_TRUE(platform::Utf16ToUtf8(wide, back));
    EXPECT_EQ(back, "\x7F\xC2\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"s);
    // Embedded NULs are data at this level.
    ASSERT_TRUE(platform::Utf8ToUtf16("a\0b"s, wide));
    EXPECT_EQ(wide, u"a\0b"s);
}

// Parameterised by std::string, so each malformed sequence is reported as a case of its own.
class MalformedUtf8 : public testing::TestWithParam<std::string>
{
};

TEST_P(MalformedUtf8, IsRefusedWithAnEmptyResult)
{
    // Filled beforehand, so that an empty result proves the failed call cleared it.
    std::u16string wide = u"stale";
    EXPECT_FALSE(platform::Utf8ToUtf16(GetParam(), wide));
    EXPECT_TRUE(wide.empty());
}

// Overlong forms spell a character in more bytes than it needs: F0 80 80 AF would decode to 0x2F.
// ED A0 80 would give the surrogate 0xD800, and F4 90 80 80 would give 0x110000, one past the last
// code point.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedUtf8,
                         testing::Values("\x80"s,                 // continuation without lead
                                         "\xC0\x80"s,             // overlong NUL
                                         "\xE0\x80\xAF"s,         // overlong '/'
                                         "\xF0\x80\x80\xAF"s,     // overlong, four bytes
                                         "\xED\xA0\x80"s,         // encoded surrogate
                                         "\xF4\x90\x80\x80"s,     // above U+10FFFF
                                         "\xF8\x88\x80\x80\x80"s, // five-byte form
                                         "\xFF"s, "\xFE"s,        // never valid
                                         "ab\xE2\x82"s,           // cut at the end
                                         "\xE2\x28\xA1"s,         // bad continuation
                                         "\xC3"s));               // lead alone

TEST(PlatformText, UnpairedSurrogatesAreRefused)
{
    // In turn: a high surrogate at the end, a low one without a high, two highs in a row, and a
    // high followed by an ordinary letter.
    for (const std::u16string& bad : {u"\xD800"s, u"a\xDC00"s, u"\xD800\xD800"s, u"\xDBFFz"s}) {
        std::string narrow = "stale";
        EXPECT_FALSE(platform::Utf16ToUtf8(bad, narrow));
        EXPECT_TRUE(narrow.empty());
    }
}

TEST(PlatformText, LowerCaseUnits)
{
    // Units without a lower case must come back unchanged, even inside a run of capitals: 0x00D7
    // is the multiplication sign among the Latin letters, and 0x03A2 is an unassigned gap among
    // the Greek ones.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},     {u'z', u'z'},     {u'@', u'@'},     {0x00C0, 0x00E0}, {0x00D7, 0x00D7},
        {0x00DE, 0x00FE}, {0x00DF, 0x00DF}, {0x0100, 0x0101}, {0x0101, 0x0101}, {0x0130, u'i'},
        {0x0139, 0x013A}, {0x0178, 0x00FF}, {0x017D, 0x017E}, {0x0391, 0x03B1}, {0x03A2, 0x03A2},
        {0x0386, 0x03AC}, {0x0400, 0x0450}, {0x0416, 0x0436}, {0x0460, 0x0461}, {0x0531, 0x0561},
        {0x1E9E, 0x00DF}, {0xFF21, 0xFF41}, {0xFF41, 0xFF41}, {0x3042, 0x3042},
    };
    for (const auto& [upper, lower] : cases)
        EXPECT_EQ(platform::LowerCaseUtf16(upper), lower) << std::hex << static_cast<int>(upper);
}

TEST(PlatformText, UpperCaseUnits)
{
    // 0x00DF and 0x0149 stay as they are, since their full upper case takes more than one unit.
    // Final sigma 0x03C2 shares the capital 0x03A3 with the ordinary sigma.
    const std::pair<char16_t, char16_t> cases[] = {
        {u'a', u'A'},     {u'Z', u'Z'},     {u'@', u'@'},     {0x00E0, 0x00C0}, {0x00F7, 0x00F7},
        {0x00FE, 0x00DE}, {0x00DF, 0x00DF}, {0x00FF, 0x0178}, {0x0101, 0x0100}, {0x0100, 0x0100},
        {0x0131, u'I'},   {0x013A, 0x0139}, {0x0149, 0x0149}, {0x017E, 0x017D}, {0x03B1, 0x0391},
        {0x03C2, 0x03A3}, {0x03AC, 0x0386}, {0x0450, 0x0400}, {0x0436, 0x0416}, {0x0461, 0x0460},
        {0x0561, 0x0531}, {0xFF41, 0xFF21}, {0xFF21, 0xFF21}, {0x3042, 0x3042},
    };
    for (const auto& [lower, upper] : cases)
        EXPECT_EQ(platform::UpperCaseUtf16(lower), upper) << std::hex << static_cast<int>(lower);
    // Every simple lower-case pair maps back, so the two maps agree on what a case pair is.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        // The counter is wider than the unit: a char16_t would wrap from 0xFFFF to 0 and the loop
        // would never end.
        const char16_t c = static_cast<char16_t>(unit);
        const char16_t lower = platform::LowerCaseUtf16(c);
        // The two exceptions do not map back: 0x0130 lowers to i, whose capital is I, and 0x1E9E
        // lowers to 0x00DF, which has no single-unit capital here.
        if (lower != c && c != 0x0130 && c != 0x1E9E) {
            EXPECT_EQ(platform::UpperCaseUtf16(lower), c) << std::hex << static_cast<int>(unit);
        }
    }
}

TEST(PlatformText, CharsetConversions)
{
    ASSERT_TRUE(platform::CharsetAvailable("CP932"));
    EXPECT_FALSE(platform::CharsetAvailable("NO-SUCH-CHARSET"));
    EXPECT_FALSE(platform::CharsetAvailable(nullptr));

    char bytes[8];
    // A value no call below should produce, so a count left unset would show.
    size_t written = 99;
    EXPECT_EQ(platform::Utf16ToCharset("CP932", u"\u3042a", bytes, sizeof bytes, written),
              platform::CharsetResult::Ok);
    EXPECT_EQ(std::string(bytes, written), "\x82\xA0\x61");
    // The letter takes one of the two bytes, and the next character needs two, so it is left out
    // whole and the count stays 1.
    EXPECT_EQ(platform::Utf16ToCharset("CP932", u"a\u3042", bytes, 2, written),
              platform::CharsetResult::Truncated);
    EXPECT_EQ(std::string(bytes, written), "a");
    EXPECT_EQ(platform::Utf16ToCharset("NO-SUCH-CHARSET", u"a", bytes, 2, written),
              platform::CharsetResult::Unavailable);
    // The count was 1 after the call before, so zero shows that it is reset on failure as well.
    EXPECT_EQ(written, 0u);

    char16_t wide[4];
    // 83 41 is one double-byte character although 41 alone would be the letter A; B1 is a
    // single-byte one. Three bytes thus give two units.
    EXPECT_EQ(platform::CharsetToUtf16("CP932", "\x83\x41\xB1", wide, 4, written),
              platform::CharsetResult::Ok);
    EXPECT_EQ(std::u16string(wide, written), u"\u30A2\uFF71");
    EXPECT_EQ(platform::CharsetToUtf16("UTF-8", "\xF0\x9F\x98\x80", wide, 1, written),
              platform::CharsetResult::Truncated);
    EXPECT_EQ(written, 0u); // a surrogate pair is never split
    // B0 is a lead byte with nothing after it, which counts as invalid input, not as truncation.
    EXPECT_EQ(platform::CharsetToUtf16("EUC-KR", "\xB0", wide, 4, written), platform::CharsetResult::Invalid);
}

} // namespace
