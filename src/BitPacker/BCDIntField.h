// Binary-coded decimal: up to eight digits, four bits each, the most significant digit in the most
// significant nibble; only the field's width reaches the buffer. A value with every bit of the
// field set (255 in an 8-bit field, 63 in a 6-bit one) is the formats' "not given" marker and passes
// through unchanged; in any other width the same numbers are ordinary BCD (63 frames is 0x63).
// Only GetValue and SetValue convert: reading, unpacking, packing and copying carry the stored
// bits as they are, so a time whose digits are not decimal goes back to the disc unchanged.
#pragma once

#include "BitPacker/IntField.h"

namespace bitpacker {

template <typename T = unsigned int> class BCDIntField;

template <> class BCDIntField<unsigned int> : public IntField<unsigned int, 0, 1>
{
public:
    BCDIntField() = default;
    BCDIntField(const BCDIntField&) = default;
    // The stored bits, not a decoded and re-encoded value.
    BCDIntField& operator=(const BCDIntField& other);
    ~BCDIntField() override;

    void ReadValue(ConstBitPtr& cursor) override;
    void Pack(BitPtr& cursor) override;

    using IntField::GetValue;
    void SetValue(unsigned int value) override;
    unsigned int GetValue(unsigned int& value) const override;
    void Decode(unsigned int& value) const override;
    void Encode(unsigned int& value) const override;

private:
    bool IsAllBitsMarker(unsigned int value) const;
};

} // namespace bitpacker
