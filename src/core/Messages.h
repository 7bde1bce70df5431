// The library's numbered messages as named global objects (MessageTable.inc lists them). Raising
// code refers to them directly, e.g. TovinException(Messages::VolBadParameter).SetDetail("...").
// They are constant-initialised, so they are usable from any other file's start-up code, and they
// are entered in the message registry before the first lookup by number.
#pragma once

#include "core/TovinText.h"

// A message object of the table; usable wherever a TovinText is.
class BuiltInText : public TovinText
{
public:
    constexpr BuiltInText(int32_t id, const char* builtInText) : TovinText(Unregistered{}, id, builtInText) {}

    // Enters every message of the table in the registry, once; later calls do nothing.
    static void RegisterAll();
};

namespace Messages {

#define QS_MESSAGE(name, id, text) extern const BuiltInText name;
#include "core/MessageTable.inc"
#undef QS_MESSAGE

} // namespace Messages
