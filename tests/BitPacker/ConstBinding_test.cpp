/*
 * Checks what happens when fields and records are unpacked from bytes that may not be written.
 * Values can still be changed, but the change stays in the field and the source keeps its bytes. A
 * write cursor made from such a read cursor can exist, yet writing through it throws.
 */
#include "BitPacker/BitPacker.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace {

using namespace testrecords;
using Bytes = std::vector<std::uint8_t>;

const char* kReadOnly = "bitpacker: the buffer is read-only";

// Header: 2 entries, then 2 x (32-bit start, 8-bit kind), then 3 codes.
const Bytes kTwoEntries = {0x00, 0x02, 0xEE, 0xEE, 0, 0, 0, 10, 1, 0, 0, 0, 20, 2, 0xC1, 0xC2, 0xC3};

TEST(ConstBinding, FieldsBoundToConstBytesChangeOnlyThemselves)
{
    const Bytes source = {0x12, 0x34, 0x56};
    // The span's const elements mark the bytes as read-only. The cursor built later from a
    // non-const vector lets the field write in place.
    ConstBitPtr cursor{std::span<const std::uint8_t>(source), 4};
    UInt32BE field;
    field.SetWidth(12);
    field.Unpack(cursor);
    EXPECT_EQ(field.GetValue(), 0x234u);
    EXPECT_TRUE(field.IsBound());

    // The first change detaches the field, which from then on holds its value itself.
    field.SetValue(0xABC);
    EXPECT_EQ(field.GetValue(), 0xABCu);
    EXPECT_FALSE(field.IsBound());
    EXPECT_EQ(source, (Bytes{0x12, 0x34, 0x56}));

    // The same bytes, writable, are changed in place.
    Bytes writable = source;
    ConstBitPtr inPlace(writable, 4);
    field.Unpack(inPlace);
    field.SetValue(0xABC);
    EXPECT_EQ(writable, (Bytes{0x1A, 0xBC, 0x56}));
}

TEST(ConstBinding, RecordsUnpackedFromConstBytesPackAndAssignWithoutWritingThem)
{
    const Bytes source = kTwoEntries;
    EntryTable table;
    ConstBitPtr cursor{std::span<const std::uint8_t>(source)};
    table.Unpack(cursor);
    ASSERT_EQ(table.mEntries.size(), 2u);

    EntryTable other;
    other.mEntries.resize(2);
    // Indexes start at 1 here, so 2 is the last entry.
    other.mEntries[2].mStart.SetValue(99);
    table = other; // assignment into a bound record
    table.mCodes[1].SetValue(7);
    EXPECT_EQ(source, kTwoEntries);
    EXPECT_EQ(table.mEntries[2].mStart.GetValue(), 99u);

    // Filled with ones, so every zero in the result must have been written by Pack.
    Bytes packed((table.BitSize() + 7) / 8, 0xFF);
    BitPtr out(packed);
    table.Pack(out);
    EXPECT_EQ(packed, (Bytes{0x00, 0x02, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 99, 1, 7, 0, 0}));
    EXPECT_EQ(source, kTwoEntries);
}

TEST(ConstBinding, WriteCursorsOverConstBytesRefuseToWrite)
{
    const Bytes source = {0x00, 0x00};
    const ConstBitPtr reader{std::span<const std::uint8_t>(source)};
    // The conversion itself succeeds; only a write is refused.
    BitPtr writer(reader);
    EXPECT_EQ(DetailOf([&] { writer.WriteUInt32(1, 4, false, true); }), kReadOnly);
    UInt32BE field;
    field.SetWidth(8);
    field.SetValue(5);
    EXPECT_EQ(DetailOf([&] { field.Pack(writer); }), kReadOnly);
    reserved gap;
    gap.SetWidth(16);
    BitPtr again(reader);
    // The source is already zero, but writing the same zeros is refused as well.
    EXPECT_EQ(DetailOf([&] { gap.Pack(again); }), kReadOnly);
    EXPECT_EQ(source, (Bytes{0x00, 0x00}));
}

} // namespace
