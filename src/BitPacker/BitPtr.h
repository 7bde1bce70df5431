// Cursors over a record buffer: a byte pointer, a bit offset 0..7 (0 = most significant bit) and
// the end of the buffer. Every access and every move is checked against that end, so a record
// unpacked from bytes that anyone can make never reads or writes outside them.
#pragma once

#include <cstdint>
#include <span>

namespace bitpacker {

class ConstBitPtr
{
public:
    // The bit offset may exceed 7; it is folded into the byte pointer.
    explicit ConstBitPtr(std::span<const std::uint8_t> buffer, std::uint64_t bitOffset = 0);
    ConstBitPtr(const ConstBitPtr&) = default;
    ConstBitPtr& operator=(const ConstBitPtr&) = default;
    virtual ~ConstBitPtr();

    ConstBitPtr operator+(std::uint64_t bits) const;
    void Advance(std::uint64_t bits);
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
    std::uint64_t BitsLeft() const;
    // Bits left once the cursor is moved to the next byte boundary (where arrays and texts start).
    std::uint64_t BitsLeftFromByte() const;
    // Throws OutOfBounds unless `bits` more bits lie within the buffer.
    void Require(std::uint64_t bits) const;

protected:
    const std::uint8_t* ptr;
    std::uint32_t bit;
    const std::uint8_t* end;
};

class BitPtr : public ConstBitPtr
{
public:
    explicit BitPtr(std::span<std::uint8_t> buffer, std::uint64_t bitOffset = 0);
    BitPtr(const BitPtr&) = default;
    BitPtr& operator=(const BitPtr&) = default;
    // A write cursor at a read cursor's position: the binding of a field unpacked in place.
    explicit BitPtr(const ConstBitPtr& cursor);

    void SetPosition(const ConstBitPtr& cursor);
    BitPtr operator+(std::uint64_t bits) const;

    void WriteUInt32(std::uint32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    void WriteInt32(std::int32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    void WriteUInt64(std::uint64_t value, std::uint64_t width, bool isSigned, bool bigEndian) const;
    // Zero bits up to the next byte boundary, then AlignToByte.
    void PadToByte();

    std::uint8_t* GetWritePointer() const { return const_cast<std::uint8_t*>(ptr); }
};

} // namespace bitpacker
