// Filling the fixed-width text fields of the replication records (tape labels, DDP identifier
// and map-stream records). Unlike the ISO identifiers, which cut an over-long value, these
// records refuse it: a cut master identifier or file name would describe a different set.
#pragma once

#include "BitPacker/ISO/asciiint.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace premaster {

// The value, then blanks up to the field's width; a value longer than the field throws
// std::out_of_range and leaves the field as it was.
void SetPadded(SpacePadString& field, std::string_view value);

// A ready-made text of exactly the field's width stored in place of digits (blanks, a letter);
// any other length is an internal error and leaves the field as it was.
void SetDigitsText(ascii_uint& field, std::string_view text);

} // namespace premaster
