/*
 * Checks integer and boolean fields of chosen widths, byte orders and signs. Unpacking binds a
 * field to the buffer, so reading and setting its value work directly on those bits, while a fresh
 * or copied field holds its value itself. Further tests cover packing at a cursor, reading
 * successive fields from a stream that share a byte, and the limits on widths and values. The
 * width has to be set before a field is unpacked, read or packed, except for Flag, which starts at
 * one bit.
 */
#include "BitPacker/BitPackerException.h"
#include "BitPacker/IntField.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

using namespace bitpacker;
using Bytes = std::vector<std::uint8_t>;

// The field works directly in the caller's bytes, so they must outlive it.
template <class F> F Bound(Bytes& bytes, std::uint64_t bitOffset, std::uint64_t width)
{
    F field;
    field.SetWidth(width);
    ConstBitPtr cursor(bytes, bitOffset);
    field.Unpack(cursor);
    return field;
}

TEST(IntField, BindsInPlaceSoChangesReachTheBuffer)
{
    Bytes bytes = {0x12, 0x34};
    UInt32BE field;
    field.SetWidth(16);
    ConstBitPtr cursor(bytes);
    field.Unpack(cursor);
    EXPECT_TRUE(field.IsBound());
    EXPECT_EQ(cursor.BitsLeft(), 0u);
    EXPECT_EQ(field.GetValue(), 0x1234u);
    field.SetValue(0xABCD);
    EXPECT_EQ(bytes, (Bytes{0xAB, 0xCD}));
    // A bound field keeps no copy of its value, so a change made straight in the buffer is seen at
    // the next read.
    bytes[1] = 0x01;
    EXPECT_EQ(field.GetValue(), 0xAB01u);
}

TEST(IntField, InstancesReadTheirOwnOrderAndSign)
{
    Bytes bytes = {0xFE, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
    {
        Int32LE field;
        field.SetWidth(16);
        ConstBitPtr cursor(bytes);
        field.Unpack(cursor);
        // FE FF with the low byte first is 0xFFFE, which is -2 as a signed 16-bit value.
        EXPECT_EQ(field.GetValue(), -2);
    }
    {
        Int32BE field;
        field.SetWidth(8);
        ConstBitPtr cursor(bytes);
        field.Unpack(cursor);
        EXPECT_EQ(field.GetValue(), -2);
    }
    {
        UInt32LE field;
        field.SetWidth(16);
        ConstBitPtr cursor(bytes);
        field.Unpack(cursor);
        EXPECT_EQ(field.GetValue(), 0xFFFEu);
    }
    {
        UInt64LE field;
        field.SetWidth(64);
        ConstBitPtr cursor(bytes);
        field.Unpack(cursor);
        // The last byte, 0x80, becomes the highest one.
        EXPECT_EQ(field.GetValue(), 0x800000000000FFFEull);
    }
    {
        UInt64BE field;
        field.SetWidth(40);
        ConstBitPtr cursor(bytes);
        field.Unpack(cursor);
        EXPECT_EQ(field.GetValue(), 0xFEFF000000ull);
    }
}

TEST(IntField, UnboundFieldsHoldTheirValueAndCopiesAreUnbound)
{
    UInt32BE fresh;
    EXPECT_EQ(fresh.BitSize(), 0u);
    EXPECT_EQ(fresh.GetValue(), 0u);
    Bytes bytes = {0xFF, 0xFF, 0xFF};
    UInt32BE bound;
    bound.SetWidth(12);
    ConstBitPtr cursor(bytes, 5);
    bound.Unpack(cursor);
    bound.SetValue(0xABC);
    // The copy takes the width and the current value but not the tie to the buffer, so setting it
    // leaves the original alone.
    UInt32BE copy(bound);
    EXPECT_FALSE(copy.IsBound());
    EXPECT_EQ(copy.BitSize(), 12u);
    EXPECT_EQ(copy.GetValue(), 0xABCu);
    copy.SetValue(1);
    EXPECT_EQ(bound.GetValue(), 0xABCu);
}

TEST(IntField, AssignmentIntoABoundFieldKeepsTheNeighbouringBits)
{
    Bytes bytes = {0xA5};
    UInt32BE low;
    low.SetWidth(4);
    ConstBitPtr cursor(bytes, 4);
    low.Unpack(cursor);
    UInt32BE source;
    source.SetWidth(4);
    source.SetValue(0x3);
    // Unlike copy construction, assignment keeps the target bound and writes the value through it.
    // Only the low half of the byte changes, from 5 to 3.
    low = source;
    EXPECT_EQ(bytes, (Bytes{0xA3}));
}

TEST(IntField, BoolFieldsAreOneBitWide)
{
    Flag flag;
    EXPECT_EQ(flag.BitSize(), 1u);
    Bytes bytes = {0x00};
    ConstBitPtr cursor(bytes, 2);
    flag.Unpack(cursor);
    flag.SetValue(true);
    // Bit 2 counted from the top of the byte is 0x20.
    EXPECT_EQ(bytes, (Bytes{0x20}));
    bytes[0] = 0xFF;
    EXPECT_TRUE(flag.GetValue());
    Flag wide;
    wide.SetWidth(3);
    wide.SetValue(true);
    EXPECT_TRUE(wide.GetValue());
}

TEST(IntField, WidthLimitsAndValueRangesFail)
{
    UInt64BE wide;
    EXPECT_NO_THROW(wide.SetWidth(64));
    try {
        wide.SetWidth(65);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "bitpacker::ScalarBitField can't handle scalars this big");
    }
    // The width is stored before the check throws, so the refused 65 remains in the field.
    EXPECT_EQ(wide.BitSize(), 65u);

    UInt32BE narrow;
    narrow.SetWidth(4);
    EXPECT_EQ(DetailOf([&] { narrow.SetValue(16); }), "BitEngineSet32: unsigned value too wide for field");
    Int32BE tooWide;
    // SetWidth accepts 40 even for a 32-bit field; the error appears only when the value is read.
    tooWide.SetWidth(40);
    EXPECT_EQ(DetailOf([&] { tooWide.GetValue(); }), "BitEngineGet32: size too large");
    UInt64LE sixty;
    sixty.SetWidth(60);
    // Bit 61 lies outside the 60 bits of the field, although the 64-bit type can hold it.
    EXPECT_EQ(DetailOf([&] { sixty.SetValue(1ull << 61); }),
              "BitEngineSet64: unsigned value too wide for field");
}

TEST(IntField, PackWritesTheValueAtTheCursor)
{
    UInt32LE field;
    field.SetWidth(16);
    field.SetValue(0x1234);
    Bytes bytes(3, 0xFF);
    BitPtr cursor(bytes, 8);
    field.Pack(cursor);
    EXPECT_EQ(bytes, (Bytes{0xFF, 0x34, 0x12}));
    EXPECT_EQ(cursor.BitsLeft(), 0u);
    BitPtr full(bytes, 16);
    // At bit 16 of 24 only 8 bits are left for a 16-bit field.
    EXPECT_THROW(field.Pack(full), OutOfBounds);
}

TEST(IntField, SequentialReadsShareTheByteAFieldEndsIn)
{
    MemoryStream stream(Bytes{0xAB, 0xCD, 0xEF});
    UInt32BE high, low, rest;
    high.SetWidth(4);
    low.SetWidth(4);
    rest.SetWidth(12);
    std::uint64_t position = 0;
    high.Read(stream, position);
    // The field ends inside byte 0, so the stream stays there and the next field can read its half
    // of the same byte.
    EXPECT_EQ(stream.readPosition, 0u);
    low.Read(stream, position);
    EXPECT_EQ(stream.readPosition, 1u);
    EXPECT_EQ(position, 8u);
    rest.Read(stream, position);
    EXPECT_EQ(high.GetValue(), 0xAu);
    EXPECT_EQ(low.GetValue(), 0xBu);
    EXPECT_EQ(rest.GetValue(), 0xCDEu);
    // Position 20 is in the middle of byte 2, which therefore counts as not yet consumed.
    EXPECT_EQ(stream.readPosition, 2u);
    EXPECT_EQ(position, 20u);

    // The stream ends inside the next field: refused, the position left as it was.
    UInt32BE past;
    past.SetWidth(16);
    try {
        // Bits 20 to 35 are wanted but the stream holds 24. MemoryStream reports success with a
        // short count, so the end-of-file number must come from the reading side.
        past.Read(stream, position);
        FAIL();
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), rt_stream::EndOfFileStatus());
    }
    EXPECT_EQ(position, 20u);
}

TEST(IntField, ReadingIntoABoundFieldWritesItsBuffer)
{
    Bytes bytes = {0x00, 0x00};
    UInt32BE field = Bound<UInt32BE>(bytes, 4, 8);
    MemoryStream stream(Bytes{0x5A});
    std::uint64_t position = 0;
    field.Read(stream, position);
    // The 8 bits read as 0x5A land at offset 4 of the bound buffer, across both bytes, and the
    // half bytes around them stay zero.
    EXPECT_EQ(bytes, (Bytes{0x05, 0xA0}));
}

} // namespace
