// Records whose member table is kept for their class behave as records that declare it for every
// operation: each record keeps its own counts and its own members, copies included, and classes
// that cannot be kept (a derived class adding members, a count computed from the data) go on
// declaring their tables.
#include "BitPacker/BitPackerRecord.h"

#include "MemoryStream.h"
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace bitpacker;
using Bytes = std::vector<std::uint8_t>;

// One shape, declared once for two classes: one keeps its table, the other declares it each time.
// Counts kept in members, a text whose length is stored before it, an alignment that follows the
// text, a member group and a nested record.
template <class Self> class DirShape : public BitPacker
{
public:
    UInt32BE mCount;
    UInt32BE mLen;
    testrecords::Flags mFlags;
    testrecords::VERN mVERN;
    str mName;
    align m_padding;
    array<testrecords::Entry> mEntries;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mCount, "mCount", 8);
        t.Field(mLen, "mLen", 8);
        t.Group(mFlags);
        t.Record(mVERN, "mVERN");
        t.Text(mName, "mName", {.memberId = 1}, CountIn(mLen));
        t.Align(m_padding, "m_padding", 16);
        t.Array(mEntries, "mEntries", {.indexBase = 1, .memberId = 2}, CountIn(mCount));
    }
};

class KeptDir : public DirShape<KeptDir>
{
    BITPACKER_RECORD(KeptDir)
    BITPACKER_FIXED_LAYOUT(KeptDir)
};

class PlainDir : public DirShape<PlainDir>
{
    BITPACKER_RECORD(PlainDir)
};

Bytes Written(BitField& field)
{
    MemoryStream out;
    WriteBitField(field, out);
    return out.bytes;
}

std::string Dumped(BitField& field)
{
    MemoryStream out;
    field.Dump(out, 0);
    return out.Text();
}

template <class R> void Fill(R& record, unsigned count, const std::string& name)
{
    record.mName = name;
    record.mEntries.resize(count);
    for (unsigned i = 1; i <= count; ++i)
        record.mEntries[i].mStart.SetValue(0x01020300u + i);
    record.mFlags.mDirectory.SetValue(count % 2 == 1);
}

struct Shape
{
    unsigned count;
    const char* name;
};

const Shape kShapes[] = {{0, ""}, {1, "A"}, {3, "ABCDE"}, {2, "XY"}, {5, "LONGER NAME"}};

TEST(RecordLayout, KeptTableSizesPacksDumpsAndReadsAsTheDeclaredOne)
{
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        PlainDir plain;
        KeptDir kept;
        Fill(plain, shape.count, shape.name);
        Fill(kept, shape.count, shape.name);
        EXPECT_EQ(kept.mLen.GetValue(), std::string(shape.name).size());
        EXPECT_EQ(kept.mCount.GetValue(), shape.count);
        const Bytes bytes = Written(plain);
        // Header, flags, VERN, the name padded to an even length, five bytes an entry.
        const std::size_t name = std::string(shape.name).size();
        EXPECT_EQ(bytes.size(), 5 + name + (5 + name) % 2 + 5u * shape.count);
        EXPECT_EQ(Written(kept), bytes);
        EXPECT_EQ(kept.BitSize(), plain.BitSize());
        EXPECT_EQ(Dumped(kept), Dumped(plain));

        KeptDir unpacked;
        ConstBitPtr cursor(bytes);
        unpacked.Unpack(cursor);
        EXPECT_EQ(cursor.BitsLeft(), 0u);
        EXPECT_EQ(unpacked.mName.GetText(), shape.name);
        ASSERT_EQ(unpacked.mEntries.size(), shape.count);
        if (shape.count != 0) {
            EXPECT_EQ(unpacked.mEntries[shape.count].mStart.GetValue(), 0x01020300u + shape.count);
        }
        EXPECT_EQ(Written(unpacked), bytes);

        MemoryStream stream(bytes);
        KeptDir read;
        std::uint64_t position = 0;
        read.Read(stream, position);
        EXPECT_EQ(position, bytes.size() * 8);
        EXPECT_EQ(Written(read), bytes);
        EXPECT_EQ(Dumped(read), Dumped(plain));
    }
}

TEST(RecordLayout, RecordsOfOneClassKeepTheirOwnCounts)
{
    // All taken before any is written: a count or length kept with the table would show here.
    std::vector<Bytes> expected;
    std::vector<std::unique_ptr<KeptDir>> records;
    for (const Shape& shape : kShapes) {
        PlainDir plain;
        Fill(plain, shape.count, shape.name);
        expected.push_back(Written(plain));
    }
    for (const Bytes& bytes : expected) {
        records.push_back(std::make_unique<KeptDir>());
        ConstBitPtr cursor(bytes);
        records.back()->Unpack(cursor);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]->mEntries.size(), kShapes[i].count) << i;
        EXPECT_EQ(records[i]->mName.GetText(), kShapes[i].name) << i;
        EXPECT_EQ(Written(*records[i]), expected[i]) << i;
    }
    // A count changed in one record changes that record alone.
    KeptDir first;
    KeptDir second;
    Fill(first, 3, "ABCDE");
    Fill(second, 2, "XY");
    first.mEntries.resize(1);
    first.mName = "A";
    EXPECT_EQ(first.mCount.GetValue(), 1u);
    EXPECT_EQ(first.BitSize(), (5u + 1u + 5u) * 8u);
    EXPECT_EQ(second.mCount.GetValue(), 2u);
    EXPECT_EQ(Written(second), expected[3]);
}

TEST(RecordLayout, CopiesAndMovedRecordsUseTheirOwnMembers)
{
    KeptDir source;
    Fill(source, 3, "ABC");
    const Bytes bytes = Written(source);

    KeptDir copied(source);
    KeptDir assigned;
    Fill(assigned, 1, "Z");
    assigned = source;
    EXPECT_EQ(Written(copied), bytes);
    EXPECT_EQ(Written(assigned), bytes);

    copied.mEntries[2].mStart.SetValue(7);
    copied.mName = "Q";
    assigned.mVERN.mBook_part_version.SetValue(32);
    EXPECT_EQ(Written(source), bytes);
    EXPECT_NE(Written(copied), bytes);
    EXPECT_EQ(copied.mEntries[2].mStart.GetValue(), 7u);
    EXPECT_EQ(copied.mLen.GetValue(), 1u);
    EXPECT_EQ(source.mVERN.mBook_part_version.GetValue(), 16u);

    // A growing vector copies its records to new places.
    std::vector<KeptDir> moved;
    for (unsigned i = 0; i < 9; ++i) {
        moved.push_back(source);
        moved.back().mEntries[1].mStart.SetValue(i);
    }
    for (unsigned i = 0; i < moved.size(); ++i) {
        EXPECT_EQ(moved[i].mEntries[1].mStart.GetValue(), i);
        // The first entry's start lies behind the header and the even-length name.
        Bytes own = bytes;
        own[8] = 0;
        own[9] = 0;
        own[10] = 0;
        own[11] = static_cast<std::uint8_t>(i);
        EXPECT_EQ(Written(moved[i]), own) << i;
    }
}

// A class with a kept table, and a class derived from it that declares one more member without
// keeping a table of its own.
class KeptBase : public BitPacker
{
    BITPACKER_RECORD(KeptBase)
    BITPACKER_FIXED_LAYOUT(KeptBase)
    UInt32BE mA;

    void DeclareFields(FieldTable& t) override { t.Field(mA, "mA", 8); }
};

class Extended : public KeptBase
{
    BITPACKER_RECORD(Extended)
    UInt32LE mB;

    void DeclareFields(FieldTable& t) override
    {
        KeptBase::DeclareFields(t);
        t.Field(mB, "mB", 16);
    }
};

// A count computed from the data cannot be kept: the class declares its table each time.
class ComputedCount : public BitPacker
{
    BITPACKER_RECORD(ComputedCount)
    BITPACKER_FIXED_LAYOUT(ComputedCount)
    UInt32BE mLast;
    array<UInt32BE> mValues;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mLast, "mLast", 8);
        t.Array(mValues, "mValues", {.indexBase = 1, .elementWidth = 8, .memberId = 1},
                CountBy([this] { return mLast.GetValue() / 2; }));
    }
};

TEST(RecordLayout, ClassesThatCannotBeKeptDeclareTheirTables)
{
    KeptBase base;
    base.mA.SetValue(9);
    Extended extended;
    extended.mA.SetValue(1);
    extended.mB.SetValue(0x0302);
    EXPECT_EQ(Written(base), (Bytes{9}));
    EXPECT_EQ(Written(extended), (Bytes{1, 0x02, 0x03}));
    Extended copy(extended);
    EXPECT_EQ(copy.mB.GetValue(), 0x0302u);
    EXPECT_EQ(Dumped(copy), "0/0 8/1 mA: 1\n8/1 16/2 mB: 770\n");

    const Bytes two = {2, 0xAA, 0xBB, 0xCC};
    const Bytes six = {6, 1, 2, 3, 4};
    ComputedCount first;
    ComputedCount second;
    ConstBitPtr a(two);
    first.Unpack(a);
    ConstBitPtr b(six);
    second.Unpack(b);
    EXPECT_EQ(first.mValues.size(), 1u);
    EXPECT_EQ(second.mValues.size(), 3u);
    EXPECT_EQ(Written(first), (Bytes{2, 0xAA}));
    EXPECT_EQ(Written(second), (Bytes{6, 1, 2, 3}));
}

} // namespace
