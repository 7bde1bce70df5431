/*
 * Exercises tables inside records: their counts come from a header field, an end address or the
 * enclosing record, and a resize reports the new count back to the owner, which keeps the header
 * in step. Unpacking from a buffer fixes a table's size, while reading from a stream leaves it
 * resizable. Counts larger than the data allows must be refused before elements are made for them.
 * Further tests cover assignment, defaults, validation, dumps and arrays of field pointers.
 */
#include "BitPacker/array.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace testrecords;
using Bytes = std::vector<std::uint8_t>;

// Remembers what its tables tell it.
class CountingOwner : public BitPacker
{
    BITPACKER_RECORD(CountingOwner)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    // A table calls this with the member id given to its SetOwner, so one owner can tell several
    // tables apart.
    void SetCount(std::uint64_t memberId, std::uint64_t count) override
    {
        calls.emplace_back(memberId, count);
    }
};

const char* kOutOfRange = "bitpacker::BitFieldArray::resize() argument out of range";
const char* kFixed = "can't resize a fixed-sized bitpacker::BitFieldArray";

// Header: 3 entries; then 3 x (32-bit start, 8-bit kind); then 3 codes.
Bytes ThreeEntries()
{
    return {0x00, 0x03, 0xEE, 0xEE, 0, 0, 0, 10, 1, 0, 0, 0, 20, 2, 0, 0, 1, 0, 3, 0xC1, 0xC2, 0xC3};
}

TEST(array, ResizeChecksLimitsAndTellsTheOwner)
{
    CountingOwner owner;
    array<Entry> table;
    // The arguments are the first index, the maximum and whether the size is fixed. With a first
    // index of 1, five elements answer to 1 to 5, and 0 and 6 are out of bounds. A maximum of 0
    // sets no limit.
    table.SetSizeLimits(1, 0, false);
    table.SetOwner(&owner, 16);
    table.resize(5);
    EXPECT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].mKind.GetValue(), 1u); // default elements
    EXPECT_THROW(table[0], OutOfBounds);
    EXPECT_THROW(table[6], OutOfBounds);
    table.resize(2);
    EXPECT_EQ(owner.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{16, 5}, {16, 2}}));

    array<UInt32BE> limited;
    limited.SetOwner(&owner, 3);
    limited.SetSizeLimits(1, 8, true); // fills to the maximum without telling anyone
    EXPECT_EQ(limited.size(), 8u);
    EXPECT_EQ(owner.calls.size(), 2u);
    // The range is checked before the fixed size: 9 is over the maximum of 8 and gives the range
    // message, while 7 is within it and gives the fixed-size one.
    EXPECT_EQ(DetailOf([&] { limited.resize(9); }), kOutOfRange);
    EXPECT_EQ(DetailOf([&] { limited.resize(7); }), kFixed);
    // Resizing a fixed table to the size it has is allowed, and still tells the owner.
    EXPECT_EQ(DetailOf([&] { limited.resize(8); }), "");
    EXPECT_EQ(owner.calls.back(), (std::pair<std::uint64_t, std::uint64_t>{3, 8}));
    EXPECT_EQ(limited.size(), 8u);
}

TEST(array, SizesScalarTablesByElementWidth)
{
    array<UInt32BE> table;
    table.SetElementWidth(32);
    table.resize(3);
    std::uint64_t counter = 5;
    // From bit 5 the table first moves up to the byte boundary at bit 8: 3 skipped bits and 3 x 32
    // element bits make 99, and the counter ends at 104.
    EXPECT_EQ(table.AddBitSize(counter), 99u);
    EXPECT_EQ(counter, 104u);
    counter = 1;
    // From bit 1 the table again starts at bit 8; two elements of 32 bits lie before index 2,
    // which gives 72.
    EXPECT_TRUE(table.FindMemberOffset(counter, &table[2]));
    EXPECT_EQ(counter, 72u);
    EXPECT_EQ(table[2].BitSize(), 32u);
}

TEST(array, RecordTablesTakeTheirCountFromTheHeader)
{
    EntryTable fresh;
    EXPECT_EQ(fresh.mCodes.size(), 3u);
    // 16 count bits, 16 reserved bits, no entries and 3 codes of 8 bits make 56.
    EXPECT_EQ(fresh.BitSize(), 56u);
    fresh.mEntries.resize(5);
    EXPECT_EQ(fresh.mNr_of_entries.GetValue(), 5u);

    Bytes bytes = ThreeEntries();
    EntryTable table;
    ConstBitPtr cursor(bytes);
    table.Unpack(cursor);
    EXPECT_EQ(cursor.BitsLeft(), 0u);
    ASSERT_EQ(table.mEntries.size(), 3u);
    EXPECT_EQ(table.mEntries[1].mStart.GetValue(), 10u);
    EXPECT_EQ(table.mEntries[3].mKind.GetValue(), 3u);
    EXPECT_EQ(table.mEntries[2].GetParent(), &table);
    EXPECT_EQ(table.mCodes[3].GetValue(), 0xC3u);
    // Unpacking has fixed the table at the 3 entries found, so another size is refused and the
    // same size passes.
    EXPECT_EQ(DetailOf([&] { table.mEntries.resize(4); }), kFixed);
    EXPECT_EQ(DetailOf([&] { table.mEntries.resize(3); }), "");

    table.mEntries[2].mStart.SetValue(0x01020304); // bound in place
    EXPECT_EQ(bytes[8], 0x01);

    MemoryStream stream(ThreeEntries());
    EntryTable read;
    std::uint64_t position = 0;
    read.Read(stream, position);
    EXPECT_EQ(position, 8u * bytes.size());
    EXPECT_EQ(read.mEntries.size(), 3u);
    EXPECT_EQ(read.mEntries[2].mStart.GetValue(), 20u);
    EXPECT_EQ(read.mCodes[1].GetValue(), 0xC1u);
    read.mEntries.resize(1); // read tables stay resizable
    EXPECT_EQ(read.mNr_of_entries.GetValue(), 1u);
}

// Both ways in must refuse a false count: Unpack knows the bits left in its buffer, and Read here
// has a stream that can tell what remains.
TEST(array, CountsPastTheBufferAreRefusedBeforeAllocating)
{
    const Bytes cases[] = {
        {0xFF, 0xFF, 0, 0, 1, 2, 3},                           // 65535 entries in 3 bytes
        {0x00, 0x02, 0, 0, 0, 0, 0, 10, 1, 0, 0, 0, 20, 2, 1}, // second entry cut short by the codes
        {0x00, 0x01, 0, 0, 0, 0, 0, 10, 1},                    // codes missing
        {0x00},
    };
    for (const Bytes& bytes : cases) {
        SCOPED_TRACE(bytes.size());
        EntryTable table;
        ConstBitPtr cursor(bytes);
        EXPECT_THROW(table.Unpack(cursor), OutOfBounds);
        MemoryStream stream(bytes);
        EntryTable read;
        std::uint64_t position = 0;
        EXPECT_THROW(read.Read(stream, position), TovinException);
        // An entry takes 5 bytes, so a table with more entries than the data has bytes would show
        // that the count was believed before it was checked.
        EXPECT_LE(read.mEntries.size(), bytes.size());
    }
}

// An element whose defaults fill a text that the data may leave empty.
class NamedByDefault : public NamedEntry
{
    // A default element takes 1 length byte and 8 characters, padded to 10 bytes; an element with
    // an empty name takes 2.
    BITPACKER_RECORD(NamedByDefault)
    void SetDefaults() override { mFile_identifier = "ABCDEFGH"; }
};

class NameList : public BitPacker
{
    BITPACKER_RECORD(NameList)
    UInt32BE mCount;
    array<NamedByDefault> mNames;
    void DeclareFields(FieldTable& t) override
    {
        t.Field(mCount, "mCount", 8);
        t.Array(mNames, "mNames", {.memberId = 1}, CountIn(mCount));
    }
};

TEST(array, BoundsUseTheSmallestElementNotTheDefaultOne)
{
    // Two empty names fit into the 4 bytes behind the count, although two default elements would
    // need 20. A count of 3 needs at least 6 bytes and is refused below.
    Bytes bytes = {2, 0, 0, 0, 0};
    NameList list;
    ConstBitPtr cursor(bytes);
    list.Unpack(cursor);
    ASSERT_EQ(list.mNames.size(), 2u);
    EXPECT_EQ(list.mNames[1].mFile_identifier.GetText(), "");
    Bytes tooMany = {3, 0, 0, 0, 0};
    NameList refused;
    ConstBitPtr past(tooMany);
    EXPECT_THROW(refused.Unpack(past), OutOfBounds);
}

TEST(array, EndAddressCountsNeverWrapRound)
{
    // Last byte 15 means 16 bytes; less the 4 of mLast_byte itself, 12 are left for 3 addresses.
    // Last bytes 0, 1 and 3 end within that field and must give 0, not a huge count from a
    // subtraction below zero.
    for (const auto& [last, count] : {std::pair{15u, 3u}, {0u, 0u}, {1u, 0u}, {3u, 0u}}) {
        Bytes bytes = {0, 0, 0, static_cast<std::uint8_t>(last)};
        bytes.resize(4 + 4 * count, 0x11);
        AddressTable table;
        ConstBitPtr cursor(bytes);
        table.Unpack(cursor);
        EXPECT_EQ(table.mAddresses.size(), count) << "last byte " << last;
    }
    // Adding 1 to this last byte in 32 bits would give 0 and so an empty table that unpacks
    // without complaint. The count has to stay huge and be refused against the 4 bytes left.
    Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    AddressTable table;
    ConstBitPtr cursor(huge);
    EXPECT_THROW(table.Unpack(cursor), OutOfBounds);
}

class Chain;

// A table whose count the enclosing record keeps, as a program map inside its program chain.
class ProgramMap : public BitPacker
{
    BITPACKER_RECORD(ProgramMap)
    array<UInt32BE> mEntry_cell;
    // Defined behind Chain, because the count looks into that class and needs its full definition.
    void DeclareFields(FieldTable& t) override;
};

class Chain : public BitPacker
{
    BITPACKER_RECORD(Chain)
    UInt32BE mNr_of_programs;
    ProgramMap mPGMAP;
    void DeclareFields(FieldTable& t) override
    {
        // The count is declared before the nested record, so it already has its value when mPGMAP
        // sizes its table from it.
        t.Field(mNr_of_programs, "mNr_of_programs", 8);
        t.Record(mPGMAP, "mPGMAP");
    }
};

void ProgramMap::DeclareFields(FieldTable& t)
{
    t.Array(mEntry_cell, "mEntry_cell", {.indexBase = 1, .elementWidth = 8, .memberId = 6}, CountBy([this] {
                // A ProgramMap that stands alone or in another record finds no Chain and counts 0
                // entries.
                auto* chain = dynamic_cast<Chain*>(GetParent());
                return chain != nullptr ? chain->mNr_of_programs.GetValue() : 0u;
            }));
}

TEST(array, CountsKeptByTheParentRecordSizeNestedTables)
{
    Bytes bytes = {2, 0x0A, 0x0B, 0x0C};
    Chain chain;
    ConstBitPtr cursor(bytes);
    chain.Unpack(cursor);
    ASSERT_EQ(chain.mPGMAP.mEntry_cell.size(), 2u);
    EXPECT_EQ(chain.mPGMAP.mEntry_cell[2].GetValue(), 0x0Bu);
    // The count of 2 takes 0x0A and 0x0B; 0x0C is left for whatever follows the record.
    EXPECT_EQ(cursor.BitsLeft(), 8u);
}

TEST(array, AssignmentMatchesTheSourceTable)
{
    EntryTable two;
    two.mEntries.resize(2);
    two.mEntries[2].mStart.SetValue(77);
    EntryTable five;
    five.mEntries.resize(5);
    // Assignment has to shrink the longer table and its header count together, and leave each
    // table with its own owner.
    five = two;
    ASSERT_EQ(five.mEntries.size(), 2u);
    EXPECT_EQ(five.mNr_of_entries.GetValue(), 2u);
    EXPECT_EQ(five.mEntries[2].mStart.GetValue(), 77u);
    five.mEntries.resize(4); // still owned after the assignment
    EXPECT_EQ(five.mNr_of_entries.GetValue(), 4u);
    EXPECT_EQ(two.mEntries.size(), 2u);
}

TEST(array, ElementsGetDefaultsAndValidation)
{
    EntryTable table;
    table.mEntries.resize(2);
    // Only the first entry gets the kind 0 that Entry::Validate reports; the second keeps its
    // default 1, so exactly one line is expected.
    table.mEntries[1].mKind.SetValue(0);
    MemoryStream report;
    table.Validate(report);
    EXPECT_EQ(report.Text(), "BitPacker: mKind validation failed\n");
    table.SetDefaults();
    EXPECT_EQ(table.mEntries[1].mKind.GetValue(), 1u);
}

TEST(array, DumpsTablesInBraces)
{
    EntryTable table;
    table.mEntries.resize(1);
    table.mEntries[1].mStart.SetValue(7);
    table.mCodes[2].SetValue(9);
    MemoryStream out;
    table.Dump(out, 0);
    // Each line starts with offset and size, both as bits/bytes. Offsets within an entry start
    // again at 0, and a table of scalars puts its values in one row instead of one line each.
    EXPECT_EQ(out.Text(), "0/0 16/2 mNr_of_entries: 1\n"
                          "16/2 16/2 m_padding: (16 reserved bits)\n"
                          "32/4 40/5 mEntries: \n"
                          "{\n"
                          "    0/0 32/4 mStart: 7\n"
                          "    32/4 8/1 mKind: 1\n"
                          "}\n"
                          "72/9 24/3 mCodes: \n"
                          "{\n"
                          "    0    9    0}\n");
}

TEST(array, FieldPointersStandForTheirTargets)
{
    VERN vern;
    Entry entry;
    entry.mStart.SetValue(0x0A0B0C0D);
    array<BitFieldPointer> list;
    list.resize(3);
    list[0].SetTarget(&vern);
    list[1].SetTarget(&entry);
    EXPECT_EQ(list[2].BitSize(), 0u);
    // The pointers count as what they point to: 16 bits for vern, 40 for entry and none for the
    // one without a target.
    EXPECT_EQ(list.BitSize(), 56u);
    std::uint64_t counter = 0;
    EXPECT_TRUE(list.FindMemberOffset(counter, &entry.mKind));
    // 16 bits of vern and the 32 of mStart lie before mKind.
    EXPECT_EQ(counter, 48u);
    MemoryStream out;
    WriteBitField(list, out);
    EXPECT_EQ(out.bytes, (Bytes{0x00, 16, 0x0A, 0x0B, 0x0C, 0x0D, 1}));

    Bytes bytes = {0x00, 17, 0, 0, 0, 5, 2};
    ConstBitPtr cursor(bytes);
    // Unpacking goes through the pointers, so the values arrive in vern and entry themselves.
    list.Unpack(cursor);
    EXPECT_EQ(vern.mBook_part_version.GetValue(), 17u);
    EXPECT_EQ(entry.mStart.GetValue(), 5u);
    BitFieldPointer empty;
    BitPtr nowhere(bytes);
    empty.Pack(nowhere);
    EXPECT_EQ(nowhere.BitsLeft(), 56u);
    EXPECT_EQ(empty.GetParent(), nullptr);
}

} // namespace
