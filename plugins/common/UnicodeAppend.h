// Code points appended as UTF-8 or UTF-16. The plug-ins link nothing of the library, so they
// share these few lines as a header of their own.
#pragma once

#include <string>

namespace PluginText {

inline void AppendUtf8(std::string& out, char32_t c)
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

// One code point as one unit, or as a surrogate pair above the basic plane.
inline size_t Utf16Units(char32_t c)
{
    return c >= 0x10000 ? 2 : 1;
}

inline void PutUtf16(char16_t* out, char32_t c)
{
    if (c < 0x10000) {
        out[0] = static_cast<char16_t>(c);
    } else {
        out[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        out[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
}

inline void AppendUtf16(std::u16string& out, char32_t c)
{
    char16_t units[2];
    PutUtf16(units, c);
    out.append(units, Utf16Units(c));
}

} // namespace PluginText
