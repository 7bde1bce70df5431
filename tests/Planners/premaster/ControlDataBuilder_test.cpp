/*
 * Compares whole buffers made by ControlDataBuilder, for the control data area, the PIC and the
 * PAC, with byte images built from sparse lists. A test sets lengths and layer kind on the builder
 * or passes a disc record, lets it write into a buffer filled with a guard value, and compares
 * every byte. Bytes that are not listed must therefore have been zeroed, and bytes past the area
 * must still hold the guard. Buffers that are null or one byte short, and types without a layout,
 * must give 3, with the buffers that do exist left unchanged.
 */
#include "Planners/premaster/ControlDataBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
// Byte offset and value; every byte not listed must be zero.
using Sparse = std::vector<std::pair<std::size_t, std::uint8_t>>;

// A later entry for the same offset wins, and at() throws on an offset outside the area instead of
// writing past it.
Bytes Expected(std::size_t size, const Sparse& set)
{
    Bytes out(size, 0);
    for (auto [at, value] : set)
        out.at(at) = value;
    return out;
}

// High byte first. Bits above the low 24 are dropped by the casts, which lets Add32 pass its whole
// value on.
void Add24(Sparse& set, std::size_t at, std::uint32_t value)
{
    set.push_back({at, std::uint8_t(value >> 16)});
    set.push_back({at + 1, std::uint8_t(value >> 8)});
    set.push_back({at + 2, std::uint8_t(value)});
}

// 0x001F423F at offset 20 gives 00 1F 42 3F in bytes 20 to 23.
void Add32(Sparse& set, std::size_t at, std::uint32_t value)
{
    set.push_back({at, std::uint8_t(value >> 24)});
    Add24(set, at + 1, value);
}

// The disc manufacturing information sector, the same for every type.
void AddManufacturingSector(Sparse& set)
{
    // Offsets 2048 and 2176 get 0x0D and the other 254 bytes 0x20. The rest of that sector stays
    // zero.
    for (std::size_t i = 0; i < 256; ++i)
        set.push_back({2048 + i, (i == 0 || i == 128) ? std::uint8_t(0x0D) : std::uint8_t(0x20)});
}

// Neither zero nor a value in the expected lists, so a byte the builder failed to write shows up.
constexpr std::uint8_t kGuard = 0xCC;

} // namespace

TEST(ControlDataBuilder, ControlDataAreaByType)
{
    const struct
    {
        const char* name;
        std::int32_t type;
        std::uint8_t kind;
        // Both in sectors. The expected addresses count from 0x30000: 1000000 sectors end at
        // 0x30000 + 1000000 - 1 = 0x12423F, found in bytes 9 to 11 for one layer and in bytes 13
        // to 15 as layer 0's end on an opposite path.
        std::uint32_t dataLength, layer0;
        // On an opposite path layer 1 starts at the 24-bit complement of layer 0's end. For
        // 2000000 sectors split evenly that is 0xEDBDC0, and 1000000 sectors later bytes 9 to 11
        // read 0xFCFFFF. With layer 0 unknown and 1000 sectors, its end is 0x0303E8, the
        // complement 0xFCFC17, and the remaining length 1000 - 1001 = -1 gives 0xFCFC17 - 1 - 1 =
        // 0xFCFC15.
        Sparse pfi; // physical format information, bytes 0-32
    } cases[] = {
        {"DVD one layer",
         3,
         0,
         1000000,
         0,
         {{0, 0x01}, {1, 0x02}, {2, 0x01}, {3, 0x00}, {5, 0x03}, {9, 0x12}, {10, 0x42}, {11, 0x3F}}},
        {"DVD opposite track path",
         4,
         2,
         2000000,
         1000000,
         {{0, 0x01},
          {1, 0x02},
          {2, 0x31},
          {3, 0x10},
          {5, 0x03},
          {9, 0xFC},
          {10, 0xFF},
          {11, 0xFF},
          {13, 0x12},
          {14, 0x42},
          {15, 0x3F}}},
        {"DVD one layer of a parallel disc",
         3,
         1,
         500000,
         0,
         {{0, 0x01}, {1, 0x02}, {2, 0x21}, {5, 0x03}, {9, 0x0A}, {10, 0xA1}, {11, 0x1F}}},
        // Layer 0 unknown: its end is taken one past the data, so the end field is inverted.
        {"DVD opposite track path without layer 0 length",
         4,
         2,
         1000,
         0,
         {{0, 0x01},
          {1, 0x02},
          {2, 0x31},
          {3, 0x10},
          {5, 0x03},
          {9, 0xFC},
          {10, 0xFC},
          {11, 0x15},
          {13, 0x03},
          {14, 0x03},
          {15, 0xE8}}},
        {"HD DVD one layer",
         11,
         0,
         0x10000,
         0,
         {{0, 0x43},
          {1, 0x04},
          {2, 0x01},
          {3, 0x53},
          {5, 0x03},
          {9, 0x03},
          {10, 0xFF},
          {11, 0xFF},
          {16, 0x80},
          {27, 0x12},
          {32, 0x0A}}},
        {"HD DVD opposite track path",
         12,
         2,
         0x20000,
         0x10000,
         {{0, 0x43},
          {1, 0x04},
          {2, 0x31},
          {3, 0x53},
          {5, 0x03},
          {9, 0xFC},
          {10, 0xFF},
          {11, 0xFF},
          {13, 0x03},
          {14, 0xFF},
          {15, 0xFF},
          {16, 0x80},
          {27, 0x12},
          {32, 0x0A}}},
        {"DVD rate code 3",
         13,
         0,
         16,
         0,
         {{0, 0x01}, {1, 0x03}, {2, 0x01}, {5, 0x03}, {9, 0x03}, {11, 0x0F}}},
        {"DVD rate code 3 opposite",
         14,
         2,
         32,
         16,
         {{0, 0x01},
          {1, 0x03},
          {2, 0x31},
          {3, 0x10},
          {5, 0x03},
          {9, 0xFC},
          {10, 0xFF},
          {11, 0xFF},
          {13, 0x03},
          {15, 0x0F}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlDataBuilder builder;
        builder.SetDataLength(c.dataLength);
        builder.SetLayerKind(c.kind);
        builder.SetLayer0Length(c.layer0);
        // Types 11 and 12 fill 65536 bytes, the other types in the table half of that.
        const std::size_t area = (c.type == 11 || c.type == 12) ? 65536 : 32768;

        Bytes tooSmall(area - 1, kGuard);
        EXPECT_EQ(
            builder.WriteControlDataAreaToMemory(c.type, tooSmall.data(), std::uint32_t(tooSmall.size())), 3);
        // The refusal must come before the first byte is written.
        EXPECT_EQ(tooSmall, Bytes(area - 1, kGuard));

        // A larger buffer than the area: nothing is written past it.
        Bytes buffer(65728, kGuard);
        ASSERT_EQ(builder.WriteControlDataAreaToMemory(c.type, buffer.data(), std::uint32_t(buffer.size())),
                  0);
        Sparse expected = c.pfi;
        AddManufacturingSector(expected);
        Bytes want = Expected(area, expected);
        // Extends the zero-based image with guard bytes: 192 of them after the larger area, 32960
        // after the smaller.
        want.resize(buffer.size(), kGuard);
        EXPECT_EQ(buffer, want);
    }
    ControlDataBuilder builder;
    // The size would do here, so it is the null pointer that is refused.
    EXPECT_EQ(builder.WriteControlDataAreaToMemory(3, nullptr, 32768), 3);
    // A type without a layout is refused rather than given a guessed one.
    for (std::int32_t type : {0, 5, 10, 15}) {
        Bytes buffer(65536, kGuard);
        EXPECT_EQ(builder.WriteControlDataAreaToMemory(type, buffer.data(), 65536), 3) << type;
        EXPECT_EQ(buffer, Bytes(65536, kGuard)) << type;
    }
}

TEST(ControlDataBuilder, PicOfOneAndTwoLayers)
{
    const struct
    {
        const char* name;
        std::uint32_t layers;
        ControlDataBuilder::DiscRecord disc;
        // For one layer, end is the length plus 0xFFFFF and layerEnd one less. When layer 1 is
        // shorter, its shortfall comes off 0x01EFFFFF: 19000000 sectors with 10000000 in layer 0
        // fall 1000000 short of two full layers, which gives 0x01E0BDBF.
        std::uint32_t end, layerEnd;
    } cases[] = {
        {"one layer", 1, {1, 0, 1000000, 0}, 1000000 + 0xFFFFF, 1000000 + 0xFFFFE},
        // More than one layer holds: the layer field is capped, the end field is not.
        {"one layer beyond capacity", 1, {0, 0, 20000000, 0}, 20000000 + 0xFFFFF, 0x00CA73FE},
        {"two layers", 2, {1, 0, 20000000, 10000000}, 0x01EFFFFF, 10000000 + 0xFFFFE},
        {"two layers, layer 0 the longer",
         2,
         {1, 0, 19000000, 10000000},
         ~((20000000u - 19000000u) + 0xFE100000u),
         10000000 + 0xFFFFE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool two = c.layers == 2;
        // Takes the length back out of the expected field. In the capped case this is 12219392 and
        // not the record's 20000000, but the value is used for two layers only.
        const std::uint32_t layerLength = c.layerEnd - 0xFFFFE;
        const std::uint8_t bca = c.disc.bcaPresent;
        Sparse set = {{0, 'D'},   {1, 'I'},
                      {2, 0x01},  {3, std::uint8_t(two ? 0x10 : 0x08)},
                      {6, 0x20},  {8, 'B'},
                      {9, 'D'},   {10, 'O'},
                      {11, 0x01}, {12, std::uint8_t(two ? 0x21 : 0x11)},
                      {13, 0x01}, {14, std::uint8_t(two ? 0x03 : 0x01)},
                      {16, bca}};
        Add32(set, 20, c.end);
        Add32(set, 24, 0x00100000);
        Add32(set, 28, c.layerEnd);
        if (two) {
            for (auto item : Sparse{{64, 'D'},
                                    {65, 'I'},
                                    {66, 0x01},
                                    {67, 0x11},
                                    {69, 0x01},
                                    {70, 0x20},
                                    {72, 'B'},
                                    {73, 'D'},
                                    {74, 'O'},
                                    {75, 0x01},
                                    {76, 0x21},
                                    {77, 0x01},
                                    {78, 0x03},
                                    {80, bca}})
                set.push_back(item);
            // The second entry repeats the first one's layout 64 bytes further on, so offsets 20,
            // 24 and 28 become 84, 88 and 92.
            Add32(set, 84, c.end);
            // Layer 1 is placed to finish at 0x01EFFFFE whatever its length. For 10000000 sectors
            // it starts at 0x01576980.
            Add32(set, 88, 0x01F00000 - layerLength);
            Add32(set, 92, 0x01EFFFFE);
        }
        for (auto item : Sparse{{0xF000, 'E'}, {0xF001, 'B'}, {0xF002, 0x01}, {0xF800, 0x80}})
            set.push_back(item);
        for (std::size_t i = 0xF008; i <= 0xF00F; ++i)
            set.push_back({i, 0xFF});

        ControlDataBuilder builder;
        Bytes buffer(65536, kGuard);
        ASSERT_EQ(builder.WritePicToMemory(c.layers, &c.disc, buffer.data(), 65536), 0);
        // The buffer began as guard bytes, so the builder has to clear the gaps itself.
        EXPECT_EQ(buffer, Expected(65536, set));
    }
}

TEST(ControlDataBuilder, PicWithoutRecordUsesTheBuilder)
{
    ControlDataBuilder builder;
    builder.SetDataLength(1000);
    builder.SetLayer0Length(600);
    Bytes buffer(65536, kGuard);
    // Without a record the lengths come from the setters above, and bytes 16 and 80 read 1.
    ASSERT_EQ(builder.WritePicToMemory(2, nullptr, buffer.data(), 65536), 0);
    EXPECT_EQ(buffer[16], 1);
    EXPECT_EQ(buffer[80], 1);
    // L = 600: bytes 28-31 hold 600 + 0xFFFFE.
    EXPECT_EQ(Bytes(buffer.begin() + 28, buffer.begin() + 32), (Bytes{0x00, 0x10, 0x02, 0x56}));
    // One byte less than the PIC needs.
    Bytes small(65535, kGuard);
    EXPECT_EQ(builder.WritePicToMemory(1, nullptr, small.data(), 65535), 3);
    EXPECT_EQ(small, Bytes(65535, kGuard));
    EXPECT_EQ(builder.WritePicToMemory(1, nullptr, nullptr, 65536), 3);
}

TEST(ControlDataBuilder, PacOfOneAndTwoLayers)
{
    for (std::uint32_t layers : {1u, 2u}) {
        SCOPED_TRACE(layers);
        Sparse set = {{0, 'P'},   {1, 'R'},   {2, 'M'},      {9, 0xAA},     {10, 0xAA},
                      {11, 0xEA}, {12, 0x01}, {0x180, 0x01}, {0x184, 0x80}, {0x188, 0x80}};
        // The second layer adds two more 0x80 bytes, at the same spacing of four, and changes
        // nothing else.
        if (layers == 2) {
            set.push_back({0x18C, 0x80});
            set.push_back({0x190, 0x80});
        }
        ControlDataBuilder builder;
        Bytes buffer(65536, kGuard);
        ASSERT_EQ(builder.WritePacToMemory(layers, buffer.data(), 65536), 0);
        EXPECT_EQ(buffer, Expected(65536, set));
    }
    ControlDataBuilder builder;
    Bytes small(65535, kGuard);
    EXPECT_EQ(builder.WritePacToMemory(1, small.data(), 65535), 3);
    EXPECT_EQ(small, Bytes(65535, kGuard));
}
