// What every object of the document model shares with the XML plug-ins: the root class, the event
// interfaces, the counted string that crosses the module boundary and the callback record. These
// classes are seen from the library and from plug-ins loaded at run time, so their type
// information is exported from both sides: a class test on a plug-in object then works across
// the boundary.
#pragma once

#include <cstdint>
#include <string>

#include "core/CountedPtr.h"

#define QS_DOM_SHARED __attribute__((visibility("default")))

namespace DOM {

// Root of every DOM object, wrapper or implementation.
class QS_DOM_SHARED CommonBase
{
public:
    virtual ~CommonBase() = default;
};

// A string handed out by a plug-in: the library copies it and gives it back.
using ImpString = CountedPtr<std::u16string>;

class Event;
class EventListener;

// W3C DOM Level 2 Events: EventTarget. Also the base of the plug-ins' node objects.
class QS_DOM_SHARED EventTarget : public CommonBase
{
public:
    ~EventTarget() override = default;
    virtual void addEventListener(std::u16string type, CountedPtr<EventListener> listener,
                                  bool useCapture) = 0;
    virtual void removeEventListener(std::u16string type, CountedPtr<EventListener> listener,
                                     bool useCapture) = 0;
    virtual bool dispatchEvent(CountedPtr<Event> event) = 0;
};

// W3C DOM Level 2 Events: Event, in the interface's order.
class QS_DOM_SHARED Event : public CommonBase
{
public:
    ~Event() override = default;
    virtual void getType(std::u16string& type) const = 0;
    virtual CountedPtr<EventTarget> getTarget() const = 0;
    virtual CountedPtr<EventTarget> getCurrentTarget() const = 0;
    virtual uint16_t getEventPhase() const = 0;
    virtual bool getBubbles() const = 0;
    virtual bool getCancelable() const = 0;
    virtual uint64_t getTimeStamp() const = 0;
    virtual void stopPropagation() = 0;
    virtual void preventDefault() = 0;
    virtual void initEvent(const std::u16string& type, bool canBubble, bool cancelable) = 0;
};

class QS_DOM_SHARED EventListener : public CommonBase
{
public:
    ~EventListener() override = default;
    virtual void handleEvent(CountedPtr<Event> event) = 0;
};

// How a document callback answers the implementation that called it.
struct CallbackResult
{
    static constexpr int32_t kNode = 5;

    int32_t kind = 0;
    std::u16string text;
    CountedPtr<EventTarget> object;
};

// What an implementation document calls back: the registering document, an argument of the
// implementation's, the object concerned and the answer record.
using CallbackTrampoline = void (*)(void* context, uint64_t argument, CountedPtr<EventTarget> object,
                                    CallbackResult* result);

} // namespace DOM
