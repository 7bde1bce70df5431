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

void ScalarBitField::CopyValue(const ScalarBitField& source)
{
    SetWidth(source.width);
    if (!IsBound())
        std::memset(store, 0, sizeof store);
    source.binding.Require(width);
    binding.Require(width);
    // In chunks that fit the engine's word at any bit offset.
    for (std::uint64_t done = 0; done < width;) {
        const std::uint64_t chunk = std::min<std::uint64_t>(24, width - done);
        const ConstBitPtr from = source.binding + done;
        const BitPtr to = binding + done;
        std::uint32_t bits = 0;
        from.ReadUInt32(bits, chunk, false, true);
        to.WriteUInt32(bits, chunk, false, true);
        done += chunk;
    }
}

void ScalarBitField::Unpack(ConstBitPtr& cursor)
{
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
    const std::uint64_t bytes = (position % 8 + BitSize() + 7) / 8;
    std::uint8_t buffer[9] = {};
    io::ReadExactly(stream, buffer, bytes);
    ConstBitPtr cursor(std::span<const std::uint8_t>(buffer, bytes), position % 8);
    ReadValue(cursor);
    AddBitSize(position);
    if (position % 8 != 0)
        io::StepBackOneByte(stream);
}

} // namespace bitpacker
