// Names of the files an image refers to: data files of a CUE sheet, segment files of a
// virtual-CD image, part files of a ".gi" image. Names in sheets and records may use '/' or '\'
// between components; files are looked for as a Windows lookup would find them, in any case.
#pragma once

#include <cstdint>
#include <string>

namespace imagenames {

// The folder part of a host path, up to and including its last separator ('/' or '\'); empty
// when there is none.
std::string FolderOf(const std::string& path);
// The text after the last separator.
std::string NameOf(const std::string& path);
// The extension with its dot, of the last component; empty when it has none.
std::string ExtensionOf(const std::string& path);
// The path without the extension of its last component.
std::string WithoutExtension(const std::string& path);
// True when the ASCII-insensitive texts are equal (UTF-16 upper-casing of every unit).
bool SameNameIgnoringCase(const std::string& a, const std::string& b);
// A name that may be joined to a folder without leaving it: not empty, no separator, no drive
// colon, not "." or "..", no NUL.
bool IsBareName(const std::string& name);
// A relative path whose components are all bare names (separators '/' and '\').
bool IsContainedRelativePath(const std::string& path);
// True when the path names an existing folder.
bool IsFolder(const std::u16string& path);
// The existing file `folder` + `name`: the exact name, else the one entry of the folder whose
// name matches without regard to case (none when several do). Empty when there is none.
std::string FindFileInFolder(const std::string& folder, const std::string& name);

} // namespace imagenames
