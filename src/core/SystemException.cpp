#include "core/SystemException.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "platform/SystemError.h"

#include <cstdio>

namespace {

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

std::string Hex(uint32_t code)
{
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return number;
}

std::u16string WithoutTrailingLineBreaks(std::u16string text)
{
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
    return new Errno(*this);
}

Errno& Errno::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

void Errno::Throw() const
{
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
    return text.empty() ? u"n/a" : text;
}

// The host has no message libraries for the facilities that have their own (media, networking,
// XML), so the walk over them finds nothing and every code goes to the system's own table, which
// knows the HRESULT forms of the Win32 codes the library raises.
std::u16string GetHResultMessageText(uint32_t resultCode)
{
    return WithoutTrailingLineBreaks(platform::SystemHResultText(resultCode));
}
