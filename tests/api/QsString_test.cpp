// Reading and filling the client's QS_String records in each encoding.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/QsString.h"
#include "core/TovinException.h"

namespace {

// Checks the conversion between the client's QS_String records and UTF-8 std::string text, reading
// with ToString and filling with AssignFromString, and then the slash conversion of
// ToBackslashPath. Record builds the records the tests pass in; it stores the bare buffer pointer,
// so the array behind it must outlive the record. The conversion cases sit in tables run by one
// loop, and a successful assignment is read back through ToString, which ties the two directions
// together.
QS_String Record(uint32_t type, uint64_t size, void* buffer)
{
    QS_String record{};
    record.type = type;
    record.size = size;
    record.buffer = buffer;
    return record;
}

} // namespace

TEST(QsStringToString, EachEncodingStopsAtNulOrSize)
{
    // The 'x' after the NUL would show up if reading went by the size alone; the next array has no
    // NUL, so there the size is what ends the text.
    char narrow[] = {'a', 'b', 'c', '\0', 'x'};
    char unterminated[] = {'p', 'a', 't', 'h'};
    char16_t wide[] = {u'\u00e9', u't', u'\u00e9', u'\0', u'x'};
    char utf8[] = "\xc3\xa9t\xc3\xa9";
    struct Case
    {
        uint32_t type;
        uint64_t size;
        void* buffer;
        std::string expected;
    } cases[] = {
        {QS_StringType_Utf8, 5, narrow, "abc"},
        {QS_StringType_Utf8, 2, narrow, "ab"},
        {QS_StringType_Utf8, 4, unterminated, "path"},
        {QS_StringType_Ansi, 5, narrow, "abc"},
        {QS_StringType_Ansi, sizeof utf8, utf8, "\xc3\xa9t\xc3\xa9"},
        {QS_StringType_Utf16, 5, wide, "\xc3\xa9t\xc3\xa9"},
        {QS_StringType_Utf16, 1, wide, "\xc3\xa9"},
        // The size bounds the reading, so a size of 0 reads nothing.
        {QS_StringType_Utf8, 0, narrow, ""},
        {QS_StringType_Utf8, 0, nullptr, ""},
        {0, 5, narrow, ""},
        {4, 5, narrow, ""},
    };
    // Sizes count units of the record's type, not bytes: UTF-16 with size 1 reads one two-byte
    // unit and gives the two UTF-8 bytes of U+00E9. Types 0 and 4 give empty text even with a
    // readable buffer.
    for (const Case& c : cases) {
        QS_String record = Record(c.type, c.size, c.buffer);
        EXPECT_EQ(QsString::ToString(&record), c.expected) << c.type << " " << c.size;
    }
    EXPECT_EQ(QsString::ToString(nullptr), "");
}

TEST(QsStringToString, SizeWithoutBufferIsBadParameter)
{
    QS_String record = Record(QS_StringType_Utf8, 10, nullptr);
    try {
        QsString::ToString(&record);
        FAIL() << "no exception";
    } catch (const TovinException& exception) {
        EXPECT_EQ(exception.GetNumber(), -69003);
        EXPECT_EQ(exception.GetDetail(), "Invalid QS_String buffer");
    }
}

TEST(QsStringAssign, FittingAndOverflowingBuffers)
{
    // Both size and length count units, and length leaves out the terminator. "hello" therefore
    // overflows a size of 5 and fits 6, with length 5 reported both times.
    struct Case
    {
        uint32_t type;
        std::string text;
        uint64_t size;
        int32_t status;
        uint32_t length;
    } cases[] = {
        {QS_StringType_Utf8, "hello", 5, -97010, 5},
        {QS_StringType_Utf8, "hello", 6, 0, 5},
        {QS_StringType_Ansi, "hello", 6, 0, 5},
        {QS_StringType_Ansi, "\xc3\xa9t\xc3\xa9", 5, -97010, 5},
        {QS_StringType_Ansi, "\xc3\xa9t\xc3\xa9", 8, 0, 5},
        {QS_StringType_Utf16, "\xc3\xa9t\xc3\xa9", 3, -97010, 3},
        {QS_StringType_Utf16, "\xc3\xa9t\xc3\xa9", 4, 0, 3},
        {QS_StringType_Utf16, "\xf0\x9f\x92\xbf", 3, 0, 2}, // one character, two units
        {QS_StringType_Utf8, "", 1, 0, 0},
        {QS_StringType_Utf8, "", 0, -97010, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.size));
        const size_t unit = c.type == QS_StringType_Utf16 ? 2 : 1;
        // Four guard bytes follow the record's own space; they also keep data() non-null for size
        // 0, so that case tests overflow and not a missing buffer.
        std::vector<uint8_t> buffer(c.size * unit + 4, 0xEE);
        QS_String record = Record(c.type, c.size, buffer.data());
        // No case expects 99, so the check below proves that the length is written on overflow as
        // well.
        uint32_t length = 99;
        EXPECT_EQ(QsString::AssignFromString(&record, c.text, &length), c.status);
        EXPECT_EQ(length, c.length);
        // Nothing is written past the record's size, and nothing at all on failure.
        for (size_t i = c.size * unit; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xEE) << i;
        if (c.status != 0) {
            for (size_t i = 0; i < c.size * unit; ++i)
                EXPECT_EQ(buffer[i], 0xEE) << i;
            continue;
        }
        // The text, then zeros up to the size; reading it back gives the text.
        for (size_t i = c.length * unit; i < c.size * unit; ++i)
            EXPECT_EQ(buffer[i], 0) << i;
        EXPECT_EQ(QsString::ToString(&record), c.text);
    }
}

TEST(QsStringAssign, RefusedRecords)
{
    char buffer[8] = {'k', 'e', 'e', 'p', 0};
    uint32_t length = 77;
    // A refusal with -97038, unlike an overflow, leaves the length as it was.
    QS_String unknown = Record(7, sizeof buffer, buffer);
    EXPECT_EQ(QsString::AssignFromString(&unknown, "x", &length), -97038);
    EXPECT_EQ(length, 77u);
    EXPECT_STREQ(buffer, "keep");
    QS_String noBuffer = Record(QS_StringType_Utf8, 8, nullptr);
    EXPECT_EQ(QsString::AssignFromString(&noBuffer, "x", &length), -97038);
    EXPECT_EQ(QsString::AssignFromString(nullptr, "x", &length), -97038);
    QS_String fits = Record(QS_StringType_Utf8, sizeof buffer, buffer);
    // The length pointer is optional.
    EXPECT_EQ(QsString::AssignFromString(&fits, "abc", nullptr), 0);
    EXPECT_STREQ(buffer, "abc");
}

TEST(ToBackslashPath, TurnsEverySlash)
{
    EXPECT_EQ(ToBackslashPath("/a/b\\c/"), "\\a\\b\\c\\");
    EXPECT_EQ(ToBackslashPath(""), "");
}
