// The event target part of every node wrapper: the node's own listener registrations, called for
// an event as W3C DOM Level 2 Events describes, without propagation along the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xml/DomBase.h"

namespace DOM {

struct ListenerRegistration
{
    std::u16string type;
    CountedPtr<EventListener> listener;
    bool useCapture = false;
};

class EventTargetImpl : public EventTarget
{
public:
    EventTargetImpl() = default;
    ~EventTargetImpl() override;
    EventTargetImpl(const EventTargetImpl&) = delete;
    EventTargetImpl& operator=(const EventTargetImpl&) = delete;

    // Adds a registration unless one of the same type, listener object and capture flag exists.
    void addEventListener(std::u16string type, CountedPtr<EventListener> listener, bool useCapture) override;
    void removeEventListener(std::u16string type, CountedPtr<EventListener> listener,
                             bool useCapture) override;
    // Calls the registrations of the event's phase and type in order; false when a listener
    // prevented the default.
    bool dispatchEvent(CountedPtr<Event> event) override;

    const std::vector<ListenerRegistration>& GetRegistrations() const { return registrations; }

    int32_t pluginKind = 1;

private:
    std::vector<ListenerRegistration> registrations;
};

// Phases of an event (W3C DOM Level 2 Events).
namespace EventPhase {
inline constexpr uint16_t Capturing = 1;
inline constexpr uint16_t AtTarget = 2;
inline constexpr uint16_t Bubbling = 3;
} // namespace EventPhase

// The event that dispatchEvent accepts: its type, phase and the two requests a listener can make.
class EventImpl : public Event
{
public:
    EventImpl(std::u16string type, uint16_t phase) : type(std::move(type)), phase(phase) {}

    void getType(std::u16string& out) const override { out = type; }
    CountedPtr<EventTarget> getTarget() const override { return target; }
    CountedPtr<EventTarget> getCurrentTarget() const override { return target; }
    uint16_t getEventPhase() const override { return phase; }
    bool getBubbles() const override { return canBubble; }
    bool getCancelable() const override { return cancelable; }
    uint64_t getTimeStamp() const override { return 0; }
    void stopPropagation() override { stopRequested = true; }
    void preventDefault() override { preventRequested = true; }
    void initEvent(const std::u16string& newType, bool bubbles, bool canCancel) override;

    bool IsStopRequested() const { return stopRequested; }
    bool IsPreventRequested() const { return preventRequested; }

    CountedPtr<EventTarget> target;

private:
    std::u16string type;
    uint16_t phase;
    bool canBubble = false;
    bool cancelable = false;
    bool stopRequested = false;
    bool preventRequested = false;
};

} // namespace DOM
