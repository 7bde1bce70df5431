#include "BitPacker/BCDIntField.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace bitpacker;
using Bytes = std::vector<std::uint8_t>;

struct Case
{
    std::uint64_t width;
    unsigned int value;
    unsigned int stored;
};

TEST(BCDIntField, StoresDecimalDigitsAndPassesAllBitsMarkersThrough)
{
    const Case cases[] = {
        {8, 59, 0x59},
        {8, 0, 0x00},
        {8, 255, 0xFF},
        {6, 63, 0x3F},
        {8, 63, 0x63},
        {16, 63, 0x0063},
        {16, 255, 0x0255},
        {16, 1234, 0x1234},
        {32, 12345678, 0x12345678},
        {32, 912345678, 0x12345678}, // digits above the eighth are dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " in " << c.width << " bits");
        BCDIntField<> field;
        field.SetWidth(c.width);
        field.SetValue(c.value);
        IntField<unsigned int, 0, 1> raw;
        raw.SetWidth(c.width);
        raw.CopyValue(field);
        EXPECT_EQ(raw.GetValue(), c.stored);
        EXPECT_EQ(field.GetValue(), c.value % 100000000u);
    }
}

TEST(BCDIntField, DecodesStoredDigitsWhenBoundAndWhenRead)
{
    Bytes bytes = {0x12, 0x3F, 0x45};
    BCDIntField<> field;
    field.SetWidth(8);
    ConstBitPtr cursor(bytes);
    field.Unpack(cursor);
    EXPECT_EQ(field.GetValue(), 12u);
    BCDIntField<> stray;
    stray.SetWidth(8);
    ConstBitPtr second(bytes, 8);
    stray.Unpack(second);
    EXPECT_EQ(stray.GetValue(), 45u); // 0x3F is no marker in 8 bits: 3 tens and 15 units

    MemoryStream stream(Bytes{0xFC, 0x07}); // six bits set
    BCDIntField<> six;
    six.SetWidth(6);
    std::uint64_t position = 0;
    six.Read(stream, position);
    EXPECT_EQ(six.GetValue(), 63u);
}

TEST(BCDIntField, PacksTheStoredFormAndRefusesNumbersThatDoNotFit)
{
    BCDIntField<> frames;
    frames.SetWidth(8);
    frames.SetValue(63);
    Bytes bytes(1);
    BitPtr cursor(bytes);
    frames.Pack(cursor);
    EXPECT_EQ(bytes, (Bytes{0x63}));
    EXPECT_EQ(DetailOf([&] { frames.SetValue(300); }), "BitEngineSet32: unsigned value too wide for field");
    EXPECT_EQ(frames.GetValue(), 63u);
}

} // namespace
