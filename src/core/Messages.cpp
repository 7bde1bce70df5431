#include "core/Messages.h"

namespace Messages {

#define QS_MESSAGE(name, id, text) constinit const BuiltInText name(id, text);
#include "core/MessageTable.inc"
#undef QS_MESSAGE

} // namespace Messages

namespace {

#define QS_MESSAGE(name, id, text) &Messages::name,
constexpr const BuiltInText* kAllMessages[] = {
#include "core/MessageTable.inc"
};
#undef QS_MESSAGE

// Enters the table in the registry during start-up even if no lookup happens first.
const bool g_registered = (BuiltInText::RegisterAll(), true);

} // namespace

void BuiltInText::RegisterAll()
{
    // A function-local static: runs once, on whichever start-up code asks first.
    static const bool done = [] {
        for (const BuiltInText* message : kAllMessages)
            message->Register();
        return true;
    }();
    (void)done;
}
