// The leaves of every record. A scalar is bound in place: after Unpack it points into the caller's
// buffer instead of holding a copy, so reading a record copies nothing and changing a field changes
// the buffer, which must outlive the record's use. Until then the value lives in an inline store.
// A field bound to const bytes never writes them: its first change copies the value into the
// inline store and the field goes on from there, unbound.
#pragma once

#include "BitPacker/BitField.h"

#include <cstdint>

namespace bitpacker {

class ScalarBitField : public BitField
{
public:
    ScalarBitField();
    // A copy is always unbound: it holds the source's bits in its own store.
    ScalarBitField(const ScalarBitField& other);
    // The binding stays: a bound field receives the bits in the buffer it is bound to.
    ScalarBitField& operator=(const ScalarBitField& other);
    ~ScalarBitField() override;

    void Unpack(ConstBitPtr& cursor) override;
    void SetWidth(std::uint64_t bits) override;
    void Read(rt_stream& stream, std::uint64_t& position) override;
    // Copies the value at the cursor into this field's binding and advances the cursor.
    virtual void ReadValue(ConstBitPtr& cursor);

    // Takes the source's width and copies its bits into this binding. Only the field's own bits
    // change, so neighbours sharing a byte with a bound field keep their values.
    void CopyValue(const ScalarBitField& source);
    bool IsBound() const { return binding.GetBytePointer() != store; }

protected:
    // Before any write through the binding: a binding over const bytes is left for the inline
    // store, which takes the field's current bits.
    void PrepareWrite();

    BitPtr binding;
    std::uint8_t store[8] = {};
};

} // namespace bitpacker
