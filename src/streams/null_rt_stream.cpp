#include "streams/null_rt_stream.h"

#include <cstring>

std::int32_t null_rt_stream::ReadAt(std::uint64_t, void* buffer, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (buffer == nullptr) {
        length = 0;
    }
    if (length > 0) {
        std::memset(buffer, 0, length);
    }
    if (count != nullptr) {
        *count = length;
    }
    return 0;
}

std::int32_t null_rt_stream::WriteAt(std::uint64_t, const void*, std::uint64_t length, std::uint64_t* count)
{
    status = 0;
    if (count != nullptr) {
        *count = length;
    }
    return 0;
}

std::int32_t null_rt_stream::GetSize(std::uint64_t* size)
{
    if (size != nullptr) {
        *size = 0x7FFFFFFFFFFFFFFFull;
    }
    return 0;
}

std::int32_t null_rt_stream::SetEndOfFile()
{
    return 0;
}
