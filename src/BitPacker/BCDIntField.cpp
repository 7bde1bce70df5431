#include "BitPacker/BCDIntField.h"

namespace bitpacker {

namespace {

unsigned int ToBcd(unsigned int value)
{
    value %= 100000000u;
    unsigned int bcd = 0;
    for (unsigned int shift = 0; value != 0; shift += 4, value /= 10)
        bcd |= (value % 10) << shift;
    return bcd;
}

// Nibbles above 9 count at their face value; the data is not checked.
unsigned int FromBcd(unsigned int bcd)
{
    unsigned int value = 0;
    unsigned int scale = 1;
    for (int k = 0; k < 8; ++k, bcd >>= 4, scale *= 10)
        value += (bcd & 0xFu) * scale;
    return value;
}

} // namespace

BCDIntField<unsigned int>::~BCDIntField() = default;

BCDIntField<unsigned int>& BCDIntField<unsigned int>::operator=(const BCDIntField& other)
{
    if (this != &other)
        ScalarBitField::operator=(other);
    return *this;
}

void BCDIntField<unsigned int>::ReadValue(ConstBitPtr& cursor)
{
    const ConstBitPtr at = cursor;
    cursor.Advance(BitSize());
    std::uint32_t stored = 0;
    at.ReadUInt32(stored, BitSize(), false, true);
    IntField::SetValue(stored);
}

void BCDIntField<unsigned int>::Pack(BitPtr& cursor)
{
    const BitPtr at = cursor;
    cursor.Advance(BitSize());
    unsigned int stored = 0;
    IntField::GetValue(stored);
    at.WriteUInt32(stored, BitSize(), false, true);
}

bool BCDIntField<unsigned int>::IsAllBitsMarker(unsigned int value) const
{
    return (width == 8 && value == 255) || (width == 6 && value == 63);
}

void BCDIntField<unsigned int>::SetValue(unsigned int value)
{
    Encode(value);
    IntField::SetValue(value);
}

unsigned int BCDIntField<unsigned int>::GetValue(unsigned int& value) const
{
    IntField::GetValue(value);
    Decode(value);
    return value;
}

void BCDIntField<unsigned int>::Decode(unsigned int& value) const
{
    if (!IsAllBitsMarker(value))
        value = FromBcd(value);
}

void BCDIntField<unsigned int>::Encode(unsigned int& value) const
{
    if (!IsAllBitsMarker(value))
        value = ToBcd(value);
}

} // namespace bitpacker
