#include "streamfs/Translators/IsoNameLegalizer.h"

#include "core/Messages.h"
#include "core/TextConversion.h"
#include "core/TovinException.h"
#include "filesystem/StreamTrace.h"
#include "streamfs/Editors/DirEntry.h"

#include <optional>

namespace StreamFS {
namespace {

const char kSource[] = "IsoNameLegalizer";

// Numbered forms end at 65533: beyond it the digits would no longer fit the scheme's count.
constexpr uint32_t kLastNumber = 65533;
// A longer "extension" is rather part of a long name than a file type worth keeping.
constexpr size_t kLongestKeptExtension = 32;

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsAsciiLetterOrDigit(uint32_t unit)
{
    return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

uint32_t AsciiUpper(uint32_t unit)
{
    return unit >= 'a' && unit <= 'z' ? unit - ('a' - 'A') : unit;
}

struct CutName
{
    std::u16string name;
    uint64_t baseUnits = 0; // of the base that the name keeps
};

// The longest form of base[0, at most `keep`) + digits + suffix that fits.
std::optional<CutName> CutToFit(const std::u16string& base, uint64_t keep, const std::u16string& digits,
                                const std::u16string& suffix, const NameTest& fits)
{
    for (;;) {
        const std::u16string kept = FirstWholeUnits(base, keep);
        std::u16string candidate = kept + digits + suffix;
        if (fits(candidate))
            return CutName{std::move(candidate), kept.size()};
        if (kept.empty())
            return std::nullopt;
        keep = kept.size() - 1;
    }
}

// A numbered name is the kept base, the digits and the suffix: the stem names the first and the
// last apart, so that one text split in two places gives two stems.
std::u16string StemOf(const std::u16string& kept, const std::u16string& suffix)
{
    return UIntToWideString(static_cast<uint32_t>(suffix.size())) + u':' + kept + suffix;
}

} // namespace

// A lone surrogate converts to no text at all, so a name or label cut inside a pair would lose it.
std::u16string FirstWholeUnits(const std::u16string& text, uint64_t count)
{
    if (count >= text.size())
        return text;
    if (count > 0 && IsHighSurrogate(text[count - 1]))
        --count;
    return text.substr(0, count);
}

IsoNameLegalizer::IsoNameLegalizer(uint32_t level)
{
    switch (level) {
    case 1:
        longestName = 12;
        longestBase = 8;
        longestExtension = 3;
        dCharactersOnly = true;
        break;
    case 2:
        longestName = 31;
        longestBase = 27;
        longestExtension = 3;
        break;
    default:
        longestName = 212;
        longestBase = 212;
        longestExtension = 211;
        break;
    }
}

void IsoNameLegalizer::LegalizeFolder(DirEntry* folder, uint32_t depth)
{
    NameSet names;
    NumberedStems stems;
    for (uint32_t i = 0; i < folder->GetNumChildren(); ++i) {
        DirEntry* child = folder->GetChild(i);
        if ((child->Flags & kEntryHostLink) != 0 && child->LinkContentPath.empty())
            continue; // no record in the tree, so it takes no name from the others
        GenerateLegalNameSet(child, names, &stems);
        if (child->IsFolder())
            LegalizeFolder(child, depth + 1);
    }
}

void IsoNameLegalizer::GenerateLegalNameSet(DirEntry* entry, NameSet& names, NumberedStems* stems)
{
    std::u16string name = entry->IsoName;
    if (name.empty())
        name = entry->GetName();
    if (name.empty())
        ThrowExceptionFrom("IsoNameLegalizer::GenerateLegalNameSet", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), "logic_error: missing/empty file name");
    if (!MakeLegalName(name, names, entry->IsFolder(), stems))
        ThrowExceptionFrom("IsoNameLegalizer::GenerateLegalNameSet", kSource, __LINE__,
                           TovinException(Messages::VolInvalidFileSystem), WideToAnsi(entry->GetFullPath()));
    names.insert(name);
    entry->IsoName = name;
}

bool IsoNameLegalizer::MakeLegalName(std::u16string& name, const NameSet& names, bool isFolder,
                                     NumberedStems* stems) const
{
    std::u16string base = name;
    std::u16string extension;
    const size_t dot = isFolder ? std::u16string::npos : name.rfind(u'.');
    if (dot != std::u16string::npos) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
        // The version goes with the extension; a ";" in the base is part of the name.
        const size_t semicolon = extension.find(u';');
        if (semicolon != std::u16string::npos)
            extension.resize(semicolon);
    }
    base = FirstWholeUnits(base, longestBase);
    extension = FirstWholeUnits(extension, longestExtension);
    const uint64_t total = base.size() + extension.size() + (isFolder ? 0 : 1);
    if (total > longestName)
        base = FirstWholeUnits(base, base.size() - (total - longestName));
    if (dCharactersOnly) {
        MakeDCharacters(base);
        MakeDCharacters(extension);
    }
    // Readers drop the version and then the separator of "BASE." (ECMA-119 7.5.1): a base of one
    // or two dots would come back as the folder's own name or its parent's.
    if (!isFolder && extension.empty() && (base == u"." || base == u".."))
        base.assign(base.size(), u'_');
    return MakeUniqueName(name, base, extension, names, isFolder, stems);
}

bool IsoNameLegalizer::MakeUniqueName(std::u16string& name, const std::u16string& base,
                                      const std::u16string& extension, const NameSet& names, bool isFolder,
                                      NumberedStems* stems) const
{
    const std::u16string suffix = isFolder ? extension : u"." + extension;
    std::u16string candidate = base + suffix;
    if (names.count(candidate) == 0) {
        name = candidate;
        return true;
    }
    const std::u16string stem = StemOf(base, suffix);
    const NumberedStems::Resume* resume = stems != nullptr ? stems->Find(stem) : nullptr;
    for (uint32_t k = resume != nullptr ? resume->last + 1 : 1; k <= kLastNumber; ++k) {
        const std::u16string digits = UIntToWideString(k);
        const uint64_t room = longestBase > digits.size() ? longestBase - digits.size() : 0;
        candidate = FirstWholeUnits(base, room) + digits + suffix;
        if (names.count(candidate) == 0) {
            name = candidate;
            if (stems != nullptr)
                stems->Remember(stem, {k, 0});
            return true;
        }
    }
    if (stems != nullptr)
        stems->Remember(stem, {kLastNumber, 0});
    return false;
}

void MakeDCharacters(std::u16string& text)
{
    for (char16_t& unit : text)
        unit = IsAsciiLetterOrDigit(unit) ? static_cast<char16_t>(AsciiUpper(unit)) : u'_';
}

void MakeACharacters(std::string& text)
{
    static const std::string kKept = " !\"%&'()*+-./:;<=>?_";
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            c = '_';
        else if (IsAsciiLetterOrDigit(byte))
            c = static_cast<char>(AsciiUpper(byte));
        else if (kKept.find(c) == std::string::npos)
            c = '_';
    }
}

std::u16string SwapUcs2Bytes(const std::u16string& text)
{
    std::u16string swapped(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        swapped[i] = static_cast<char16_t>(((text[i] & 0xFF) << 8) | (text[i] >> 8));
    return swapped;
}

std::u16string UIntToWideString(uint32_t value)
{
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string MakeFittingUniqueName(const std::u16string& name, bool isFolder, const NameTest& fits,
                                     const NameTest& isTaken, NumberedStems* stems)
{
    if (fits(name) && !isTaken(name))
        return name;
    std::u16string base = name;
    std::u16string suffix;
    const size_t dot = isFolder ? std::u16string::npos : name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0 && name.size() - dot - 1 <= kLongestKeptExtension) {
        base = name.substr(0, dot);
        suffix = name.substr(dot);
    }
    std::optional<CutName> cut = CutToFit(base, base.size(), u"", suffix, fits);
    if (!cut && !suffix.empty()) {
        base = name;
        suffix.clear();
        cut = CutToFit(base, base.size(), u"", suffix, fits);
    }
    if (!cut)
        return {};
    if (!isTaken(cut->name))
        return cut->name;
    // Digits only lengthen a name, so each search starts from the base the last one kept, and
    // names cut to the same kept base and suffix number alike.
    uint64_t keep = cut->baseUnits;
    uint32_t k = 1;
    const std::u16string stem = stems != nullptr ? StemOf(base.substr(0, keep), suffix) : std::u16string();
    if (stems != nullptr)
        if (const NumberedStems::Resume* resume = stems->Find(stem)) {
            k = resume->last + 1;
            keep = resume->keep;
        }
    for (; k <= kLastNumber; ++k) {
        const std::optional<CutName> numbered = CutToFit(base, keep, UIntToWideString(k), suffix, fits);
        if (!numbered)
            break;
        keep = numbered->baseUnits;
        if (!isTaken(numbered->name)) {
            if (stems != nullptr)
                stems->Remember(stem, {k, keep});
            return numbered->name;
        }
    }
    if (stems != nullptr)
        stems->Remember(stem, {kLastNumber, keep});
    return {};
}

bool ReplaceUnpairedSurrogates(std::u16string& name)
{
    bool replaced = false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i];
        if (IsHighSurrogate(unit) && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            name[i] = u'\uFFFD';
            replaced = true;
        }
    }
    return replaced;
}

} // namespace StreamFS
