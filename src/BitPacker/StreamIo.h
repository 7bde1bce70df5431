// How the framework talks to rt_stream: every failed transfer becomes the exception of the stream's
// status, and a read that comes back short (the data ended inside a record) fails as end of file
// instead of leaving the rest of a field undefined.
#pragma once

#include <cstdint>
#include <string_view>

class rt_stream;

namespace bitpacker::io {

[[noreturn]] void ThrowStreamStatus(rt_stream& stream);
void ReadExactly(rt_stream& stream, void* buffer, std::uint64_t length);
void WriteExactly(rt_stream& stream, const void* buffer, std::uint64_t length);
void WriteText(rt_stream& stream, std::string_view text);
// Skip counts are unsigned in rt_stream; a step back is the count that wraps to -1.
void SkipBytes(rt_stream& stream, std::uint64_t count);
void StepBackOneByte(rt_stream& stream);
// Bytes the stream still holds from its read position (0 when it cannot tell).
std::uint64_t BytesRemaining(rt_stream& stream);

} // namespace bitpacker::io
