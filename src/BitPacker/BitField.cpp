#include "BitPacker/BitField.h"

#include "BitPacker/StreamIo.h"

#include <algorithm>
#include <cstring>

namespace bitpacker {

BitField::~BitField() = default;

void BitField::Unpack(ConstBitPtr& cursor)
{
    cursor.Advance(BitSize());
}

std::uint64_t BitField::BitSize()
{
    return width;
}

std::uint64_t BitField::AddBitSize(std::uint64_t& counter)
{
    counter += width;
    return width;
}

bool BitField::FindMemberOffset(std::uint64_t& counter, const BitField* member)
{
    if (member == this)
        return true;
    AddBitSize(counter);
    return false;
}

void BitField::Dump(rt_stream&, std::uint32_t) {}

void BitField::Pack(BitPtr& cursor)
{
    cursor.Advance(BitSize());
}

void BitField::SetWidth(std::uint64_t bits)
{
    width = bits;
}

void BitField::Read(rt_stream& stream, std::uint64_t& position)
{
    io::SkipBytes(stream, (position % 8 + width) / 8);
    AddBitSize(position);
}

reserved::~reserved() = default;

void reserved::Pack(BitPtr& cursor)
{
    std::uint64_t left = BitSize();
    cursor.Require(left);
    const std::uint64_t head = std::min<std::uint64_t>(left, (8 - cursor.GetBitOffset()) % 8);
    if (head != 0) {
        cursor.WriteUInt32(0, head, false, true);
        cursor.Advance(head);
        left -= head;
    }
    const std::uint64_t bytes = left / 8;
    if (bytes != 0) {
        std::memset(cursor.GetWritePointer(), 0, bytes);
        cursor.Advance(bytes * 8);
        left -= bytes * 8;
    }
    if (left != 0) {
        cursor.WriteUInt32(0, left, false, true);
        cursor.Advance(left);
    }
}

align::~align() = default;

void align::SetWidth(std::uint64_t bits)
{
    unit = bits;
}

void align::SetWidthForPosition(std::uint64_t position)
{
    width = unit == 0 ? 0 : (unit - position % unit) % unit;
}

} // namespace bitpacker
