// Small records declared the way the format subsystems declare theirs.
#pragma once

#include "BitPacker/BitPacker.h"
#include "BitPacker/ISO/asciiint.h"

namespace testrecords {

using namespace bitpacker;

// A version byte behind a reserved byte; valid versions are 16, 17 and 32.
class VERN : public BitPacker
{
    BITPACKER_RECORD(VERN)
    reserved m_padding0;
    UInt32BE mBook_part_version;

    void DeclareFields(FieldTable& t) override
    {
        t.Reserved(m_padding0, "m_padding0", 8);
        t.Field(mBook_part_version, "mBook_part_version", 8);
    }
    void SetDefaults() override
    {
        BitPacker::SetDefaults();
        mBook_part_version.SetValue(16);
    }
    void Validate(rt_stream& stream) override
    {
        BitPacker::Validate(stream);
        const unsigned v = mBook_part_version.GetValue();
        ReportValidationFailure(stream, v == 16 || v == 17 || v == 32, "mBook_part_version");
    }
};

// Three members of 3, 5 and 16 bits.
class Triple : public BitPacker
{
    BITPACKER_RECORD(Triple)
    UInt32BE mA;
    UInt32BE mB;
    UInt32LE mC;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mA, "mA", 3);
        t.Field(mB, "mB", 5);
        t.Field(mC, "mC", 16);
    }
    void SetDefaults() override
    {
        mA.SetValue(5);
        mB.SetValue(17);
        mC.SetValue(0x1234);
    }
};

// A flag group inside a record: its members lie in the record as the record's own.
class Flags : public AggregateBitField
{
public:
    Flag mHidden;
    Flag mDirectory;
    reserved m_rest;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mHidden, "mHidden", 1);
        t.Field(mDirectory, "mDirectory", 1);
        t.Reserved(m_rest, "m_rest", 6);
    }
};

class Outer : public BitPacker
{
    BITPACKER_RECORD(Outer)
    UInt32BE mKind;
    VERN mVERN;
    Flags mFlags;
    Int32LE mDelta;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mKind, "mKind", 4);
        t.Record(mVERN, "mVERN");
        t.Group(mFlags);
        t.Field(mDelta, "mDelta", 16);
    }
};

// A directory-record-like shape: a name whose length is stored before it, padded to an even length.
class NamedEntry : public BitPacker
{
    BITPACKER_RECORD(NamedEntry)
    UInt32BE mLen_fi;
    str mFile_identifier;
    align m_padding;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mLen_fi, "mLen_fi", 8);
        t.Text(mFile_identifier, "mFile_identifier", {.memberId = 1}, CountIn(mLen_fi));
        t.Align(m_padding, "m_padding", 16);
    }
};

class Entry : public BitPacker
{
    BITPACKER_RECORD(Entry)
    UInt32BE mStart;
    UInt32BE mKind;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mStart, "mStart", 32);
        t.Field(mKind, "mKind", 8);
    }
    void SetDefaults() override { mKind.SetValue(1); }
    void Validate(rt_stream& stream) override
    {
        ReportValidationFailure(stream, mKind.GetValue() != 0, "mKind");
    }
};

// A header with the count of the table behind it, and a fixed table of byte-wide scalars.
class EntryTable : public BitPacker
{
    BITPACKER_RECORD(EntryTable)
    UInt32BE mNr_of_entries;
    reserved m_padding;
    array<Entry> mEntries;
    array<UInt32BE> mCodes;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mNr_of_entries, "mNr_of_entries", 16);
        t.Reserved(m_padding, "m_padding", 16);
        t.Array(mEntries, "mEntries", {.indexBase = 1, .memberId = 14}, CountIn(mNr_of_entries));
        t.Array(mCodes, "mCodes",
                {.indexBase = 1, .maximum = 3, .fixed = true, .elementWidth = 8, .memberId = 15});
    }
};

// A table whose count comes from its end address, as in cell address tables.
class AddressTable : public BitPacker
{
    BITPACKER_RECORD(AddressTable)
    UInt32BE mLast_byte;
    array<UInt32BE> mAddresses;

    void DeclareFields(FieldTable& t) override
    {
        t.Field(mLast_byte, "mLast_byte", 32);
        t.Array(mAddresses, "mAddresses", {.indexBase = 1, .elementWidth = 32, .memberId = 2},
                CountBy([this] { return CountVobuAddressEntries(mLast_byte.GetValue()); }));
    }
};

// A label-style record of decimal and blank-padded texts.
class Label : public BitPacker
{
public:
    Label()
    {
        mBlockCount.SetLength(6);
        mOwner.SetCharCount(8);
        DeclareRecord();
    }
    Label(const Label& other) : Label() { AssignRecord(other); }
    Label& operator=(const Label& other)
    {
        AssignRecord(other);
        return *this;
    }

    ascii_uint mBlockCount;
    SpacePadString mOwner;

    void DeclareFields(FieldTable& t) override
    {
        t.Record(mBlockCount, "mBlockCount");
        t.Record(mOwner, "mOwner");
    }
};

} // namespace testrecords
