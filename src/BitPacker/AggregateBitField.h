// The base of every field made of other fields: records, member groups, arrays and texts. Records
// and member groups list their members once, in disc order, in DeclareFields; every operation of
// the framework walks that one table, so field order and widths are stated nowhere else.
#pragma once

#include "BitPacker/BitField.h"

namespace bitpacker {

class FieldTable;
class BitPacker;

class AggregateBitField : public BitField
{
public:
    AggregateBitField() = default;
    // A copy starts without a parent: the record that holds it links it.
    AggregateBitField(const AggregateBitField& other) : BitField(other) {}
    AggregateBitField& operator=(const AggregateBitField& other);
    ~AggregateBitField() override;

    // The size is this object's own AddBitSize, counted from 0.
    std::uint64_t BitSize() override;
    // Stores the width, then declares the members of the table (widths, limits, parent links).
    void SetWidth(std::uint64_t bits) override;
    virtual void SetParent(AggregateBitField* parent);
    virtual AggregateBitField* GetParent();

    // The member table of a record or member group; the default has no members.
    virtual void DeclareFields(FieldTable& table);
    // Offers the members to `table` as DeclareFields does; a record may offer a table kept for its
    // class instead of declaring it again.
    virtual void WalkFields(FieldTable& table) { DeclareFields(table); }
    // This field as a record, or null for member groups, arrays and texts.
    virtual BitPacker* AsRecord() { return nullptr; }

protected:
    AggregateBitField* parent = nullptr;
};

} // namespace bitpacker
