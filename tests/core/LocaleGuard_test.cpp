/*
 * Checks the conversions between UTF-16 and the multibyte character set that a LocaleGuard has
 * selected, in both directions. ToBytes and ToWide run one conversion into a buffer of a chosen
 * size, check the returned size and the terminator, and turn a return of zero into the text
 * "<failed>", so that most tests can compare plain strings. Sizes and results are byte counts on
 * both sides and include the terminator. The later tests cover cut output, refused names, nested
 * guards and guards on several threads.
 */
#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::string_literals;

std::string ToBytes(LocaleGuard& guard, const char16_t* text, uint64_t size = 64)
{
    // The extra element keeps the buffer non-empty for size 0, and the 'x' filling means that a
    // terminator found later was written by the conversion.
    std::vector<char> buffer(size + 1, 'x');
    const uint64_t written = guard.WideToMultiByte(buffer.data(), text, size);
    EXPECT_LE(written, size);
    if (written == 0) {
        // A failed conversion must still leave an empty string, except at size 0, where there is
        // no room even for the terminator.
        EXPECT_TRUE(size == 0 || buffer[0] == '\0');
        return "<failed>";
    }
    EXPECT_EQ(buffer[written - 1], '\0');
    // Equality shows that the count includes the terminator and that no zero byte comes earlier in
    // the text.
    EXPECT_EQ(std::strlen(buffer.data()) + 1, written);
    return std::string(buffer.data());
}

std::u16string ToWide(LocaleGuard& guard, const std::string& bytes, uint64_t size = 128)
{
    // The size is in bytes but the buffer is in two-byte units, so 7 bytes give 7 / 2 + 1 = 4
    // units.
    std::vector<char16_t> buffer(size / 2 + 1, u'x');
    const uint64_t written = guard.MultiByteToWide(buffer.data(), bytes.c_str(), size);
    if (written == 0) {
        // This expects a terminator even on failure, so the helper suits sizes of 2 and up; sizes
        // 0 and 1 write nothing and are tested directly further down.
        EXPECT_EQ(buffer[0], u'\0');
        return u"<failed>";
    }
    EXPECT_EQ(written % 2, 0u);
    // For a result of 6 bytes the terminator is unit 6 / 2 - 1 = 2, after two characters.
    EXPECT_EQ(buffer[written / 2 - 1], u'\0');
    return std::u16string(buffer.data());
}

struct CharsetCase
{
    const char* locale;
    const char16_t* wide;
    std::string bytes;
};

TEST(LocaleGuard, ConvertsUnderEachAcceptedLocale)
{
    // The same character set appears under a code page number and under a language name, and both
    // must give the same bytes. Plain "ja_JP", without a character set, gives the bytes of .51932,
    // not those of .932.
    const CharsetCase cases[] = {
        {".932", u"\u3042\u30A2", "\x82\xA0\x83\x41"},
        {"ja_JP.sjis", u"\u3042\u30A2", "\x82\xA0\x83\x41"},
        {".51932", u"\u3042", "\xA4\xA2"},
        {"ja_JP.eucjp", u"\u3042", "\xA4\xA2"},
        {".949", u"\uAC00", "\xB0\xA1"},
        {"ko_KR.euckr", u"\uFF21", "\xA3\xC1"},
        {".936", u"\u4E2D", "\xD6\xD0"},
        {"zh_CN.gbk", u"\u4E2D", "\xD6\xD0"},
        {".950", u"\u4E2D", "\xA4\xA4"},
        {"zh_TW.big5", u"\u4E2D", "\xA4\xA4"},
        {"ja_JP", u"\u3042", "\xA4\xA2"},
    };
    for (const CharsetCase& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleGuard guard;
        const char* accepted = guard.SetLocale(c.locale);
        ASSERT_NE(accepted, nullptr);
        EXPECT_STREQ(accepted, c.locale);
        // A null argument only asks for the name in force and changes nothing.
        EXPECT_STREQ(guard.SetLocale(nullptr), c.locale);
        EXPECT_EQ(ToBytes(guard, c.wide), c.bytes);
        EXPECT_EQ(ToWide(guard, c.bytes), c.wide);
    }
}

TEST(LocaleGuard, RefusedLocaleFallsBackOnTheUserDefault)
{
    LocaleGuard guard;
    // Kept as a string, so the comparison after the three refused calls is by text and does not
    // depend on the returned pointer staying valid.
    const std::string userDefault = guard.SetLocale(nullptr);
    EXPECT_EQ(guard.SetLocale("xx_XX.no-such-charset"), nullptr);
    EXPECT_EQ(guard.SetLocale(".0"), nullptr);
    EXPECT_EQ(guard.SetLocale(""), nullptr);
    EXPECT_EQ(userDefault, guard.SetLocale(nullptr));
    // The user default converts with the ANSI code page, UTF-8.
    EXPECT_EQ(ToBytes(guard, u"\u00E9"), "\xC3\xA9");
}

TEST(LocaleGuard, OutputIsCutAtCharacterBoundariesAndTerminated)
{
    LocaleGuard guard;
    ASSERT_NE(guard.SetLocale(".932"), nullptr);
    // Three two-byte characters into five bytes: two fit, then the terminator.
    EXPECT_EQ(ToBytes(guard, u"\u3042\u3044\u3046", 5), "\x82\xA0\x82\xA2");
    // The character alone fills both bytes and leaves no place for the terminator, so it is
    // dropped whole. The result is an empty string with a count of 1, which is not a failure.
    EXPECT_EQ(ToBytes(guard, u"\u3042", 2), "");
    EXPECT_EQ(ToBytes(guard, u"abc", 1), "");

    // Six bytes hold two characters and the terminator.
    EXPECT_EQ(ToWide(guard, "abcd", 6), u"ab");
    // The odd seventh byte cannot hold half a unit, so the result is the same as for six.
    EXPECT_EQ(ToWide(guard, "abcd", 7), u"ab");
    EXPECT_EQ(ToWide(guard, "", 2), u"");
}

TEST(LocaleGuard, SizesTooSmallForATerminatorWriteNothing)
{
    LocaleGuard guard;
    char bytes[1] = {'x'};
    EXPECT_EQ(guard.WideToMultiByte(bytes, u"a", 0), 0u);
    EXPECT_EQ(bytes[0], 'x');
    char16_t wide[1] = {u'x'};
    // One byte is less than a two-byte terminator, so this counts as no room at all, just like
    // size 0.
    EXPECT_EQ(guard.MultiByteToWide(wide, "a", 1), 0u);
    EXPECT_EQ(guard.MultiByteToWide(wide, "a", 0), 0u);
    EXPECT_EQ(wide[0], u'x');
}

TEST(LocaleGuard, InvalidInputGivesAnEmptyResult)
{
    LocaleGuard guard;
    ASSERT_NE(guard.SetLocale(".932"), nullptr);
    // The valid characters before the bad one are not kept: "ok" and "a" would convert alone, but
    // the whole call fails.
    EXPECT_EQ(ToWide(guard, "ok\x82"), u"<failed>");   // lead byte without trail
    EXPECT_EQ(ToBytes(guard, u"\u0E01"), "<failed>");  // Thai: not in the character set
    EXPECT_EQ(ToBytes(guard, u"a\xD800"), "<failed>"); // unpaired surrogate
    // A failure leaves the guard usable.
    EXPECT_EQ(ToBytes(guard, u"\u3042"), "\x82\xA0");
}

TEST(LocaleGuard, DestructionRestoresTheSavedLocale)
{
    LocaleGuard outer;
    ASSERT_NE(outer.SetLocale(".936"), nullptr);
    {
        // Both sets contain this character but under different bytes, D6 D0 and A4 A4, so a
        // conversion done under the other guard's locale would show.
        LocaleGuard inner;
        ASSERT_NE(inner.SetLocale(".950"), nullptr);
        // Each conversion selects its guard's own locale again, whoever switched in between.
        EXPECT_EQ(ToBytes(outer, u"\u4E2D"), "\xD6\xD0");
        EXPECT_EQ(ToBytes(inner, u"\u4E2D"), "\xA4\xA4");
    }
    // The inner guard found .936 in force when it was made and selected it again at its end.
    EXPECT_STREQ(outer.SetLocale(nullptr), ".936");
}

TEST(LocaleGuard, GuardsOnSeveralThreadsDoNotMixTheirLocales)
{
    const CharsetCase cases[] = {
        {".932", u"\u3042", "\x82\xA0"},
        {".936", u"\u4E2D", "\xD6\xD0"},
        {".950", u"\u4E2D", "\xA4\xA4"},
        {".949", u"\uAC00", "\xB0\xA1"},
    };
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, with each thread writing its own element,
    // so no lock is needed. An element holds the number of wrong conversions, or -1 if the locale
    // was refused.
    std::vector<int> failures(std::size(cases), 0);
    for (size_t t = 0; t < std::size(cases); ++t) {
        // The index is captured by value because the loop moves on while the thread runs; the rest
        // may go by reference, since the threads are joined before those objects end.
        threads.emplace_back([&, t] {
            LocaleGuard guard;
            if (guard.SetLocale(cases[t].locale) == nullptr) {
                failures[t] = -1;
                return;
            }
            // Many rounds make it likely that the threads really overlap and switch locales
            // between each other's calls.
            for (int i = 0; i < 300; ++i) {
                char bytes[8];
                guard.WideToMultiByte(bytes, cases[t].wide, sizeof bytes);
                if (cases[t].bytes != bytes)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(std::size(cases), 0));
}

} // namespace
