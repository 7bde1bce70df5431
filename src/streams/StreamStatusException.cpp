/*
 * Turns a stream's current status number into an exception, either returned or assigned to the
 * caller's object.
 */
#include "streams/StreamStatusException.h"

#include "streams/rt_stream.h"

TovinException MakeStreamStatusException(const rt_stream& stream)
{
    return TovinException(stream.GetStatus());
}

void MakeStreamStatusException(const rt_stream& stream, TovinException& out)
{
    out = MakeStreamStatusException(stream);
}
