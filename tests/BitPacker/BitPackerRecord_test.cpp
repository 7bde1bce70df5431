/*
 * Runs whole records through sizing, packing, unpacking, stream reading, dumping, validation and
 * defaults. The records declare their members in a table, and each operation is expected to follow
 * it in order, nested records and groups included. Unpacking binds members to the caller's buffer,
 * so later changes show up in those bytes, while reading from a stream or copying gives a record
 * with values of its own. Expected bytes are written out in full, so a shift of one bit in the
 * layout fails a test.
 */
#include "BitPacker/BitPackerRecord.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace testrecords;
using Bytes = std::vector<std::uint8_t>;

// Goes through WriteBitField, so the result is always whole bytes, with the last one filled up.
Bytes Written(bitpacker::BitField& field)
{
    MemoryStream out;
    WriteBitField(field, out);
    return out.bytes;
}

std::string Dumped(bitpacker::BitField& field, std::uint32_t level)
{
    MemoryStream out;
    field.Dump(out, level);
    return out.Text();
}

TEST(BitPackerRecord, SizesLocatesAndPacksItsDefaults)
{
    Triple record;
    EXPECT_EQ(record.BitSize(), 24u);
    std::uint64_t counter = 0;
    EXPECT_TRUE(record.FindMemberOffset(counter, &record.mC));
    // The counter ends at the bit where the member starts, so 8 bits lie before mC.
    EXPECT_EQ(counter, 8u);
    bitpacker::UInt32BE stranger;
    counter = 0;
    EXPECT_FALSE(record.FindMemberOffset(counter, &stranger));
    // A miss leaves the counter past the whole record, which lets a search carry on with whatever
    // follows it.
    EXPECT_EQ(counter, 24u);
    counter = 7;
    EXPECT_TRUE(record.FindMemberOffset(counter, &record));
    // A record is found at its own start, so the counter keeps the 7 it came with.
    EXPECT_EQ(counter, 7u);
    EXPECT_EQ(Written(record), (Bytes{0xB1, 0x34, 0x12}));
}

TEST(BitPackerRecord, WholeRecordWriteRoundsUpWithZeroBits)
{
    class Twelve : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(Twelve)
        bitpacker::UInt32BE mValue;
        void DeclareFields(bitpacker::FieldTable& t) override { t.Field(mValue, "mValue", 12); }
    };
    Twelve record;
    record.mValue.SetValue(0xABC);
    // The 12 bits fill one and a half bytes, and the low half of the second byte is zero.
    EXPECT_EQ(Written(record), (Bytes{0xAB, 0xC0}));

    MemoryStream refusing;
    // The status the stream returns must reach the caller unchanged as the exception's number.
    refusing.failWrites = -10003;
    try {
        WriteBitField(record, refusing);
        FAIL();
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -10003);
    }
}

TEST(BitPackerRecord, ValidationReportsOneLinePerFailedCheck)
{
    VERN record;
    MemoryStream report;
    record.Validate(report);
    EXPECT_EQ(report.Text(), "");
    // The default of 16 passes the check and 18 does not. Validation only writes to the report and
    // does not throw.
    record.mBook_part_version.SetValue(18);
    record.Validate(report);
    EXPECT_EQ(report.Text(), "BitPacker: mBook_part_version validation failed\n");

    Outer outer; // nested records validate themselves
    outer.mVERN.mBook_part_version.SetValue(1);
    MemoryStream nested;
    outer.Validate(nested);
    EXPECT_EQ(nested.Text(), "BitPacker: mBook_part_version validation failed\n");
}

TEST(BitPackerRecord, DumpsOffsetsSizesNamesAndValues)
{
    VERN vern;
    // Each line gives the offset and the size as bits/whole bytes, then the name and value. A
    // level indents by four spaces.
    EXPECT_EQ(Dumped(vern, 1), "    0/0 8/1 m_padding0: (8 reserved bits)\n"
                               "    8/1 8/1 mBook_part_version: 16\n");
    Outer outer;
    outer.mKind.SetValue(9);
    outer.mFlags.mDirectory.SetValue(true);
    outer.mDelta.SetValue(-3);
    // A nested record restarts its offsets at 0 one level deeper. A group has no line of its own:
    // its members appear at the outer level with outer offsets, here from bit 20. Byte counts
    // round down, so 28 bits show as 3.
    EXPECT_EQ(Dumped(outer, 0), "0/0 4/0 mKind: 9\n"
                                "4/0 16/2 mVERN: \n"
                                "    0/0 8/1 m_padding0: (8 reserved bits)\n"
                                "    8/1 8/1 mBook_part_version: 16\n"
                                "20/2 1/0 mHidden: false\n"
                                "21/2 1/0 mDirectory: true\n"
                                "22/2 6/0 m_rest: (6 reserved bits)\n"
                                "28/3 16/2 mDelta: -3\n");
}

TEST(BitPackerRecord, UnpackBindsEveryMemberToTheBuffer)
{
    // kind 5, reserved bits all set, version 0x11, hidden, rest all set, delta -1
    Bytes bytes = {0x5F, 0xF1, 0x1B, 0xFF, 0xFF, 0xFF};
    Outer outer;
    bitpacker::ConstBitPtr cursor(bytes);
    outer.Unpack(cursor);
    // The record takes 4 + 16 + 8 + 16 = 44 of the 48 bits.
    EXPECT_EQ(cursor.BitsLeft(), 4u);
    EXPECT_EQ(outer.mKind.GetValue(), 5u);
    EXPECT_EQ(outer.mVERN.mBook_part_version.GetValue(), 0x11u);
    EXPECT_TRUE(outer.mFlags.mHidden.GetValue());
    EXPECT_FALSE(outer.mFlags.mDirectory.GetValue());
    EXPECT_EQ(outer.mDelta.GetValue(), -1);

    // The version covers bits 12 to 19, so 0x20 changes the low half of byte 1 and the high half
    // of byte 2, and leaves the bits on both sides as they were.
    outer.mVERN.mBook_part_version.SetValue(0x20);
    EXPECT_EQ(bytes, (Bytes{0x5F, 0xF2, 0x0B, 0xFF, 0xFF, 0xFF}));

    Outer source;
    source.mKind.SetValue(3);
    source.mDelta.SetValue(0x1234);
    outer = source; // assignment goes into the bound buffer; reserved bits keep what they held
    // The kind becomes 3, the version returns to its default 0x10 and both flags are cleared. The
    // delta 0x1234 is stored low byte first from bit 28, as 34 12. The last four bits lie outside
    // the record and stay set.
    EXPECT_EQ(bytes, (Bytes{0x3F, 0xF1, 0x03, 0xF3, 0x41, 0x2F}));
    EXPECT_EQ(outer.mDelta.GetValue(), 0x1234);

    Outer copy(outer);
    copy.mKind.SetValue(1);
    // The copy is not tied to the buffer, so its new kind does not show here. Its nested record
    // must also name the copy as parent, not the record it was copied from.
    EXPECT_EQ(bytes[0] >> 4, 3);
    EXPECT_EQ(copy.mDelta.GetValue(), 0x1234);
    EXPECT_EQ(copy.mVERN.GetParent(), &copy);
}

TEST(BitPackerRecord, ReadFromAStreamMatchesUnpack)
{
    const Bytes bytes = {0x5F, 0xF1, 0x1B, 0xFF, 0xFF, 0xFF};
    MemoryStream stream(bytes);
    Outer read;
    std::uint64_t position = 0;
    read.Read(stream, position);
    EXPECT_EQ(position, 44u);
    // Bit 44 lies inside byte 5, so the stream stays on that byte for whatever is read next.
    EXPECT_EQ(stream.readPosition, 5u);
    EXPECT_EQ(read.mKind.GetValue(), 5u);
    EXPECT_EQ(read.mVERN.mBook_part_version.GetValue(), 0x11u);
    EXPECT_EQ(read.mDelta.GetValue(), -1);
    // Reserved bits come back as zeros, everything else as it was.
    EXPECT_EQ(Written(read), (Bytes{0x50, 0x01, 0x18, 0x0F, 0xFF, 0xF0}));
}

TEST(BitPackerRecord, CountedTextAndAlignmentFollowTheData)
{
    NamedEntry fresh;
    // The length takes 8 bits and an empty text none, so 8 alignment bits are needed to reach 16.
    EXPECT_EQ(fresh.BitSize(), 16u);
    EXPECT_EQ(Written(fresh), (Bytes{0x00, 0x00}));

    // Assigning the text also stores its length in the member that counts it.
    fresh.mFile_identifier = "HELLO";
    EXPECT_EQ(fresh.mLen_fi.GetValue(), 5u);
    // 8 + 40 = 48 is already a multiple of 16, so the alignment shrinks to nothing.
    EXPECT_EQ(fresh.BitSize(), 48u);
    EXPECT_EQ(Written(fresh), (Bytes{5, 'H', 'E', 'L', 'L', 'O'}));
    EXPECT_EQ(Dumped(fresh, 0), "0/0 8/1 mLen_fi: 5\n"
                                "8/1 40/5 mFile_identifier: HELLO\n"
                                "48/6 0/0 m_padding: (up to 15 alignment bits)\n");

    Bytes bytes = {2, 'O', 'K', 0xEE, 0x77};
    NamedEntry entry;
    bitpacker::ConstBitPtr cursor(bytes);
    entry.Unpack(cursor);
    EXPECT_EQ(entry.mFile_identifier.GetText(), "OK");
    EXPECT_EQ(cursor.BitsLeft(), 8u);
    // 8 + 16 = 24 bits are padded to 32. The padding byte held 0xEE in the input but is written as
    // zero.
    EXPECT_EQ(entry.BitSize(), 32u);
    EXPECT_EQ(Written(entry), (Bytes{2, 'O', 'K', 0x00}));
}

TEST(BitPackerRecord, DamagedLengthsAreRefusedWithoutReadingPastTheBuffer)
{
    // Two lengths larger than the text that follows, a length with no text at all, and input
    // without even a length.
    const Bytes cases[] = {{200, 'A', 'B'}, {3, 'A', 'B'}, {1}, {}};
    for (const Bytes& bytes : cases) {
        NamedEntry entry;
        bitpacker::ConstBitPtr cursor(bytes);
        EXPECT_THROW(entry.Unpack(cursor), bitpacker::OutOfBounds) << bytes.size() << " bytes";
        MemoryStream stream(bytes);
        NamedEntry read;
        std::uint64_t position = 0;
        EXPECT_THROW(read.Read(stream, position), TovinException) << bytes.size() << " bytes";
    }
}

TEST(BitPackerRecord, PlainMembersStandForTheirDeclaredWidth)
{
    // Declares no members, so its size can come only from the width given in the table.
    class Opaque : public bitpacker::AggregateBitField
    {
    };
    class WithMap : public bitpacker::BitPacker
    {
        BITPACKER_RECORD(WithMap)
        Opaque mMAPT;
        bitpacker::UInt32BE mAfter;
        void DeclareFields(bitpacker::FieldTable& t) override
        {
            t.Plain(mMAPT, "mMAPT", 12);
            t.Field(mAfter, "mAfter", 4);
        }
    };
    Bytes bytes = {0xAB, 0xC7};
    WithMap record;
    bitpacker::ConstBitPtr cursor(bytes);
    record.Unpack(cursor);
    // The plain member passes over 12 bits, which leaves the last half byte, 7.
    EXPECT_EQ(record.mAfter.GetValue(), 7u);
    EXPECT_EQ(record.BitSize(), 16u);
    EXPECT_EQ(Dumped(record, 0), "0/0 12/1 mMAPT: \n12/1 4/0 mAfter: 7\n");
    // The plain member does not store the bits it passed, so 0xABC comes out as zeros.
    EXPECT_EQ(Written(record), (Bytes{0x00, 0x07}));
}

TEST(BitPackerRecord, SetDefaultsRestoresNestedRecords)
{
    Outer outer;
    outer.mVERN.mBook_part_version.SetValue(99);
    outer.SetDefaults();
    EXPECT_EQ(outer.mVERN.mBook_part_version.GetValue(), 16u);
}

} // namespace
