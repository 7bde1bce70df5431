#include "streams/callback_rt_stream.h"

#include <limits>

callback_rt_stream::callback_rt_stream(ReadCallback callback, void* context)
    : callback(callback), context(context)
{
}

std::int32_t callback_rt_stream::ReadAt(std::uint64_t position, void* buffer, std::uint64_t length,
                                        std::uint64_t* count)
{
    if (callback == nullptr) {
        return NotSupported();
    }
    // The client's callback speaks 32-bit lengths; a longer request is served in part.
    constexpr std::uint64_t kMaxRequest = std::numeric_limits<std::int32_t>::max();
    const auto request = static_cast<std::uint32_t>(length < kMaxRequest ? length : kMaxRequest);
    std::int32_t bytesRead = 0;
    status = callback(position, buffer, request, &bytesRead, context);
    // Never trust the client to stay within the buffer it was given.
    if (bytesRead < 0) {
        bytesRead = 0;
    }
    if (std::uint32_t(bytesRead) > request) {
        bytesRead = std::int32_t(request);
    }
    if (count != nullptr) {
        *count = std::uint64_t(bytesRead);
    }
    return status;
}

std::int32_t callback_rt_stream::WriteAt(std::uint64_t, const void*, std::uint64_t, std::uint64_t* count)
{
    if (count != nullptr) {
        *count = 0;
    }
    return 0;
}

std::int32_t callback_rt_stream::GetSize(std::uint64_t* size)
{
    if (size != nullptr) {
        *size = 0;
    }
    return 0;
}

std::int32_t callback_rt_stream::SetEndOfFile()
{
    return 0;
}
