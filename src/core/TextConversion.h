// Text in three encodings: UTF-8 in narrow strings, UTF-16 in wide strings, and the ANSI code page
// where the operating system or the C run time wants narrow text (UTF-8 on this platform). Every
// conversion stops at the first NUL of its input and gives an empty string for input that cannot
// be converted (malformed UTF-8, unpaired surrogates).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Code-page conversions; the output-argument forms behave as the by-value forms.
std::u16string ConvertAnsiToWide(std::string_view ansi);
void ConvertAnsiToWide(std::string_view ansi, std::u16string& wide);
std::u16string AnsiToWide(std::string_view ansi);
void AnsiToWide(std::string_view ansi, std::u16string& wide);
std::u16string ConvertUtf8ToWide(std::string_view utf8);
void ConvertUtf8ToWide(std::string_view utf8, std::u16string& wide);
std::u16string Utf8ToWide(std::string_view utf8);
void Utf8ToWide(std::string_view utf8, std::u16string& wide);
std::string WideToAnsi(std::u16string_view wide);
void WideToAnsi(std::u16string_view wide, std::string& ansi);
std::string WideToUtf8(std::u16string_view wide);
void WideToUtf8(std::u16string_view wide, std::string& utf8);
std::string Utf8ToAnsi(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);

// Lower-casing with the platform's character tables.
std::u16string LowerCaseWide(std::u16string_view wide);
std::string LowerCaseUtf8(std::string_view utf8);

// C strings.
uint64_t StringLength(const char* text);
// Copies at most size - 1 bytes, stopping after the source's NUL, and terminates; size 0 copies
// nothing.
void CopyStringBounded(char* destination, const char* source, uint64_t size);
// Copies at most size - 1 bytes and zero-fills the rest of the size bytes; size 0 copies nothing.
void CopyStringPadded(char* destination, const char* source, uint64_t size);

// Decimal numbers on wide strings. Position and length count characters; length 0 means the rest
// of the text. Digits are read up to the end of the range or the first other character, the value
// accumulated modulo 2^32. The checking forms also tell whether every character of the range was a
// digit (the sign of WideStringToInt excepted).
int32_t WideStringToInt(std::u16string_view text, uint64_t position, uint64_t length);
int32_t WideStringToInt(std::u16string_view text, uint64_t position, uint64_t length, bool& allDigits);
uint32_t WideStringToUInt(std::u16string_view text, uint64_t position, uint64_t length);
uint32_t WideStringToUInt(std::u16string_view text, uint64_t position, uint64_t length, bool& allDigits);
std::u16string IntToWideString(int32_t value);
// The range (cut at the text's end) without leading and trailing white space; empty for length 0
// or a position at or past the end.
std::u16string TrimmedSubstring(std::u16string_view text, uint64_t position, uint64_t length);

// Byte-string forms of wide text for on-disc character sets; bytes are held in std::string.
bool IsLatin1Text(std::u16string_view wide);
std::string WideToLatin1(std::u16string_view wide);
std::string WideToBigEndianBytes(std::u16string_view wide);
std::u16string Latin1ToWide(std::string_view bytes);
// A trailing odd byte is ignored.
std::u16string BigEndianBytesToWide(std::string_view bytes);

// Conversions under a chosen character-type locale of the C run time rather than a code page
// (legacy double-byte character sets of CD-TEXT). The selected locale is process-wide and every
// guard operation runs under one process-wide mutex. Locale names of the Windows form (".932") and
// of the POSIX form ("ja_JP.sjis") are accepted when the platform can convert their character set.
class LocaleGuard
{
public:
    // Saves the locale in force and selects the user's default.
    LocaleGuard();
    // Selects the saved locale again (the user's default when there was none).
    ~LocaleGuard();
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

    // Selects the named locale; when it is refused, the user's default. Returns the name now in
    // force when the named locale was accepted, null otherwise. A null name selects nothing new
    // and returns the name in force.
    const char* SetLocale(const char* name);
    // Converts a NUL-terminated wide text, cut at a character boundary to the destination size
    // and always terminated. Returns the bytes written including the terminator, or 0 with an
    // empty destination when the conversion fails; nothing happens for size 0.
    uint64_t WideToMultiByte(char* destination, const char16_t* source, uint64_t destinationSize);
    // Converts at most destinationSize / 2 - 1 characters of a NUL-terminated multibyte text and
    // terminates. Returns the bytes written including the terminator, or 0 with an empty
    // destination when the input holds an invalid sequence; nothing happens below 2 bytes.
    uint64_t MultiByteToWide(char16_t* destination, const char* source, uint64_t destinationSize);

    // Test switch: while set, every locale name whose character set is one of these iconv names
    // is refused, as on a system that has no such locale. An empty list ends it.
    static void RefuseCharsetsForTesting(std::vector<std::string> charsets);

private:
    std::string savedLocale;
    std::string currentLocale;
};
