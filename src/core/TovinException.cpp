#include "core/TovinException.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/Utilities.h"

#include <cstdio>
#include <new>

namespace {

TovinTextArgs InternalErrorText(const char* sourceFile, uint32_t line)
{
    TovinTextArgs text(Messages::InternalSoftwareError);
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(line));
    text.Arg(AnsiToUtf8(sourceFile != nullptr ? sourceFile : "")).Arg(number);
    return text;
}

} // namespace

TovinException::TovinException(const TovinText& message)
    : number_(message.GetId()), message_(message.GetText())
{
    CaptureStack();
}

TovinException::TovinException(const TovinException& other)
    : std::exception(), number_(other.GetNumber()), message_(other.GetMessage()), detail_(other.GetDetail())
{
}

TovinException::TovinException(const char* sourceFile, uint32_t line)
    : TovinException(InternalErrorText(sourceFile, line))
{
}

TovinException::TovinException(const std::exception& source)
{
    bool capture = true;
    try {
        if (const auto* tovin = dynamic_cast<const TovinException*>(&source)) {
            number_ = tovin->GetNumber();
            message_ = tovin->GetMessage();
            detail_ = tovin->GetDetail();
            capture = false;
        } else if (dynamic_cast<const std::bad_alloc*>(&source) != nullptr) {
            number_ = Messages::MemoryAllocationError.GetId();
            message_ = Messages::MemoryAllocationError.GetText();
        } else {
            TovinTextArgs text(Messages::RuntimeError);
            text.Arg(AnsiToUtf8(source.what()));
            number_ = text.GetId();
            message_ = text.GetText();
        }
    } catch (...) {
        number_ = Messages::MemoryAllocationError.GetId();
        message_.clear();
        detail_.clear();
    }
    if (capture) {
        try {
            CaptureStack();
        } catch (...) {
        }
    }
}

TovinException::TovinException(int32_t number)
{
    if (const TovinText* registered = TovinText::Find(number)) {
        number_ = registered->GetId();
        message_ = registered->GetText();
    } else {
        TovinTextArgs text(Messages::UnknownError);
        char digits[24];
        std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(number));
        text.Arg(digits);
        number_ = number;
        message_ = text.GetText();
    }
    CaptureStack();
}

TovinException::~TovinException() = default;

TovinException& TovinException::operator=(const TovinException& other)
{
    std::exception::operator=(other);
    number_ = other.GetNumber();
    message_ = other.GetMessage();
    detail_ = other.GetDetail();
    return *this;
}

const char* TovinException::what() const noexcept
{
    try {
        whatText_ = WideToAnsi(Utf8ToWide(message_));
        return whatText_.c_str();
    } catch (...) {
        return "";
    }
}

TovinException* TovinException::Clone() const
{
    return new TovinException(*this);
}

const std::string& TovinException::GetDetail() const
{
    return detail_;
}

int32_t TovinException::GetNumber() const
{
    return number_;
}

const std::string& TovinException::GetMessage() const
{
    return message_;
}

TovinException& TovinException::SetDetail(const std::string& detail)
{
    detail_ = detail;
    return *this;
}

void TovinException::Throw() const
{
    throw TovinException(*this);
}

TovinException TovinException::TovinExceptionInternalError(const char* sourceFile, uint32_t line)
{
    return TovinException(sourceFile, line);
}

TovinException TovinException::TovinExceptionFromStd(const std::exception& source)
{
    return TovinException(source);
}

void TovinException::CaptureStack() const
{
    if (StackWalker::StackWalker_IF* walker = GetStackWalker())
        walker->Capture();
}
