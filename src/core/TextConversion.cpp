#include "core/TextConversion.h"

#include "platform/Text.h"

namespace {

// Every conversion ends at the first NUL of its input.
std::string_view UpToNul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}
std::u16string_view UpToNul(std::u16string_view text)
{
    return text.substr(0, text.find(u'\0'));
}

// The ANSI code page of this platform is UTF-8, so ANSI and UTF-8 conversions are one codec.
std::u16string NarrowToWide(std::string_view narrow)
{
    std::u16string wide;
    platform::Utf8ToUtf16(UpToNul(narrow), wide);
    return wide;
}

std::string WideToNarrow(std::u16string_view wide)
{
    std::string narrow;
    platform::Utf16ToUtf8(UpToNul(wide), narrow);
    return narrow;
}

// The wide-character white-space test: the Unicode White_Space characters of the BMP.
bool IsWideSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The characters of [position, position + length) that lie inside the text; length 0 stands for
// the rest of the text.
std::u16string_view Range(std::u16string_view text, uint64_t position, uint64_t length)
{
    if (position >= text.size())
        return {};
    const uint64_t available = text.size() - position;
    return text.substr(position, (length == 0 || length > available) ? available : length);
}

uint32_t AccumulateDigits(std::u16string_view digits, bool& allDigits)
{
    uint32_t value = 0;
    allDigits = true;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') {
            allDigits = false;
            break;
        }
        value = value * 10u + static_cast<uint32_t>(c - u'0');
    }
    return value;
}

} // namespace

std::u16string ConvertAnsiToWide(std::string_view ansi)
{
    return NarrowToWide(ansi);
}
void ConvertAnsiToWide(std::string_view ansi, std::u16string& wide)
{
    wide = NarrowToWide(ansi);
}
std::u16string AnsiToWide(std::string_view ansi)
{
    return NarrowToWide(ansi);
}
void AnsiToWide(std::string_view ansi, std::u16string& wide)
{
    wide = NarrowToWide(ansi);
}
std::u16string ConvertUtf8ToWide(std::string_view utf8)
{
    return NarrowToWide(utf8);
}
void ConvertUtf8ToWide(std::string_view utf8, std::u16string& wide)
{
    wide = NarrowToWide(utf8);
}
std::u16string Utf8ToWide(std::string_view utf8)
{
    return NarrowToWide(utf8);
}
void Utf8ToWide(std::string_view utf8, std::u16string& wide)
{
    wide = NarrowToWide(utf8);
}
std::string WideToAnsi(std::u16string_view wide)
{
    return WideToNarrow(wide);
}
void WideToAnsi(std::u16string_view wide, std::string& ansi)
{
    ansi = WideToNarrow(wide);
}
std::string WideToUtf8(std::u16string_view wide)
{
    return WideToNarrow(wide);
}
void WideToUtf8(std::u16string_view wide, std::string& utf8)
{
    utf8 = WideToNarrow(wide);
}
std::string Utf8ToAnsi(std::string_view utf8)
{
    return WideToAnsi(Utf8ToWide(utf8));
}
std::string AnsiToUtf8(std::string_view ansi)
{
    return WideToUtf8(AnsiToWide(ansi));
}

std::u16string LowerCaseWide(std::u16string_view wide)
{
    std::u16string lower(wide);
    for (char16_t& c : lower)
        c = platform::LowerCaseUtf16(c);
    return lower;
}

std::string LowerCaseUtf8(std::string_view utf8)
{
    return WideToUtf8(LowerCaseWide(Utf8ToWide(utf8)));
}

uint64_t StringLength(const char* text)
{
    uint64_t length = 0;
    if (text != nullptr) {
        while (text[length] != '\0')
            ++length;
    }
    return length;
}

void CopyStringBounded(char* destination, const char* source, uint64_t size)
{
    if (destination == nullptr || size == 0)
        return;
    uint64_t i = 0;
    for (; source != nullptr && i + 1 < size && source[i] != '\0'; ++i)
        destination[i] = source[i];
    destination[i] = '\0';
}

void CopyStringPadded(char* destination, const char* source, uint64_t size)
{
    if (destination == nullptr || size == 0)
        return;
    uint64_t i = 0;
    for (; source != nullptr && i + 1 < size && source[i] != '\0'; ++i)
        destination[i] = source[i];
    for (; i < size; ++i)
        destination[i] = '\0';
}

int32_t WideStringToInt(std::u16string_view text, uint64_t position, uint64_t length, bool& allDigits)
{
    std::u16string_view range = Range(text, position, length);
    bool negative = false;
    if (!range.empty() && (range.front() == u'-' || range.front() == u'+')) {
        negative = range.front() == u'-';
        range.remove_prefix(1);
    }
    const uint32_t magnitude = AccumulateDigits(range, allDigits);
    return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

int32_t WideStringToInt(std::u16string_view text, uint64_t position, uint64_t length)
{
    bool allDigits;
    return WideStringToInt(text, position, length, allDigits);
}

uint32_t WideStringToUInt(std::u16string_view text, uint64_t position, uint64_t length, bool& allDigits)
{
    return AccumulateDigits(Range(text, position, length), allDigits);
}

uint32_t WideStringToUInt(std::u16string_view text, uint64_t position, uint64_t length)
{
    bool allDigits;
    return WideStringToUInt(text, position, length, allDigits);
}

std::u16string IntToWideString(int32_t value)
{
    // Built from the magnitude so that the most negative value needs no special case.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits.insert(digits.begin(), u'-');
    return digits;
}

std::u16string TrimmedSubstring(std::u16string_view text, uint64_t position, uint64_t length)
{
    if (length == 0)
        return {};
    std::u16string_view range = Range(text, position, length);
    while (!range.empty() && IsWideSpace(range.front()))
        range.remove_prefix(1);
    while (!range.empty() && IsWideSpace(range.back()))
        range.remove_suffix(1);
    return std::u16string(range);
}

bool IsLatin1Text(std::u16string_view wide)
{
    for (char16_t c : wide) {
        if (c >= 0x100)
            return false;
    }
    return true;
}

std::string WideToLatin1(std::u16string_view wide)
{
    std::string bytes;
    bytes.reserve(wide.size());
    for (char16_t c : wide)
        bytes += static_cast<char>(c & 0xFF);
    return bytes;
}

std::string WideToBigEndianBytes(std::u16string_view wide)
{
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    return bytes;
}

std::u16string Latin1ToWide(std::string_view bytes)
{
    std::u16string wide;
    wide.reserve(bytes.size());
    for (char b : bytes)
        wide += static_cast<char16_t>(static_cast<unsigned char>(b));
    return wide;
}

std::u16string BigEndianBytesToWide(std::string_view bytes)
{
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                      static_cast<unsigned char>(bytes[i + 1]));
    }
    return wide;
}
