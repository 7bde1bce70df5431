// Little-endian fields of ".gi" records.
#pragma once

#include <cstdint>
#include <vector>

namespace gibytes {

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v)
{
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}
// Reads 0 when the field would pass the end, so a short record looks the same as a stored zero.
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? Le32(b.data() + at) : 0;
}
// A field past the end is dropped and the buffer never grows, so a short record keeps its length.
inline void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 <= b.size())
        Put32(b.data() + at, v);
}

} // namespace gibytes
