/*
 * Checks the message table of core/Messages.h in both directions: from a number to its message
 * through TovinText::Find, and from a named message to its number and text. The last test follows
 * the same numbers into TovinException.
 */
#include "core/Messages.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The families' id ranges; every message of the table lies in one of them (or is 0).
struct Family
{
    // Both ends belong to the range, and as ids are negative, first is the one further from zero.
    // The count may be below the width: -15 to -11 spans five ids but holds four messages.
    int32_t first;
    int32_t last;
    int expectedCount;
};

constexpr Family kFamilies[] = {
    {-4, -1, 4},          {-15, -11, 4},
    {-10015, -10000, 16}, {-19034, -19001, 25},
    {-51002, -51000, 3},  {-69021, -69000, 22},
    {-92040, -92000, 37}, {-96016, -96000, 17},
    {-97120, -97010, 34}, {0, 0, 1},
};

TEST(Messages, EveryFamilyIsRegisteredCompletely)
{
    int total = 0;
    for (const Family& family : kFamilies) {
        int found = 0;
        for (int32_t id = family.first; id <= family.last; ++id) {
            // Find gives null for an id without a message, so gaps are simply not counted.
            if (const TovinText* message = TovinText::Find(id)) {
                EXPECT_EQ(message->GetId(), id);
                ++found;
            }
        }
        EXPECT_EQ(found, family.expectedCount) << "family from " << family.first;
        total += found;
    }
    // The ranges do not overlap, so no message is counted twice.
    EXPECT_EQ(total, 163);
}

struct TextCase
{
    // A reference, not a copy, so that the address can be compared with what Find returns.
    const TovinText& message;
    int32_t id;
    const char* text;
};

TEST(Messages, SharedTextsAreKeptApartByNumber)
{
    const TextCase cases[] = {
        {Messages::FileExists, -10004, "file exists"},
        {Messages::StatusFileExists, -97080, "file exists"},
        {Messages::FileNotFound, -10005, "file not found"},
        {Messages::StatusFileNotFound, -97081, "file not found"},
        {Messages::OsErrnoError, -11, "operating system error: number = %0 - %1"},
        {Messages::OsWin32Error, -12, "operating system error: number = %0 - %1"},
        {Messages::AuthPgcInfo, -19031, "%0 - PGC Info:  name = %1, ref = %2, time = %3"},
        {Messages::XmlParserNotInstalled, -96001, "MSXML 4.0 (or later) parser is not installed."},
        {Messages::XmlInvalidAccess, -96016, "E_XML_INVALID_ACCESS"},
        {Messages::StatusCancelledByUser, -97120, "cancelled by user"},
        {Messages::Empty, 0, ""},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.message.GetId(), c.id);
        EXPECT_EQ(c.message.GetText(), c.text) << c.id;
        // Compares addresses, because equal text proves nothing here: -10004 and -97080 both read
        // "file exists".
        EXPECT_EQ(TovinText::Find(c.id), &c.message) << c.id;
    }
}

TEST(Messages, LongTextWithQuotesIsWhole)
{
    const std::string text = Messages::GenReducedBufferSize.GetText();
    // A backward search limited to position 0 matches only at the start. Together with the middle
    // phrase and the last letter it would show a text cut short at an inner quote.
    EXPECT_EQ(text.rfind("the DVD or CD device controller software", 0), 0u);
    EXPECT_NE(text.find("click \"OK\" to proceed using a reduced buffer size"), std::string::npos);
    EXPECT_EQ(text.back(), 'e');
}

TEST(Messages, ExceptionsFromNumbersKeepTheTableText)
{
    EXPECT_EQ(TovinException(-97038).GetMessage(), "invalid parameter");
    // The placeholders stay as they are in the table, since no arguments were given to fill them.
    EXPECT_EQ(TovinException(-92000).GetMessage(), "Device Error - Sense Code (%1 %2 %3)");
    EXPECT_EQ(TovinException(Messages::VolBadParameter).GetNumber(), -69003);
}

} // namespace
