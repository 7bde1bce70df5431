#pragma once

// The message numbers the stream family reports as statuses, read from the message table.

#include <cstdint>

namespace StreamStatus {

// "requested functionality not yet implemented"
std::int32_t NotSupported();
// "end of file"
std::int32_t EndOfFile();
// "the data did not compare"
std::int32_t DidNotCompare();

} // namespace StreamStatus
