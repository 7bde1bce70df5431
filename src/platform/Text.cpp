/*
 * Converts text between UTF-8, UTF-16 and the character sets iconv knows, changes the case of
 * single UTF-16 units and picks a locale name from the environment. The UTF-8 conversions are
 * written out here and are all or nothing: malformed input empties the output and returns false.
 * The iconv conversions fill a caller's buffer instead and report how much was written, even when
 * they stop early. They open a new descriptor for each call, so no conversion state carries over
 * from one text to the next.
 */
#include "platform/Text.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <iconv.h>

namespace platform {

namespace {

// Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, while an ASCII or lead byte
// gives another value.
bool IsContinuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Encodes without checking, so the caller must pass neither a surrogate nor a value above
// 0x10FFFF. As an example, U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(char32_t code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Decodes one UTF-8 sequence at `pos`; false for anything RFC 3629 does not allow.
bool DecodeUtf8(std::string_view in, size_t& pos, char32_t& code)
{
    // `pos` must be inside the input. It moves only on success, whereas `code` may already hold a
    // partial value when false is returned.
    const auto lead = static_cast<unsigned char>(in[pos]);
    size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        code = lead;
        ++pos;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        // `minimum` is the smallest code that needs this many bytes; the check at the end uses it
        // to refuse longer spellings of smaller codes.
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return false;
    }
    // Subtracting from the size cannot wrap, because pos is below it. This also guarantees that
    // the loop reads inside the input.
    if (length > in.size() - pos)
        return false;
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(in[pos + i]);
        if (!IsContinuation(byte))
            return false;
        code = (code << 6) | (byte & 0x3F);
    }
    // Refuses what the bit patterns alone let through: C0 80 is an overlong zero, ED A0 80 is the
    // surrogate D800, and F4 90 80 80 is 0x110000, beyond the last code point.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    pos += length;
    return true;
}

} // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& utf16)
{
    utf16.clear();
    // One unit per input byte is always enough, since even a four-byte sequence yields just two
    // units, so the string does not grow during the loop.
    utf16.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t code;
        if (!DecodeUtf8(utf8, pos, code)) {
            utf16.clear();
            return false;
        }
        if (code < 0x10000) {
            utf16 += static_cast<char16_t>(code);
        } else {
            // Codes above FFFF become a surrogate pair. U+1F600 leaves F600 after the subtraction;
            // its upper ten bits give D83D and its lower ten DE00.
            code -= 0x10000;
            utf16 += static_cast<char16_t>(0xD800 | (code >> 10));
            utf16 += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
        }
    }
    return true;
}

bool Utf16ToUtf8(std::u16string_view utf16, std::string& utf8)
{
    utf8.clear();
    // A starting size only: a unit can need up to three bytes, so text outside ASCII may make the
    // string grow.
    utf8.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t code = utf16[i];
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The end is tested first, so a high surrogate in last place is refused without
            // reading past the view.
            if (i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) {
                utf8.clear();
                return false;
            }
            // The increment consumes the low surrogate, so the loop does not meet it again. D83D
            // DE00 gives 0x10000 + F400 + 200, which is U+1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
            // A low surrogate seen here has no high one before it, as paired ones were skipped
            // above.
            utf8.clear();
            return false;
        }
        AppendUtf8(code, utf8);
    }
    return true;
}

namespace {

// Pages of the Unicode simple lower-case mapping where upper and lower case alternate
// (even = upper, odd = lower), with the units that break the pattern left out.
bool IsAlternatingUpper(char16_t c)
{
    // Each range in this function starts on an upper-case unit and ends on a lower-case one.
    // LowerCaseUtf16 relies on this when it adds 1, and UpperCaseUtf16 when it asks about the unit
    // before. Keep it so when adding ranges.
    if (c >= 0x0100 && c <= 0x012F)
        return (c & 1) == 0;
    if ((c >= 0x0132 && c <= 0x0137) || (c >= 0x014A && c <= 0x0177))
        return (c & 1) == 0;
    // The parity is reversed in these ranges: 0139 is upper case and 013A is its lower case.
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
        return (c & 1) == 1;
    if (c >= 0x01DE && c <= 0x01EF)
        return (c & 1) == 0;
    if (c >= 0x01F8 && c <= 0x021F)
        return (c & 1) == 0;
    if (c >= 0x0222 && c <= 0x0233)
        return (c & 1) == 0;
    if (c >= 0x03D8 && c <= 0x03EF)
        return (c & 1) == 0;
    if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF))
        return (c & 1) == 0;
    if (c >= 0x04C1 && c <= 0x04CE)
        return (c & 1) == 1;
    if (c >= 0x04D0 && c <= 0x052F)
        return (c & 1) == 0;
    if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF))
        return (c & 1) == 0;
    if (c >= 0x2C80 && c <= 0x2CE3)
        return (c & 1) == 0;
    if ((c >= 0xA640 && c <= 0xA66D) || (c >= 0xA680 && c <= 0xA69B))
        return (c & 1) == 0;
    return false;
}

} // namespace

// Maps one unit to one unit, so a string keeps its length. Units without a rule, surrogates among
// them, come back unchanged, which means letters beyond FFFF keep their case.
char16_t LowerCaseUtf16(char16_t c)
{
    if (c < 0x80)
        return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    // 00D7 is the multiplication sign, which sits among the letters but has no case.
    if ((c >= 0x00C0 && c <= 0x00DE && c != 0x00D7))
        return static_cast<char16_t>(c + 0x20);
    // One-way: UpperCaseUtf16 turns i into a plain I, not back into 0130.
    if (c == 0x0130)
        return u'i';
    if (c == 0x0178)
        return 0x00FF;
    if (IsAlternatingUpper(c))
        return static_cast<char16_t>(c + 1);
    if (c == 0x0386)
        return 0x03AC;
    if (c >= 0x0388 && c <= 0x038A)
        return static_cast<char16_t>(c + 0x25);
    if (c == 0x038C)
        return 0x03CC;
    if (c == 0x038E || c == 0x038F)
        return static_cast<char16_t>(c + 0x3F);
    if (c >= 0x0391 && c <= 0x03AB && c != 0x03A2)
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char16_t>(c + 0x20);
    if (c == 0x04C0)
        return 0x04CF;
    if (c >= 0x0531 && c <= 0x0556)
        return static_cast<char16_t>(c + 0x30);
    if (c >= 0x10A0 && c <= 0x10C5)
        return static_cast<char16_t>(c + 0x1C60);
    // Also one-way, since UpperCaseUtf16 leaves 00DF as it is.
    if (c == 0x1E9E)
        return 0x00DF;
    if (c >= 0x2160 && c <= 0x216F)
        return static_cast<char16_t>(c + 0x10);
    if (c >= 0x24B6 && c <= 0x24CF)
        return static_cast<char16_t>(c + 0x1A);
    if (c >= 0x2C00 && c <= 0x2C2F)
        return static_cast<char16_t>(c + 0x30);
    if (c >= 0xFF21 && c <= 0xFF3A)
        return static_cast<char16_t>(c + 0x20);
    return c;
}

// Not an exact inverse of LowerCaseUtf16: several lower-case units share a capital. 00B5 goes to
// 039C, whose lower case is 03BC.
char16_t UpperCaseUtf16(char16_t c)
{
    if (c < 0x80)
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    if (c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)
        return static_cast<char16_t>(c - 0x20);
    if (c == 0x00B5)
        return 0x039C;
    if (c == 0x00FF)
        return 0x0178;
    if (c == 0x0131)
        return u'I';
    if (c == 0x017F)
        return u'S';
    // A unit is lower case here if the one before it is an alternating capital: 0101 is preceded
    // by 0100 and becomes 0100. ASCII has returned already, so c - 1 cannot wrap.
    if (IsAlternatingUpper(static_cast<char16_t>(c - 1)))
        return static_cast<char16_t>(c - 1);
    if (c == 0x03AC)
        return 0x0386;
    if (c >= 0x03AD && c <= 0x03AF)
        return static_cast<char16_t>(c - 0x25);
    // Final sigma must be handled before the Greek range below, which would turn it into 03A2, a
    // unit with no character.
    if (c == 0x03C2)
        return 0x03A3;
    if (c == 0x03CC)
        return 0x038C;
    if (c == 0x03CD || c == 0x03CE)
        return static_cast<char16_t>(c - 0x3F);
    if (c >= 0x03B1 && c <= 0x03CB)
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x0430 && c <= 0x044F)
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F)
        return static_cast<char16_t>(c - 0x50);
    if (c == 0x04CF)
        return 0x04C0;
    if (c >= 0x0561 && c <= 0x0586)
        return static_cast<char16_t>(c - 0x30);
    if (c >= 0x2D00 && c <= 0x2D25)
        return static_cast<char16_t>(c - 0x1C60);
    if (c >= 0x2170 && c <= 0x217F)
        return static_cast<char16_t>(c - 0x10);
    if (c >= 0x24D0 && c <= 0x24E9)
        return static_cast<char16_t>(c - 0x1A);
    if (c >= 0x2C30 && c <= 0x2C5F)
        return static_cast<char16_t>(c - 0x30);
    if (c >= 0xFF41 && c <= 0xFF5A)
        return static_cast<char16_t>(c - 0x20);
    return c;
}

std::string DefaultLocaleName()
{
    // Listed in the POSIX order of precedence. A variable that is set but empty counts as unset,
    // so an empty LC_ALL lets LC_CTYPE or LANG decide.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "C.UTF-8";
}

namespace {

// Naming the byte order keeps iconv from adding or expecting a byte order mark, so char16_t arrays
// can be handed over as plain bytes.
const char* NativeUtf16()
{
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Owns one iconv descriptor and closes it on destruction. Copying is deleted because two owners
// would close the same descriptor. Check valid() before calling Run.
class IconvHandle
{
public:
    IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~IconvHandle()
    {
        if (valid())
            iconv_close(handle_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of the input into the output; a character that does not fit ends the
    // conversion with Truncated and the output holds what fitted.
    CharsetResult Run(const char* in, size_t inBytes, char* out, size_t outBytes, size_t& written)
    {
        // iconv takes a non-const input pointer, although it does not modify the input bytes.
        char* inPtr = const_cast<char*>(in);
        char* outPtr = out;
        size_t outLeft = outBytes;
        // iconv advances the pointers and counts even when it stops early. E2BIG means the output
        // is full; the other failures, a bad sequence or one cut off at the end of the input,
        // count as Invalid.
        CharsetResult result = CharsetResult::Ok;
        if (iconv(handle_, &inPtr, &inBytes, &outPtr, &outLeft) == static_cast<size_t>(-1))
            result = errno == E2BIG ? CharsetResult::Truncated : CharsetResult::Invalid;
        // Shift-state character sets need their closing sequence.
        if (result == CharsetResult::Ok &&
            iconv(handle_, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1))
            result = CharsetResult::Truncated;
        // Taken after the closing sequence, so it includes those bytes. If that sequence alone
        // does not fit, the result is Truncated although all characters were converted.
        written = outBytes - outLeft;
        return result;
    }

private:
    iconv_t handle_;
};

} // namespace

bool CharsetAvailable(const char* charset)
{
    if (charset == nullptr)
        return false;
    // Both directions are opened because iconv may support a character set in one direction and
    // not the other.
    IconvHandle to(charset, NativeUtf16());
    IconvHandle from(NativeUtf16(), charset);
    return to.valid() && from.valid();
}

// `capacity` and `written` count bytes, and no terminator is added.
CharsetResult Utf16ToCharset(const char* charset, std::u16string_view text, char* out, size_t capacity,
                             size_t& written)
{
    written = 0;
    IconvHandle handle(charset, NativeUtf16());
    if (!handle.valid())
        return CharsetResult::Unavailable;
    return handle.Run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t), out,
                      capacity, written);
}

// Here `capacity` and `written` count UTF-16 units, while Run works in bytes: room for 10 units is
// passed as 20 bytes, and 6 bytes written are reported as 3 units.
CharsetResult CharsetToUtf16(const char* charset, std::string_view bytes, char16_t* out, size_t capacity,
                             size_t& written)
{
    written = 0;
    IconvHandle handle(NativeUtf16(), charset);
    if (!handle.valid())
        return CharsetResult::Unavailable;
    size_t writtenBytes = 0;
    const CharsetResult result = handle.Run(bytes.data(), bytes.size(), reinterpret_cast<char*>(out),
                                            capacity * sizeof(char16_t), writtenBytes);
    written = writtenBytes / sizeof(char16_t);
    return result;
}

} // namespace platform
