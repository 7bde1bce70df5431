// Cursors over a record buffer: a byte pointer, a bit offset 0..7 (0 = most significant bit) and
// the end of the buffer. Every access and every move is checked against that end, so a record
// unpacked from bytes that anyone can make never reads or writes outside them. A cursor also knows
// whether its buffer may be written: one made over const bytes never writes them, and neither does
// a field bound through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ranges>
#include <span>
#include <type_traits>

namespace bitpacker {

class ConstBitPtr
{
public:
    // The bit offset may exceed 7; it is folded into the byte pointer. Const bytes give a cursor
    // that cannot write; writable bytes give one through which bound fields change the buffer.
    explicit ConstBitPtr(std::span<const std::uint8_t> buffer, std::uint64_t bitOffset = 0)
        : ConstBitPtr(buffer.data(), buffer.size(), bitOffset, false)
    {
    }
    template <class Bytes>
    requires std::ranges::contiguous_range<Bytes> && std::ranges::sized_range<Bytes> &&
        std::is_same_v<std::ranges::range_value_t<Bytes>, std::uint8_t>
    explicit ConstBitPtr(Bytes&& buffer, std::uint64_t bitOffset = 0)
        : ConstBitPtr(std::ranges::data(buffer), std::ranges::size(buffer), bitOffset,
                      !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<Bytes>>>)
    {
    }
    ConstBitPtr(const ConstBitPtr&) = default;
    ConstBitPtr& operator=(const ConstBitPtr&) = default;
    virtual ~ConstBitPtr();

    ConstBitPtr operator+(std::uint64_t bits) const;
    void Advance(std::uint64_t bits)
    {
        Require(bits);
        const std::uint64_t total = bit + bits;
        ptr += total / 8;
        bit = static_cast<std::uint32_t>(total % 8);
    }
    // (this byte - other byte) * 8 + this bit - other bit; both cursors must be in one buffer.
    std::int64_t BitDistance(const ConstBitPtr& other) const;
    // To the start of the next byte, unless already on a byte boundary.
    void AlignToByte();

    std::uint32_t ReadUInt32(std::uint32_t& value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    std::int32_t ReadInt32(std::int32_t& value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    std::uint64_t ReadUInt64(std::uint64_t& value, std::uint64_t width, bool isSigned, bool bigEndian) const;

    const std::uint8_t* GetBytePointer() const { return ptr; }
    std::uint32_t GetBitOffset() const { return bit; }
    // Bits from the cursor to the end of the buffer.
    std::uint64_t BitsLeft() const { return static_cast<std::uint64_t>(end - ptr) * 8 - bit; }
    // Bits left once the cursor is moved to the next byte boundary (where arrays and texts start).
    std::uint64_t BitsLeftFromByte() const;
    // Throws OutOfBounds unless `bits` more bits lie within the buffer.
    void Require(std::uint64_t bits) const
    {
        if (bits > BitsLeft())
            ThrowPastEnd();
    }
    bool IsWritable() const { return writable; }

protected:
    ConstBitPtr(const std::uint8_t* data, std::size_t size, std::uint64_t bitOffset, bool writable);
    [[noreturn]] static void ThrowPastEnd();

    const std::uint8_t* ptr;
    std::uint32_t bit;
    const std::uint8_t* end;
    bool writable;
};

class BitPtr : public ConstBitPtr
{
public:
    explicit BitPtr(std::span<std::uint8_t> buffer, std::uint64_t bitOffset = 0);
    BitPtr(const BitPtr&) = default;
    BitPtr& operator=(const BitPtr&) = default;
    // A write cursor at a read cursor's position: the binding of a field unpacked in place. It may
    // write only when the read cursor's buffer was writable.
    explicit BitPtr(const ConstBitPtr& cursor);

    void SetPosition(const ConstBitPtr& cursor);
    BitPtr operator+(std::uint64_t bits) const;

    void WriteUInt32(std::uint32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    void WriteInt32(std::int32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    void WriteUInt64(std::uint64_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    // Zero bits up to the next byte boundary, then AlignToByte.
    void PadToByte();

    // Every write goes through this; it throws for a cursor over const bytes.
    std::uint8_t* GetWritePointer() const;
};

} // namespace bitpacker
