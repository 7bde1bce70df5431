// Text output of the framework: the pieces of a dump line, validation reports and the whole-record
// write. Every writer fails with the stream's status exception when the stream refuses the write.
#pragma once

#include <cstdint>
#include <string>

class rt_stream;

namespace bitpacker {

class BitField;
class reserved;
class align;

// The value part of a dump line: the field's Dump at level 0.
rt_stream& PrintField(rt_stream& stream, BitField& field);

} // namespace bitpacker

rt_stream& StreamWriteText(rt_stream& stream, const char* text);
rt_stream& StreamWriteString(rt_stream& stream, const std::string& text);
rt_stream& StreamWriteBool(rt_stream& stream, bool value);
rt_stream& StreamWriteUInt32(rt_stream& stream, std::uint32_t value);
rt_stream& StreamWriteInt32(rt_stream& stream, std::int32_t value);
rt_stream& StreamWriteUInt64(rt_stream& stream, std::uint64_t value);
// "(<width> reserved bits)" and "(up to <unit - 1> alignment bits)".
rt_stream& StreamWriteReserved(rt_stream& stream, bitpacker::reserved& field);
rt_stream& StreamWriteAlign(rt_stream& stream, bitpacker::align& field);
rt_stream& StreamWriteFieldValue(rt_stream& stream, bitpacker::BitField& field);
rt_stream& StreamWriteFlagValue(rt_stream& stream, bitpacker::BitField& flag);

// The start of a member's dump line: four blanks per level, "<bit offset>/<byte offset> <bits>/<bytes> "
// (offsets within `record`, found with its FindMemberOffset), then the label.
rt_stream& PrintFieldPrefix(bitpacker::BitField& record, rt_stream& stream, std::uint32_t level,
                            bitpacker::BitField& member, const std::string& label);
// Four blanks per level and the text; records use it for values that are not on disc.
rt_stream& PrintIndentedText(rt_stream& stream, std::uint32_t level, const std::string& text);

// Writes "BitPacker: <name> validation failed" and a line end when the check did not pass.
void ReportValidationFailure(rt_stream& stream, bool passed, const char* name);

// The empty operation: what the default SetDefaults and SetCount do, and the dump of fields that
// print nothing.
template <class... Arguments> void DoNothing(Arguments&&...) {}

// Packs the whole field at bit 0 of a zero-filled buffer of its size in whole bytes and writes the
// buffer with one sequential write.
void WriteBitField(bitpacker::BitField& field, rt_stream& stream);
