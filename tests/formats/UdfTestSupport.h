// Packing, dumping and validating UDF records in tests, and the bytes of mkudffs and genisoimage
// images made at test time.
#pragma once

#include "BitPacker/BitPacker.h"
#include "BitPacker/MemoryStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace udftest {

// Packs a record into a byte vector and reads little-endian numbers and slices back out, so that a
// test can hold it against literal bytes. The buffer is sized from BitSize, rounded up to whole
// bytes, before Pack writes through the cursor.
inline std::vector<std::uint8_t> PackBytes(bitpacker::BitField& record)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((record.BitSize() + 7) / 8));
    bitpacker::BitPtr cursor(bytes);
    record.Pack(cursor);
    return bytes;
}

inline std::string ValidationText(bitpacker::BitPacker& record)
{
    MemoryStream report;
    record.Validate(report);
    return report.Text();
}

inline std::string DumpText(bitpacker::BitField& record)
{
    MemoryStream out;
    record.Dump(out, 0);
    return out.Text();
}

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> bytes;
    for (int v : values)
        bytes.push_back(static_cast<std::uint8_t>(v));
    return bytes;
}

// Takes the n bytes from offset at; nothing checks the range, so at + n must not exceed
// bytes.size().
inline std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n)
{
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline unsigned Le16(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

// The top byte is widened to unsigned first, since 0x80 or more shifted by 24 as an int reaches
// the sign bit.
inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

} // namespace udftest
