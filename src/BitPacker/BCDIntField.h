// Binary-coded decimal: up to eight digits, four bits each, the most significant digit in the most
// significant nibble; only the field's width reaches the buffer. A value with every bit of the
// field set (255 in an 8-bit field, 63 in a 6-bit one) is the formats' "not given" marker and passes
// through unchanged; in any other width the same numbers are ordinary BCD (63 frames is 0x63).
#pragma once

#include "BitPacker/IntField.h"

namespace bitpacker {

template <typename T = unsigned int> class BCDIntField;

template <> class BCDIntField<unsigned int> : public IntField<unsigned int, 0, 1>
{
public:
    BCDIntField() = default;
    BCDIntField(const BCDIntField&) = default;
    BCDIntField& operator=(const BCDIntField&) = default;
    ~BCDIntField() override;

    using IntField::GetValue;
    void SetValue(unsigned int value) override;
    unsigned int GetValue(unsigned int& value) const override;
    void Decode(unsigned int& value) const override;
    void Encode(unsigned int& value) const override;

private:
    bool IsAllBitsMarker(unsigned int value) const;
};

} // namespace bitpacker
