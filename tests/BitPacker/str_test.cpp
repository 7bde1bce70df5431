/*
 * Covers texts of fixed and of free length: how assignment pads, cuts or resizes them, when a
 * resize is refused, and how the owner learns the new length. Packing, unpacking and reading may
 * start at any bit, but the characters themselves lie on byte boundaries.
 */
#include "BitPacker/str.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace testrecords;
using Bytes = std::vector<std::uint8_t>;

class CountingOwner : public BitPacker
{
    BITPACKER_RECORD(CountingOwner)
    std::uint64_t last = 0;
    void SetCount(std::uint64_t, std::uint64_t count) override { last = count; }
};

TEST(str, FixedTextsKeepTheirLength)
{
    str text;
    // A fixed text is filled to its maximum at once, with NUL bytes, and later assignments pad or
    // cut to that length.
    text.SetSizeLimits(0, 5, true);
    EXPECT_EQ(text.GetText(), std::string(5, '\0'));
    text = "AB";
    EXPECT_EQ(text.GetText(), std::string("AB\0\0\0", 5));
    text = std::string("ABCDEFG");
    EXPECT_EQ(text.GetText(), "ABCDE");
    // 6 is beyond the maximum and 4 within it, so the two refusals carry different messages.
    EXPECT_EQ(DetailOf([&] { text.resize(6); }), "bitpacker::BitFieldArray::resize() argument out of range");
    EXPECT_EQ(DetailOf([&] { text.resize(4); }), "can't resize a fixed-sized bitpacker::BitFieldArray");
    EXPECT_EQ(text.GetText(), "ABCDE");

    str one;
    one.SetWidth(40);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_TRUE(one.IsFixed());
}

TEST(str, FreeTextsFollowWhatTheyAreGiven)
{
    CountingOwner owner;
    str text;
    text.SetOwner(&owner, 2);
    text = "ABCDEFG";
    EXPECT_EQ(text.size(), 7u);
    EXPECT_EQ(owner.last, 7u);
    text.resize(9, ' ');
    EXPECT_EQ(text.GetText(), "ABCDEFG  ");
    EXPECT_EQ(owner.last, 9u);
    // A lower limit leaves the 9 characters held in place; a later assignment beyond it is refused
    // and changes nothing.
    text.SetSizeLimits(0, 4, false);
    EXPECT_EQ(DetailOf([&] { text = "ABCDEF"; }), "bitpacker::BitFieldArray::resize() argument out of range");
    EXPECT_EQ(text.GetText(), "ABCDEFG  ");
}

TEST(str, UnpacksPacksAndReadsOnByteBoundaries)
{
    Bytes bytes = {0xFF, 'x', 'y', 'z'};
    str text;
    text.resize(2);
    // Starting at bit 3, the text skips to byte 1 and takes x and y, which leaves one byte.
    ConstBitPtr cursor(bytes, 3);
    text.Unpack(cursor);
    EXPECT_EQ(text.GetText(), "xy");
    EXPECT_TRUE(text.IsFixed());
    EXPECT_EQ(cursor.BitsLeft(), 8u);
    std::uint64_t counter = 3;
    // 5 bits up to the boundary and 2 x 8 for the text make 21.
    EXPECT_EQ(text.AddBitSize(counter), 21u);

    Bytes out(3, 0xFF);
    BitPtr writer(out, 4);
    text.Pack(writer);
    EXPECT_EQ(out, (Bytes{0xF0, 'x', 'y'}));
    // At bit 16 only one byte is left for two characters.
    BitPtr full(out, 16);
    EXPECT_THROW(text.Pack(full), OutOfBounds);

    MemoryStream stream(Bytes{0xAA, 0xBB, 'p', 'q', 'r'});
    stream.readPosition = 1; // on the byte that holds bit 12
    str read;
    read.resize(3);
    // Bit 12 lies in byte 1, so the rest of that byte is passed over and the text starts at bit
    // 16.
    std::uint64_t position = 12;
    read.Read(stream, position);
    EXPECT_EQ(read.GetText(), "pqr");
    EXPECT_EQ(position, 16u + 24u);
    str more;
    more.resize(1);
    EXPECT_THROW(more.Read(stream, position), TovinException);
}

} // namespace
