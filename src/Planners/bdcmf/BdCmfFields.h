// The words by which a BD cutting-master information document states the set's settings, and
// the byte limits of its texts. Clients set the values as numbers; nothing parses the words back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bdcmf {

// What the disc holds.
enum BdContentType : std::uint32_t { kMovieMedia = 0, kMovieMediaWithData = 1, kDataMedia = 2 };
// BD or BD content on DVD media.
enum GeneralType : std::uint32_t { kGeneralBd = 0, kGeneralBd9 = 1 };
// Any hybrid disc counts as one BD layer.
enum HybridType : std::uint32_t { kNoHybrid = 0, kHybridCd = 1, kHybridDvd = 2 };
// How many bytes of the burst cutting area an identifier takes.
enum BcaIdUsage : std::uint32_t { kBcaNone = 0, kBca16 = 1, kBca32 = 2 };
// Whether the titles use stereoscopic interleaved files; 0 leaves it to the volume.
enum SsifUsage : std::uint32_t { kSsifNotStated = 0, kSsifUsed = 1, kSsifNotUsed = 2 };
enum RegionState : std::uint32_t { kRegionAllowed = 0, kRegionLimited = 1, kRegionProhibited = 2 };

inline constexpr std::uint32_t kLastPlayingTimeCodec = 12;
inline constexpr std::size_t kRegionCount = 3;

// One playing time as the client gives it: exactly these five 32-bit values, in this order.
struct PlayingTimeRecord
{
    std::uint32_t codec = 0;
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
};
static_assert(sizeof(PlayingTimeRecord) == 20);

// Values outside a table give an empty text; the properties admit only the tables' values.
std::u16string FormatBdContentType(std::uint32_t value);
std::u16string FormatHybridType(std::uint32_t value);
std::u16string FormatBcaIdUsage(std::uint32_t value);
// Throws "Invalid codec type value" (Bad Parameter) outside 0-12.
std::u16string FormatCodec(std::uint32_t codec);
// The state of region `index` (0 A, 1 B, 2 C); throws "Invalid region requested" (Internal
// Error) when the list has no such entry.
std::u16string FormatRegionState(const std::vector<std::uint32_t>& states, std::uint32_t index);
// An XML Schema duration, "PT<h>H<m>M<s>.<ms>S"; milliseconds of 1000 or more carry into the
// seconds.
std::u16string FormatDuration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                              std::uint32_t milliseconds);

// The text cut to at most `limit` bytes, never inside a UTF-8 character: a cut that would split
// one ends before it.
std::string CutUtf8(const std::string& text, std::size_t limit);

} // namespace bdcmf
