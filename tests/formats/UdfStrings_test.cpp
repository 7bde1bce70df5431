// Character sets, compressed strings, dstrings, timestamps and entity identifiers.
#include "formats/UDF/EntityIds.h"
#include "formats/UDF/UdfStrings.h"
#include "formats/UdfTestSupport.h"

#include <gtest/gtest.h>

using namespace UdfBitPacker;
using namespace udftest;

TEST(OstaCs0Charspec, DefaultNamesOstaCompressedUnicode)
{
    OstaCs0Charspec charspec;
    // Byte 0 is the character set type, 0 here. The text starts at byte 1 and zeros fill the rest
    // of the 64 bytes.
    std::vector<std::uint8_t> expected(64, 0);
    const std::string text = "OSTA Compressed Unicode";
    std::copy(text.begin(), text.end(), expected.begin() + 1);
    EXPECT_EQ(PackBytes(charspec), expected);
}

TEST(DString, PacksCompressionCharactersAndUsedLength)
{
    DString empty;
    empty.SetLength(32);
    EXPECT_EQ(PackBytes(empty), std::vector<std::uint8_t>(32, 0));

    DString abc;
    abc.SetLength(32);
    abc.mCompressionId.SetValue(8);
    abc.mString = "ABC";
    // Counts the compression identifier and three characters. It is stored in the last byte of the
    // field, byte 31, whatever the text's length.
    abc.mCharCount.SetValue(4);
    std::vector<std::uint8_t> expected(32, 0);
    expected[0] = 8;
    expected[1] = 'A';
    expected[2] = 'B';
    expected[3] = 'C';
    expected[31] = 4;
    EXPECT_EQ(PackBytes(abc), expected);

    // A single used byte is the compression identifier alone: it is dropped.
    for (unsigned id : {8u, 16u}) {
        // The text "ABC" is still set here, so it is the used length of 1 that makes the
        // identifier pack as 0.
        abc.mCompressionId.SetValue(id);
        abc.mCharCount.SetValue(1);
        EXPECT_EQ(PackBytes(abc)[0], 0) << id;
    }
}

TEST(DString, TooShortForCharactersTakesNone)
{
    // A dstring of two bytes is the compression identifier and the used length alone.
    DString tiny;
    // Text is put in beforehand to show that unpacking clears it. The third input byte lies
    // outside the field, and the size of 16 bits shows it is not taken. The used length 5 is kept
    // as read, though the field has no room for it.
    tiny.mString = "xyz";
    std::vector<std::uint8_t> bytes = Bytes({8, 5, 0xEE});
    bitpacker::ConstBitPtr cursor(bytes);
    tiny.Unpack(cursor);
    EXPECT_EQ(tiny.mString.GetText(), "");
    EXPECT_EQ(tiny.mCharCount.GetValue(), 5u);
    EXPECT_EQ(tiny.BitSize(), 16u);
}

TEST(DString, LongerTextIsCutToTheField)
{
    DString label;
    // Of 8 bytes, one is the compression identifier and one the used length, which leaves 6 for
    // characters.
    label.SetLength(8);
    label.mString = "ABCDEFGHIJ";
    EXPECT_EQ(label.mString.GetText(), "ABCDEF");
    EXPECT_EQ(label.BitSize(), 64u);
}

TEST(OstaString, LengthDecidesWhatIsTransferred)
{
    OstaString absent;
    // With length 0 not even the compression identifier is transferred.
    absent.SetLength(0);
    EXPECT_EQ(absent.BitSize(), 0u);
    EXPECT_TRUE(PackBytes(absent).empty());

    std::vector<std::uint8_t> bytes = Bytes({8, 'a', 'b', 'c', 'd', 'x'});
    OstaString name;
    // The length includes the identifier: 5 bytes are the 8 and "abcd", and the 'x' behind them
    // stays unread.
    name.SetLength(5);
    bitpacker::ConstBitPtr cursor(bytes);
    name.Unpack(cursor);
    EXPECT_EQ(name.mCompressionId.GetValue(), 8u);
    EXPECT_EQ(name.mString.GetText(), "abcd");
    EXPECT_EQ(name.BitSize(), 40u);
    EXPECT_NE(DumpText(name).find("length: 5 (invisible)"), std::string::npos);
}

TEST(TimeStamp, DefaultPacksTimezoneWordAndReportsTheDate)
{
    TimeStamp stamp;
    std::vector<std::uint8_t> expected(12, 0);
    // The time zone word 0x07FF comes first, low byte first.
    expected[0] = 0xFF;
    expected[1] = 0x07;
    EXPECT_EQ(PackBytes(stamp), expected);
    // Year, month and day of zero are out of range, while a zero time of day is valid, so just
    // three lines are reported.
    EXPECT_EQ(ValidationText(stamp), "BitPacker: mYear validation failed\n"
                                     "BitPacker: mMonth validation failed\n"
                                     "BitPacker: mDay validation failed\n");
}

TEST(TimeStamp, RangeChecksOneLinePerField)
{
    // Each failing row goes one past a limit and keeps the other fields valid, so that the report
    // names nothing else. The same fraction goes into all three sub-second fields, which is why
    // 100 gives three lines, in field order.
    struct Case
    {
        const char* name;
        unsigned year, month, day, hour, minute, second, fraction;
        const char* report;
    };
    const Case cases[] = {
        {"upper limits", 9999, 12, 31, 23, 59, 59, 99, ""},
        {"year", 10000, 12, 31, 23, 59, 59, 99, "BitPacker: mYear validation failed\n"},
        {"month", 2020, 13, 31, 23, 59, 59, 99, "BitPacker: mMonth validation failed\n"},
        {"day", 2020, 12, 32, 23, 59, 59, 99, "BitPacker: mDay validation failed\n"},
        {"hour", 2020, 1, 1, 24, 0, 0, 0, "BitPacker: mHour validation failed\n"},
        {"fractions", 2020, 1, 1, 0, 0, 0, 100,
         "BitPacker: mCentiseconds validation failed\nBitPacker: mHundredsofMicroseconds validation "
         "failed\nBitPacker: mMicroseconds validation failed\n"},
    };
    for (const Case& c : cases) {
        TimeStamp stamp;
        stamp.mYear.SetValue(c.year);
        stamp.mMonth.SetValue(c.month);
        stamp.mDay.SetValue(c.day);
        stamp.mHour.SetValue(c.hour);
        stamp.mMinute.SetValue(c.minute);
        stamp.mSecond.SetValue(c.second);
        stamp.mCentiseconds.SetValue(c.fraction);
        stamp.mHundredsofMicroseconds.SetValue(c.fraction);
        stamp.mMicroseconds.SetValue(c.fraction);
        EXPECT_EQ(ValidationText(stamp), c.report) << c.name;
    }
}

TEST(TimeStamp, TimeZoneIsOneSignedWord)
{
    // ECMA-167 1/7.3.1: type 1 (local time) in the top nibble, -60 minutes in the low 12 bits.
    std::vector<std::uint8_t> bytes = Bytes({0xC4, 0x1F, 0xE4, 0x07, 12, 24, 18, 30, 0, 0, 0, 0});
    TimeStamp stamp;
    bitpacker::ConstBitPtr cursor(bytes);
    stamp.Unpack(cursor);
    const int word = stamp.mTypeAndTimezone.GetValue();
    EXPECT_EQ(word, 0x1FC4);
    EXPECT_EQ(word >> 12, 1);
    // Sign extension of 12 bits: 0xFC4 with bit 11 flipped is 0x7C4, or 1988, and 1988 - 2048 is
    // -60.
    EXPECT_EQ(((word & 0xFFF) ^ 0x800) - 0x800, -60);
    EXPECT_EQ(stamp.mYear.GetValue(), 2020u);

    TimeStamp copy;
    // Assigned after construction so that the assignment operator is used, not the copy
    // constructor.
    copy = stamp;
    EXPECT_EQ(PackBytes(copy), bytes);
}

TEST(EntityIds, NewIdentifiersAreZero)
{
    UdfEntityId udf;
    DomainEntityId domain;
    ApplicationEntityId application;
    ImplementationEntityId implementation;
    // Packing goes through the common base type, so one loop covers the four identifiers.
    for (bitpacker::BitField* id :
         std::initializer_list<bitpacker::BitField*>{&udf, &domain, &application, &implementation})
        EXPECT_EQ(PackBytes(*id), std::vector<std::uint8_t>(32, 0));
}

TEST(EntityIds, DomainIdentifierTextAndFlags)
{
    DomainEntityId domain;
    // The revision is set before the identifier on purpose: bytes 20 to 31 are expected to be zero
    // afterwards, so SetIdentifier also clears the revision. Code that needs both has to set the
    // revision last.
    domain.mUdfRevision.SetValue(0x0250);
    domain.SetIdentifier("*OSTA UDF Compliant");
    std::vector<std::uint8_t> packed = PackBytes(domain);
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(std::string(packed.begin() + 1, packed.begin() + 20), "*OSTA UDF Compliant");
    EXPECT_EQ(Slice(packed, 20, 12), std::vector<std::uint8_t>(12, 0));

    domain.mDomainFlags.mHardWriteProtect.SetValue(true);
    EXPECT_EQ(PackBytes(domain)[26], 0x01);
    // Cleared again, so that 0x02 shows the soft flag's bit by itself; with both set the byte
    // would hold two bits.
    domain.mDomainFlags.mHardWriteProtect.SetValue(false);
    domain.mDomainFlags.mSoftWriteProtect.SetValue(true);
    EXPECT_EQ(PackBytes(domain)[26], 0x02);
}

TEST(EntityIds, TextIsCutAndReservedBytesAreRewrittenAsZero)
{
    UdfEntityId id;
    id.SetIdentifier("*UDF Virtual Partition and more text");
    // The identifier field holds 23 characters, so the cut falls just after the space that follows
    // "Partition".
    EXPECT_EQ(id.mHeader.mIdentifier.GetText(), "*UDF Virtual Partition ");

    std::vector<std::uint8_t> bytes(32, 0);
    // The revision is little-endian, so 50 02 reads as 0x0250.
    bytes[24] = 0x50;
    bytes[25] = 0x02;
    // Nonzero bytes in the reserved tail show that repacking writes zeros there and does not pass
    // on what was read.
    for (int i = 28; i < 32; ++i)
        bytes[i] = 0xAA;
    UdfEntityId read;
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    EXPECT_EQ(read.mUdfRevision.GetValue(), 0x0250u);
    std::vector<std::uint8_t> repacked = PackBytes(read);
    EXPECT_EQ(Slice(repacked, 28, 4), std::vector<std::uint8_t>(4, 0));
}

TEST(OstaString, SixteenBitCharactersTravelAsBigEndianUnits)
{
    // UDF 2.1.1: compression 16 stores each character as a big-endian 16-bit unit.
    const std::string units("\x00\xC4\x00n\x20\xAC", 6);
    DString label;
    label.SetLength(32);
    label.mCompressionId.SetValue(16);
    label.mString = units;
    // One byte of identifier plus three characters of two bytes each.
    label.mCharCount.SetValue(7);
    std::vector<std::uint8_t> bytes = PackBytes(label);
    EXPECT_EQ(Slice(bytes, 0, 7), Bytes({16, 0x00, 0xC4, 0x00, 'n', 0x20, 0xAC}));
    EXPECT_EQ(bytes[31], 7);

    DString read;
    read.SetLength(32);
    bitpacker::ConstBitPtr cursor(bytes);
    read.Unpack(cursor);
    EXPECT_EQ(read.mCompressionId.GetValue(), 16u);
    // Only the first 6 bytes are compared, since the field has room for more than the text.
    EXPECT_EQ(read.mString.GetText().substr(0, 6), units);

    std::vector<std::uint8_t> name = Bytes({16, 0x00, 'a', 0x00, 'b'});
    OstaString identifier;
    // The identifier byte and two 16-bit characters; this type stores no used length.
    identifier.SetLength(5);
    bitpacker::ConstBitPtr nameCursor(name);
    identifier.Unpack(nameCursor);
    EXPECT_EQ(identifier.mCompressionId.GetValue(), 16u);
    EXPECT_EQ(identifier.mString.GetText(), std::string("\0a\0b", 4));
    EXPECT_EQ(PackBytes(identifier), name);
}
