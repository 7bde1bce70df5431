/*
 * Turns the numeric settings of a cutting-master set into the words and durations its information
 * document shows, and cuts UTF-8 text to a byte limit. BuildCmfInfo calls the formatters while it
 * fills its elements. Most words come from small tables indexed by the setting's value, so the
 * order of a table must follow the matching enum in the header. The functions keep no state and
 * can be called in any order.
 */
#include "Planners/bdcmf/BdCmfFields.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"

#include <array>

namespace bdcmf {
namespace {

// N is deduced from the table, so the bound follows when a word is added. With three words, 2
// gives the last one and 3 an empty text.
template <std::size_t N>
std::u16string FromTable(const std::array<const char16_t*, N>& table, std::uint32_t value)
{
    return value < N ? std::u16string(table[value]) : std::u16string();
}

std::u16string Decimal(std::uint64_t value)
{
    return Utf8ToWide(std::to_string(value));
}

} // namespace

std::u16string FormatBdContentType(std::uint32_t value)
{
    static constexpr std::array<const char16_t*, 3> kWords = {
        u"BD-ROM Movie Media", u"BD-ROM Movie Media with BD Data", u"BD-ROM Data Media"};
    return FromTable(kWords, value);
}

std::u16string FormatHybridType(std::uint32_t value)
{
    static constexpr std::array<const char16_t*, 3> kWords = {u"NOHYBRID", u"CD RO", u"DVD RO"};
    return FromTable(kWords, value);
}

std::u16string FormatBcaIdUsage(std::uint32_t value)
{
    static constexpr std::array<const char16_t*, 3> kWords = {u"NONE", u"USE16", u"USE32"};
    return FromTable(kWords, value);
}

std::u16string FormatCodec(std::uint32_t codec)
{
    // The size is fixed by kLastPlayingTimeCodec. Raising that constant without adding a word
    // would leave a null pointer at the end, from which no string may be built.
    static constexpr std::array<const char16_t*, kLastPlayingTimeCodec + 1> kWords = {u"MPEG2",
                                                                                      u"AVC",
                                                                                      u"VC-1",
                                                                                      u"LPCM",
                                                                                      u"AC-3",
                                                                                      u"DTS",
                                                                                      u"Dolby Lossless",
                                                                                      u"Dolby Digital Plus",
                                                                                      u"DTS-HD",
                                                                                      u"DTS-HD XLL",
                                                                                      u"DRA",
                                                                                      u"DRA Extension",
                                                                                      u"MVC"};
    if (codec > kLastPlayingTimeCodec)
        throw TovinException(Messages::VolBadParameter).SetDetail("Invalid codec type value");
    return kWords[codec];
}

std::u16string FormatRegionState(const std::vector<std::uint32_t>& states, std::uint32_t index)
{
    static constexpr std::array<const char16_t*, 3> kWords = {u"Allowed", u"Limited", u"Prohibited"};
    // Guards the list, whose length the client decides; the state found in it is then bounded by
    // FromTable, which gives an empty text for an unknown one.
    if (index >= states.size())
        throw TovinException(Messages::VolInternalError).SetDetail("Invalid region requested");
    return FromTable(kWords, states[index]);
}

std::u16string FormatDuration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                              std::uint32_t milliseconds)
{
    // In 64 bits: seconds near the top of the range plus carried milliseconds must not wrap.
    const std::uint64_t wholeSeconds = std::uint64_t{seconds} + milliseconds / 1000;
    std::u16string fraction = Decimal(milliseconds % 1000);
    // Pads to three digits, so that 7 ms reads ".007" and not ".7". The remainder is at most 999,
    // so the subtraction cannot go below zero.
    fraction.insert(0, 3 - fraction.size(), u'0');
    // Only milliseconds carry; minutes and seconds of 60 or more are written as they are. 1 h, 90
    // min, 59 s, 1500 ms gives "PT1H90M60.500S".
    return u"PT" + Decimal(hours) + u"H" + Decimal(minutes) + u"M" + Decimal(wholeSeconds) + u"." + fraction +
           u"S";
}

std::string CutUtf8(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte to be dropped, and exists because the text is longer than the
    // limit. For the bytes 61 C3 A9 and limit 2 it is A9, a continuation byte, so end moves back
    // to 1 and only 61 is kept.
    std::size_t end = limit;
    // Continuation bytes (10xxxxxx) belong to the character that began before them.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // Empty when the limit is 0 or smaller than the first character.
    return text.substr(0, end);
}

} // namespace bdcmf
