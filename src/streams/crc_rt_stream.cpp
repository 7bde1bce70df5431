#include "streams/crc_rt_stream.h"

#include "streams/Crc32.h"

#include <cstddef>

crc_rt_stream::crc_rt_stream(rt_stream* inner) : filter_rt_stream(inner) {}

void crc_rt_stream::Fold(const void* buffer, std::uint64_t length)
{
    if (buffer == nullptr) {
        return;
    }
    // The register covers every byte offered, whether or not the inner stream takes them all.
    crc = Crc32::Update(crc, buffer, static_cast<std::size_t>(length));
}

std::int32_t crc_rt_stream::WriteAt(std::uint64_t position, const void* buffer, std::uint64_t length,
                                    std::uint64_t* count)
{
    Fold(buffer, length);
    return filter_rt_stream::WriteAt(position, buffer, length, count);
}

std::int32_t crc_rt_stream::Write(const void* buffer, std::uint64_t length, std::uint64_t* count)
{
    Fold(buffer, length);
    return filter_rt_stream::Write(buffer, length, count);
}

void crc_rt_stream::ResetChecksum()
{
    crc = kInitialRegister;
}

std::uint32_t crc_rt_stream::GetChecksum()
{
    return crc;
}
