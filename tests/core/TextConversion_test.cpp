/*
 * Checks conversions between UTF-8, ANSI and UTF-16 text, and helpers for C strings, numbers,
 * trimming and byte forms. The ANSI functions are expected to give the same bytes as the UTF-8
 * ones. These conversions stop at the first NUL and answer unconvertible input with an empty
 * string, while the Latin-1 and big-endian forms carry a NUL through like any other character.
 */
#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

TEST(TextConversion, RoundTripsBetweenUtf8AnsiAndWide)
{
    // The characters take one, two, three and four bytes in UTF-8, and the last one needs a
    // surrogate pair in UTF-16.
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    const std::u16string wide = u"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(Utf8ToWide(utf8), wide);
    EXPECT_EQ(ConvertUtf8ToWide(utf8), wide);
    EXPECT_EQ(AnsiToWide(utf8), wide);
    EXPECT_EQ(WideToUtf8(wide), utf8);
    EXPECT_EQ(WideToAnsi(wide), utf8);
    EXPECT_EQ(Utf8ToAnsi(utf8), utf8);
    EXPECT_EQ(AnsiToUtf8(utf8), utf8);

    // The old content shows that the output parameter is replaced and not appended to.
    std::u16string out = u"stale";
    ConvertAnsiToWide(utf8, out);
    EXPECT_EQ(out, wide);
    std::string narrow = "stale";
    WideToUtf8(wide, narrow);
    EXPECT_EQ(narrow, utf8);
}

TEST(TextConversion, StopsAtTheFirstNul)
{
    // The s suffix keeps the NUL and what follows in the string; a plain literal would end there
    // and the test would prove nothing.
    EXPECT_EQ(Utf8ToWide("ab\0cd"s), u"ab");
    EXPECT_EQ(WideToUtf8(u"ab\0cd"s), "ab");
    EXPECT_EQ(AnsiToUtf8("\0x"s), "");
}

TEST(TextConversion, UnconvertibleInputGivesEmptyString)
{
    // One bad sequence discards the whole text, including the valid part before it. The cases
    // cover a byte that UTF-8 does not use, a cut-off sequence, single surrogates and the overlong
    // form C0 80.
    EXPECT_EQ(Utf8ToWide("ok \xFF"), u"");
    EXPECT_EQ(Utf8ToWide("cut \xE2\x82"), u"");
    EXPECT_EQ(WideToUtf8(u"lone \xD800 high"), "");
    EXPECT_EQ(WideToAnsi(u"lone low \xDC00"), "");
    std::u16string out = u"stale";
    Utf8ToWide("\xC0\x80", out);
    EXPECT_EQ(out, u"");
}

TEST(TextConversion, LowerCase)
{
    // U+00D7, the multiplication sign, stands among the Latin-1 capitals but has no lower case,
    // and U+0178 maps back to U+00FF in another block.
    EXPECT_EQ(
        LowerCaseWide(u"ABC xyz \u00C0\u00DE\u00D7 \u0100\u0139\u0178 \u0391\u03A3 \u0401\u042F \uFF21"),
        u"abc xyz \u00E0\u00FE\u00D7 \u0101\u013A\u00FF \u03B1\u03C3 \u0451\u044F \uFF41");
    EXPECT_EQ(LowerCaseUtf8("VOLUME_\xC3\x84"), "volume_\xC3\xA4");
}

TEST(TextConversion, CStrings)
{
    EXPECT_EQ(StringLength("abc"), 3u);
    EXPECT_EQ(StringLength(""), 0u);

    char padded[8];
    std::memset(padded, 'x', sizeof padded);
    // The size counts the terminator and is filled up completely: size 6 writes abc and three NULs
    // and leaves the seventh byte alone, while size 4 cuts the text to abc and one NUL.
    CopyStringPadded(padded, "abc", 6);
    EXPECT_EQ(std::string(padded, 7), "abc\0\0\0x"s);
    CopyStringPadded(padded, "abcdefgh", 4);
    EXPECT_EQ(std::string(padded, 4), "abc\0"s);

    char bounded[8];
    std::memset(bounded, 'x', sizeof bounded);
    CopyStringBounded(bounded, "abcdef", 3);
    EXPECT_EQ(std::string(bounded, 4), "ab\0x"s);
    // Index 2 still holds the terminator of the previous copy and index 3 the x from memset.
    CopyStringBounded(bounded, "a", 8);
    // Nothing is written past the terminator.
    EXPECT_EQ(std::string(bounded, 4), "a\0\0x"s);

    char untouched[2] = {'x', 'y'};
    // With size zero there is no room even for a terminator, so neither function may write.
    CopyStringBounded(untouched, "abc", 0);
    CopyStringPadded(untouched, "abc", 0);
    EXPECT_EQ(std::string(untouched, 2), "xy");
}

struct IntCase
{
    const char16_t* text;
    uint64_t position;
    // Zero means up to the end of the text.
    uint64_t length;
    int32_t value;
    bool allDigits;
};

TEST(TextConversion, WideStringToInt)
{
    // Parsing stops at the first character that is not a digit, and allDigits tells whether the
    // whole range was used. From position 2, ab123cd gives 123 with true for length 3, but false
    // for length 0, which runs on into cd. An empty range gives 0 and true, and a length beyond
    // the end is cut. Leading spaces are not skipped.
    const IntCase cases[] = {
        {u"-12x", 0, 0, -12, false},
        {u"+7", 0, 0, 7, true},
        {u"", 0, 0, 0, true},
        {u"x12", 0, 0, 0, false},
        {u"ab123cd", 2, 3, 123, true},
        {u"ab123cd", 2, 0, 123, false},
        {u"12345", 1, 99, 2345, true},
        {u"12", 5, 1, 0, true},
        {u"-2147483648", 0, 0, INT32_MIN, true},
        {u"4294967297", 0, 0, 1, true}, // modulo 2^32
        {u" 5", 0, 0, 0, false},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // Starts with the opposite of the expected answer, so a function that does not set the
        // flag fails.
        bool allDigits = !c.allDigits;
        EXPECT_EQ(WideStringToInt(c.text, c.position, c.length, allDigits), c.value);
        EXPECT_EQ(allDigits, c.allDigits);
        EXPECT_EQ(WideStringToInt(c.text, c.position, c.length), c.value);
    }
}

TEST(TextConversion, WideStringToUIntTakesNoSign)
{
    bool allDigits = true;
    // The sign is not a digit here, so parsing ends at once with 0.
    EXPECT_EQ(WideStringToUInt(u"+7", 0, 0, allDigits), 0u);
    EXPECT_FALSE(allDigits);
    EXPECT_EQ(WideStringToUInt(u"4294967295", 0, 0), UINT32_MAX);
    EXPECT_EQ(WideStringToUInt(u"4294967296", 0, 0), 0u);
    EXPECT_EQ(WideStringToUInt(u"v9", 1, 0), 9u);
}

TEST(TextConversion, IntToWideString)
{
    EXPECT_EQ(IntToWideString(0), u"0");
    EXPECT_EQ(IntToWideString(-5), u"-5");
    EXPECT_EQ(IntToWideString(INT32_MAX), u"2147483647");
    // INT32_MIN has no positive counterpart in 32 bits, so code that negates first and prints the
    // digits afterwards would overflow.
    EXPECT_EQ(IntToWideString(INT32_MIN), u"-2147483648");
}

TEST(TextConversion, TrimmedSubstring)
{
    const std::u16string text = u"  a b  ";
    EXPECT_EQ(TrimmedSubstring(text, 0, 7), u"a b");
    // A length of zero means an empty piece here, not the rest of the text as in the number
    // parsers.
    EXPECT_EQ(TrimmedSubstring(text, 0, 0), u"");
    EXPECT_EQ(TrimmedSubstring(text, 3, 100), u"b");
    EXPECT_EQ(TrimmedSubstring(text, 7, 1), u"");
    EXPECT_EQ(TrimmedSubstring(u"\t\r\n \u3000", 0, 5), u"");
    EXPECT_EQ(TrimmedSubstring(u"\u00A0x\u2003", 0, 3), u"x");
}

TEST(TextConversion, ByteStringForms)
{
    EXPECT_TRUE(IsLatin1Text(u""));
    EXPECT_TRUE(IsLatin1Text(u"\u00FFabc"));
    EXPECT_FALSE(IsLatin1Text(u"ab\u0100"));
    // Only the low byte of each unit is kept, so U+0141 turns into 0x41, the letter A.
    // IsLatin1Text tells beforehand whether anything would be lost.
    EXPECT_EQ(WideToLatin1(u"A\u00E9\u0141"), "A\xE9\x41"s);
    EXPECT_EQ(WideToBigEndianBytes(u"A\u0141"), "\0A\x01\x41"s);
    EXPECT_EQ(Latin1ToWide("A\xE9\0"s), u"A\u00E9\0"s);
    // Three bytes make one unit, and the odd last byte is dropped.
    EXPECT_EQ(BigEndianBytesToWide("\0A\0"s), u"A");
    EXPECT_EQ(BigEndianBytesToWide(WideToBigEndianBytes(u"\U0001F600\u0000z"s)), u"\U0001F600\u0000z"s);
}

} // namespace
