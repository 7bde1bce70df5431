/*
 * Converts text between UTF-16 and the UTF-8 that libxml2 stores. Malformed input becomes U+FFFD
 * instead of an error; ToXmlName is the one that refuses, with an empty string. Text meant for
 * node content goes through ToXmlText, which also replaces characters that XML 1.0 does not allow.
 */
#include "PluginText.h"

#include <libxml/parser.h>

#include "UnicodeAppend.h"

namespace XmlPluginImpl {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes UTF-16 code points; lone surrogates give U+FFFD.
template <typename Sink> void ForEachCodePoint(const std::u16string& wide, Sink&& sink)
{
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        sink(c);
    }
}

} // namespace

std::u16string ToWide(const char* utf8, size_t length)
{
    std::u16string out;
    out.reserve(length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8);
    size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        size_t extra = 0;
        char32_t c = lead;
        if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            c = lead & 0x07;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            c = lead & 0x0F;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            c = lead & 0x1F;
        } else if (lead >= 0x80) {
            PluginText::AppendUtf16(out, kReplacement);
            ++i;
            continue;
        }
        // A sequence cut off by the end of the input gives one U+FFFD for all its remaining bytes.
        if (extra > length - i - 1) {
            PluginText::AppendUtf16(out, kReplacement);
            break;
        }
        bool valid = true;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            c = (c << 6) | (bytes[i + k] & 0x3F);
        }
        // The lead byte tests already shut out C0 and C1, the overlong two-byte forms. This
        // catches longer ones such as E0 80 80, which would decode to 0.
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (!valid || overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            PluginText::AppendUtf16(out, kReplacement);
            // Skips one byte, not the whole sequence, so E2 41 42 gives U+FFFD, A, B and the
            // letters survive.
            ++i;
            continue;
        }
        PluginText::AppendUtf16(out, c);
        i += extra + 1;
    }
    return out;
}

std::u16string ToWide(const xmlChar* utf8)
{
    if (utf8 == nullptr)
        return {};
    const char* text = reinterpret_cast<const char*>(utf8);
    return ToWide(text, std::char_traits<char>::length(text));
}

std::string ToUtf8(const std::u16string& wide)
{
    std::string out;
    out.reserve(wide.size());
    ForEachCodePoint(wide, [&](char32_t c) { PluginText::AppendUtf8(out, c); });
    return out;
}

std::string ToXmlText(const std::u16string& wide)
{
    std::string out;
    out.reserve(wide.size());
    ForEachCodePoint(wide, [&](char32_t c) { PluginText::AppendUtf8(out, IsXmlChar(c) ? c : kReplacement); });
    return out;
}

std::string ToXmlName(const std::u16string& wide)
{
    std::string name = ToUtf8(wide);
    // xmlValidateName reads a C string and returns 0 for a valid name, so a NUL is ruled out
    // first; otherwise just the part before it would be judged.
    if (name.empty() || name.find('\0') != std::string::npos || xmlValidateName(Xml(name), 0) != 0)
        return {};
    return name;
}

void Fill(DOM::ImpString& out, std::u16string text)
{
    out = DOM::ImpString(new std::u16string(std::move(text)));
}

void Fill(DOM::ImpString& out, const xmlChar* utf8)
{
    Fill(out, ToWide(utf8));
}

// Takes over a string that libxml2 allocated: it is converted, then released with xmlFree, so the
// caller must not use it afterwards.
void FillOwned(DOM::ImpString& out, xmlChar* utf8)
{
    Fill(out, ToWide(utf8));
    xmlFree(utf8);
}

} // namespace XmlPluginImpl
