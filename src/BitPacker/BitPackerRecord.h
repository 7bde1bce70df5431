// The base of every record class. A record declares its members as data members in disc order and
// lists them once in DeclareFields; BITPACKER_RECORD gives it the constructors the protocol needs
// (layout declared, then defaults) and member-by-member copying:
//
//     // ECMA-167 3/7.1 extent descriptor
//     class ExtentDescriptor : public bitpacker::BitPacker {
//         BITPACKER_RECORD(ExtentDescriptor)
//         bitpacker::UInt32LE mExtentLength;
//         bitpacker::UInt32LE mExtentLocation;
//         void DeclareFields(bitpacker::FieldTable& t) override
//         {
//             t.Field(mExtentLength, "mExtentLength", 32);
//             t.Field(mExtentLocation, "mExtentLocation", 32);
//         }
//     };
//
// Records override SetDefaults and Validate for their own values and checks (calling the base first,
// which handles nested records and array elements); the walking operations rarely need overriding.
#pragma once

#include "BitPacker/AggregateBitField.h"
#include "BitPacker/FieldTable.h"
#include "BitPacker/RecordLayout.h"

namespace bitpacker {

class BitPacker : public AggregateBitField
{
public:
    BitPacker() = default;
    BitPacker(const BitPacker& other) : AggregateBitField(other) {}
    BitPacker& operator=(const BitPacker&) = delete;
    ~BitPacker() override;

    void Unpack(ConstBitPtr& cursor) override;
    std::uint64_t AddBitSize(std::uint64_t& counter) override;
    bool FindMemberOffset(std::uint64_t& counter, const BitField* member) override;
    void Dump(rt_stream& stream, std::uint32_t level) override;
    void Pack(BitPtr& cursor) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;

    // Nested records and array elements get their own defaults; records add their values.
    virtual void SetDefaults();
    // Nested records and array elements validate themselves; records add their checks, each
    // reported with ReportValidationFailure.
    virtual void Validate(rt_stream& stream);
    // An owned table's count changed: a count kept in a member (CountIn) is updated.
    virtual void SetCount(std::uint64_t memberId, std::uint64_t count);

    // The member table kept for the record's class (BITPACKER_FIXED_LAYOUT), or null: declared anew.
    virtual const RecordLayout* FixedLayout() const { return nullptr; }
    // The kept table when there is one, else DeclareFields.
    void WalkFields(FieldTable& table) override;
    BitPacker* AsRecord() override { return this; }

protected:
    const std::vector<RecordLayout::Entry>* KeptTable();

    // For constructors of record classes: the layout, then the defaults, of the class being built.
    void DeclareRecord();
    // Declares the layout again, then every member takes the source member's state.
    void AssignRecord(const BitPacker& source);
};

} // namespace bitpacker

// Constructors and assignment of a record class: the layout, then the defaults; a copy takes
// every member through `Assign` (a record base may bring its own).
#define BITPACKER_RECORD_ASSIGNING(Name, Assign)                                                             \
public:                                                                                                      \
    Name()                                                                                                   \
    {                                                                                                        \
        DeclareRecord();                                                                                     \
    }                                                                                                        \
    Name(const Name& other) : Name()                                                                         \
    {                                                                                                        \
        Assign(other);                                                                                       \
    }                                                                                                        \
    Name& operator=(const Name& other)                                                                       \
    {                                                                                                        \
        Assign(other);                                                                                       \
        return *this;                                                                                        \
    }

#define BITPACKER_RECORD(Name) BITPACKER_RECORD_ASSIGNING(Name, AssignRecord)
