/*
 * Checks the tape label records as text, byte by byte. Records are filled through the label
 * functions, packed with Packed and compared with literal fields, whole or in slices. Fresh
 * records are packed too, which separates what a constructor sets from what a fill function sets.
 * The later tests cover field widths, where an oversized value must throw without being cut to
 * fit, and the text dump.
 */
#include "Planners/premaster/TapeLabels.h"

#include "Planners/premaster/LabelFields.h"
#include "PreMasterTestSupport.h"
#include "core/TovinException.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace TapeLabelBitPacker;
using premastertest::Blanks;
using premastertest::ExpectFields;
using premastertest::Nuls;
using premastertest::Packed;

namespace {

// Takes the day first, as the tables below do. The values are narrowed without a check, so day and
// month must fit uint8_t and the year int16_t.
DateTime DayOf(int day, int month, int year)
{
    return DateTime(TimeOfDay(),
                    Date(static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<int16_t>(year)),
                    TimeZoneOffset());
}

} // namespace

TEST(TapeDate, CenturyMarkYearAndDayOfYear)
{
    // The text is a century mark, two year digits and the day of the year: 19 December 2026 gives
    // 0, 26 and 334 + 19 = 353, while the 1900s have a blank mark. 29 February 2024 is day 60, and
    // so is 1 March 1900, since 1900 has no leap day.
    const struct
    {
        int day, month, year;
        const char* text;
    } cases[] = {
        {19, 12, 2026, "026353"}, {31, 12, 1999, " 99365"}, {1, 1, 2000, "000001"},
        {29, 2, 2024, "024060"},  {31, 12, 2024, "024366"}, {1, 3, 1900, " 00060"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTapeDate(DayOf(c.day, c.month, c.year)), c.text)
            << c.year << "-" << c.month << "-" << c.day;
}

// Offsets are those of ANSI X3.27 (byte positions 1-80 there, 0-79 here); the fields the sets
// leave unset stay NUL instead of X3.27's blanks.
TEST(TapeLabels, VolumeLabelAsWrittenAndFresh)
{
    VOL1Label label;
    const std::string fresh = Packed(label);
    ExpectFields(fresh,
                 {{"label identifier", 0, "VOL1"},
                  {"volume identifier", 4, Nuls(6)},
                  {"accessibility", 10, Nuls(1)},
                  {"reserved (with the implementation identifier)", 11, Nuls(26)},
                  {"owner identifier", 37, "UNKNOWN       "},
                  {"reserved", 51, Nuls(28)},
                  {"label standard version", 79, "4"}},
                 kLabelBytes);

    // Filling the same record changes only the volume identifier, from NULs to blanks; VOL1, the
    // owner and the version digit were already there from construction.
    FillVolumeLabel(label);
    ExpectFields(Packed(label),
                 {{"label identifier", 0, "VOL1"},
                  {"volume identifier", 4, Blanks(6)},
                  {"accessibility", 10, Nuls(1)},
                  {"reserved (with the implementation identifier)", 11, Nuls(26)},
                  {"owner identifier", 37, "UNKNOWN       "},
                  {"reserved", 51, Nuls(28)},
                  {"label standard version", 79, "4"}},
                 kLabelBytes);
}

TEST(TapeLabels, FreshFileLabelsAreAllNul)
{
    // Unlike VOL1Label, these types start without an identifier: each serves as header and
    // trailer, and the fill function's last argument chooses HDR or EOF.
    HDR1EOF1Label first;
    HDR2EOF2Label second;
    EXPECT_EQ(Packed(first), Nuls(kLabelBytes));
    EXPECT_EQ(Packed(second), Nuls(kLabelBytes));
}

TEST(TapeLabels, HeaderAndTrailerOfTheChecksumFile)
{
    const struct
    {
        bool trailer;
        std::uint32_t sequence;
        const char* id1;
        const char* id2;
        const char* sequenceText;
    } cases[] = {{false, 1, "HDR1", "HDR2", "0001"},
                 {true, 1, "EOF1", "EOF2", "0001"},
                 {false, 2, "HDR1", "HDR2", "0002"},
                 {true, 9999, "EOF1", "EOF2", "9999"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id1 + std::string(" ") + c.sequenceText);
        HDR1EOF1Label first;
        // The 12 characters of the name are padded to 17, so the next field starts at 4 + 17 = 21.
        // The block count stays 000000 in the trailer too.
        FillFileLabel1(first, "CHECKSUM.CHK", c.sequence, DayOf(19, 12, 2026), c.trailer);
        ExpectFields(Packed(first),
                     {{"label identifier", 0, c.id1},
                      {"file identifier", 4, "CHECKSUM.CHK     "},
                      {"file-set identifier", 21, "DVD   "},
                      {"file section number", 27, "0001"},
                      {"file sequence number", 31, c.sequenceText},
                      {"generation number", 35, "0001"},
                      {"generation version number", 39, "01"},
                      {"creation date", 41, "026353"},
                      {"expiration date", 47, " 00000"},
                      {"accessibility", 53, " "},
                      {"block count", 54, "000000"},
                      {"system code", 60, Blanks(13)},
                      {"reserved", 73, Nuls(7)}},
                     kLabelBytes);

        HDR2EOF2Label second;
        FillFileLabel2(second, 16, 16, c.trailer);
        ExpectFields(Packed(second),
                     {{"label identifier", 0, c.id2},
                      {"record format", 4, "F"},
                      {"block length", 5, "00016"},
                      {"record length", 10, "00016"},
                      {"reserved for system use", 15, Nuls(35)},
                      {"buffer offset length", 50, "00"},
                      {"reserved", 52, Nuls(28)}},
                     kLabelBytes);
    }
}

TEST(TapeLabels, LengthsOfTheImageFile)
{
    HDR2EOF2Label second;
    FillFileLabel2(second, 16 * 2048, 2048, false);
    EXPECT_EQ(Packed(second).substr(0, 15), "HDR2F3276802048");
    // Refilling a used record must replace the identifier and both lengths. 99999 is the largest
    // length five digits hold; 100000 is refused in the next test.
    FillFileLabel2(second, 99999, 1, true);
    EXPECT_EQ(Packed(second).substr(0, 15), "EOF2F9999900001");
}

TEST(TapeLabels, NamesAndNumbersThatDoNotFitAreRefused)
{
    HDR1EOF1Label first;
    FillFileLabel1(first, "ABCDEFGHIJKLMNOPQ", 1, DayOf(1, 1, 2000), false); // exactly 17
    EXPECT_EQ(Packed(first).substr(4, 17), "ABCDEFGHIJKLMNOPQ");

    HDR1EOF1Label longName;
    EXPECT_THROW(FillFileLabel1(longName, "ABCDEFGHIJKLMNOPQR", 1, DayOf(1, 1, 2000), false),
                 std::out_of_range);
    // The refused name is not cut into the field.
    EXPECT_EQ(Packed(longName).substr(4, 17), Nuls(17));

    HDR1EOF1Label bigSequence;
    // Four digits end at 9999, so 10000 is refused, with a TovinException where the long name gave
    // std::out_of_range. The record is new, so NULs here show that no digits were written.
    EXPECT_THROW(FillFileLabel1(bigSequence, "MAIN.DAT", 10000, DayOf(1, 1, 2000), false), TovinException);
    EXPECT_EQ(Packed(bigSequence).substr(31, 4), Nuls(4));

    HDR2EOF2Label second;
    EXPECT_THROW(FillFileLabel2(second, 100000, 2048, false), TovinException);
    EXPECT_THROW(FillFileLabel2(second, 2048, 100000, false), TovinException);
}

TEST(TapeLabels, PaddedFieldRefusesWithoutTouchingTheField)
{
    SpacePadString field;
    field.SetCharCount(6);
    premaster::SetPadded(field, "AB");
    EXPECT_EQ(field.GetText(), "AB    ");
    EXPECT_THROW(premaster::SetPadded(field, "ABCDEFG"), std::out_of_range);
    EXPECT_EQ(field.GetText(), "AB    ");
    premaster::SetPadded(field, "ABCDEF");
    EXPECT_EQ(field.GetText(), "ABCDEF");
}

TEST(TapeLabels, DumpNamesTheFields)
{
    HDR2EOF2Label second;
    FillFileLabel2(second, 16, 16, false);
    const std::string dump = premastertest::DumpOf(second);
    std::size_t at = 0;
    // Each search starts where the previous label was found, which enforces the order. It also
    // keeps "mchars: 00" from matching the earlier "mchars: 00016", because it is looked for only
    // after mBOL.
    for (const char* label : {"mLID: ", "mRF: ", "mBS: ", "mchars: 00016", "len: 5 (invisible)", "mRS: ",
                              "mRES01: ", "mBOL: ", "mchars: 00", "mRES02: ", "charCount: 28 (invisible)"}) {
        const std::size_t found = dump.find(label, at);
        ASSERT_NE(found, std::string::npos) << label << " in\n" << dump;
        at = found;
    }
}
