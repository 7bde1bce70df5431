/*
 * Turns field values, dump-line prefixes and failed checks into text on an rt_stream, and packs a
 * whole field into bytes for it. Numbers are formatted in local buffers and go through
 * StreamWriteText, which ends in io::WriteText as StreamWriteString does; only WriteBitField sends
 * binary data. Apart from ReportValidationFailure, the text helpers add no line end of their own,
 * so a caller that builds a dump line from a prefix and a value has to finish it.
 */
#include "BitPacker/Output.h"

#include "BitPacker/BitField.h"
#include "BitPacker/StreamIo.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kIndent = "    ";

rt_stream& WriteIndent(rt_stream& stream, std::uint32_t level)
{
    for (std::uint32_t i = 0; i < level; ++i)
        StreamWriteText(stream, kIndent);
    return stream;
}

} // namespace

namespace bitpacker {

rt_stream& PrintField(rt_stream& stream, BitField& field)
{
    // Level 0 keeps the value directly behind its label: a Dump such as IntField's starts with
    // four blanks per level.
    field.Dump(stream, 0);
    return stream;
}

} // namespace bitpacker

rt_stream& StreamWriteText(rt_stream& stream, const char* text)
{
    bitpacker::io::WriteText(stream, std::string_view(text, std::strlen(text)));
    return stream;
}

rt_stream& StreamWriteString(rt_stream& stream, const std::string& text)
{
    bitpacker::io::WriteText(stream, text);
    return stream;
}

rt_stream& StreamWriteBool(rt_stream& stream, bool value)
{
    return StreamWriteText(stream, value ? "true" : "false");
}

rt_stream& StreamWriteUInt32(rt_stream& stream, std::uint32_t value)
{
    // Ten digits at most plus the terminator, so 16 characters cannot truncate.
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return StreamWriteText(stream, text);
}

rt_stream& StreamWriteInt32(rt_stream& stream, std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%" PRId32, value);
    return StreamWriteText(stream, text);
}

rt_stream& StreamWriteUInt64(rt_stream& stream, std::uint64_t value)
{
    // The largest 64-bit value has 20 digits; with the terminator that is 21 of the 24 characters.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return StreamWriteText(stream, text);
}

rt_stream& StreamWriteReserved(rt_stream& stream, bitpacker::reserved& field)
{
    StreamWriteText(stream, "(");
    StreamWriteUInt64(stream, field.BitSize());
    return StreamWriteText(stream, " reserved bits)");
}

rt_stream& StreamWriteAlign(rt_stream& stream, bitpacker::align& field)
{
    StreamWriteText(stream, "(up to ");
    // The unit less one is the longest possible gap: a unit of 32 bits prints as up to 31.
    StreamWriteUInt64(stream, field.GetUnit() - 1);
    return StreamWriteText(stream, " alignment bits)");
}

rt_stream& StreamWriteFieldValue(rt_stream& stream, bitpacker::BitField& field)
{
    return bitpacker::PrintField(stream, field);
}

rt_stream& StreamWriteFlagValue(rt_stream& stream, bitpacker::BitField& flag)
{
    return bitpacker::PrintField(stream, flag);
}

rt_stream& PrintFieldPrefix(bitpacker::BitField& record, rt_stream& stream, std::uint32_t level,
                            bitpacker::BitField& member, const std::string& label)
{
    std::uint64_t offset = 0;
    record.FindMemberOffset(offset, &member);
    const std::uint64_t bits = member.BitSize();
    // "<indent><offset>/<bytes> <bits>/<bytes> <label>", in one write.
    std::string line;
    // A capacity hint for the indent, the numbers and the label; a longer line still grows as
    // needed.
    line.reserve(4u * level + 48 + label.size());
    for (std::uint32_t i = 0; i < level; ++i)
        line += kIndent;
    // Byte figures round down, so a 4-bit member at bit 12 starts its line with "12/1 4/0 ".
    line += std::to_string(offset);
    line += '/';
    line += std::to_string(offset / 8);
    line += ' ';
    line += std::to_string(bits);
    line += '/';
    line += std::to_string(bits / 8);
    line += ' ';
    line += label;
    return StreamWriteString(stream, line);
}

rt_stream& PrintIndentedText(rt_stream& stream, std::uint32_t level, const std::string& text)
{
    WriteIndent(stream, level);
    return StreamWriteString(stream, text);
}

void ReportValidationFailure(rt_stream& stream, bool passed, const char* name)
{
    // A passed check writes nothing, so callers can hand over every result without testing it
    // first.
    if (passed)
        return;
    StreamWriteText(stream, "BitPacker: ");
    StreamWriteText(stream, name);
    StreamWriteText(stream, " validation failed");
    StreamWriteText(stream, "\n");
}

void WriteBitField(bitpacker::BitField& field, rt_stream& stream)
{
    // Rounded up to whole bytes: a 12-bit field takes 2 bytes, and the 4 bits behind it stay zero
    // from the fill.
    std::vector<std::uint8_t> bytes((field.BitSize() + 7) / 8, 0);
    bitpacker::BitPtr cursor{std::span<std::uint8_t>(bytes)};
    field.Pack(cursor);
    bitpacker::io::WriteExactly(stream, bytes.data(), bytes.size());
}
