// Free functions over path text: last component, extension, base name, comparison form, equality
// and wildcard matching of names. They work byte by byte on UTF-8, with both '/' and '\' as
// separators, and touch no file system.
#pragma once

#include <cstdint>
#include <string>

namespace FilePath {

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
// Lower-cased unless case-sensitive, then every '\' replaced by '/'.
std::string Normalize(const std::string& path, bool caseSensitive);
bool IsSamePath(const std::string& a, const std::string& b, bool caseSensitive);
// Whether the last component of the path matches the pattern: '?' is one byte other than '.', '*'
// any run of bytes ('*' at the end needs at least one). A separator in the pattern throws.
bool MatchesWildcard(const std::string& path, const std::string& pattern, bool caseSensitive);

bool IsSeparator(char c);

} // namespace FilePath

// Hands text to a client buffer: `needed` (when given) is the length plus the terminator; a buffer
// smaller than that gets nothing and the result is -97010, otherwise the text is copied with its
// terminator and the result is 0.
int32_t CopyStringToBuffer(const std::string& text, char* buffer, uint32_t* needed, uint32_t bufferSize);
