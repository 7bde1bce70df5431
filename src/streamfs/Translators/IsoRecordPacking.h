// ISO 9660 directory records written straight from their members in the fixed layout of
// ECMA-119 9.1, so that a directory of many files does not run the record's field table once per
// record. The bytes are those the record's own packer makes (the ISO writing tests compare the two
// on every record of their images and on records at the edges of every field).
#pragma once

#include "formats/ISO9660/DirectoryRecords.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace StreamFS {

// The members of a directory record as plain values, each within the width of its field.
struct DirectoryRecordValues
{
    std::uint8_t earLength = 0;
    std::uint32_t locationLittle = 0;
    std::uint32_t locationBig = 0;
    std::uint32_t lengthLittle = 0;
    std::uint32_t lengthBig = 0;
    // Years since 1900, month, day, hour, minute, second.
    std::uint8_t date[6] = {0, 0, 0, 0, 0, 0};
    // The low eight bits of the offset from Greenwich.
    std::uint8_t gmtOffset = 0;
    // The file flags byte.
    std::uint8_t flags = 0;
    std::uint8_t fileUnitSize = 0;
    std::uint8_t interleaveGapSize = 0;
    std::uint16_t sequenceLittle = 0;
    std::uint16_t sequenceBig = 0;
    std::string_view identifier;
    std::string_view systemUse;
};

// ECMA-119 9.1.1: the record length is one byte.
inline constexpr std::size_t kLargestDirectoryRecordBytes = 255;

// Bytes of a record with an identifier and system use of these sizes: the 33 fixed bytes, the
// identifier, a pad byte after an odd total, the system use.
inline std::size_t DirectoryRecordBytes(std::size_t identifierBytes, std::size_t systemUseBytes)
{
    const std::size_t head = IsoBitPacker::kDirectoryRecordFixedBytes + identifierBytes;
    return head + head % 2 + systemUseBytes;
}

// The record's bytes into `out`, which holds DirectoryRecordBytes of its identifier and system
// use; that size must not pass 255.
void PackDirectoryRecordValues(const DirectoryRecordValues& values, std::uint8_t* out);

// The record's bytes, its length byte computed as its packer computes it; false, with `bytes`
// left as it was, when a member does not fit its field (or the record would pass 255 bytes): the
// record's packer then refuses it as it always has.
bool PackDirectoryRecordDirectly(const IsoBitPacker::DirectoryRecord& record, std::vector<std::uint8_t>& bytes);

} // namespace StreamFS
