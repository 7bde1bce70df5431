/*
 * Turns the bytes of a language file into numbered texts and serves them to the message classes.
 * Load picks a language from the fixed table, reads its whole file and hands the bytes to
 * ParseLanguageFile, which decodes them to UTF-8, cuts them into lines and lets ParseLine store
 * one text per id. Lookup then answers from that map, and an empty answer makes the message fall
 * back to its built-in text. Lines that cannot be parsed are skipped without an error.
 */
#include "core/TextConversion.h"
#include "core/TovinText.h"

#include <climits>
#include <cstdio>
#include <memory>

namespace {

// Indexed by the language number that Load takes. The last entry repeats the code of English, but
// Load returns before it builds a file name for that index.
constexpr TovinText::LanguageInfo kLanguages[TovinText::kLanguageCount] = {
    {"CHS", "Chinese (Simplified)"},
    {"CHT", "Chinese (Traditional)"},
    {"DAN", "Danish"},
    {"NLD", "Dutch"},
    {"ENU", "English"},
    {"FIN", "Finnish"},
    {"FRA", "French"},
    {"DEU", "German"},
    {"ITA", "Italian"},
    {"JPN", "Japanese"},
    {"KOR", "Korean"},
    {"NOR", "Norweigian"},
    {"PTG", "Portuguese"},
    {"PTB", "Portuguese (Brazil)"},
    {"ESN", "Spanish"},
    {"SVE", "Swedish"},
    {"ENU", "Default (Embedded English)"},
};

bool IsSpace(char c)
{
    // A fixed set instead of the C library's test, so the result does not depend on the locale and
    // a UTF-8 byte with a negative char value is simply no space.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Ends a number in ReadMagnitude, which also stops at a digit too large for its base, such as
    // 'a' in a decimal number.
    return -1;
}

// Reads the digits of a base at `pos` as a magnitude that may not exceed `limit`. False when there
// is no digit or the value passes the limit.
bool ReadMagnitude(std::string_view line, size_t& pos, int base, int64_t limit, int64_t& value)
{
    const size_t start = pos;
    value = 0;
    for (; pos < line.size(); ++pos) {
        const int digit = HexValue(line[pos]);
        if (digit < 0 || digit >= base)
            break;
        value = value * base + digit;
        // Tested after each digit, so with limits of at most 2^31 the 64-bit value cannot overflow
        // however long the digit string is.
        if (value > limit)
            return false;
    }
    return pos > start;
}

// The id at the start of a line: a signed decimal number, or "0x" and a hexadecimal one, within
// the signed 32-bit range. Zero or unreadable gives none.
bool ReadId(std::string_view line, size_t& pos, int32_t& id)
{
    bool negative = false;
    if (pos < line.size() && (line[pos] == '-' || line[pos] == '+'))
        negative = line[pos++] == '-';
    int64_t magnitude;
    // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    if (!ReadMagnitude(line, pos, 10, limit, magnitude))
        return false;
    // The "0" of "0x" has just been read as a decimal zero. "0x1F" therefore gives 0 first, then
    // 31 from the digits after the x. A sign before "0x" is dropped.
    if (magnitude == 0 && pos < line.size() && line[pos] == 'x') {
        ++pos;
        if (!ReadMagnitude(line, pos, 16, INT32_MAX, magnitude))
            return false;
        negative = false;
    }
    id = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return id != 0;
}

void ParseLine(std::string_view line, std::map<int32_t, std::string>& texts)
{
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line.front() == ';' || line.front() == '#')
        return;
    size_t pos = 0;
    int32_t id;
    if (!ReadId(line, pos, id))
        return;
    while (pos < line.size() && IsSpace(line[pos]))
        ++pos;
    std::string_view text = line.substr(pos);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    // A later line with the same id replaces the earlier one. An id without text stores an empty
    // string, which Lookup's callers cannot tell from a missing id.
    texts[id] = std::string(text);
}

// The text of a language file: UTF-8 after its signature, otherwise UTF-16 after a two-byte
// byte-order mark (FE FF meaning big-endian), up to the first NUL unit.
std::string DecodeLanguageFile(const std::string& bytes)
{
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    if (bytes.size() < 2)
        return {};
    const bool bigEndian =
        static_cast<unsigned char>(bytes[0]) == 0xFE && static_cast<unsigned char>(bytes[1]) == 0xFF;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Starts behind the two mark bytes and ignores an odd last byte. The bytes 00 41 give U+0041
    // in big-endian order and U+4100 otherwise.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return WideToUtf8(units);
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    char buffer[8192];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, count);
    // A read error part way counts as failure, so Load does not install half a file.
    return std::ferror(file.get()) == 0;
}

} // namespace

int32_t TovinText::LanguageImpl::GetLanguageIndex() const
{
    return activeIndex_;
}

const TovinText::LanguageInfo* TovinText::LanguageImpl::GetLanguageInfo(int32_t index) const
{
    if (index < 0 || index >= kLanguageCount)
        return nullptr;
    return &kLanguages[index];
}

std::string TovinText::LanguageImpl::Lookup(int32_t id) const
{
    const auto found = texts_.find(id);
    return found != texts_.end() ? found->second : std::string();
}

std::map<int32_t, std::string> TovinText::LanguageImpl::ParseLanguageFile(const std::string& bytes)
{
    std::map<int32_t, std::string> texts;
    const std::string text = DecodeLanguageFile(bytes);
    const std::string_view view(text);
    size_t pos = 0;
    while (pos < view.size()) {
        const size_t end = view.find_first_of("\r\n", pos);
        const size_t lineEnd = end == std::string_view::npos ? view.size() : end;
        if (lineEnd > pos)
            ParseLine(view.substr(pos, lineEnd - pos), texts);
        // Skips a whole run of line ends, so CR LF and blank lines need no special case. In "1
        // A\r\n2 B" the first line ends at 3 and the next starts at 5.
        pos = view.find_first_not_of("\r\n", lineEnd);
        if (pos == std::string_view::npos)
            break;
    }
    return texts;
}

void TovinText::LanguageImpl::Load(int32_t index, const std::string& folder)
{
    // Asking for the active language again does not reread its file, and an index outside the
    // table changes nothing.
    if (index == activeIndex_ || index < 0 || index >= kLanguageCount)
        return;
    // The old texts go before the file is read, so a failed read leaves the built-in language
    // active and not the previous one.
    texts_.clear();
    activeIndex_ = kBuiltInLanguage;
    if (index == kBuiltInLanguage)
        return;
    std::string bytes;
    if (!ReadWholeFile(folder + "/" + kLanguages[index].code + ".txt", bytes))
        return;
    texts_ = ParseLanguageFile(bytes);
    activeIndex_ = index;
}
