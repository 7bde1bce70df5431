/*
 * Builds exceptions from three kinds of system error: errno values, Win32 codes and HRESULTs. Each
 * constructor looks up the system's description, converts it to UTF-8 and puts it with the printed
 * code into a message, while the raw code is kept in code_. The free functions at the end find the
 * texts; for an HRESULT they try message libraries chosen by facility before the system's own
 * table.
 */
#include "core/SystemException.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "platform/SystemError.h"

#include <cstdio>
#include <vector>

namespace {

// Arguments are filled by position, so each message must expect the code first and the description
// second.
TovinTextArgs SystemText(const TovinText& message, const std::string& code, const std::string& description)
{
    TovinTextArgs text(message);
    text.Arg(code).Arg(description);
    return text;
}

std::string Decimal(int32_t value)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(value));
    return number;
}

// Pads to eight digits: 5 becomes "0x00000005", which with its NUL takes 11 of the 16 bytes.
std::string Hex(uint32_t code)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return number;
}

std::u16string WithoutTrailingLineBreaks(std::u16string text)
{
    // Only the end is trimmed; breaks inside the text stay. A text of nothing but line breaks
    // becomes empty, which the callers treat as no text found.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.pop_back();
    return text;
}

} // namespace

namespace SystemException {

Errno::Errno(int32_t errnoValue)
    : TovinException(SystemText(Messages::OsErrnoError, Decimal(errnoValue),
                                AnsiToUtf8(platform::ErrnoText(errnoValue)))),
      code_(static_cast<uint32_t>(errnoValue))
{
}

Errno* Errno::Clone() const
{
    // The caller owns the copy and has to delete it.
    return new Errno(*this);
}

Errno& Errno::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    // Returning the derived type matters in throw Errno(2).SetDetail(text): through a base
    // reference only the TovinException part would be thrown.
    return *this;
}

void Errno::Throw() const
{
    // Throws a copy with its full type, so a handler for Errno catches it and not just one for the
    // base class.
    throw Errno(*this);
}

Win32::Win32(uint32_t errorCode)
    : TovinException(
          SystemText(Messages::OsWin32Error, Hex(errorCode), WideToUtf8(GetSystemMessageText(errorCode)))),
      code_(errorCode)
{
}

Win32* Win32::Clone() const
{
    return new Win32(*this);
}

Win32& Win32::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

void Win32::Throw() const
{
    throw Win32(*this);
}

HRESULT::HRESULT(uint32_t resultCode)
    : TovinException(SystemText(Messages::OsHResultError, Hex(resultCode),
                                WideToUtf8(GetHResultMessageText(resultCode)))),
      code_(resultCode)
{
}

HRESULT* HRESULT::Clone() const
{
    return new HRESULT(*this);
}

HRESULT& HRESULT::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

void HRESULT::Throw() const
{
    throw HRESULT(*this);
}

} // namespace SystemException

std::u16string GetSystemMessageText(uint32_t errorCode)
{
    std::u16string text = WithoutTrailingLineBreaks(platform::Win32ErrorText(errorCode));
    // A Win32 code without a text gets a placeholder, so the result is not empty;
    // GetHResultMessageText has no such fallback.
    return text.empty() ? u"n/a" : text;
}

std::vector<const char16_t*> HResultMessageLibraries(uint32_t resultCode)
{
    struct FacilityLibrary
    {
        uint32_t facility;
        const char16_t* library;
    };
    // Where a facility has several libraries the order matters: media errors before network
    // messages, and the XML parsers from the newest version down.
    static constexpr FacilityLibrary kLibraries[] = {
        {4, u"QUARTZ.DLL"},   {7, u"WMERROR.DLL"},  {13, u"WMERROR.DLL"},
        {7, u"NETMSG.DLL"},   {12, u"MSXML6R.DLL"}, {12, u"MSXML5R.DLL"},
        {12, u"MSXML4R.DLL"}, {12, u"MSXML3R.DLL"}, {12, u"WININET.DLL"},
    };
    // The facility is the low 13 bits of the upper half: 0x80070005 gives 0x8007 & 0x1FFF = 7,
    // hence WMERROR.DLL and then NETMSG.DLL. A facility without a row gives an empty list.
    const uint32_t facility = (resultCode >> 16) & 0x1FFF;
    std::vector<const char16_t*> libraries;
    for (const FacilityLibrary& entry : kLibraries) {
        if (entry.facility == facility)
            libraries.push_back(entry.library);
    }
    return libraries;
}

std::u16string GetHResultMessageText(uint32_t resultCode)
{
    // The first library with a text for the code wins; the system text is asked for only when none
    // has one.
    for (const char16_t* library : HResultMessageLibraries(resultCode)) {
        std::u16string text = WithoutTrailingLineBreaks(platform::LibraryMessageText(library, resultCode));
        if (!text.empty())
            return text;
    }
    return WithoutTrailingLineBreaks(platform::SystemHResultText(resultCode));
}
