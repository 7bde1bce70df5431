// Entry counts of tables whose format stores only the address of the table's last byte. An end
// address of 0 means an empty table; one that lies inside the table's own header also gives 0
// rather than wrapping round to a huge count.
#pragma once

#include <cstdint>

// 12-byte cell address entries behind an 8-byte header.
std::uint32_t CountCellAddressEntries(std::uint32_t endAddress);
// 4-byte VOBU addresses behind a 4-byte header.
std::uint32_t CountVobuAddressEntries(std::uint32_t endAddress);
// Text bytes of a text data language unit with `searchPointers` item text search pointers.
std::uint32_t CountTextDataBytes(std::uint32_t endAddress, std::uint32_t searchPointers);
