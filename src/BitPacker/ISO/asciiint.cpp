#include "BitPacker/ISO/asciiint.h"

#include "core/TovinException.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

ascii_uint::ascii_uint()
{
    DeclareRecord();
}

ascii_uint::ascii_uint(const ascii_uint& other) : ascii_uint()
{
    *this = other;
}

// The source's text and digit count, then the layout for that count (which also makes this
// record the text's owner again).
ascii_uint& ascii_uint::operator=(const ascii_uint& other)
{
    if (this != &other) {
        SetWidth(0);
        mchars = other.mchars;
        firstIndex = other.firstIndex;
        len = other.len;
        SetWidth(0);
    }
    return *this;
}

ascii_uint::~ascii_uint() = default;

namespace {

// A fixed text keeps its bytes when its length is declared again, but a length of 0 means "no
// maximum" to the size limits: an emptied count must empty the text itself.
void EmptyTextForZeroCount(bitpacker::str& text, std::uint64_t count)
{
    if (count == 0 && text.size() != 0) {
        text.SetSizeLimits(text.GetIndexBase(), 0, false);
        text.resize(0);
    }
}

} // namespace

void ascii_uint::SetLength(std::uint32_t digits)
{
    SetLength(0, digits);
}

void ascii_uint::SetLength(std::uint64_t first, std::uint32_t digits)
{
    firstIndex = first;
    len = digits;
    EmptyTextForZeroCount(mchars, len);
    SetWidth(0);
}

void ascii_uint::SetValue(std::uint64_t value)
{
    char digits[257];
    const int printed = std::snprintf(digits, sizeof digits, "%0*" PRIu64, static_cast<int>(len), value);
    if (printed < 0 || static_cast<std::uint64_t>(printed) != mchars.size() || printed >= 257)
        throw TovinException::TovinExceptionInternalError("BitPacker/ISO/asciiint", __LINE__);
    mchars = std::string(digits, static_cast<std::size_t>(printed));
}

std::uint64_t ascii_uint::GetValue() const
{
    const std::string text = mchars.GetText();
    if (text.empty())
        return 0;
    return std::strtoull(text.c_str(), nullptr, 10);
}

void ascii_uint::DeclareFields(bitpacker::FieldTable& table)
{
    table.Text(mchars, "mchars", {.indexBase = firstIndex, .maximum = len, .fixed = true, .memberId = 0},
               bitpacker::CountBy([this] { return len; }));
}

void ascii_uint::Dump(rt_stream& stream, std::uint32_t level)
{
    BitPacker::Dump(stream, level);
    PrintIndentedText(stream, level, "len: ");
    StreamWriteUInt32(stream, len);
    StreamWriteText(stream, " (invisible)\n");
}

SpacePadString::SpacePadString()
{
    DeclareRecord();
}

SpacePadString::SpacePadString(const SpacePadString& other) : SpacePadString()
{
    *this = other;
}

SpacePadString& SpacePadString::operator=(const SpacePadString& other)
{
    if (this != &other) {
        SetWidth(0);
        mPadded = other.mPadded;
        firstIndex = other.firstIndex;
        charCount = other.charCount;
        SetWidth(0);
    }
    return *this;
}

SpacePadString& SpacePadString::operator=(const std::string& value)
{
    mPadded = value;
    if (value.size() < charCount) {
        std::string text = mPadded.GetText();
        text.replace(value.size(), std::string::npos, text.size() - value.size(), ' ');
        mPadded = text;
    }
    return *this;
}

SpacePadString::~SpacePadString() = default;

void SpacePadString::SetCharCount(std::uint64_t characters)
{
    SetCharCount(0, characters);
}

void SpacePadString::SetCharCount(std::uint64_t first, std::uint64_t characters)
{
    firstIndex = first;
    charCount = characters;
    EmptyTextForZeroCount(mPadded, charCount);
    SetWidth(0);
}

void SpacePadString::DeclareFields(bitpacker::FieldTable& table)
{
    table.Text(mPadded, "mPadded",
               {.indexBase = firstIndex, .maximum = charCount, .fixed = true, .memberId = 1},
               bitpacker::CountBy([this] { return charCount; }));
}

void SpacePadString::Dump(rt_stream& stream, std::uint32_t level)
{
    BitPacker::Dump(stream, level);
    PrintIndentedText(stream, level, "charCount: ");
    StreamWriteUInt64(stream, charCount);
    StreamWriteText(stream, " (invisible)\n");
}
