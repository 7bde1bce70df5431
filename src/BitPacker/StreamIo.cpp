/*
 * Wraps stream transfers so that callers need no status checks: a failure leaves through
 * ThrowStreamStatus as an exception.
 */
#include "BitPacker/StreamIo.h"

#include "core/TovinException.h"
#include "streams/rt_stream.h"

namespace bitpacker::io {

void ThrowStreamStatus(rt_stream& stream)
{
    std::int32_t status = stream.GetStatus();
    // A short read can leave the status at 0, which would otherwise be thrown as an error without
    // a cause.
    if (status == 0)
        status = rt_stream::EndOfFileStatus();
    throw TovinException(status);
}

void ReadExactly(rt_stream& stream, void* buffer, std::uint64_t length)
{
    std::uint64_t count = 0;
    if (stream.Read(buffer, length, &count) != 0 || count != length)
        ThrowStreamStatus(stream);
}

void WriteExactly(rt_stream& stream, const void* buffer, std::uint64_t length)
{
    std::uint64_t count = 0;
    if (stream.Write(buffer, length, &count) != 0)
        ThrowStreamStatus(stream);
}

void WriteText(rt_stream& stream, std::string_view text)
{
    WriteExactly(stream, text.data(), text.size());
}

void SkipBytes(rt_stream& stream, std::uint64_t count)
{
    if (count != 0)
        stream.SkipRead(count);
}

void StepBackOneByte(rt_stream& stream)
{
    // Unsigned addition of the all-ones count wraps, so position 10 becomes 9.
    stream.SkipRead(~std::uint64_t{0});
}

std::uint64_t BytesRemaining(rt_stream& stream)
{
    return stream.GetRemaining();
}

} // namespace bitpacker::io
