#include "xml/DomException.h"

#include "core/Messages.h"

namespace DOM {

IDOMException::IDOMException(const TovinText& message, int32_t code) : TovinException(message)
{
    this->code = code;
}

IDOMException::IDOMException(const IDOMException& other) : TovinException(other), code(other.code) {}

IDOMException::~IDOMException() = default;

IDOMException* IDOMException::Clone() const
{
    return new IDOMException(*this);
}

IDOMException& IDOMException::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

void IDOMException::Throw() const
{
    throw IDOMException(*this);
}

EventException::EventException(const TovinText& message, uint16_t code) : TovinException(message)
{
    this->code = code;
}

EventException::EventException(const EventException& other) : TovinException(other), code(other.code) {}

EventException::~EventException() = default;

EventException* EventException::Clone() const
{
    return new EventException(*this);
}

EventException& EventException::SetDetail(const std::string& detail)
{
    TovinException::SetDetail(detail);
    return *this;
}

void EventException::Throw() const
{
    throw EventException(*this);
}

void ThrowInvalidAccess()
{
    throw IDOMException(Messages::XmlInvalidAccess, DomCode::InvalidAccess);
}

} // namespace DOM
