// Free functions over path text: last component, extension, base name, comparison form, equality
// and wildcard matching of names. They work byte by byte on UTF-8, split a path as Separators
// says, and touch no file system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace FilePath {

// Where a path splits into names. A path that holds a '/' is split at '/' alone: every '\' in it
// is part of a name (a Linux host name may hold one). A path without '/' is split at '\' as well,
// so that "\VIDEO_TS\VTS_01_0.IFO" still names what "/VIDEO_TS/VTS_01_0.IFO" names. The rule is
// taken from the whole path once: a part cut from it splits as the whole did, so a caller that
// walks a path part by part keeps the Separators of the whole. A UTF-8 path and its UTF-16 form
// give the same rule ('/' is one unit in both), and either form can be split by it.
class Separators
{
public:
    explicit Separators(std::string_view path) : backslash(path.find('/') == std::string_view::npos) {}
    explicit Separators(std::u16string_view path) : backslash(path.find(u'/') == std::u16string_view::npos) {}
    bool operator()(char c) const { return c == '/' || (backslash && c == '\\'); }
    bool operator()(char16_t c) const { return c == u'/' || (backslash && c == u'\\'); }
    // The first separator at or after `from` and the last one; npos when there is none.
    size_t First(std::string_view text, size_t from = 0) const
    {
        return backslash ? text.find_first_of("/\\", from) : text.find('/', from);
    }
    size_t First(std::u16string_view text, size_t from = 0) const
    {
        return backslash ? text.find_first_of(u"/\\", from) : text.find(u'/', from);
    }
    size_t Last(std::string_view text) const { return backslash ? text.find_last_of("/\\") : text.rfind('/'); }
    size_t Last(std::u16string_view text) const { return backslash ? text.find_last_of(u"/\\") : text.rfind(u'/'); }
    // The separator that keeps this rule when a part of the path is joined into a new path: '/'
    // unless the path is split at '\'.
    char Joiner() const { return backslash ? '\\' : '/'; }

private:
    bool backslash;
};

// The text after the last separator; the whole path when it has none.
std::string GetName(const std::string& path);
// The text after the last '.' of the whole path (a '.' in a folder name counts); empty without one.
std::string GetExtension(const std::string& path);
// The text before the last '.' of the whole path; the path itself without one.
std::string RemoveExtension(const std::string& path);
// RemoveExtension of GetName.
std::string GetBaseName(const std::string& path);
// The path followed by the extension, with a '.' between them unless the extension begins with one.
std::string AppendExtension(const std::string& path, const std::string& extension);
std::string ToLower(const std::string& path);
// Lower-cased unless case-sensitive; a path split at '\' (one without '/') has each '\' replaced
// by '/', so that both spellings of such a path compare equal, while a '\' of a name stays.
std::string Normalize(const std::string& path, bool caseSensitive);
bool IsSamePath(const std::string& a, const std::string& b, bool caseSensitive);
// Whether the last component of the path matches the pattern: '?' is one byte other than '.', '*'
// any run of bytes ('*' at the end needs at least one). A '/' or '\' in the pattern throws.
bool MatchesWildcard(const std::string& path, const std::string& pattern, bool caseSensitive);

} // namespace FilePath

// Hands text to a client buffer: `needed` (when given) is the length plus the terminator; a buffer
// smaller than that gets nothing and the result is -97010, otherwise the text is copied with its
// terminator and the result is 0.
int32_t CopyStringToBuffer(const std::string& text, char* buffer, uint32_t* needed, uint32_t bufferSize);
