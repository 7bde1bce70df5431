/*
 * Tests placeholder substitution, the registry that finds a text by its id, and the table of
 * languages. A text enters the registry when it is constructed from an id and leaves it when
 * destroyed, so the scopes in the registry test decide what Find returns. Copies and texts with
 * arguments stay out of the registry and so never hide the original.
 */
#include "core/Messages.h"
#include "core/TovinException.h"
#include "core/TovinText.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct FormatCase
{
    const char* name;
    const char* text;
    std::vector<std::string> arguments;
    const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* out)
{
    *out << c.name;
}

class TovinTextFormat : public testing::TestWithParam<FormatCase>
{
};

TEST_P(TovinTextFormat, SubstitutesPlaceholdersInOrder)
{
    const FormatCase& c = GetParam();
    const TovinText message(2000000001, c.text);
    EXPECT_EQ(message.Format(c.arguments), c.expected);
}

// Arguments are taken in order, and each replaces its placeholder wherever it still occurs, as
// "repeated" shows. In "eleven_arguments" the text "%10" holds no "%0", so the first argument is
// unused; the second then matches the "%1" inside it and leaves "B0". Argument ten therefore never
// finds a placeholder.
INSTANTIATE_TEST_SUITE_P(
    Cases, TovinTextFormat,
    testing::Values(
        FormatCase{"both",
                   "internal software error: %0, line %1",
                   {"a.cpp", "12"},
                   "internal software error: a.cpp, line 12"},
        // The search for %1 starts after the substitution of %0.
        FormatCase{"descending", "%1 before %0", {"A", "B"}, "%1 before A"},
        // An inserted argument is never searched again.
        FormatCase{"argument_holds_placeholder", "%0 and %1", {"x%1", "Y"}, "x%1 and Y"},
        FormatCase{"missing_argument", "%0 %1 %2", {"a"}, "a %1 %2"},
        FormatCase{"extra_arguments", "no placeholders", {"a", "b", "c"}, "no placeholders"},
        FormatCase{"repeated", "%0-%0-%0", {"ab"}, "ab-ab-ab"},
        FormatCase{"empty_argument", "[%0]", {""}, "[]"},
        FormatCase{"eleven_arguments", "%10", {"0", "B", "2", "3", "4", "5", "6", "7", "8", "9", "T"}, "B0"},
        FormatCase{"percent_alone", "100% of %0", {"x"}, "100% of x"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(TovinText, RegistryFindsLiveObjectsOnlyAndNewestFirst)
{
    constexpr int32_t id = 1999999001;
    EXPECT_EQ(TovinText::Find(id), nullptr);
    {
        const TovinText first(id, "first");
        // The addresses are compared, not the texts: Find must return the very object that was
        // registered.
        ASSERT_EQ(TovinText::Find(id), &first);
        {
            const TovinText second(id, "second");
            // A newer object of the same id is inserted in front of the older one.
            EXPECT_EQ(TovinText::Find(id), &second);
            const TovinText copy(second);
            EXPECT_FALSE(copy.IsRegistered());
            EXPECT_EQ(copy.GetText(), "second");
        }
        EXPECT_EQ(TovinText::Find(id), &first);
        // Neighbours in the sorted list survive the removal of an object between them.
        EXPECT_NE(TovinText::Find(-97038), nullptr);
    }
    EXPECT_EQ(TovinText::Find(id), nullptr);
    // The neighbouring id was not registered, so this shows that Find wants an exact match.
    EXPECT_EQ(TovinText::Find(id - 1), nullptr);
}

TEST(TovinTextArgs, GetTextSubstitutesAndIsNotRegistered)
{
    TovinTextArgs text(Messages::InternalSoftwareError);
    // Arguments count from zero in call order: "file.cpp" fills %0 and "7" fills %1.
    text.Arg("file.cpp").Arg("7");
    EXPECT_EQ(text.GetId(), -2);
    EXPECT_EQ(text.GetText(), "internal software error: file.cpp, line 7");
    EXPECT_FALSE(text.IsRegistered());
    EXPECT_EQ(TovinText::Find(-2), &Messages::InternalSoftwareError);
}

TEST(TovinText, LanguageTable)
{
    TovinText::LanguageImpl& language = TovinText::GetLanguage();
    // This holds only while no earlier test in the process has left another language active.
    EXPECT_EQ(language.GetLanguageIndex(), TovinText::kBuiltInLanguage);
    ASSERT_NE(language.GetLanguageInfo(7), nullptr);
    EXPECT_STREQ(language.GetLanguageInfo(7)->code, "DEU");
    EXPECT_STREQ(language.GetLanguageInfo(11)->displayName, "Norweigian");
    EXPECT_STREQ(language.GetLanguageInfo(16)->code, "ENU");
    EXPECT_STREQ(language.GetLanguageInfo(16)->displayName, "Default (Embedded English)");
    // Valid indexes run from 0 to 16; anything outside gives null, which callers have to check
    // before reading a code or name.
    EXPECT_EQ(language.GetLanguageInfo(17), nullptr);
    EXPECT_EQ(language.GetLanguageInfo(-1), nullptr);
}

} // namespace
