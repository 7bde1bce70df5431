/*
 * Derives table sizes from end addresses by subtracting the header first.
 */
#include "BitPacker/TableCounts.h"

std::uint32_t CountCellAddressEntries(std::uint32_t endAddress)
{
    // End address 31 gives (31 - 7) / 12 = 2.
    return endAddress < 7 ? 0 : (endAddress - 7) / 12;
}

std::uint32_t CountVobuAddressEntries(std::uint32_t endAddress)
{
    return endAddress < 3 ? 0 : (endAddress - 3) / 4;
}

std::uint32_t CountTextDataBytes(std::uint32_t endAddress, std::uint32_t searchPointers)
{
    // In 32 bits, a large pointer count would wrap.
    const std::uint64_t header = 4ull * searchPointers + 207;
    return endAddress < header ? 0 : static_cast<std::uint32_t>(endAddress - header);
}
