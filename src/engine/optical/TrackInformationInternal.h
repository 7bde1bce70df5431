// Internal to the track table of recordable media: the size of a READ TRACK INFORMATION answer,
// the media-type bits its loaders test, and big-endian fields.
#pragma once

#include "engine/commands/CommandSupport.h"

#include <cstdint>

namespace trackinfo {

inline constexpr uint32_t kTrackInformationBytes = 48;
inline constexpr uint64_t kDvdRam = 0x800;
inline constexpr uint64_t kDvdPlusRw = 0x400;
inline constexpr uint64_t kBdRe = 0x8000;
inline constexpr uint64_t kBdR = 0x4000;
inline constexpr uint64_t kHdDvdR = 0x20000;
inline constexpr uint64_t kHdDvdRw = 0x40000;
inline constexpr uint64_t kHdDvdRam = 0x100000;

inline uint32_t Be32(const uint8_t* p)
{
    return Cmd::detail::Be32(p);
}

inline uint32_t Be16(const uint8_t* p)
{
    return Cmd::detail::Be16(p);
}

} // namespace trackinfo
