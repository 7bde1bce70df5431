/*
 * Checks the functions that read and write a field of any bit offset and width in a byte buffer,
 * in 32-bit and 64-bit forms, and the mask tables. Offsets count from the highest bit of the first
 * byte. Tables of literal bytes pin down the layout for both byte orders, and a round trip over
 * random bytes shows that neighbouring bits survive. The failure tests fix the wording of each
 * error, which check wins when several apply, and that a refused write changes nothing.
 */
#include "BitPacker/Private/BitPackingEngine.h"

#include "MemoryStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The expected value is 64 bits wide, but the 32-bit reader extends the sign only to 32 bits. A
// 16-bit -2 is therefore listed as 0xFFFFFFFE.
struct ReadCase
{
    Bytes bytes;
    std::uint64_t offset;
    std::uint64_t width;
    bool isSigned;
    bool bigEndian;
    std::uint64_t expected;
};

TEST(BitPackingEngine, ReadsFieldsAtAnyOffsetAndOrder)
{
    // A field may cross bytes: in 03 80, offset 6 and width 3 take the last two bits of one byte
    // and the first of the next, giving 111 or 7. Little-endian order applies to the field's own
    // bytes, not to the buffer's: 03 41 20 from bit 4 holds the bytes 34 12, which read as 0x1234.
    // A width of 0 reads as 0.
    const ReadCase cases[] = {
        {{0xAB, 0xCD}, 4, 12, false, true, 0xBCD},
        {{0x34, 0x12}, 0, 16, false, false, 0x1234},
        {{0x5A}, 0, 8, false, false, 0x5A}, // 8 bits ignore the byte order
        {{0x5A}, 1, 3, false, false, 0x5},
        {{0x03, 0x80}, 6, 3, false, true, 7},
        {{0x12, 0x34, 0x56, 0x78}, 0, 32, false, true, 0x12345678},
        {{0x12, 0x34, 0x56, 0x78}, 0, 32, false, false, 0x78563412},
        {{0x01, 0x02, 0x03}, 0, 24, false, false, 0x030201},
        {{0x03, 0x41, 0x20}, 4, 16, false, false, 0x1234},
        {{0xFE, 0xFF}, 0, 16, true, false, 0xFFFFFFFEu},
        {{0xF0}, 0, 4, true, true, 0xFFFFFFFFu},
        {{0x70}, 0, 4, true, true, 7},
        {{0xFF}, 3, 0, false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width);
        EXPECT_EQ(BitEngineGet32(c.bytes.data(), c.offset, c.width, c.isSigned, c.bigEndian), c.expected);
    }
}

TEST(BitPackingEngine, Reads64BitFieldsInBothOrders)
{
    const Bytes bytes = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(BitEngineGet64(bytes.data(), 0, 64, false, true), 0x0123456789ABCDEFull);
    EXPECT_EQ(BitEngineGet64(bytes.data(), 0, 64, false, false), 0xEFCDAB8967452301ull);
    // Skipping 4 bits drops the leading 0, and 40 bits are the next ten hex digits.
    EXPECT_EQ(BitEngineGet64(bytes.data(), 4, 40, false, true), 0x123456789Aull);
    const Bytes minus = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    // The sign is taken from the top bit of the 48 and extended through all 64.
    EXPECT_EQ(BitEngineGet64(minus.data(), 0, 48, true, true), static_cast<std::uint64_t>(-2));
}

// Holds the whole buffer before and after the write, so a change to a bit outside the field fails
// the comparison too.
struct WriteCase
{
    Bytes before;
    std::uint64_t offset;
    std::uint64_t width;
    std::uint32_t value;
    bool isSigned;
    bool bigEndian;
    Bytes after;
};

TEST(BitPackingEngine, WritesOnlyTheFieldsBits)
{
    // Writing 0 at offset 6 with width 3 into FF FF clears the last two bits of the first byte and
    // the top bit of the second, giving FC 7F. The set bits before and after must stay. With width
    // 0 the buffer stays as it is.
    const WriteCase cases[] = {
        {{0xAB, 0xCD}, 4, 12, 0x123, false, true, {0xA1, 0x23}},
        {{0x00, 0x00}, 0, 16, 0x1234, false, false, {0x34, 0x12}},
        {{0xFF, 0xFF}, 6, 3, 0, false, true, {0xFC, 0x7F}},
        {{0x00, 0x00}, 6, 3, 7, false, true, {0x03, 0x80}},
        {{0x00, 0x00, 0x00}, 4, 16, 0x1234, false, false, {0x03, 0x41, 0x20}},
        {{0x00}, 0, 4, 0xFFFFFFFFu, true, true, {0xF0}}, // -1
        {{0x00}, 4, 4, 8, true, true, {0x08}},           // accepted, reads back as -8
        {{0x55}, 3, 0, 0, false, true, {0x55}},
        {{0x00, 0x00, 0x00, 0x00}, 0, 32, 0x80000000u, true, true, {0x80, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " width " << c.width);
        Bytes bytes = c.before;
        BitEngineSet32(bytes.data(), c.offset, c.width, c.value, c.isSigned, c.bigEndian);
        EXPECT_EQ(bytes, c.after);
    }
    Bytes nibble = {0x08};
    EXPECT_EQ(static_cast<std::int32_t>(BitEngineGet32(nibble.data(), 4, 4, true, true)), -8);
}

// Values written in either byte order at any offset read back unchanged and leave the bits
// around the field as they were.
TEST(BitPackingEngine, RoundTripsWholeByteWidthsAtEveryOffset)
{
    // The fixed seed makes each run use the same bytes and values, so a failure can be repeated.
    std::mt19937_64 rng(7);
    for (std::uint64_t width : {8u, 16u, 24u, 32u, 40u, 48u, 56u}) {
        for (std::uint64_t offset = 0; offset < 8; ++offset) {
            if (offset + width > 64)
                continue;
            for (bool bigEndian : {true, false}) {
                // Nine bytes hold 72 bits. The longest field ends at bit 63 at the latest, so
                // there are always bits behind it to check.
                Bytes bytes(9);
                for (auto& b : bytes)
                    b = static_cast<std::uint8_t>(rng());
                const Bytes original = bytes;
                // The value is cut to the field's width because the writer refuses an unsigned
                // value that does not fit.
                const std::uint64_t value = rng() & MASK64[width];
                BitEngineSet64(bytes.data(), offset, width, value, false, bigEndian);
                EXPECT_EQ(BitEngineGet64(bytes.data(), offset, width, false, bigEndian), value);
                // Compares each bit outside the field with the bytes before the write, reading
                // them one at a time.
                for (std::uint64_t bit = 0; bit < 72; ++bit) {
                    if (bit >= offset && bit < offset + width)
                        continue;
                    EXPECT_EQ(BitEngineGet32(bytes.data(), bit, 1, false, true),
                              BitEngineGet32(original.data(), bit, 1, false, true))
                        << "bit " << bit << " width " << width << " offset " << offset;
                }
            }
        }
    }
}

// Entry n has its n lowest bits set, and both ends belong to the table. The last entry matters
// because C++ leaves a shift by the full width of a type undefined, so it cannot be computed as 1
// shifted by the width, minus 1.
TEST(BitPackingEngine, MaskTablesCoverEveryWidth)
{
    EXPECT_EQ(MASK32[0], 0u);
    EXPECT_EQ(MASK32[1], 1u);
    EXPECT_EQ(MASK32[31], 0x7FFFFFFFu);
    EXPECT_EQ(MASK32[32], 0xFFFFFFFFu);
    EXPECT_EQ(MASK64[0], 0u);
    EXPECT_EQ(MASK64[33], 0x1FFFFFFFFull);
    EXPECT_EQ(MASK64[64], ~0ull);
}

TEST(BitPackingEngine, ReportsEachFailureWithItsOwnName)
{
    std::uint8_t byte = 0x5A;
    struct Case
    {
        const char* expected;
        std::function<void()> call;
    };
    // Calls with two faults show which check comes first. A null buffer with a width of 33 reports
    // the size. A null buffer with 99 in 4 bits reports the buffer from BitEngineSet32 but the
    // value from BitEngineSet64. Signed fields of 4 bits refuse -9 and 16, the first values
    // outside -8 to 15. A width of 32 is allowed as such, but from offset 1 it would touch five
    // bytes.
    const Case cases[] = {
        {"BitEngineGet32: size too large", [] { BitEngineGet32(nullptr, 0, 33, false, true); }},
        {"BitEngineGet32: buffer not set", [] { BitEngineGet32(nullptr, 0, 8, false, true); }},
        {"BitEngineGet64: size too large", [] { BitEngineGet64(nullptr, 0, 65, false, true); }},
        {"BitEngineGet64: buffer not set", [] { BitEngineGet64(nullptr, 0, 8, false, true); }},
        {"BitEngineSet32: size too large", [] { BitEngineSet32(nullptr, 0, 33, 0, false, true); }},
        {"BitEngineSet32: buffer not set", [] { BitEngineSet32(nullptr, 0, 4, 99, false, true); }},
        {"BitEngineSet64: unsigned value too wide for field",
         [] { BitEngineSet64(nullptr, 0, 4, 99, false, true); }},
        {"BitEngineSet64: buffer not set", [] { BitEngineSet64(nullptr, 0, 4, 1, false, true); }},
        {"BitEngineSet64: size too large", [] { BitEngineSet64(nullptr, 0, 65, 0, false, true); }},
        {"BitEngineSet32: unsigned value too wide for field",
         [&] { BitEngineSet32(&byte, 0, 4, 16, false, true); }},
        {"BitEngineSet32: unsigned value too wide for field",
         [&] { BitEngineSet32(&byte, 0, 0, 1, false, true); }},
        {"BitEngineSet32: signed value too wide for field",
         [&] { BitEngineSet32(&byte, 0, 4, static_cast<std::uint32_t>(-9), true, true); }},
        {"BitEngineSet32: signed value too wide for field",
         [&] { BitEngineSet32(&byte, 0, 4, 16, true, true); }},
        {"BitEngineGet32: field spans too many bytes", [&] { BitEngineGet32(&byte, 1, 32, false, true); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DetailOf(c.call), c.expected);
        // The byte is shared by all cases, so a single write that got through would also show in
        // the later ones.
        EXPECT_EQ(byte, 0x5A) << "a failed write changed the buffer: " << c.expected;
    }
    try {
        BitEngineGet32(nullptr, 0, 8, false, true);
        FAIL();
    } catch (const TovinException& e) {
        // Besides the detail compared above, the exception carries a number and a general message
        // of its own.
        EXPECT_EQ(e.GetNumber(), -2);
        EXPECT_NE(e.GetMessage().find("internal software error"), std::string::npos);
    }
}

TEST(BitPackingEngine, AcceptsTheEdgesOfEachRange)
{
    std::uint8_t bytes[8] = {};
    EXPECT_NO_THROW(BitEngineSet32(bytes, 0, 0, 0, false, true));
    // All ones is -1 when signed, which passes even at width 0, while an unsigned 1 at width 0 is
    // refused above.
    EXPECT_NO_THROW(BitEngineSet32(bytes, 0, 0, 0xFFFFFFFFu, true, true));
    EXPECT_NO_THROW(BitEngineSet32(bytes, 0, 32, 0x80000000u, true, false));
    EXPECT_NO_THROW(BitEngineSet64(bytes, 0, 64, ~0ull, true, true));
    EXPECT_NO_THROW(BitEngineSet32(bytes, 0, 12, static_cast<std::uint32_t>(-2048), true, true));
    // A signed field takes anything from its lowest negative value to its highest unsigned one,
    // for 12 bits -2048 to 4095. Values above 2047 share their bits with negative ones, so they
    // read back negative.
    EXPECT_NO_THROW(BitEngineSet32(bytes, 0, 12, 4095, true, true));
    EXPECT_EQ(DetailOf([&] { BitEngineSet32(bytes, 0, 12, static_cast<std::uint32_t>(-2049), true, true); }),
              "BitEngineSet32: signed value too wide for field");
}

} // namespace
