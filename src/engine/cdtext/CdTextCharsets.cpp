/*
 * Converts CD-TEXT strings between double-byte encodings and wide text, with LocaleGuard doing the
 * conversion under a matching locale. Each converter first clears the start of its output, then
 * tries its locale names in order and converts under the first one accepted, so giving up early
 * leaves an empty string. Japanese has a second route for systems with only an EUC-JP locale,
 * where the bytes are rewritten arithmetically before or after the conversion.
 */
#include "engine/cdtext/CdTextCharsets.h"

#include "core/TextConversion.h"

#include <cstring>
#include <initializer_list>

namespace {

// Windows-style names first, POSIX names after them; the first one accepted is used.
constexpr std::initializer_list<const char*> kKoreanLocales = {".949", "ko_KR.euckr"};
constexpr std::initializer_list<const char*> kGbkLocales = {".936", "zh_CN.gbk", "zh_CN.gb2312"};
constexpr std::initializer_list<const char*> kBig5Locales = {".950", "zh_TW.big5"};
constexpr std::initializer_list<const char*> kShiftJisLocales = {".932", "ja_JP.sjis"};
constexpr std::initializer_list<const char*> kEucJpLocales = {".51932", "ja_JP.eucjp", "ja_JP", "ja_JP.ujis"};

bool SelectFirst(LocaleGuard& guard, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        if (guard.SetLocale(name) != nullptr)
            return true;
    }
    return false;
}

bool StartToWide(char16_t* output, uint32_t outputBytes)
{
    // Two bytes make one char16_t, the least that can hold a terminator.
    if (output == nullptr || outputBytes < 2)
        return false;
    output[0] = 0;
    return true;
}

bool StartToBytes(char* output, uint32_t outputBytes)
{
    if (output == nullptr || outputBytes == 0)
        return false;
    output[0] = 0;
    if (outputBytes >= 2)
        output[1] = 0;
    return true;
}

void ToWide(std::initializer_list<const char*> names, char16_t* output, const char* input, uint32_t outputBytes)
{
    if (!StartToWide(output, outputBytes))
        return;
    LocaleGuard guard;
    if (SelectFirst(guard, names))
        guard.MultiByteToWide(output, input, outputBytes);
}

void ToBytes(std::initializer_list<const char*> names, char* output, const char16_t* input, uint32_t outputBytes)
{
    if (!StartToBytes(output, outputBytes))
        return;
    LocaleGuard guard;
    // StartToBytes has already refused a size of 0, so the subtraction cannot wrap.
    if (SelectFirst(guard, names))
        guard.WideToMultiByte(output, input, outputBytes - 1);
}

bool IsShiftJisLead(uint8_t b)
{
    // The gap from 0xA0 to 0xDF belongs to single bytes, among them the half-width katakana.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

bool IsShiftJisTrail(uint8_t b)
{
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

} // namespace

void EucKrToWide(char16_t* output, const char* input, uint32_t outputBytes)
{
    ToWide(kKoreanLocales, output, input, outputBytes);
}

void WideToEucKr(char* output, const char16_t* input, uint32_t outputBytes)
{
    ToBytes(kKoreanLocales, output, input, outputBytes);
}

void GbkToWide(char16_t* output, const char* input, uint32_t outputBytes)
{
    ToWide(kGbkLocales, output, input, outputBytes);
}

void WideToGbk(char* output, const char16_t* input, uint32_t outputBytes)
{
    ToBytes(kGbkLocales, output, input, outputBytes);
}

void Big5ToWide(char16_t* output, const char* input, uint32_t outputBytes)
{
    ToWide(kBig5Locales, output, input, outputBytes);
}

void WideToBig5(char* output, const char16_t* input, uint32_t outputBytes)
{
    ToBytes(kBig5Locales, output, input, outputBytes);
}

// One Shift-JIS lead byte covers two EUC-JP rows, and the trail byte tells which: up to 0x9E the
// odd row, from 0x9F the even one. So 0x83 0x41 becomes 0xA5 0xA2, and 0x82 0xA0 becomes 0xA4
// 0xA2. For leads from 0xE0 the sums pass 0xFF, and the cast to uint8_t keeps the low byte that is
// wanted.
std::string CdTextShiftJisToEucJp(const std::string& shiftJis, bool* replacedKatakana)
{
    if (replacedKatakana != nullptr)
        *replacedKatakana = false;
    std::string out;
    out.reserve(shiftJis.size());
    for (size_t i = 0; i < shiftJis.size(); ++i) {
        const uint8_t s1 = uint8_t(shiftJis[i]);
        const bool hasTrail = i + 1 < shiftJis.size();
        uint8_t s2 = hasTrail ? uint8_t(shiftJis[i + 1]) : 0;
        const bool lowLead = s1 >= 0x81 && s1 <= 0x9F;
        const bool highLead = s1 >= 0xE0 && s1 <= 0xEF;
        if ((lowLead || highLead) && hasTrail && s2 >= 0x40 && s2 <= 0x9E && s2 != 0x7F) {
            // Shift-JIS has no trail byte 0x7F, so the trails above it move down by one to close
            // the gap: 0x80 becomes 0x7F and is written as 0xE0.
            if (s2 > 0x7F)
                --s2;
            out += char(lowLead ? uint8_t(2 * s1 - 0x61) : uint8_t(2 * s1 + 0x1F));
            out += char(uint8_t(s2 + 0x61));
            ++i;
        } else if ((lowLead || highLead) && hasTrail && s2 >= 0x9F && s2 <= 0xFC) {
            out += char(lowLead ? uint8_t(2 * (s1 - 0x30)) : uint8_t(2 * (s1 + 0x10)));
            out += char(uint8_t(s2 + 2));
            ++i;
        } else if (s1 >= 0xA0 && s1 <= 0xDF) {
            // EUC-JP reaches these only through its single-shift code set, which not every
            // EUC-JP locale converts; they are put back after the conversion.
            out += '_';
            if (replacedKatakana != nullptr)
                *replacedKatakana = true;
        } else if (s1 >= 0xF0 && s1 <= 0xFC && hasTrail && IsShiftJisTrail(s2)) {
            out += '_';
            ++i;
        } else {
            // ASCII, and a lead byte without a valid trail, pass through unchanged.
            out += char(s1);
        }
    }
    return out;
}

// Rewrites in place the pairs whose bytes both lie in 0xA1-0xFE and leaves other bytes alone, so
// the length never changes. For 0xA5 0xA2 the odd lead gives the trail 0xA2 - 0x61 = 0x41, and the
// lead becomes 0xA6 / 2 + 0x30 = 0x83.
std::string CdTextEucJpToShiftJis(const std::string& eucJp)
{
    std::string out = eucJp;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        const uint8_t e1 = uint8_t(out[i]);
        const uint8_t e2 = uint8_t(out[i + 1]);
        if (e1 < 0xA1 || e1 > 0xFE || e2 < 0xA1 || e2 > 0xFE)
            continue;
        uint8_t trail;
        if (e1 % 2 == 0)
            trail = uint8_t(e2 - 2);
        else
            trail = e2 >= 0xE0 ? uint8_t(e2 - 0x60) : uint8_t(e2 - 0x61);
        // Shift-JIS leads stop at 0x9F and resume at 0xE0: 0xDE gives 0x9F, and 0xDF gives 0xE0.
        const uint8_t lead = e1 <= 0xDE ? uint8_t((e1 + 1) / 2 + 0x30) : uint8_t((e1 + 1) / 2 + 0x70);
        out[i] = char(lead);
        out[i + 1] = char(trail);
        // Steps over the trail byte just written, which could otherwise be taken for the lead of
        // another pair.
        ++i;
    }
    return out;
}

void ShiftJisToWide(char16_t* output, const char* input, uint32_t outputBytes)
{
    if (!StartToWide(output, outputBytes))
        return;
    LocaleGuard guard;
    if (SelectFirst(guard, kShiftJisLocales)) {
        guard.MultiByteToWide(output, input, outputBytes);
        return;
    }
    if (!SelectFirst(guard, kEucJpLocales))
        return;
    const std::string kept = input != nullptr ? std::string(input) : std::string();
    bool replaced = false;
    const std::string eucJp = CdTextShiftJisToEucJp(kept, &replaced);
    guard.MultiByteToWide(output, eucJp.c_str(), outputBytes);
    if (!replaced)
        return;
    // Each replaced byte stands for one wide character; pairs stand for one as well.
    size_t w = 0;
    // Walks the original bytes and the wide text side by side. For 0x82 0xA0 0xB1 the pair takes w
    // = 0, and 0xB1 puts 0xFF71 at w = 1. Stopping at the terminator keeps the walk inside a text
    // that was cut to fit.
    for (size_t i = 0; i < kept.size() && output[w] != 0; ++w) {
        const uint8_t b = uint8_t(kept[i]);
        if (IsShiftJisLead(b) && i + 1 < kept.size() && IsShiftJisTrail(uint8_t(kept[i + 1]))) {
            i += 2;
            continue;
        }
        if (b >= 0xA0 && b <= 0xDF)
            output[w] = char16_t(0xFF61 + (b - 0xA1));
        ++i;
    }
}

void WideToShiftJis(char* output, const char16_t* input, uint32_t outputBytes)
{
    if (!StartToBytes(output, outputBytes))
        return;
    LocaleGuard guard;
    if (SelectFirst(guard, kShiftJisLocales)) {
        guard.WideToMultiByte(output, input, outputBytes - 1);
        return;
    }
    if (!SelectFirst(guard, kEucJpLocales))
        return;
    guard.WideToMultiByte(output, input, outputBytes - 1);
    const std::string sjis = CdTextEucJpToShiftJis(output);
    // The rewrite keeps the length, so the terminator already in output still ends the text.
    std::memcpy(output, sjis.data(), sjis.size());
}

// Case matters, and a match anywhere in the name is enough: zh_TW.UTF-8 counts as Big5 through its
// TW. Without a name the answer is false, which makes Encode choose GBK.
bool CdTextChineseIsBig5()
{
    LocaleGuard guard;
    const char* name = guard.SetLocale(nullptr);
    if (name == nullptr)
        return false;
    const std::string_view text(name);
    return text.find(".950") != std::string_view::npos || text.find("TW") != std::string_view::npos ||
           text.find("big5") != std::string_view::npos;
}
