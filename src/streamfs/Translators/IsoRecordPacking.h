// ISO 9660 directory records written straight from their members in the fixed layout of
// ECMA-119 9.1, so that a directory of many files does not run the record's field table once per
// record. The bytes are those the record's own packer makes (the ISO writing tests compare the two
// on every record of their images and on records at the edges of every field).
#pragma once

#include "formats/ISO9660/DirectoryRecords.h"

#include <cstdint>
#include <vector>

namespace StreamFS {

// The record's bytes, its length byte computed as its packer computes it; false, with `bytes`
// left as it was, when a member does not fit its field (or the record would pass 255 bytes): the
// record's packer then refuses it as it always has.
bool PackDirectoryRecordDirectly(const IsoBitPacker::DirectoryRecord& record, std::vector<std::uint8_t>& bytes);

} // namespace StreamFS
