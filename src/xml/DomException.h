// The exceptions of the document model: a library exception that also carries the W3C DOM
// exception code (or the event exception code) that goes with its message.
#pragma once

#include <cstdint>

#include "core/TovinException.h"

class TovinText;

namespace DOM {

class IDOMException : public TovinException
{
public:
    // Number and text from the message; the code is set after construction.
    IDOMException(const TovinText& message, int32_t code);
    IDOMException(const IDOMException& other);
    ~IDOMException() override;

    IDOMException* Clone() const override;
    IDOMException& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override;

    int32_t code = 0;
};

class EventException : public TovinException
{
public:
    EventException(const TovinText& message, uint16_t code);
    EventException(const EventException& other);
    ~EventException() override;

    EventException* Clone() const override;
    EventException& SetDetail(const std::string& detail) override;
    [[noreturn]] void Throw() const override;

    uint16_t code = 0;
};

// W3C DOM exception codes of the errors the document model raises itself.
namespace DomCode {
inline constexpr int32_t HierarchyRequest = 3;
inline constexpr int32_t WrongDocument = 4;
inline constexpr int32_t InvalidCharacter = 5;
inline constexpr int32_t NotSupported = 9;
inline constexpr int32_t Namespace = 14;
inline constexpr int32_t InvalidAccess = 15;
} // namespace DomCode

// The error of every call on an object without implementation object.
[[noreturn]] void ThrowInvalidAccess();

} // namespace DOM
