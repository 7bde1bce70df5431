/*
 * Turns numeric settings into the text of the information document. Each enumerated setting has a
 * table indexed by its value, so the order of the words must match the numbers of the enumeration.
 * Range checks come before the lookup, and a bad number ends in an exception rather than in a
 * default word.
 */
#include "Planners/bdcmf/FieldValues.h"

#include "core/Messages.h"
#include "core/TovinException.h"

#include <cinttypes>
#include <cstdio>

namespace bdcmf {
namespace {

// N is deduced from the table, so the bound follows when a word is added or removed.
template <std::size_t N>
std::u16string Word(const char16_t* const (&words)[N], std::uint32_t value, const char* field)
{
    if (value >= N)
        throw TovinException(Messages::VolInternalError).SetDetail(std::string("Invalid ") + field + " value");
    return words[value];
}

std::u16string Ascii(const char* text)
{
    // Going through unsigned char keeps a byte of 0x80 or above from being sign-extended into a
    // wrong 16-bit unit.
    std::u16string wide;
    for (; *text != '\0'; ++text)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

} // namespace

std::u16string FormatBdContentType(std::uint32_t value)
{
    static const char16_t* const words[] = {u"BD-ROM Movie Media", u"BD-ROM Movie Media with BD Data",
                                            u"BD-ROM Data Media"};
    return Word(words, value, "BD content type");
}

std::u16string FormatHybridType(std::uint32_t value)
{
    static const char16_t* const words[] = {u"NOHYBRID", u"CD RO", u"DVD RO"};
    return Word(words, value, "hybrid type");
}

std::u16string FormatBcaIdUsage(std::uint32_t value)
{
    static const char16_t* const words[] = {u"NONE", u"USE16", u"USE32"};
    return Word(words, value, "BCA ID usage");
}

std::u16string FormatCodec(std::uint32_t codec)
{
    static const char16_t* const words[] = {u"MPEG2",  u"AVC",          u"VC-1",
                                            u"LPCM",   u"AC-3",         u"DTS",
                                            u"Dolby Lossless", u"Dolby Digital Plus", u"DTS-HD",
                                            u"DTS-HD XLL",     u"DRA",          u"DRA Extension",
                                            u"MVC"};
    // Checked here and not in Word because a bad codec reports Bad Parameter, where Word reports
    // Internal Error.
    if (codec >= std::size(words))
        throw TovinException(Messages::VolBadParameter).SetDetail("Invalid codec type value");
    return words[codec];
}

std::u16string FormatRegionState(const std::vector<std::uint32_t>& states, std::uint32_t index)
{
    // With no states set, every index is refused here. The state found is then checked by Word in
    // its turn.
    if (index >= states.size())
        throw TovinException(Messages::VolInternalError).SetDetail("Invalid region requested");
    static const char16_t* const words[] = {u"Allowed", u"Limited", u"Prohibited"};
    return Word(words, states[index], "region state");
}

std::u16string FormatDuration(std::uint32_t hours, std::uint32_t minutes, std::uint32_t seconds,
                              std::uint32_t milliseconds)
{
    // The whole seconds of the milliseconds may carry the seconds past 32 bits.
    const std::uint64_t wholeSeconds = std::uint64_t{seconds} + milliseconds / 1000;
    char text[96];
    // Only milliseconds carry over: 1 h, 2 min, 3 s and 4500 ms give PT1H2M7.500S, while 90
    // seconds stay 90 and add no minute. The longest result is 39 characters, well within the
    // buffer.
    std::snprintf(text, sizeof text, "PT%" PRIu32 "H%" PRIu32 "M%" PRIu64 ".%03" PRIu32 "S", hours, minutes,
                  wholeSeconds, milliseconds % 1000);
    return Ascii(text);
}

} // namespace bdcmf
