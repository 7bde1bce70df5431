// The exception that stands for a failed stream operation: streams report failures as a status
// word holding a message number, and the code above them throws the message of that number.
#pragma once

#include "core/TovinException.h"

class rt_stream;

// Number and message from the status the stream holds now.
TovinException MakeStreamStatusException(const rt_stream& stream);
// The same, stored into an exception the caller already has.
void MakeStreamStatusException(const rt_stream& stream, TovinException& out);
