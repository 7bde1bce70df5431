// The names entries carry in an ISO 9660 directory tree: cut to the limits of the volume's
// interchange level (ECMA-119 7.5, 10.1-10.3), reduced to d-characters at level 1 and unique in
// their folder. Also the character filters of descriptor texts, the UCS-2 byte swap of the
// second (Joliet) tree, and the one rule by which any tree shortens a name it cannot hold and
// numbers names apart in a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace StreamFS {

class DirEntry;

// Where the numbering of each cut stem stopped in one folder. A folder's names only grow while
// it is named, so once number k of a stem was given, 1 to k are taken for good and the next name
// cut to the same stem goes on from k + 1: the same name a search from 1 finds, without trying
// every taken number again.
class NumberedStems
{
public:
    struct Resume
    {
        uint32_t last = 0;   // the last number given or tried
        uint64_t keep = 0;   // the units of the base that number kept
    };
    // Null when the stem has not been numbered yet.
    const Resume* Find(const std::u16string& stem) const
    {
        const auto it = stems.find(stem);
        return it == stems.end() ? nullptr : &it->second;
    }
    void Remember(const std::u16string& stem, Resume resume) { stems[stem] = resume; }

private:
    std::map<std::u16string, Resume> stems;
};

class IsoNameLegalizer
{
public:
    // The names already given in one folder, by code value.
    using NameSet = std::set<std::u16string>;

    // Interchange level 1, 2 or 3; any other level is taken as 3, the loosest.
    explicit IsoNameLegalizer(uint32_t level);

    // Names every child of the folder and, depth first, every folder below it. The folder itself
    // keeps its name.
    void LegalizeFolder(DirEntry* folder, uint32_t depth);
    // Gives the entry its ISO name (from its ISO name when it has one, else its own name) and adds
    // it to the folder's set. Fails with -69000 when the entry has no name at all or when every
    // numbered form of its name is taken.
    // `stems`, when given, belongs to the folder of `names` and is kept between its entries.
    void GenerateLegalNameSet(DirEntry* entry, NameSet& names, NumberedStems* stems = nullptr);
    // Cuts the name to the limits and makes it unique in the set; false when no free form is left.
    bool MakeLegalName(std::u16string& name, const NameSet& names, bool isFolder, NumberedStems* stems = nullptr) const;
    // The first free one of base + suffix, then base with its tail replaced by 1, 2, ... 65533.
    bool MakeUniqueName(std::u16string& name, const std::u16string& base, const std::u16string& extension,
                        const NameSet& names, bool isFolder, NumberedStems* stems = nullptr) const;

    uint32_t GetLongestName() const { return longestName; }
    uint32_t GetLongestBase() const { return longestBase; }
    uint32_t GetLongestExtension() const { return longestExtension; }
    bool IsDCharactersOnly() const { return dCharactersOnly; }

private:
    uint32_t longestName = 0;
    uint32_t longestBase = 0;
    uint32_t longestExtension = 0;
    bool dCharactersOnly = false;
};

// ECMA-119 7.4.1 d-characters: letters (upper-cased), digits and "_"; every other unit, and every
// unit from 128 on, becomes "_". The length does not change.
void MakeDCharacters(std::u16string& text);
// ECMA-119 7.4.1 a-characters for descriptor texts: d-characters plus the space and
// ! " % & ' ( ) * + - . / : ; < = > ?; every other byte becomes "_".
void MakeACharacters(std::string& text);
// Every unit with its two bytes exchanged: host-order text to big-endian UCS-2 and back.
std::u16string SwapUcs2Bytes(const std::u16string& text);
// Decimal digits, no sign, padding or separators.
std::u16string UIntToWideString(uint32_t value);

using NameTest = std::function<bool(const std::u16string&)>;
// A name for an entry whose own name a tree cannot hold, or that another entry of its folder
// already holds: the name itself when `fits` accepts it and `isTaken` does not; else the name with
// its base cut from the end until it fits; while that is taken, the base with its tail replaced by
// the digits 1, 2, ... 65533 (appended when the base is short enough), as the legaliser numbers.
// The base is a file's name before its last "." (not a leading one), a folder's whole name; the
// extension stays whole unless it is longer than 32 units or cannot fit even after an empty base.
// A surrogate pair is never split. Empty when no form fits and is free.
// `stems`, when given, is kept between the calls for one folder; the names `isTaken` accepts must
// then only grow, and every name this returns must become taken before the next call.
std::u16string MakeFittingUniqueName(const std::u16string& name, bool isFolder, const NameTest& fits,
                                     const NameTest& isTaken, NumberedStems* stems = nullptr);

// The first `count` units of the text, one fewer where the cut would fall inside a surrogate pair:
// how every name and label the trees record is cut.
std::u16string FirstWholeUnits(const std::u16string& text, std::uint64_t count);

// Every unit of a surrogate pair that has no partner becomes U+FFFD, which any text form can hold
// (Joliet and OSTA CS0 names are UTF-16 that other systems do not check). True when one did.
bool ReplaceUnpairedSurrogates(std::u16string& name);

} // namespace StreamFS
