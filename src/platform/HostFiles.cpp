/*
 * Offers host files, folders and path names to callers that think in Win32 terms: access and share
 * flags, file times, attributes, UTF-16 paths and error codes, all carried out with POSIX calls.
 * Functions that return bool or a handle mostly report failure by storing a code through Fail or
 * FailCode, which LastHostError then reads on the same thread. Both the single look at a path and
 * the folder search describe entries through DescribeEntry, and the name conversions share one
 * UTF-8 decoder. A file handle is a plain descriptor and a search handle is a heap object; the
 * caller closes both.
 */
#include "platform/HostFiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

// One value per thread, so a failure on one thread cannot hide that of another. Success does not
// reset it, and a folder read may change it while still returning true, so it has a meaning only
// right after a call reported failure.
thread_local uint32_t t_lastError = 0;

// ERROR_CANT_RESOLVE_FILENAME: a chain of symbolic links too long to follow.
constexpr uint32_t kCantResolveFilename = 1921;

// Returns false so that a caller can write the test and the failure as one expression; errno is
// read before any other call can change it.
bool Fail(int errnoValue)
{
    t_lastError = HostErrorFromErrno(errnoValue);
    return false;
}

bool FailCode(uint32_t code)
{
    t_lastError = code;
    return false;
}

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ULL;

uint64_t ToFileTime(const struct timespec& ts)
{
    // What is left below 100 ns is cut off. One second after 1970 gives 10000000 ticks and the
    // result 116444736010000000; a time before 1970 gives negative ticks, which the signed sum
    // handles.
    const int64_t ticks = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
    return static_cast<uint64_t>(ticks + static_cast<int64_t>(kEpochDifference));
}

struct timespec FromFileTime(uint64_t fileTime)
{
    // A time before 1970 wraps in the unsigned subtraction and becomes negative again through the
    // cast.
    const int64_t ticks = static_cast<int64_t>(fileTime - kEpochDifference);
    struct timespec ts
    {
    };
    ts.tv_sec = static_cast<time_t>(ticks / 10000000);
    int64_t rest = ticks % 10000000;
    // Division rounds toward zero, but tv_nsec must lie between 0 and 999999999, so a negative
    // rest borrows a second. Ticks of -1 give 0 seconds and rest -1, which become second -1 and
    // 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --ts.tv_sec;
    }
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

std::string LastComponent(const std::string& path)
{
    // A path that ends in a slash gives an empty name, which FillAttributes does not count as
    // hidden.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Expects a stat that did not follow a link, so a link keeps its own times, type and inode; only
// targetIsFolder tells of what it points to. The directory attribute can therefore stand beside
// the reparse point one, while the type still says link.
void FillAttributes(const std::string& name, const struct stat& entry, bool targetIsFolder,
                    HostAttributeData& data)
{
    uint32_t attributes = 0;
    if (S_ISLNK(entry.st_mode)) {
        attributes |= kHostAttributeReparsePoint;
        if (targetIsFolder)
            attributes |= kHostAttributeDirectory;
    } else if (S_ISDIR(entry.st_mode)) {
        attributes |= kHostAttributeDirectory;
    } else {
        attributes |= kHostAttributeArchive;
    }
    // Only the owner's write bit counts here, whoever runs the process.
    if ((entry.st_mode & S_IWUSR) == 0)
        attributes |= kHostAttributeReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        attributes |= kHostAttributeHidden;
    data.attributes = attributes;
    data.accessTime = ToFileTime(entry.st_atim);
    data.writeTime = ToFileTime(entry.st_mtim);
    // A stand-by value: DescribeEntry replaces it when the file system knows the birth time.
    data.creationTime = data.writeTime;
    data.size = S_ISREG(entry.st_mode) ? static_cast<uint64_t>(entry.st_size) : 0;
    data.type = static_cast<uint16_t>(entry.st_mode & S_IFMT);
    data.device = static_cast<uint64_t>(entry.st_dev);
    data.inode = static_cast<uint64_t>(entry.st_ino);
}

timespec FromStatxTime(const struct statx_timestamp& time)
{
    timespec out{};
    out.tv_sec = static_cast<time_t>(time.tv_sec);
    out.tv_nsec = static_cast<long>(time.tv_nsec);
    return out;
}

// One statx gives what fstatat gives and the birth time; fstatat where statx cannot answer.
bool DescribeEntry(int folderFd, const char* path, const std::string& name, HostAttributeData& data)
{
    // The file system tells in stx_mask which fields it filled. If one of these is absent, the
    // whole answer is dropped for fstatat; the birth time is left out of the set because many file
    // systems have none.
    constexpr unsigned kNeeded = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME;
    struct stat entry
    {
    };
    struct statx extended
    {
    };
    const bool viaStatx = statx(folderFd, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &extended) == 0 &&
                          (extended.stx_mask & kNeeded) == kNeeded;
    if (viaStatx) {
        entry.st_mode = extended.stx_mode;
        entry.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
        entry.st_ino = static_cast<ino_t>(extended.stx_ino);
        entry.st_size = static_cast<off_t>(extended.stx_size);
        entry.st_atim = FromStatxTime(extended.stx_atime);
        entry.st_mtim = FromStatxTime(extended.stx_mtime);
    } else if (fstatat(folderFd, path, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return Fail(errno);
    }
    bool targetIsFolder = false;
    if (S_ISLNK(entry.st_mode)) {
        struct stat target
        {
        };
        // This look follows the link. A dangling link makes it fail, and the link then counts as
        // one to a file.
        targetIsFolder = fstatat(folderFd, path, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    FillAttributes(name, entry, targetIsFolder, data);
    // After the fallback the birth time is asked for on its own. A failed call clears the mask, so
    // that the test below does not trust a field left from the first attempt.
    if (!viaStatx && statx(folderFd, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &extended) != 0)
        extended.stx_mask = 0;
    if ((extended.stx_mask & STATX_BTIME) != 0)
        data.creationTime = ToFileTime(FromStatxTime(extended.stx_btime));
    return true;
}

// The state behind the opaque HostFolderSearch handle, made by OpenHostFolderSearch and deleted by
// CloseHostFolderSearch. The descriptor that dirfd yields belongs to dir and must not be closed
// separately.
struct FolderSearch
{
    DIR* dir = nullptr;
    bool checkReadable = false;
};

// faccessat as CheckHostEntryReadable makes it, by the folder's descriptor: 0 or the errno value.
uint16_t CheckReadableAt(int folderFd, const char* name)
{
    int result = 0;
    do {
        result = faccessat(folderFd, name, R_OK, AT_EACCESS);
    } while (result != 0 && errno == EINTR);
    return static_cast<uint16_t>(result == 0 ? 0 : errno);
}

// A FIFO or a socket: no positioned reads or writes, and an open may wait for the other end.
bool IsStreamEntry(mode_t mode)
{
    return S_ISFIFO(mode) || S_ISSOCK(mode);
}

bool ReadEntry(FolderSearch& search, HostFindData& out)
{
    // readdir returns null both at the end and on failure. With errno cleared first, a value left
    // at 0 means the end, which is reported as NoMoreFiles.
    errno = 0;
    struct dirent* entry = readdir(search.dir);
    if (entry == nullptr)
        return errno != 0 ? Fail(errno) : FailCode(Win32Error::NoMoreFiles);
    out.name = entry->d_name;
    out.data = HostAttributeData{};
    const int folderFd = dirfd(search.dir);
    if (!DescribeEntry(folderFd, entry->d_name, out.name, out.data))
        out.data.attributes = 0; // vanished between listing and describing: listed without facts
    else if (search.checkReadable && out.data.type == S_IFREG)
        out.data.readCheck = CheckReadableAt(folderFd, entry->d_name);
    return true;
}

// The length of the valid UTF-8 sequence at `at` (1 to 4) and its code point; 0 when the bytes
// there are no valid sequence (a stray or missing continuation, an overlong form, a surrogate, a
// code point above U+10FFFF).
size_t Utf8SequenceAt(std::string_view bytes, size_t at, char32_t& point)
{
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        point = lead;
        return 1;
    }
    size_t length = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms and F5 upward only code points beyond the range,
    // so they are refused by the lead byte alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // The subtraction cannot wrap, because callers pass an index below the size.
    if (bytes.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
        // 0x20AC.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 9F BF decodes to 0x7FF, below the minimum of
    // 0x800, and ED A0 80 decodes to the surrogate 0xD800.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Does no checking of its own: callers pass whole code points, never a surrogate. The replacement
// character U+FFFD takes the three-byte branch and gives EF BF BD.
void AppendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// A byte outside valid UTF-8 is carried as this base plus the byte. Such a byte is at least 0x80,
// so the unit lies in DC80 to DCFF as a lone low surrogate, which valid UTF-8 cannot produce. That
// keeps the way back unambiguous.
constexpr char16_t kEscapedByte = 0xDC00;

} // namespace

std::u16string HostPathToUtf16(std::string_view bytes)
{
    // The reserved size is enough, since no sequence gives more units than it has bytes.
    std::u16string path;
    path.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        char32_t point = 0;
        const size_t length = Utf8SequenceAt(bytes, at, point);
        if (length == 0) {
            // Only one byte is consumed, so decoding picks up again at the very next one; a
            // three-byte sequence cut after two bytes becomes two escaped units.
            path += static_cast<char16_t>(kEscapedByte + static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        if (point >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600; its upper bits give D83D and its lower ten bits
            // DE00.
            path += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            path += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            path += static_cast<char16_t>(point);
        }
        at += length;
    }
    return path;
}

std::string Utf16ToHostPath(std::u16string_view path)
{
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t at = 0; at < path.size(); ++at) {
        const char16_t unit = path[at];
        // Pairs must be tested before escaped bytes: in D83D DC80 the second unit lies in the
        // escape range but belongs to the pair. The escape test in turn must precede the general
        // surrogate test, which covers its range too.
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < path.size() && path[at + 1] >= 0xDC00 &&
            path[at + 1] <= 0xDFFF) {
            AppendUtf8(bytes, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(path[at + 1]) - 0xDC00));
            ++at;
        } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
            bytes += static_cast<char>(unit - kEscapedByte);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(bytes, 0xFFFD); // no host path holds it
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

// Counts what Utf16ToHostPath would write without building it. The branches mirror that function
// one for one and must change together with it. The units 0041, 00E9 and 20AC count 1, 2 and 3
// bytes, 6 in all.
size_t HostPathLength(std::u16string_view path)
{
    size_t bytes = 0;
    for (size_t at = 0; at < path.size(); ++at) {
        const char16_t unit = path[at];
        if (unit >= 0xD800 && unit <= 0xDBFF && at + 1 < path.size() && path[at + 1] >= 0xDC00 &&
            path[at + 1] <= 0xDFFF) {
            bytes += 4;
            ++at;
        } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
            bytes += 1;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            bytes += 3; // U+FFFD
        } else {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        }
    }
    return bytes;
}

bool IsValidUtf8(std::string_view bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        char32_t point = 0;
        const size_t length = Utf8SequenceAt(bytes, at, point);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// Meant for reading, not for opening the file again: each invalid byte becomes U+FFFD, so two
// different host names can give the same text. That replacement takes three bytes, so the text may
// outgrow the reserved size.
std::string HostNameToText(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        char32_t point = 0;
        const size_t length = Utf8SequenceAt(bytes, at, point);
        if (length == 0) {
            AppendUtf8(text, 0xFFFD);
            ++at;
        } else {
            text.append(bytes.substr(at, length));
            at += length;
        }
    }
    return text;
}

uint32_t LastHostError()
{
    return t_lastError;
}

void SetLastHostError(uint32_t code)
{
    t_lastError = code;
}

uint32_t HostErrorFromErrno(int errnoValue)
{
    switch (errnoValue) {
    case 0:
        return 0;
    case ENOENT:
        return Win32Error::FileNotFound;
    case ENOTDIR:
        return Win32Error::PathNotFound;
    case EMFILE:
    case ENFILE:
        return Win32Error::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
        return Win32Error::AccessDenied;
    case EBADF:
        return Win32Error::InvalidHandle;
    case ENOMEM:
        return Win32Error::NotEnoughMemory;
    case EXDEV:
        return Win32Error::NotSameDevice;
    case EROFS:
        return Win32Error::WriteProtect;
    case ENOMEDIUM:
        return Win32Error::NotReady;
    // On Linux EAGAIN has the same value, so it is covered here as well.
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
        return Win32Error::SharingViolation;
    // Calls that create or copy a file check EEXIST themselves and report FileExists instead; this
    // code serves the others.
    case EEXIST:
        return Win32Error::AlreadyExists;
    case EINVAL:
        return Win32Error::InvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return Win32Error::DiskFull;
    case ENAMETOOLONG:
        return Win32Error::FilenameExcedRange;
    case ENOTEMPTY:
        return Win32Error::DirNotEmpty;
    case ELOOP:
        return kCantResolveFilename;
    case ENOTSUP:
        return Win32Error::NotSupported;
    case EIO:
        return Win32Error::IoDevice;
    default:
        return Win32Error::GenFailure;
    }
}

HostFile OpenHostFile(const std::string& path, uint32_t access, uint32_t share, HostDisposition disposition,
                      bool folderAllowed)
{
    const bool write = (access & kHostAccessWrite) != 0;
    const bool read = (access & kHostAccessRead) != 0;
    int flags = O_CLOEXEC | O_LARGEFILE;
    // Access with neither bit still opens read-only, but takes no lock further down.
    flags |= write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
    struct stat folder
    {
    };
    if (folderAllowed && stat(path.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode))
        flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC; // folders are opened to change their times only
    else if (disposition == HostDisposition::CreateNew)
        flags |= O_CREAT | O_EXCL;
    else if (disposition == HostDisposition::OpenAlways)
        flags |= O_CREAT;
    // No open may wait: a FIFO or a socket is refused before it is opened, and the open itself
    // never blocks (O_NONBLOCK), so that an entry replaced by a FIFO after the look is refused
    // below instead of waiting for a writer.
    struct stat existing
    {
    };
    if (stat(path.c_str(), &existing) == 0 && IsStreamEntry(existing.st_mode)) {
        FailCode(Win32Error::OpenFailed);
        return kInvalidHostFile;
    }
    const int fd = open(path.c_str(), flags | O_NONBLOCK, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            FailCode(Win32Error::FileExists);
            return kInvalidHostFile;
        }
        Fail(errno == ENXIO ? ENOTSUP : errno); // ENXIO: a socket, or a FIFO without a reader
        return kInvalidHostFile;
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || (S_ISDIR(info.st_mode) && !folderAllowed) || IsStreamEntry(info.st_mode)) {
        // Saved before close can change it. The value is used only when fstat itself failed: info
        // was zeroed, so neither mode test below matches then.
        const int error = errno;
        close(fd);
        if (S_ISDIR(info.st_mode))
            FailCode(Win32Error::AccessDenied);
        else if (IsStreamEntry(info.st_mode))
            FailCode(Win32Error::OpenFailed);
        else
            Fail(error);
        return kInvalidHostFile;
    }
    // What is open is read and written as it was before: blocking, as a file or device is.
    const int statusFlags = fcntl(fd, F_GETFL);
    if (statusFlags >= 0)
        fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK);
    // Without write sharing, a writer takes an exclusive lock and a reader a shared one. Two such
    // readers get along, while a writer beside them is refused with SharingViolation. The lock is
    // advisory: an opener that passes kHostShareWrite takes none and is not held back. It goes
    // when the last descriptor of this open is closed.
    if ((share & kHostShareWrite) == 0 && S_ISREG(info.st_mode) && (read || write)) {
        if (flock(fd, (write ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            close(fd);
            FailCode(Win32Error::SharingViolation);
            return kInvalidHostFile;
        }
    }
    return fd;
}

bool LockHostFileToRead(HostFile file)
{
    // On a descriptor that already holds an exclusive lock, flock turns it into a shared one
    // instead of adding a second.
    if (flock(file, LOCK_SH | LOCK_NB) != 0) {
        FailCode(errno == EWOULDBLOCK ? Win32Error::SharingViolation : HostErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool CloseHostFile(HostFile file)
{
    // On Linux the descriptor is gone even when close reports an error, so the call must not be
    // repeated.
    return close(file) == 0 || Fail(errno);
}

bool ReadHostFileAt(HostFile file, void* buffer, uint64_t count, uint64_t offset, uint64_t& done)
{
    done = 0;
    // One call moves at most 0x7FFFF000 bytes: a request for 0xC0000000 is cut to that. Callers
    // must go by done and ask again for the rest; success with done at 0 for a nonzero count means
    // the end of the file. The file's own position is not moved.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, 0x7FFFF000));
    ssize_t got;
    do {
        got = pread(file, buffer, chunk, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return Fail(errno);
    done = static_cast<uint64_t>(got);
    return true;
}

bool WriteHostFileAt(HostFile file, const void* buffer, uint64_t count, uint64_t offset, uint64_t& done)
{
    done = 0;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, 0x7FFFF000));
    ssize_t put;
    do {
        put = pwrite(file, buffer, chunk, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    // A short write counts as success, so callers loop until everything is written, as
    // CopyHostFile does.
    if (put < 0)
        return Fail(errno);
    done = static_cast<uint64_t>(put);
    return true;
}

bool GetHostFileSize(HostFile file, uint64_t& size)
{
    struct stat info
    {
    };
    if (fstat(file, &info) != 0)
        return Fail(errno);
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool SetHostFileSize(HostFile file, uint64_t size)
{
    // A larger size would turn negative in the cast to off_t. Growing a file this way makes the
    // added part read as zeros.
    if (size > static_cast<uint64_t>(INT64_MAX))
        return FailCode(Win32Error::InvalidParameter);
    return ftruncate(file, static_cast<off_t>(size)) == 0 || Fail(errno);
}

bool SyncHostFile(HostFile file)
{
    return fsync(file) == 0 || Fail(errno);
}

bool SeekHostFile(HostFile file, int64_t distance, int origin, uint64_t& position)
{
    // An origin other than 0 or 1 counts from the end. The position set here does not affect
    // ReadHostFileAt and WriteHostFileAt, which take their own offset.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t result = lseek(file, static_cast<off_t>(distance), whence);
    if (result < 0)
        return Fail(errno);
    position = static_cast<uint64_t>(result);
    return true;
}

bool SetHostFileTimes(HostFile file, const uint64_t* /*creation*/, const uint64_t* access,
                      const uint64_t* write)
{
    struct timespec times[2];
    // With UTIME_OMIT the matching time stays as it is and its tv_sec is not looked at, so a null
    // pointer means unchanged. POSIX offers no way to set a birth time, hence the ignored creation
    // argument.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (access != nullptr)
        times[0] = FromFileTime(*access);
    if (write != nullptr)
        times[1] = FromFileTime(*write);
    return futimens(file, times) == 0 || Fail(errno);
}

// On success the stream owns the descriptor, and fclose closes it; on null the caller still has to
// close it. The mode must fit the access of the open. Failure leaves errno, not LastHostError.
std::FILE* HostFileToStream(HostFile file, const char* mode, uint64_t position)
{
    if (lseek(file, static_cast<off_t>(position), SEEK_SET) < 0)
        return nullptr;
    return fdopen(file, mode);
}

bool GetHostAttributes(const std::string& path, HostAttributeData& data)
{
    return DescribeEntry(AT_FDCWD, path.c_str(), LastComponent(path), data);
}

bool SetHostAttributes(const std::string& path, uint32_t attributes)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0)
        return Fail(errno);
    if (S_ISLNK(info.st_mode))
        return true; // links carry no permissions of their own
    mode_t mode = info.st_mode & 07777;
    // Setting read-only drops all write bits, but clearing it gives back only the owner's: 0664
    // becomes 0444 and then 0644. Other attributes are ignored.
    if ((attributes & kHostAttributeReadOnly) != 0)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // Without a change no chmod is made, so the call also succeeds for a user who does not own the
    // file.
    if (mode == (info.st_mode & 07777))
        return true;
    return chmod(path.c_str(), mode) == 0 || Fail(errno);
}

bool CreateHostFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    return errno == EEXIST ? FailCode(Win32Error::AlreadyExists) : Fail(errno);
}

bool DeleteHostFile(const std::string& path)
{
    struct stat info
    {
    };
    // lstat keeps a link to a folder from counting as a folder, so the link itself is removed. If
    // the look fails, unlink runs anyway and reports the reason.
    if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return FailCode(Win32Error::AccessDenied);
    return unlink(path.c_str()) == 0 || Fail(errno);
}

bool RemoveHostFolder(const std::string& path)
{
    struct stat info
    {
    };
    if (lstat(path.c_str(), &info) != 0)
        return Fail(errno);
    if (S_ISLNK(info.st_mode))
        return unlink(path.c_str()) == 0 || Fail(errno);
    if (!S_ISDIR(info.st_mode))
        return FailCode(Win32Error::Directory);
    if (rmdir(path.c_str()) == 0)
        return true;
    // POSIX lets rmdir answer EEXIST for a folder that is not empty; the general table would
    // report it as AlreadyExists.
    return errno == EEXIST ? FailCode(Win32Error::DirNotEmpty) : Fail(errno);
}

bool MoveHostEntry(const std::string& from, const std::string& to)
{
#ifdef SYS_renameat2
    if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1 /* RENAME_NOREPLACE */) == 0)
        return true;
    // EINVAL means that the file system does not know the flag, ENOSYS that the kernel lacks the
    // call. Only these lead to the fallback; other errors are final, including EXDEV, since
    // nothing is copied across devices.
    if (errno != EINVAL && errno != ENOSYS)
        return errno == EEXIST ? FailCode(Win32Error::AlreadyExists) : Fail(errno);
#endif
    // The file system cannot refuse replacement itself: check first.
    struct stat info
    {
    };
    if (lstat(to.c_str(), &info) == 0)
        return FailCode(Win32Error::AlreadyExists);
    return rename(from.c_str(), to.c_str()) == 0 || Fail(errno);
}

// Copies content only: times and permissions are not carried over, and a new target gets 0666 less
// the umask. The source is opened without write sharing, so a regular file is under a shared lock
// while it is copied.
bool CopyHostFile(const std::string& from, const std::string& to, bool failIfExists)
{
    const HostFile source =
        OpenHostFile(from, kHostAccessRead, kHostShareRead, HostDisposition::OpenExisting, false);
    if (source == kInvalidHostFile)
        return false;
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    const int target = open(to.c_str(), flags, 0666);
    if (target < 0) {
        const int error = errno;
        close(source);
        return error == EEXIST ? FailCode(Win32Error::FileExists) : Fail(error);
    }
    static constexpr size_t kChunk = 1 << 20;
    std::string buffer(kChunk, '\0');
    uint64_t offset = 0;
    bool ok = true;
    while (ok) {
        uint64_t got = 0;
        ok = ReadHostFileAt(source, buffer.data(), kChunk, offset, got);
        if (!ok || got == 0)
            break;
        uint64_t written = 0;
        // A write may take less than asked: of 1048576 bytes it may store 1000000, and the next
        // round sends the other 48576 from where it stopped. A write of 0 bytes ends the copy as
        // failed, since the loop would otherwise never end.
        for (uint64_t put = 0; ok && written < got; written += put)
            ok = WriteHostFileAt(target, buffer.data() + written, got - written, offset + written, put) &&
                 put > 0;
        offset += got;
    }
    const uint32_t error = ok ? 0 : LastHostError();
    close(source);
    close(target);
    if (!ok)
        FailCode(error);
    return ok;
}

// The current folder belongs to the whole process, so this changes how relative paths resolve on
// every thread.
bool SetHostCurrentFolder(const std::string& path)
{
    return chdir(path.c_str()) == 0 || Fail(errno);
}

HostFolderSearch OpenHostFolderSearch(const std::string& folder, HostFindData& first, bool checkReadable)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        // A missing folder is to be reported as PathNotFound, which the table gives for ENOTDIR;
        // ENOENT would come out as FileNotFound.
        Fail(errno == ENOENT ? ENOTDIR : errno);
        return nullptr;
    }
    auto* search = new FolderSearch{dir, checkReadable};
    // The first entry is read at once, so a handle is returned only together with an entry. A
    // folder that yields none is reported as FileNotFound, because NoMoreFiles is kept for the end
    // of a search under way.
    if (!ReadEntry(*search, first)) {
        const uint32_t error = LastHostError();
        CloseHostFolderSearch(search);
        FailCode(error == Win32Error::NoMoreFiles ? Win32Error::FileNotFound : error);
        return nullptr;
    }
    return search;
}

// False with NoMoreFiles is the normal end, any other code a failed read. The handle stays open in
// both cases and still has to be closed.
bool NextHostFolderEntry(HostFolderSearch search, HostFindData& next)
{
    if (search == nullptr)
        return FailCode(Win32Error::InvalidHandle);
    return ReadEntry(*static_cast<FolderSearch*>(search), next);
}

void CloseHostFolderSearch(HostFolderSearch search)
{
    auto* folderSearch = static_cast<FolderSearch*>(search);
    // Null is accepted, so a handle from a failed open may be passed. Otherwise the handle is
    // invalid afterwards and must not be closed twice.
    if (folderSearch == nullptr)
        return;
    closedir(folderSearch->dir);
    delete folderSearch;
}

} // namespace platform
