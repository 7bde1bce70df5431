// The settings of a BD cutting-master set as the information document states them: fixed words
// for the enumerated values, an XML Schema duration for a playing time. Clients give the values
// as numbers; nothing reads the words back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bdcmf {

enum class BdContentType : std::uint32_t
{
    MovieMedia = 0,
    MovieMediaWithData = 1,
    DataMedia = 2,
};

// Any hybrid type but none makes the set one layer.
enum class HybridType : std::uint32_t
{
    None = 0,
    CdReadOnly = 1,
    DvdReadOnly = 2,
};

enum class BcaIdUsage : std::uint32_t
{
    None = 0,
    Use16 = 1,
    Use32 = 2,
};

enum class PlayingTimeCodec : std::uint32_t
{
    Mpeg2 = 0,
    Avc = 1,
    Vc1 = 2,
    Lpcm = 3,
    Ac3 = 4,
    Dts = 5,
    DolbyLossless = 6,
    DolbyDigitalPlus = 7,
    DtsHd = 8,
    DtsHdXll = 9,
    Dra = 10,
    DraExtension = 11,
    Mvc = 12,
};

enum class RegionState : std::uint32_t
{
    Allowed = 0,
    Limited = 1,
    Prohibited = 2,
};

// Whether the set holds SSIF files: not stated, with, without.
enum class SsifUsage : std::uint32_t
{
    NotStated = 0,
    WithSsif = 1,
    WithoutSsif = 2,
};

// The highest value each setting takes; the properties refuse anything above.
inline constexpr std::uint32_t kMaxBdContentType = 2;
inline constexpr std::uint32_t kMaxHybridType = 2;
inline constexpr std::uint32_t kMaxBcaIdUsage = 2;
inline constexpr std::uint32_t kMaxRegionState = 2;
inline constexpr std::uint32_t kRegionCount = 3;

// The words of each value. A value outside its table throws Internal Error naming the field;
// the properties let none through.
std::u16string FormatBdContentType(std::uint32_t value);
std::u16string FormatHybridType(std::uint32_t value);
std::u16string FormatBcaIdUsage(std::uint32_t value);
// The playing-time property does not check the codec: one outside 0-12 throws Bad Parameter
// "Invalid codec type value".
std::u16string FormatCodec(std::uint32_t codec);
// The state of region `index` of the set's region states (none, or exactly three); an index not
// below their count throws Internal Error "Invalid region requested".
std::u16string FormatRegionState(const std::vector<std::uint32_t>& states, std::uint32_t index);

// A playing time as an XML Schema duration: PT<h>H<m>M<s>.<mmm>S, where the seconds take in the
// whole seconds of the milliseconds and the fraction is always three digits.
std::u16string FormatDuration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                              std::uint32_t milliseconds);

} // namespace bdcmf
