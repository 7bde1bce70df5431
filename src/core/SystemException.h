// Exceptions for failures of the operating system and the C run time. Each keeps the system's code
// and builds its message from a numbered message with two arguments: the code as text and the
// system's own description of it. The exception's number is the message id (-11, -12 or -14), not
// the code.
#pragma once

#include "core/TovinException.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SystemException {

// A C run-time error number (errno); message -11.
class Errno : public TovinException
{
public:
    explicit Errno(int32_t errnoValue);
    Errno(const Errno& other) = default;
    Errno& operator=(const Errno& other) = default;
    ~Errno() override = default;

    Errno* Clone() const override;
    Errno& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override;

    uint32_t GetCode() const { return code_; }

private:
    uint32_t code_;
};

// A Win32 error code; message -12.
class Win32 : public TovinException
{
public:
    explicit Win32(uint32_t errorCode);
    Win32(const Win32& other) = default;
    Win32& operator=(const Win32& other) = default;
    ~Win32() override = default;

    Win32* Clone() const override;
    Win32& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override;

    uint32_t GetCode() const { return code_; }

private:
    uint32_t code_;
};

// A COM result code; message -14.
class HRESULT : public TovinException
{
public:
    explicit HRESULT(uint32_t resultCode);
    HRESULT(const HRESULT& other) = default;
    HRESULT& operator=(const HRESULT& other) = default;
    ~HRESULT() override = default;

    HRESULT* Clone() const override;
    HRESULT& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override;

    uint32_t GetCode() const { return code_; }

private:
    uint32_t code_;
};

} // namespace SystemException

// The system's description of a Win32 error code, without trailing line breaks; "n/a" when the
// system has none.
std::u16string GetSystemMessageText(uint32_t errorCode);
// The description of an HRESULT, without trailing line breaks; empty when none is known. The
// message libraries of the code's facility are asked first, then the system's own table.
std::u16string GetHResultMessageText(uint32_t resultCode);
// The message libraries that describe codes of the HRESULT's facility (bits 16 to 28), in the
// order they are asked.
std::vector<const char16_t*> HResultMessageLibraries(uint32_t resultCode);
