/*
 * Converts between the client's string records and the UTF-8 used inside the plug-in, and holds
 * two small helpers, the live object counter and the file extension. Both directions go through
 * DecodeUtf8, which checks the text one character at a time: reading rejects the whole record at
 * the first bad character, while writing stops there and keeps what came before. Record sizes
 * count bytes for Ansi and UTF-8, and 16-bit units for UTF-16. Ansi records are handled as UTF-8.
 */
#include <cstring>

#include "PluginSupport.h"

namespace AudioPlugin {

std::atomic<uint32_t>& LiveObjectCount()
{
    // A local static is built on first use, and thread-safely, so objects created during static
    // initialisation find it ready.
    static std::atomic<uint32_t> count{0};
    return count;
}

namespace {

// Expects a valid code point, as it checks neither surrogates nor the upper limit; ReadQsString
// sorts those out first. For example, 0xE9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The next character of UTF-8 text and the bytes it takes; 0 bytes when malformed.
size_t DecodeUtf8(const std::string& text, size_t at, char32_t& c)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    // The top bits of the first byte give the length: 110 means 2, 1110 means 3 and 11110 means 4.
    // A continuation byte in first place gives 0 and is rejected.
    size_t length = first < 0x80 ? 1 : (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    c = length == 1 ? first : length == 2 ? (first & 0x1F) : length == 3 ? (first & 0x0F) : (first & 0x07);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    // Smallest code point for each length, indexed by length. It rejects overlong forms: 0xC0 0x80
    // decodes to 0, below the 0x80 that two bytes require.
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < minimum[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

// When it returns false, `utf8` may already hold part of the text, so callers must not use it
// then.
bool ReadQsString(const QS_String* record, std::string& utf8)
{
    utf8.clear();
    if (record == nullptr)
        return false;
    // No buffer is valid only as an empty string of size 0.
    if (record->buffer == nullptr)
        return record->size == 0;
    switch (record->type) {
    case QS_StringType_Ansi:
    case QS_StringType_Utf8: {
        const char* text = static_cast<const char*>(record->buffer);
        // The search stops at the record's size, so a record without a NUL is not read past its
        // end.
        const void* end = std::memchr(text, 0, record->size);
        utf8.assign(text, end != nullptr ? static_cast<const char*>(end) - text : record->size);
        char32_t c = 0;
        for (size_t at = 0; at < utf8.size();) {
            const size_t length = DecodeUtf8(utf8, at, c);
            if (length == 0)
                return false;
            at += length;
        }
        return true;
    }
    case QS_StringType_Utf16: {
        const char16_t* units = static_cast<const char16_t*>(record->buffer);
        for (uint64_t i = 0; i < record->size && units[i] != 0; ++i) {
            char32_t c = units[i];
            if (c >= 0xD800 && c <= 0xDBFF) {
                // A high surrogate needs a low one right after it, inside the record.
                if (i + 1 >= record->size || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                    return false;
                // Joins the pair and steps over its second unit: 0xD83D 0xDE00 gives 0x10000 +
                // 0xF400 + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                return false;
            }
            AppendUtf8(utf8, c);
        }
        return true;
    }
    default:
        return false;
    }
}

// Cut text still returns true, and a record of size 1 receives just the NUL.
bool WriteQsString(QS_String* record, const std::string& utf8)
{
    if (record == nullptr || record->buffer == nullptr || record->size == 0)
        return false;
    const uint64_t capacity = record->size - 1; // the NUL's place
    char32_t c = 0;
    switch (record->type) {
    case QS_StringType_Ansi:
    case QS_StringType_Utf8: {
        char* out = static_cast<char*>(record->buffer);
        size_t used = 0;
        for (size_t at = 0; at < utf8.size();) {
            const size_t length = DecodeUtf8(utf8, at, c);
            // Checked before copying, so a character goes in whole or not at all. With size 4,
            // text of 1, 2 and 2 bytes keeps the first two characters and the NUL.
            if (length == 0 || used + length > capacity)
                break;
            std::memcpy(out + used, utf8.data() + at, length);
            used += length;
            at += length;
        }
        out[used] = 0;
        return true;
    }
    case QS_StringType_Utf16: {
        char16_t* out = static_cast<char16_t*>(record->buffer);
        size_t used = 0;
        for (size_t at = 0; at < utf8.size();) {
            const size_t length = DecodeUtf8(utf8, at, c);
            // Code points from 0x10000 up take a surrogate pair, which must fit as a whole.
            const size_t units = c >= 0x10000 ? 2 : 1;
            if (length == 0 || used + units > capacity)
                break;
            if (units == 2) {
                out[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
                out[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                out[used++] = static_cast<char16_t>(c);
            }
            at += length;
        }
        out[used] = 0;
        return true;
    }
    default:
        return false;
    }
}

std::string LowerExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a directory, so "a.b/song" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && slash > dot))
        return {};
    std::string extension = name.substr(dot + 1);
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

} // namespace AudioPlugin
