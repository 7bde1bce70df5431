/*
 * Keeps the raw bits of a reserved run so that packing writes back what was unpacked or read.
 * Unpack and Read both go through Take, which stores the run left-aligned in its own buffer
 * whatever its bit offset in the source; Pack copies it out again at the cursor's offset. An empty
 * buffer means that nothing is held, and Pack then falls back to the base class.
 */
#include "BitPacker/Preserved.h"

#include "BitPacker/StreamIo.h"

#include <algorithm>

namespace bitpacker {

namespace {

// In chunks that fit the engine's word at any bit offset.
void CopyRun(const ConstBitPtr& from, const BitPtr& to, std::uint64_t width)
{
    // Both ends are checked for the full width before the first chunk is written.
    from.Require(width);
    to.Require(width);
    for (std::uint64_t done = 0; done < width;) {
        // A chunk of 24 bits at bit offset 7 spans 31 bits, which still fits the engine's 32-bit
        // word.
        const std::uint64_t chunk = std::min<std::uint64_t>(24, width - done);
        std::uint32_t value = 0;
        (from + done).ReadUInt32(value, chunk, false, true);
        (to + done).WriteUInt32(value, chunk, false, true);
        done += chunk;
    }
}

} // namespace

preserved::~preserved() = default;

void preserved::SetWidth(std::uint64_t newWidth)
{
    // Setting the same width again must keep the bits, because declaring a record's fields sets
    // every reserved width anew.
    if (newWidth != width)
        bits.clear();
    reserved::SetWidth(newWidth);
}

void preserved::Take(const ConstBitPtr& from)
{
    std::vector<std::uint8_t> taken(static_cast<std::size_t>((width + 7) / 8));
    if (!taken.empty())
        CopyRun(from, BitPtr(std::span<std::uint8_t>(taken)), width);
    // Replaced only after the copy is complete, so a copy that throws leaves the earlier bits in
    // place.
    bits = std::move(taken);
}

void preserved::Unpack(ConstBitPtr& cursor)
{
    cursor.Require(width);
    Take(cursor);
    cursor.Advance(width);
}

void preserved::Pack(BitPtr& cursor)
{
    if (bits.empty())
        return reserved::Pack(cursor);
    CopyRun(ConstBitPtr(std::span<const std::uint8_t>(bits)), cursor, width);
    cursor.Advance(width);
}

void preserved::Read(rt_stream& stream, std::uint64_t& position)
{
    // Counts from the start of the byte that holds the first bit: 8 bits at position 12 need (4 +
    // 8 + 7) / 8 = 2 bytes.
    const std::uint64_t bytes = (position % 8 + width + 7) / 8;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bytes));
    if (bytes != 0)
        io::ReadExactly(stream, buffer.data(), bytes);
    Take(ConstBitPtr(std::span<const std::uint8_t>(buffer), position % 8));
    position += width;
    // The last byte also holds the next field's first bits, so the stream goes back to let that
    // field read it again.
    if (position % 8 != 0)
        io::StepBackOneByte(stream);
}

} // namespace bitpacker
