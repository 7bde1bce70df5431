// A host file of a given size that holds no data blocks: a source of terabytes that costs nothing
// on disk and reads as zeros.
#pragma once

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace testsupport {

// True when the file was made (or cut) to `size` bytes.
inline bool MakeSparseHostFile(const std::filesystem::path& path, uint64_t size)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        return false;
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    return ::close(fd) == 0 && sized;
}

} // namespace testsupport
