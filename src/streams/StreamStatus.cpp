/*
 * Reads each id from the message table at call time, so no status number is hard-coded here.
 */
#include "streams/StreamStatus.h"

#include "core/Messages.h"

namespace StreamStatus {

std::int32_t NotSupported()
{
    return Messages::AuthNotYetImplemented.GetId();
}

std::int32_t EndOfFile()
{
    return Messages::FileEndOfFile.GetId();
}

std::int32_t DidNotCompare()
{
    return Messages::GenDataDidNotCompare.GetId();
}

} // namespace StreamStatus
