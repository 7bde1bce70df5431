/*
 * Checks the field kinds that hold no value of their own: the plain base field, reserved bits and
 * alignment. Each gets a width and is then passed over by a cursor or a stream, and the tests
 * compare both the bytes and the position left behind. The base field leaves the bytes it passes
 * alone, while reserved bits and padding overwrite their span with zeros.
 */
#include "BitPacker/BitField.h"
#include "BitPacker/BitPackerException.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace bitpacker;
using Bytes = std::vector<std::uint8_t>;

TEST(BitField, BaseFieldSkipsItsWidth)
{
    BitField field;
    field.SetWidth(12);
    Bytes bytes(2, 0xEE);
    ConstBitPtr in(bytes);
    field.Unpack(in);
    EXPECT_EQ(in.GetBitOffset(), 4u);
    BitPtr out(bytes);
    field.Pack(out);
    EXPECT_EQ(bytes, (Bytes{0xEE, 0xEE})); // a field that packs nothing keeps the buffer
    std::uint64_t counter = 3;
    EXPECT_FALSE(field.FindMemberOffset(counter, nullptr));
    // A failed search adds the whole width, 3 + 12 = 15; finding the field itself adds nothing.
    EXPECT_EQ(counter, 15u);
    EXPECT_TRUE(field.FindMemberOffset(counter, &field));
    EXPECT_EQ(counter, 15u);
}

TEST(BitField, BaseReadSkipsOnlyWholeBytesPassed)
{
    struct Case
    {
        std::uint64_t width;
        std::uint64_t position;
        std::uint64_t streamAfter;
    };
    // The stream moves by the byte boundaries crossed: 16 bits from position 3 end at 19, so it
    // advances 2 bytes.
    for (const Case& c : {Case{4, 0, 0}, Case{4, 4, 1}, Case{12, 0, 1}, Case{16, 3, 2}}) {
        BitField field;
        field.SetWidth(c.width);
        MemoryStream stream(Bytes(8));
        std::uint64_t position = c.position;
        field.Read(stream, position);
        EXPECT_EQ(stream.readPosition, c.streamAfter) << c.width << " at " << c.position;
        EXPECT_EQ(position, c.position + c.width);
    }
}

TEST(BitField, ReservedBitsPackAsZerosAroundTheirNeighbours)
{
    reserved bits;
    bits.SetWidth(20);
    Bytes bytes(4, 0xFF);
    BitPtr cursor(bytes, 3);
    bits.Pack(cursor);
    // Bits 3 to 22 are cleared, so the top three bits and bit 23 stay set.
    EXPECT_EQ(bytes, (Bytes{0xE0, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(cursor.GetBytePointer(), bytes.data() + 2);
    EXPECT_EQ(cursor.GetBitOffset(), 7u);

    Bytes small(2, 0xFF);
    BitPtr tight(small, 8);
    // Only 8 of the 20 bits would fit, and the refusal comes before any byte changes.
    EXPECT_THROW(bits.Pack(tight), OutOfBounds);
    EXPECT_EQ(small, (Bytes{0xFF, 0xFF}));
}

TEST(BitField, AlignmentReachesTheNextMultipleOfItsUnit)
{
    align padding;
    padding.SetWidth(32);
    EXPECT_EQ(padding.BitSize(), 0u);
    // From 40 the next multiple of 32 is 64, hence 24 bits; 64 itself needs none.
    for (const auto& [position, width] : {std::pair{40u, 24u}, {64u, 0u}, {1u, 31u}, {33u, 31u}}) {
        padding.SetWidthForPosition(position);
        EXPECT_EQ(padding.BitSize(), width) << "at " << position;
    }
    EXPECT_EQ(padding.GetUnit(), 32u);
    Bytes bytes(4, 0xFF);
    padding.SetWidthForPosition(8);
    BitPtr cursor(bytes, 8);
    padding.Pack(cursor);
    EXPECT_EQ(bytes, (Bytes{0xFF, 0x00, 0x00, 0x00}));
}

} // namespace
