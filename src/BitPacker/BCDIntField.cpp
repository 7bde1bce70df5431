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
