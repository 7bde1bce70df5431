/*
 * Keeps a scalar of up to 64 bits behind one binding, which points either at the inline store or
 * into a buffer. Unpack only moves that binding, while copying and assignment move bits through it
 * once PrepareWrite has made it writable. Read fetches the bytes that cover the field and hands
 * them to the virtual ReadValue.
 */
#include "BitPacker/ScalarBitField.h"

#include "BitPacker/StreamIo.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace bitpacker {

namespace {

void CheckScalarWidth(std::uint64_t bits)
{
    if (bits > 64)
        throw std::logic_error("bitpacker::ScalarBitField can't handle scalars this big");
}

} // namespace

ScalarBitField::ScalarBitField() : binding(std::span<std::uint8_t>(store))
{
    SetWidth(0);
}

ScalarBitField::ScalarBitField(const ScalarBitField& other)
    : BitField(other), binding(std::span<std::uint8_t>(store))
{
    CopyValue(other);
}

ScalarBitField& ScalarBitField::operator=(const ScalarBitField& other)
{
    if (this != &other) {
        width = other.width;
        CopyValue(other);
    }
    return *this;
}

ScalarBitField::~ScalarBitField() = default;

void ScalarBitField::SetWidth(std::uint64_t bits)
{
    width = bits;
    CheckScalarWidth(BitSize());
}

namespace {

// In chunks that fit the engine's word at any bit offset.
void CopyBits(const ConstBitPtr& from, const BitPtr& to, std::uint64_t width)
{
    from.Require(width);
    to.Require(width);
    // A 64-bit value goes as 24, 24 and 16 bits; 24 bits at bit offset 7 still span only 31.
    for (std::uint64_t done = 0; done < width;) {
        const std::uint64_t chunk = std::min<std::uint64_t>(24, width - done);
        std::uint32_t bits = 0;
        (from + done).ReadUInt32(bits, chunk, false, true);
        (to + done).WriteUInt32(bits, chunk, false, true);
        done += chunk;
    }
}

} // namespace

void ScalarBitField::CopyValue(const ScalarBitField& source)
{
    SetWidth(source.width);
    if (&source == this)
        return;
    PrepareWrite();
    // Clears bits that a wider earlier value would leave beyond the new width.
    if (!IsBound())
        std::memset(store, 0, sizeof store);
    CopyBits(source.binding, binding, width);
}

void ScalarBitField::PrepareWrite()
{
    if (binding.IsWritable())
        return;
    // Gathered apart, so store and binding stay untouched if the copy throws.
    std::uint8_t bits[sizeof store] = {};
    const BitPtr own{std::span<std::uint8_t>(bits)};
    CopyBits(binding, own, std::min<std::uint64_t>(width, 64));
    std::memcpy(store, bits, sizeof store);
    binding = BitPtr(std::span<std::uint8_t>(store));
}

void ScalarBitField::Unpack(ConstBitPtr& cursor)
{
    // Saved before the cursor moves on, because the binding needs the field's first bit.
    const ConstBitPtr at = cursor;
    cursor.Advance(BitSize());
    binding = BitPtr(at);
}

void ScalarBitField::ReadValue(ConstBitPtr& cursor)
{
    cursor.Advance(BitSize());
}

void ScalarBitField::Read(rt_stream& stream, std::uint64_t& position)
{
    CheckScalarWidth(BitSize());
    // At worst 64 bits start at bit 7: (7 + 64 + 7) / 8 = 9 bytes, the buffer's size.
    const std::uint64_t bytes = (position % 8 + BitSize() + 7) / 8;
    std::uint8_t buffer[9] = {};
    io::ReadExactly(stream, buffer, bytes);
    ConstBitPtr cursor(std::span<const std::uint8_t>(buffer, bytes), position % 8);
    ReadValue(cursor);
    AddBitSize(position);
    // The last byte also holds the next field's first bits, so it must be read again: 8 bits from
    // position 4 take 2 bytes and end at 12.
    if (position % 8 != 0)
        io::StepBackOneByte(stream);
}

} // namespace bitpacker
