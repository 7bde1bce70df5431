/*
 * Hashes the bytes of each write and then hands the same write to the base filter.
 */
#include "streams/sha1_rt_stream.h"

#include <cstddef>

sha1_rt_stream::sha1_rt_stream(rt_stream* inner) : filter_rt_stream(inner) {}

void sha1_rt_stream::Fold(const void* buffer, std::uint64_t length)
{
    if (buffer != nullptr) {
        sha.Update(buffer, static_cast<std::size_t>(length));
    }
}

std::int32_t sha1_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                     std::uint64_t* count)
{
    // Hashing comes first and ignores position, so the digest follows the order of the calls,
    // whatever the base write then returns.
    Fold(buffer, length);
    return filter_rt_stream::WriteAt(position, buffer, length, count);
}

std::int32_t sha1_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    Fold(buffer, length);
    return filter_rt_stream::Write(buffer, length, count);
}

void sha1_rt_stream::ResetChecksum()
{
    sha.Restart();
}

std::uint32_t sha1_rt_stream::GetChecksum()
{
    const Sha1::Digest d = sha.Final();
    // Digest bytes 12 34 56 78 (hex) give 0x12345678 on any host, whatever its byte order.
    return (std::uint32_t(d[0]) << 24) | (std::uint32_t(d[1]) << 16) | (std::uint32_t(d[2]) << 8) |
           std::uint32_t(d[3]);
}

bool sha1_rt_stream::GetSha1Digest(Sha1::Digest& digest)
{
    digest = sha.Final();
    return true;
}
