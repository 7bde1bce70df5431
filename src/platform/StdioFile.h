// C streams opened with more care than fopen takes.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Opens a C stream with an fopen mode ("rb", "w+b", "r+b", "a+b") on a regular file, refusing a
// symbolic link as the last path component and anything that is not a regular file (a FIFO or
// a device under a log file's name would otherwise block or receive the text). Files that are
// created get mode 0666 less the umask, as fopen gives them. Null on failure, errno set.
std::FILE* OpenRegularFileNoFollow(const std::string& path, const char* mode);

} // namespace platform
