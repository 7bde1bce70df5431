// Bits of the 64-bit media-type mask. The same set describes a medium's kind and the kinds a
// device can handle (its media capability mask).
#pragma once

#include <cstdint>

namespace MediaType {

inline constexpr uint64_t CdRom = 0x1;
inline constexpr uint64_t CdR = 0x2;
inline constexpr uint64_t CdRw = 0x4;
inline constexpr uint64_t DdcdRom = 0x8;
inline constexpr uint64_t DdcdR = 0x10;
inline constexpr uint64_t DdcdRw = 0x20;
inline constexpr uint64_t DvdRom = 0x40;
inline constexpr uint64_t DvdR = 0x80;
inline constexpr uint64_t DvdRw = 0x100;
inline constexpr uint64_t DvdPlusR = 0x200;
inline constexpr uint64_t DvdPlusRw = 0x400;
inline constexpr uint64_t DvdRam = 0x800;
inline constexpr uint64_t DvdPlusRDl = 0x1000;
inline constexpr uint64_t DvdRDl = 0x2000;
inline constexpr uint64_t BdR = 0x4000;
inline constexpr uint64_t BdRe = 0x8000;
inline constexpr uint64_t HdDvdRom = 0x10000;
inline constexpr uint64_t HdDvdR = 0x20000;
inline constexpr uint64_t HdDvdRw = 0x40000;
inline constexpr uint64_t BdRom = 0x80000;
inline constexpr uint64_t HdDvdRam = 0x100000;

} // namespace MediaType
