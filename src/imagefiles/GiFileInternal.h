// Internal to the opening and making of ".gi" images: the medium kinds with their codes and
// capacities, the record sizes the walk over the records knows, and little-endian fields.
#pragma once

#include "imagefiles/GiFile.h"

#include <cstdint>

namespace gifile {

inline constexpr uint32_t kUnbounded = 0x7FFFFFC0;
inline constexpr uint32_t kTrackFields = 42;
inline constexpr uint32_t kTrailer = 48;
inline constexpr uint32_t kPartsRecord = 1414;
inline constexpr uint32_t kExtentsRecord = 102;
inline constexpr uint32_t kExtentBytes = 32;

struct Kind
{
    uint64_t type;
    uint32_t code;
    uint32_t capacity;
    bool cd;
    bool rewritable;
};
inline constexpr Kind kKinds[] = {
    {0x1, 4, kUnbounded, true, false},        {0x2, 5, 359847, true, false},
    {0x4, 6, 336073, true, true},             {0x8, 90, kUnbounded, true, false},
    {0x10, 88, 666731, true, false},          {0x20, 89, 666731, true, true},
    {0x40, 7, kUnbounded, false, false},      {0x80, 8, 2297888, false, false},
    {0x100, 9, 2297888, false, true},         {0x200, 77, 2295104, false, false},
    {0x400, 79, 2295104, false, true},        {0x800, 10, 2236704, false, true},
    {0x1000, 77, 4173824, false, false},      {0x2000, 8, 4171712, false, false},
    {0x4000, 94, 12219392, false, false},     {0x8000, 93, 11826176, false, true},
    {0x10000, 98, kUnbounded, false, false},  {0x20000, 96, 7361600, false, false},
    {0x40000, 97, 7361600, false, true},      {0x80000, 95, kUnbounded, false, false},
    {0x100000, 99, 0, false, true},
};

inline const Kind* KindOfType(uint64_t type)
{
    for (const Kind& k : kKinds)
        if (k.type == type)
            return &k;
    return nullptr;
}

// Single-layer codes come first in the table, so a code reads back as its single-layer kind.
inline const Kind* KindOfCode(uint32_t code)
{
    if (code == 29)
        code = 7;
    for (const Kind& k : kKinds)
        if (k.code == code)
            return &k;
    return nullptr;
}

inline uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t Le64(const uint8_t* p)
{
    return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
}

} // namespace gifile
