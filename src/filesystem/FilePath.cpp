/*
 * Works on the text alone, so paths need not exist. Functions that look for the last name take the
 * split rule from Separators, while the extension functions search for the last '.' without regard
 * to separators; GetBaseName combines the two. Comparison and wildcard matching first fold case if
 * asked, then compare bytes.
 */
#include "filesystem/FilePath.h"

#include "core/TextConversion.h"
#include "filesystem/FileException.h"

#include <cstring>

namespace FilePath {
namespace {

constexpr char kExtensionMark = '.';
constexpr int32_t kBufferOverflow = -97010;

size_t LastMark(const std::string& path)
{
    return path.rfind(kExtensionMark);
}

bool ContainsSeparator(const std::string& text)
{
    return text.find_first_of("/\\") != std::string::npos;
}

// Matching of an already case-folded name and pattern.
bool Match(const char* name, size_t nameLength, const char* pattern, size_t patternLength)
{
    // An empty name matches only an empty pattern, so "*" rejects it. This also makes "a*" reject
    // "a": no name is left for the '*'.
    if (nameLength == 0)
        return patternLength == 0;
    while (true) {
        // Has to precede the reads of *pattern, which would run past the end of a used-up pattern.
        if (patternLength == 0)
            return nameLength == 0;
        if (*pattern == '*')
            break;
        // One '?' takes one byte, so a two-byte UTF-8 character needs two of them.
        if (*pattern == '?') {
            if (*name == '.')
                return false;
        } else if (*pattern != *name) {
            return false;
        }
        ++pattern, --patternLength;
        ++name, --nameLength;
        if (nameLength == 0)
            return patternLength == 0;
    }
    if (patternLength == 1)
        return true;
    const char* rest = pattern + 1;
    const size_t restLength = patternLength - 1;
    // Tries the rest of the pattern at each remaining position, beginning with an empty run for
    // the '*'. For "a.ifo" and "*.ifo" the rest ".ifo" fails at 'a' and matches one byte on.
    for (; nameLength > 0; ++name, --nameLength) {
        if (Match(name, nameLength, rest, restLength))
            return true;
    }
    return false;
}

} // namespace

std::string GetName(const std::string& path)
{
    // A path that ends in a separator gives an empty name.
    const size_t separator = Separators(path).Last(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string GetExtension(const std::string& path)
{
    const size_t mark = LastMark(path);
    return mark == std::string::npos ? std::string() : path.substr(mark + 1);
}

std::string RemoveExtension(const std::string& path)
{
    const size_t mark = LastMark(path);
    return mark == std::string::npos ? path : path.substr(0, mark);
}

std::string GetBaseName(const std::string& path)
{
    // Cutting the folders off first keeps their dots out of it: "/a.b/readme" gives "readme",
    // where RemoveExtension alone would give "/a".
    return RemoveExtension(GetName(path));
}

std::string AppendExtension(const std::string& path, const std::string& extension)
{
    if (extension.empty())
        return path;
    if (extension.front() == kExtensionMark)
        return path + extension;
    return path + kExtensionMark + extension;
}

std::string ToLower(const std::string& path)
{
    return LowerCaseUtf8(path);
}

std::string Normalize(const std::string& path, bool caseSensitive)
{
    std::string result = caseSensitive ? path : ToLower(path);
    // The rule comes from the unchanged path: "\A\B" becomes "/A/B", but "/A\B" keeps its '\'.
    if (Separators(path)('\\'))
        for (char& c : result)
            if (c == '\\')
                c = '/';
    return result;
}

bool IsSamePath(const std::string& a, const std::string& b, bool caseSensitive)
{
    // Only spelling is compared: "." and "..", doubled separators and a trailing separator are not
    // resolved.
    return Normalize(a, caseSensitive) == Normalize(b, caseSensitive);
}

bool MatchesWildcard(const std::string& path, const std::string& pattern, bool caseSensitive)
{
    if (ContainsSeparator(pattern))
        throw FileException(TovinException::TovinExceptionInternalError("Private\\FilePath", 112), pattern,
                            CountedPtr<TovinException>());
    const std::string foldedPattern = caseSensitive ? pattern : ToLower(pattern);
    const std::string name = caseSensitive ? GetName(path) : ToLower(GetName(path));
    return Match(name.data(), name.size(), foldedPattern.data(), foldedPattern.size());
}

} // namespace FilePath

int32_t CopyStringToBuffer(const std::string& text, char* buffer, uint32_t* needed, uint32_t bufferSize)
{
    const uint64_t required = static_cast<uint64_t>(text.size()) + 1;
    // Set before the size test, so a call with a null buffer can ask for the size: "ab" reports 3.
    if (needed != nullptr)
        *needed = static_cast<uint32_t>(required);
    if (bufferSize < required || buffer == nullptr)
        return FilePath::kBufferOverflow;
    std::memcpy(buffer, text.c_str(), required);
    return 0;
}
