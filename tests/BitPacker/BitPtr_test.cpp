/*
 * Checks the cursors that mark a bit position in a buffer. Moving, aligning and measuring
 * distances work in bits, and reads and writes happen at the cursor without moving it. The
 * buffer's end bounds both kinds of use: a cursor may stand on the end, but may neither pass it
 * nor touch bits beyond it.
 */
#include "BitPacker/BitPtr.h"

#include "BitPacker/BitPackerException.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitpacker::BitPtr;
using bitpacker::ConstBitPtr;
using Bytes = std::vector<std::uint8_t>;

TEST(BitPtr, MovesAndAlignsByBits)
{
    const Bytes bytes(4);
    ConstBitPtr cursor(bytes, 6);
    cursor.Advance(5);
    // 6 + 5 = 11, which is bit 3 of byte 1.
    EXPECT_EQ(cursor.GetBytePointer(), bytes.data() + 1);
    EXPECT_EQ(cursor.GetBitOffset(), 3u);
    cursor.AlignToByte();
    EXPECT_EQ(cursor.GetBytePointer(), bytes.data() + 2);
    EXPECT_EQ(cursor.GetBitOffset(), 0u);
    // On a byte boundary, aligning must not skip a further byte.
    cursor.AlignToByte();
    EXPECT_EQ(cursor.GetBytePointer(), bytes.data() + 2);

    const ConstBitPtr near(bytes, 5);
    const ConstBitPtr far(bytes, 17);
    EXPECT_EQ(far.BitDistance(near), 12);
    EXPECT_EQ(near.BitDistance(far), -12);
    const ConstBitPtr sum = near + 12;
    EXPECT_EQ(sum.BitDistance(far), 0);
}

TEST(BitPtr, ReadsAndWritesThroughTheEngineWithoutMoving)
{
    Bytes bytes = {0xAB, 0xCD};
    BitPtr cursor(bytes, 4);
    std::uint32_t value = 0;
    EXPECT_EQ(cursor.ReadUInt32(value, 12, false, true), 0xBCDu);
    EXPECT_EQ(value, 0xBCDu);
    std::int32_t negative = 0;
    // The four bits 1011 have the sign bit set: 11 - 16 = -5.
    EXPECT_EQ(cursor.ReadInt32(negative, 4, true, true), -5); // 0xB
    cursor.WriteUInt32(0x123, 12, false, true);
    EXPECT_EQ(bytes, (Bytes{0xA1, 0x23}));
    EXPECT_EQ(cursor.GetBitOffset(), 4u);
}

TEST(BitPtr, PadToByteClearsOnlyTheRestOfTheByte)
{
    Bytes bytes = {0xFF, 0xFF};
    BitPtr cursor(bytes, 3);
    cursor.PadToByte();
    // The three bits before the cursor stay set, and the five after it are cleared.
    EXPECT_EQ(bytes, (Bytes{0xE0, 0xFF}));
    EXPECT_EQ(cursor.GetBytePointer(), bytes.data() + 1);
    cursor.PadToByte();
    EXPECT_EQ(bytes, (Bytes{0xE0, 0xFF}));
}

TEST(BitPtr, RefusesToLeaveItsBuffer)
{
    Bytes bytes(2);
    ConstBitPtr cursor(bytes);
    EXPECT_EQ(cursor.BitsLeft(), 16u);
    // Standing exactly on the end is allowed; only the next step throws.
    cursor.Advance(16);
    EXPECT_EQ(cursor.BitsLeft(), 0u);
    EXPECT_THROW(cursor.Advance(1), bitpacker::OutOfBounds);
    EXPECT_THROW(ConstBitPtr(bytes, 17), bitpacker::OutOfBounds);

    // At bit 12 of 16 there are 4 bits left, so each 5-bit use below is refused.
    BitPtr writer(bytes, 12);
    std::uint32_t value = 0;
    EXPECT_THROW(writer.ReadUInt32(value, 5, false, true), bitpacker::OutOfBounds);
    EXPECT_THROW(writer.WriteUInt32(0, 5, false, true), bitpacker::OutOfBounds);
    EXPECT_THROW(writer + 5, bitpacker::OutOfBounds);
    EXPECT_EQ(writer.BitsLeftFromByte(), 0u);
    try {
        cursor.Advance(1);
    } catch (const TovinException& e) {
        EXPECT_EQ(e.GetNumber(), -2);
        EXPECT_EQ(e.GetDetail(), "bitpacker: field runs past the end of the buffer");
    }
}

} // namespace
