// Character-set services of the host: strict UTF-8 <-> UTF-16, UTF-16 lower-casing, and conversions
// to and from legacy character sets through iconv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Strict conversions: false (and an empty result) for malformed UTF-8, overlong forms, encoded
// surrogates, code points above U+10FFFF or unpaired UTF-16 surrogates.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& utf16);
bool Utf16ToUtf8(std::u16string_view utf16, std::string& utf8);

// Simple (one-to-one) lower-case mapping of a UTF-16 unit; units without one map to themselves.
char16_t LowerCaseUtf16(char16_t unit);
// Simple (one-to-one) upper-case mapping of a UTF-16 unit, the same in every locale; units without
// one map to themselves.
char16_t UpperCaseUtf16(char16_t unit);

// The user's default locale name (LC_ALL, LC_CTYPE, LANG), "C.UTF-8" when none is set.
std::string DefaultLocaleName();

// True when iconv converts between UTF-16 and the named character set.
bool CharsetAvailable(const char* charset);

enum class CharsetResult { Ok, Truncated, Invalid, Unavailable };

// UTF-16 to the character set, into at most `capacity` bytes, never splitting a character; no
// terminator is written. Truncated when the output did not fit (the bytes that fit are kept).
CharsetResult Utf16ToCharset(const char* charset, std::u16string_view text, char* out, size_t capacity,
                             size_t& written);
// The character set to UTF-16, into at most `capacity` units, never splitting a surrogate pair.
CharsetResult CharsetToUtf16(const char* charset, std::string_view bytes, char16_t* out, size_t capacity,
                             size_t& written);

} // namespace platform
