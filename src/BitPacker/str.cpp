/*
 * Moves a byte string between memory, a bit-packed buffer and a stream. Unpack, Pack and Read take
 * the length from the current text, so it must be set beforehand; ReadCounted is given it.
 * AddBitSize does the same rounding and counting for sizes and stream positions, so it must stay
 * in step with the layout of the others.
 */
#include "BitPacker/str.h"

#include "BitPacker/Output.h"
#include "BitPacker/StreamIo.h"

#include <algorithm>
#include <cstring>

namespace bitpacker {

str& str::operator=(const str& other)
{
    if (this != &other) {
        BitFieldArray::operator=(other);
        text = other.text;
    }
    return *this;
}

str& str::operator=(const std::string& value)
{
    if (!fixed) {
        // The owner is notified in here, before the new bytes are in place.
        resize(value.size());
        text = value;
    } else {
        // A fixed text of 5 bytes given "abc" becomes "abc" and two NULs; given "abcdefg" it
        // becomes "abcde".
        const std::size_t taken = std::min(text.size(), value.size());
        std::copy_n(value.begin(), taken, text.begin());
        std::fill(text.begin() + static_cast<std::ptrdiff_t>(taken), text.end(), '\0');
    }
    return *this;
}

str& str::operator=(const char* value)
{
    // Null counts as empty, and the text ends at the first NUL.
    return *this = std::string(value != nullptr ? value : "");
}

str::~str() = default;

void str::SetSizeLimits(std::uint64_t newIndexBase, std::uint64_t newMaximum, bool newFixed)
{
    BitFieldArray::SetSizeLimits(newIndexBase, newMaximum, newFixed);
    if (maximum != 0 && fixed)
        text.resize(maximum, '\0');
}

void str::SetWidth(std::uint64_t)
{
    SetSizeLimits(0, 1, true);
}

void str::resize(std::uint64_t length)
{
    resize(length, '\0');
}

void str::resize(std::uint64_t length, char fill)
{
    CheckResize(text.size(), length);
    text.resize(length, fill);
    NotifyOwner(length);
}

void str::Unpack(ConstBitPtr& cursor)
{
    // From here on, assigning a string no longer changes the length.
    fixed = true;
    cursor.AlignToByte();
    const ConstBitPtr at = cursor;
    cursor.Advance(8 * text.size());
    if (!text.empty())
        std::memcpy(text.data(), at.GetBytePointer(), text.size());
}

std::uint64_t str::AddBitSize(std::uint64_t& counter)
{
    const std::uint64_t before = counter;
    // From 13, a 3-byte text rounds up to 16 and ends at 40, returning 27.
    counter = (counter + 7) / 8 * 8 + 8 * text.size();
    return counter - before;
}

void str::Pack(BitPtr& cursor)
{
    cursor.PadToByte();
    const BitPtr at = cursor;
    cursor.Advance(8 * text.size());
    if (!text.empty())
        std::memcpy(at.GetWritePointer(), text.data(), text.size());
}

void str::Read(rt_stream& stream, std::uint64_t& position)
{
    if (position % 8 != 0)
        io::SkipBytes(stream, 1);
    io::ReadExactly(stream, text.data(), text.size());
    AddBitSize(position);
}

void str::ReadCounted(rt_stream& stream, std::uint64_t& position, std::uint64_t length, AggregateBitField*)
{
    constexpr std::uint64_t kChunk = 64 * 1024;
    CheckResize(text.size(), length);
    if (position % 8 != 0)
        io::SkipBytes(stream, 1);
    std::string arrived;
    // The buffer grows at most 64 KiB ahead of the bytes read: 150000 bytes arrive as 65536, 65536
    // and 18928.
    while (arrived.size() < length) {
        const std::size_t done = arrived.size();
        const std::uint64_t chunk = std::min<std::uint64_t>(kChunk, length - done);
        arrived.resize(done + static_cast<std::size_t>(chunk));
        io::ReadExactly(stream, arrived.data() + done, chunk);
    }
    text = std::move(arrived);
    // Counts the new text, so it must follow the move.
    AddBitSize(position);
    NotifyOwner(length);
}

} // namespace bitpacker

rt_stream& StreamWriteStr(rt_stream& stream, const bitpacker::str& text)
{
    return StreamWriteString(stream, text.GetText());
}
