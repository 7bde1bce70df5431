#include <algorithm>

#include "core/TextConversion.h"
#include "core/Utilities.h"
#include "platform/FolderListing.h"

namespace {

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" any run, "?" one byte; ASCII letters without case. Iterative, so a long pattern of stars
// costs at most name x pattern steps.
bool MatchesPattern(const std::string& name, const std::string& pattern)
{
    if (pattern == "*" || pattern == "*.*")
        return true;
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Copies text into a UTF-16 buffer of `capacityBytes`, cut to fit and always terminated when
// there is room for the terminator; returns the bytes used, terminator included.
uint32_t CopyOut(const std::u16string& text, char16_t* buffer, uint32_t capacityBytes)
{
    const size_t units = capacityBytes / sizeof(char16_t);
    if (units == 0)
        return 0;
    const size_t copied = std::min(text.size(), units - 1);
    std::copy_n(text.data(), copied, buffer);
    buffer[copied] = u'\0';
    return static_cast<uint32_t>((copied + 1) * sizeof(char16_t));
}

} // namespace

uint32_t FileFinder::FindFirst(const char16_t* folder, const char16_t* pattern, char16_t* name,
                               uint32_t& nameSize, bool& isFolder, char16_t* fullPath, uint32_t* fullPathSize)
{
    Close();
    if (!name)
        return kFileFinderBadArguments;
    std::string folderText = folder ? WideToUtf8(folder) : std::string(".");
    std::string patternText = pattern ? WideToUtf8(pattern) : std::string("*");
    if (folderText.empty())
        folderText.assign(1, '.');
    // A pattern may name a sub-folder of its own ("sub/*.gi").
    if (auto slash = patternText.rfind('/'); slash != std::string::npos) {
        folderText.push_back('/');
        folderText.append(patternText, 0, slash);
        patternText = patternText.substr(slash + 1);
    }
    folderText = WithoutTrailingSlashes(folderText);
    if (Utf8ToWide(folderText).size() + 1 + Utf8ToWide(patternText).size() > kMaxPath)
        return kFileFinderBadArguments;

    if (fullPath && fullPathSize) {
        const std::u16string absolute = Utf8ToWide(platform::AbsolutePath(folderText));
        CopyOut(absolute, fullPath, *fullPathSize);
        *fullPathSize = static_cast<uint32_t>((absolute.size() + 1) * sizeof(char16_t));
    }

    std::vector<platform::FolderEntry> entries;
    if (platform::ListFolder(folderText, entries) != 0)
        return kFileFinderBadArguments;
    for (auto& entry : entries) {
        if (MatchesPattern(entry.name, patternText))
            matches.push_back({std::move(entry.name), entry.isFolder});
    }
    if (matches.empty())
        return kFileFinderNoEntry;
    open = true;
    return Deliver(name, nameSize, isFolder);
}

uint32_t FileFinder::FindNext(char16_t* name, uint32_t& nameSize, bool& isFolder)
{
    if (!name)
        return kFileFinderBadArguments;
    if (!open)
        return kFileFinderNoEntry;
    return Deliver(name, nameSize, isFolder);
}

uint32_t FileFinder::Deliver(char16_t* name, uint32_t& nameSize, bool& isFolder)
{
    if (next >= matches.size()) {
        Close();
        return kFileFinderNoEntry;
    }
    const Match& match = matches[next++];
    nameSize = CopyOut(Utf8ToWide(match.name), name, nameSize);
    isFolder = match.isFolder;
    return kFileFinderSuccess;
}

void FileFinder::Close()
{
    open = false;
    matches.clear();
    next = 0;
}

uint32_t FileFinder::DeleteFile(const std::u16string& path)
{
    return platform::RemoveFile(WideToUtf8(path)) == 0 ? 0 : 1;
}

uint32_t FileFinder::GetAccess(const std::u16string& path, uint32_t& flags)
{
    const platform::PathAccess access = platform::TestPathAccess(WideToUtf8(path));
    flags = 0;
    if (access.exists) {
        flags |= kAccessExists;
        if (access.readable)
            flags |= kAccessRead;
        if (access.writable)
            flags |= kAccessWrite;
    }
    return 0;
}

uint32_t FileFinder::TestAccess(const std::u16string& path)
{
    uint32_t flags = 0;
    GetAccess(path, flags);
    return flags;
}
