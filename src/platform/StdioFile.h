// C streams opened with more care than fopen takes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Share flags of a shared open, as the C run time of the system this library first ran on defines
// them.
inline constexpr uint32_t kShareDenyReadWrite = 0x10;
inline constexpr uint32_t kShareDenyWrite = 0x20;
inline constexpr uint32_t kShareDenyRead = 0x30;
inline constexpr uint32_t kShareDenyNone = 0x40;

// Opens a C stream with an fopen mode ("rb", "w+b", "r+b", "a+b"). POSIX has no share modes, so
// they are kept with advisory whole-file locks (flock) that every shared open of this library
// takes: a writer that denies writing holds the file exclusively, any other writer and a reader
// that denies writing hold it shared, a reader that denies nothing takes no lock. An open that
// conflicts with a lock held through another open fails (errno EWOULDBLOCK), and a file is
// truncated only once its lock is held, so a refused "w+b" leaves the file as it was.
//
// With `refuseLinks` a symbolic link as the last path component and anything that is not a
// regular file are refused (a FIFO or a device under a log file's name would otherwise block or
// receive the text). Files that are created get mode 0666 less the umask, as fopen gives them.
// Null on failure, errno set.
std::FILE* OpenSharedFile(const std::string& path, const char* mode, uint32_t share, bool refuseLinks);

// OpenSharedFile denying nothing and refusing links.
std::FILE* OpenRegularFileNoFollow(const std::string& path, const char* mode);

} // namespace platform
