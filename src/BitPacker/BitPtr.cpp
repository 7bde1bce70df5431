#include "BitPacker/BitPtr.h"

#include "BitPacker/BitPackerException.h"
#include "BitPacker/Private/BitPackingEngine.h"
#include "core/TovinException.h"

namespace bitpacker {

namespace {

constexpr const char* kPastEnd = "bitpacker: field runs past the end of the buffer";

} // namespace

ConstBitPtr::ConstBitPtr(const std::uint8_t* data, std::size_t size, std::uint64_t bitOffset, bool writable)
    : ptr(data), bit(0), end(data + size), writable(writable)
{
    if (bitOffset / 8 > size || (bitOffset / 8 == size && bitOffset % 8 != 0))
        BITPACKER_OUT_OF_BOUNDS(kPastEnd);
    ptr += bitOffset / 8;
    bit = static_cast<std::uint32_t>(bitOffset % 8);
}

ConstBitPtr::~ConstBitPtr() = default;

std::uint64_t ConstBitPtr::BitsLeftFromByte() const
{
    const std::uint64_t bytes = static_cast<std::uint64_t>(end - ptr);
    return bit == 0 ? bytes * 8 : (bytes - 1) * 8;
}

void ConstBitPtr::ThrowPastEnd()
{
    BITPACKER_OUT_OF_BOUNDS(kPastEnd);
}

ConstBitPtr ConstBitPtr::operator+(std::uint64_t bits) const
{
    ConstBitPtr moved(*this);
    moved.Advance(bits);
    return moved;
}

std::int64_t ConstBitPtr::BitDistance(const ConstBitPtr& other) const
{
    return (ptr - other.ptr) * 8 + static_cast<std::int64_t>(bit) - static_cast<std::int64_t>(other.bit);
}

void ConstBitPtr::AlignToByte()
{
    // A cursor inside a byte always has that byte before its end, so this never leaves the buffer.
    if (bit != 0) {
        ++ptr;
        bit = 0;
    }
}

std::uint32_t ConstBitPtr::ReadUInt32(std::uint32_t& value, std::uint64_t width, bool isSigned,
                                      bool bigEndian) const
{
    Require(width);
    value = BitEngineGet32(ptr, bit, width, isSigned, bigEndian);
    return value;
}

std::int32_t ConstBitPtr::ReadInt32(std::int32_t& value, std::uint64_t width, bool isSigned,
                                    bool bigEndian) const
{
    std::uint32_t raw = 0;
    ReadUInt32(raw, width, isSigned, bigEndian);
    if (isSigned && width > 0 && width < 32) {
        const unsigned shift = static_cast<unsigned>(32 - width);
        raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(raw << shift) >> shift);
    }
    value = static_cast<std::int32_t>(raw);
    return value;
}

std::uint64_t ConstBitPtr::ReadUInt64(std::uint64_t& value, std::uint64_t width, bool isSigned,
                                      bool bigEndian) const
{
    Require(width);
    value = BitEngineGet64(ptr, bit, width, isSigned, bigEndian);
    return value;
}

BitPtr::BitPtr(std::span<std::uint8_t> buffer, std::uint64_t bitOffset)
    : ConstBitPtr(buffer.data(), buffer.size(), bitOffset, true)
{
}

std::uint8_t* BitPtr::GetWritePointer() const
{
    if (!writable)
        throw TovinException(QS_SOURCE_FILE, __LINE__).SetDetail("bitpacker: the buffer is read-only");
    return const_cast<std::uint8_t*>(ptr);
}

BitPtr::BitPtr(const ConstBitPtr& cursor) : ConstBitPtr(cursor) {}

void BitPtr::SetPosition(const ConstBitPtr& cursor)
{
    ConstBitPtr::operator=(cursor);
}

BitPtr BitPtr::operator+(std::uint64_t bits) const
{
    BitPtr moved(*this);
    moved.Advance(bits);
    return moved;
}

void BitPtr::WriteUInt32(std::uint32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const
{
    Require(width);
    BitEngineSet32(GetWritePointer(), bit, width, value, isSigned, bigEndian);
}

void BitPtr::WriteInt32(std::int32_t value, std::uint64_t width, bool isSigned, bool bigEndian) const
{
    WriteUInt32(static_cast<std::uint32_t>(value), width, isSigned, bigEndian);
}

void BitPtr::WriteUInt64(std::uint64_t value, std::uint64_t width, bool isSigned, bool bigEndian) const
{
    Require(width);
    BitEngineSet64(GetWritePointer(), bit, width, value, isSigned, bigEndian);
}

void BitPtr::PadToByte()
{
    if (bit != 0) {
        WriteUInt32(0, 8 - bit, false, true);
        AlignToByte();
    }
}

} // namespace bitpacker
