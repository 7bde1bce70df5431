/*
 * Takes paths apart as text and looks up the files that an image names. The splitting functions
 * share one search for the last separator, so folder and name joined give the path again.
 * FindFileInFolder accepts only a bare name, tries it as written, and then compares folder entries
 * through the same upper-casing that SameNameIgnoringCase uses.
 */
#include "imagefiles/ImageNames.h"

#include "platform/HostFiles.h"
#include "platform/Text.h"

namespace imagenames {
namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

size_t LastSeparator(const std::string& path)
{
    // Counting from the size down to 1 keeps the unsigned index from wrapping, also for an empty
    // path.
    for (size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1]))
            return i - 1;
    return std::string::npos;
}

std::u16string Upper(const std::string& text)
{
    std::u16string wide;
    if (!platform::Utf8ToUtf16(text, wide))
        return {};
    for (char16_t& c : wide)
        c = platform::UpperCaseUtf16(c);
    return wide;
}

bool IsRegularFile(const std::string& path)
{
    platform::HostAttributeData data;
    return platform::GetHostAttributes(path, data) && (data.attributes & platform::kHostAttributeDirectory) == 0;
}

} // namespace

bool IsFolder(const std::u16string& path)
{
    std::string narrow;
    platform::HostAttributeData data;
    return platform::Utf16ToUtf8(path, narrow) && platform::GetHostAttributes(narrow, data) &&
           (data.attributes & platform::kHostAttributeDirectory) != 0;
}

std::string FolderOf(const std::string& path)
{
    size_t at = LastSeparator(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string NameOf(const std::string& path)
{
    size_t at = LastSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string ExtensionOf(const std::string& path)
{
    std::string name = NameOf(path);
    size_t dot = name.rfind('.');
    // Only the last component is searched, so a dot in a folder name does not count.
    // "a.b/track.01.bin" gives ".bin", and "a.b/track" gives nothing.
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string WithoutExtension(const std::string& path)
{
    return path.substr(0, path.size() - ExtensionOf(path).size());
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b)
{
    std::u16string ua = Upper(a);
    // An empty result also stands for text that could not be converted, so two such names do not
    // match each other.
    return !ua.empty() && ua == Upper(b);
}

bool IsBareName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name)
        if (IsSeparator(c) || c == ':' || c == '\0')
            return false;
    return true;
}

bool IsContainedRelativePath(const std::string& path)
{
    if (path.empty() || IsSeparator(path[0]))
        return false;
    size_t begin = 0;
    // The range includes the end of the path, so a closing separator leaves an empty last
    // component: "a/b" passes, while "a/" and "a//b" do not.
    while (begin <= path.size()) {
        size_t end = begin;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (!IsBareName(path.substr(begin, end - begin)))
            return false;
        begin = end + 1;
    }
    return true;
}

std::string FindFileInFolder(const std::string& folder, const std::string& name)
{
    if (!IsBareName(name))
        return {};
    std::string exact = folder + name;
    if (IsRegularFile(exact))
        return exact;
    platform::HostFindData entry;
    // An empty folder is searched as ".", but the result is still joined to the empty text and
    // stays a plain name.
    platform::HostFolderSearch search = platform::OpenHostFolderSearch(folder.empty() ? "." : folder, entry);
    if (search == nullptr)
        return {};
    std::string found;
    uint32_t matches = 0;
    do {
        if ((entry.data.attributes & platform::kHostAttributeDirectory) == 0 && SameNameIgnoringCase(entry.name, name)) {
            found = entry.name;
            ++matches;
        }
    } while (matches < 2 && platform::NextHostFolderEntry(search, entry));
    platform::CloseHostFolderSearch(search);
    // The search stops at a second match, as two names differing only in case leave no single
    // answer.
    if (matches != 1)
        return {};
    return folder + found;
}

} // namespace imagenames
