#include "xml/EventTarget.h"

#include <algorithm>

#include "core/Messages.h"
#include "xml/DomException.h"

namespace DOM {

namespace {

bool Matches(const ListenerRegistration& registration, const std::u16string& type,
             const CountedPtr<EventListener>& listener, bool useCapture)
{
    return registration.type == type && registration.listener.Get() == listener.Get() &&
           registration.useCapture == useCapture;
}

} // namespace

EventTargetImpl::~EventTargetImpl() = default;

void EventTargetImpl::addEventListener(std::u16string type, CountedPtr<EventListener> listener,
                                       bool useCapture)
{
    for (const ListenerRegistration& registration : registrations) {
        if (Matches(registration, type, listener, useCapture))
            return;
    }
    registrations.push_back({std::move(type), std::move(listener), useCapture});
}

void EventTargetImpl::removeEventListener(std::u16string type, CountedPtr<EventListener> listener,
                                          bool useCapture)
{
    std::erase_if(registrations, [&](const ListenerRegistration& registration) {
        return Matches(registration, type, listener, useCapture);
    });
}

bool EventTargetImpl::dispatchEvent(CountedPtr<Event> event)
{
    auto* concrete = dynamic_cast<EventImpl*>(event.Get());
    std::u16string type;
    if (concrete != nullptr)
        concrete->getType(type);
    if (concrete == nullptr || type.empty())
        throw EventException(Messages::XmlDomError, 0);
    const uint16_t phase = concrete->getEventPhase();
    if (phase >= EventPhase::Capturing && phase <= EventPhase::Bubbling) {
        const bool capturing = phase == EventPhase::Capturing;
        // A listener may change the registrations; walk a copy of them.
        const std::vector<ListenerRegistration> selected = registrations;
        for (const ListenerRegistration& registration : selected) {
            if (registration.useCapture != capturing || registration.type != type || !registration.listener)
                continue;
            registration.listener->handleEvent(event);
            if (concrete->IsStopRequested())
                break;
        }
    }
    return !concrete->IsPreventRequested();
}

void EventImpl::initEvent(const std::u16string& newType, bool bubbles, bool canCancel)
{
    type = newType;
    canBubble = bubbles;
    cancelable = canCancel;
}

} // namespace DOM
