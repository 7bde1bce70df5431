#include "BitPacker/AggregateBitField.h"

#include "BitPacker/Private/RecordTables.h"

namespace bitpacker {

AggregateBitField& AggregateBitField::operator=(const AggregateBitField& other)
{
    BitField::operator=(other);
    return *this;
}

AggregateBitField::~AggregateBitField() = default;

std::uint64_t AggregateBitField::BitSize()
{
    std::uint64_t counter = 0;
    AddBitSize(counter);
    return counter;
}

void AggregateBitField::SetWidth(std::uint64_t bits)
{
    width = bits;
    tables::Declarer declarer(*this);
    WalkFields(declarer);
}

void AggregateBitField::SetParent(AggregateBitField* newParent)
{
    parent = newParent;
}

AggregateBitField* AggregateBitField::GetParent()
{
    return parent;
}

void AggregateBitField::DeclareFields(FieldTable&) {}

} // namespace bitpacker
