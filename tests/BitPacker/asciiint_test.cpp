/*
 * Covers two fixed-length text fields: ascii_uint holds a number as zero-padded decimal digits,
 * and SpacePadString fills short values with blanks and cuts long ones. A length has to be
 * declared before a value is set, and may be declared again later. The last test puts both into a
 * record and takes it through dumping, unpacking, reading and copying.
 */
#include "BitPacker/ISO/asciiint.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ascii_uint, HoldsZeroPaddedDecimalDigits)
{
    ascii_uint number;
    EXPECT_EQ(number.GetValue(), 0u);
    number.SetLength(6);
    number.SetValue(42);
    EXPECT_EQ(number.mchars.GetText(), "000042");
    EXPECT_EQ(number.GetValue(), 42u);
    try {
        // Seven digits do not fit a length of 6. The value is refused with -2 rather than cut, and
        // the old digits stay.
        number.SetValue(1234567);
        FAIL();
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -2);
    }
    EXPECT_EQ(number.mchars.GetText(), "000042");
    // Parsing skips the leading blank and stops at the first character that is no digit.
    number.mchars = " 17x";
    EXPECT_EQ(number.GetValue(), 17u);

    ascii_uint digit;
    digit.SetLength(1);
    // Zero still needs a digit; an empty text would leave the field without one.
    digit.SetValue(0);
    EXPECT_EQ(digit.mchars.GetText(), "0");
    EXPECT_EQ(digit.BitSize(), 8u);
}

TEST(SpacePadString, PadsWithBlanksAndCutsLongValues)
{
    SpacePadString name;
    name.SetCharCount(8);
    name = std::string("DVD");
    EXPECT_EQ(name.GetText(), "DVD     ");
    name = std::string("ABCDEFGHIJKL");
    EXPECT_EQ(name.GetText(), "ABCDEFGH");

    SpacePadString small;
    small.SetCharCount(4);
    small = std::string("ab");
    Bytes out(5, 0xFF);
    // Packing starts at bit 3: the 3 bits before it stay set, the 5 up to the byte boundary are
    // cleared, which gives 0xE0, and the text begins in the next byte.
    bitpacker::BitPtr cursor(out, 3);
    small.Pack(cursor);
    EXPECT_EQ(out, (Bytes{0xE0, 'a', 'b', ' ', ' '}));
}

TEST(ascii_uint, CountsAreDeclaredAgainWithOrWithoutAFirstIndex)
{
    ascii_uint number;
    // With two arguments the first is the first index and the second the count.
    number.SetLength(0, 4);
    number.SetValue(7);
    EXPECT_EQ(number.mchars.GetText(), "0007");
    number.SetLength(0, 6); // grows with NUL bytes, keeps the digits
    EXPECT_EQ(number.mchars.GetText(), std::string("0007\0\0", 6));
    number.SetLength(0);
    EXPECT_EQ(number.BitSize(), 0u);
    EXPECT_EQ(number.GetValue(), 0u);
    Bytes empty;
    bitpacker::ConstBitPtr nothing(empty);
    number.Unpack(nothing); // a count of 0 takes no bytes

    SpacePadString name;
    name.SetCharCount(0, 5);
    name = std::string("AB");
    EXPECT_EQ(name.GetText(), "AB   ");
    EXPECT_EQ(name.BitSize(), 40u);
    name.SetCharCount(0, 0);
    EXPECT_EQ(name.GetText(), "");
    // Declaring a count fills with NUL bytes; the blanks come with an assigned value.
    name.SetCharCount(2);
    EXPECT_EQ(name.GetText(), std::string(2, '\0'));
}

TEST(ascii_uint, LabelRecordsDumpReadAndCopyTheirTexts)
{
    testrecords::Label label;
    label.mBlockCount.SetValue(1500);
    label.mOwner = std::string("QS");
    MemoryStream out;
    label.Dump(out, 0);
    // The lengths are shown as invisible and take no room in the record: mOwner starts at bit 48,
    // right behind the six digits.
    EXPECT_EQ(out.Text(), "0/0 48/6 mBlockCount: \n"
                          "    0/0 48/6 mchars: 001500\n"
                          "    len: 6 (invisible)\n"
                          "48/6 64/8 mOwner: \n"
                          "    0/0 64/8 mPadded: QS      \n"
                          "    charCount: 8 (invisible)\n");

    const std::string text = "000321TAPE    ";
    Bytes bytes(text.begin(), text.end());
    testrecords::Label bound;
    bitpacker::ConstBitPtr cursor(bytes);
    bound.Unpack(cursor);
    EXPECT_EQ(bound.mBlockCount.GetValue(), 321u);
    EXPECT_EQ(bound.mOwner.GetText(), "TAPE    ");

    MemoryStream stream(bytes);
    testrecords::Label read;
    std::uint64_t position = 0;
    read.Read(stream, position);
    EXPECT_EQ(read.mBlockCount.GetValue(), 321u);

    testrecords::Label copy(read);
    EXPECT_EQ(copy.mOwner.GetText(), "TAPE    ");
    EXPECT_EQ(copy.mBlockCount.GetLength(), 6u);

    // Ten bytes hold the 6 digits but only 4 of the 8 owner characters.
    Bytes shortBytes(bytes.begin(), bytes.begin() + 10);
    testrecords::Label truncated;
    bitpacker::ConstBitPtr shortCursor(shortBytes);
    EXPECT_THROW(truncated.Unpack(shortCursor), bitpacker::OutOfBounds);
}

} // namespace
