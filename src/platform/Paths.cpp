/*
 * Finds the folders a process needs (its module's, the current one, a private one for temporary
 * files) and clears away temporary folders. MarkTemporaryFolderOwner stores the process number and
 * start time in a mark inside the folder. RemoveStaleTemporaryFolders reads the marks back to tell
 * folders of ended processes from those in use, and the exit handler reads one to leave another
 * process's folder alone. Both delete through RemoveTreeAt. The path for the exit handler lies in
 * a static buffer that RemoveTemporaryFolderAtExit fills.
 */
#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string WithTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// "/tmp//" becomes "/tmp", while a lone "/" stays.
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string RealPath(const char* path)
{
    // Given a null buffer, realpath allocates the result, which must be freed here.
    char* resolved = realpath(path, nullptr);
    if (!resolved)
        return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string ExecutablePath()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return {};
        // readlink cuts a long target without an error, so a completely filled buffer is taken as
        // cut and the read is repeated with twice the room.
        if (static_cast<size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

void SetError(int* error, int value)
{
    if (error)
        *error = value;
}

constexpr const char* kOwnerMark = ".owner";
// How long a folder without a readable mark is left alone, as its maker may not have marked it
// yet.
constexpr time_t kUnmarkedGraceSeconds = 3600;
// Bounds the recursion of RemoveTreeAt, which keeps one descriptor open for each level.
constexpr int kMaxRemovalDepth = 64;

// Field 22 of /proc/<pid>/stat, the process's start in clock ticks after boot; 0 when no such
// process runs (an ended one that is not yet reaped included) or /proc cannot tell. The command name in field 2 may hold spaces and
// parentheses: the fields after it are counted from its last ')'.
unsigned long long ProcessStartTicks(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* file = std::fopen(path, "r");
    if (file == nullptr)
        return 0;
    char text[1024];
    const size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    const char* cursor = std::strrchr(text, ')');
    if (cursor == nullptr)
        return 0;
    ++cursor;
    while (*cursor == ' ')
        ++cursor;
    if (*cursor == 'Z' || *cursor == 'X')
        return 0;
    // Field 3 (the state) follows the name; field 22 is 19 fields further on.
    for (int field = 3; field < 22; ++field) {
        // Each turn steps over one field, 3 to 21 in all, and leaves the cursor on the blank
        // before field 22, which strtoull skips.
        while (*cursor == ' ')
            ++cursor;
        while (*cursor != ' ' && *cursor != '\0')
            ++cursor;
        if (*cursor == '\0')
            return 0;
    }
    return std::strtoull(cursor, nullptr, 10);
}

bool ProcessIsRunning(long pid, unsigned long long startTicks)
{
    // kill would take zero or a negative number as a process group.
    if (pid <= 0)
        return false;
    const unsigned long long now = ProcessStartTicks(pid);
    if (now != 0)
        return now == startTicks; // another process under a reused number is not the owner
    // A 0 above can mean either no such process or no /proc; asking about this process, which
    // surely runs, tells the two apart.
    if (ProcessStartTicks(static_cast<long>(::getpid())) != 0)
        return false; // /proc answers, and knows no such process
    // Without /proc only the number can be asked about.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// The listing of a folder below `parent`, never through a link; null when it cannot be opened.
DIR* OpenFolderAt(int parent, const char* name)
{
    const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return nullptr;
    // On success the listing owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr)
        ::close(folder);
    return listing;
}

bool IsDotEntry(const char* name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Removes the folder `name` below `parent` with everything in it; links are removed, never
// followed.
bool RemoveTreeAt(int parent, const char* name, int depth)
{
    if (depth > kMaxRemovalDepth)
        return false;
    DIR* listing = OpenFolderAt(parent, name);
    if (listing == nullptr)
        return false;
    const int folder = ::dirfd(listing);
    bool removed = true;
    while (dirent* entry = ::readdir(listing)) {
        if (IsDotEntry(entry->d_name))
            continue;
        struct stat info;
        // An entry that cannot be examined is passed over; if it is still there, removing the
        // folder below fails and the result is false.
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The removal stands left of && so that it is tried even after an earlier entry failed.
        if (S_ISDIR(info.st_mode))
            removed = RemoveTreeAt(folder, entry->d_name, depth + 1) && removed;
        else
            removed = ::unlinkat(folder, entry->d_name, 0) == 0 && removed;
    }
    ::closedir(listing);
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

// The owner a folder's mark names: false when it has none that can be read.
bool ReadOwnerMark(int parent, const char* name, long& pid, unsigned long long& startTicks)
{
    const std::string mark = std::string(name) + "/" + kOwnerMark;
    const int file = ::openat(parent, mark.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0)
        return false;
    // Zeroed and read one byte short, so the text ends in a null for sscanf.
    char text[64] = {};
    const ssize_t length = ::read(file, text, sizeof text - 1);
    ::close(file);
    return length > 0 && std::sscanf(text, "%ld %llu", &pid, &startTicks) == 2;
}

// A folder that cannot be opened counts as not empty, so RemoveStaleTemporaryFolders leaves it.
bool IsEmptyFolderAt(int parent, const char* name)
{
    DIR* listing = OpenFolderAt(parent, name);
    if (listing == nullptr)
        return false;
    bool empty = true;
    while (dirent* entry = ::readdir(listing))
        if (!IsDotEntry(entry->d_name))
            empty = false;
    ::closedir(listing);
    return empty;
}

// The folder the exit handler removes: plain storage, which no destructor runs on before it.
char exitFolder[PATH_MAX] = {};
bool exitHandlerRegistered = false;

void RemoveExitFolder()
{
    // A forked child inherits both the buffer and the handler; the owner check keeps its exit from
    // removing the parent's marked folder.
    if (exitFolder[0] == '\0' || !IsOwnTemporaryFolder(exitFolder))
        return;
    std::string path = WithoutTrailingSlashes(exitFolder);
    // "/tmp/x/" splits into the parent "/tmp" and the name "x"; "/" has no name and is left alone.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 >= path.size())
        return;
    const int parent = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return;
    RemoveTreeAt(parent, path.c_str() + slash + 1, 0);
    ::close(parent);
}

} // namespace

// A folder without a readable mark counts as own; otherwise the process number decides.
bool IsOwnTemporaryFolder(const std::string& folder)
{
    long pid = 0;
    unsigned long long startTicks = 0;
    return !ReadOwnerMark(AT_FDCWD, WithoutTrailingSlashes(folder).c_str(), pid, startTicks) ||
           pid == static_cast<long>(::getpid());
}

void RemoveTemporaryFolderAtExit(const std::string& folder)
{
    // A path that does not fit with its terminator is ignored, and a folder set earlier stays set.
    if (folder.size() >= sizeof exitFolder)
        return;
    // One folder is remembered: a later call replaces it, and an empty path cancels the removal.
    std::memcpy(exitFolder, folder.c_str(), folder.size() + 1);
    if (!exitHandlerRegistered)
        exitHandlerRegistered = std::atexit(&RemoveExitFolder) == 0;
}

bool MarkTemporaryFolderOwner(const std::string& folder)
{
    const long pid = static_cast<long>(::getpid());
    const std::string path = WithTrailingSlash(folder) + kOwnerMark;
    // O_EXCL makes this fail when a mark exists, so an owner already recorded is not overwritten.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0)
        return false;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%ld %llu\n", pid, ProcessStartTicks(pid));
    const bool written = length > 0 && ::write(file, text, static_cast<size_t>(length)) == length;
    // The close comes first so that the descriptor is released even when the write failed.
    return ::close(file) == 0 && written;
}

size_t RemoveStaleTemporaryFolders(const std::string& parent, const std::string& prefix, const std::string& suffix)
{
    const int folder = ::open(WithoutTrailingSlashes(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 0;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return 0;
    }
    std::vector<std::string> stale;
    const time_t now = std::time(nullptr);
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the
        // name "abc" is too short to match.
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat info;
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid())
            continue;
        long pid = 0;
        unsigned long long startTicks = 0;
        // With a readable mark the process alone decides, whatever the folder's age; without one,
        // the folder must be both old and empty.
        if (ReadOwnerMark(folder, name.c_str(), pid, startTicks)) {
            if (!ProcessIsRunning(pid, startTicks))
                stale.push_back(name);
        } else if (now - info.st_mtime > kUnmarkedGraceSeconds && IsEmptyFolderAt(folder, name.c_str())) {
            stale.push_back(name);
        }
    }
    size_t removed = 0;
    // Removal waits until the listing has been read through, so it does not change the folder
    // under readdir. The listing owns the descriptor used here, so it is closed afterwards.
    for (const std::string& name : stale)
        if (RemoveTreeAt(folder, name.c_str(), 0))
            ++removed;
    ::closedir(listing);
    return removed;
}

int CheckPrivateFolder(const std::string& folder)
{
    struct stat info;
    // The slashes must go first: with one at the end, lstat would follow a link and the test for
    // links below would miss it.
    if (lstat(WithoutTrailingSlashes(folder).c_str(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return ELOOP;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (info.st_uid != geteuid())
        return EPERM;
    // Mode 0700 passes; 0750 is refused.
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return EACCES;
    return 0;
}

std::string UserTemporaryFolder(int* error)
{
    return UserTemporaryFolderFrom(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), error);
}

std::string UserTemporaryFolderFrom(const char* runtime, const char* base, int* error)
{
    // A runtime folder that is missing, relative or not private is passed over without an error,
    // and the second choice is tried.
    if (runtime && *runtime == '/' && CheckPrivateFolder(runtime) == 0)
        return WithTrailingSlash(runtime);

    std::string folder = WithoutTrailingSlashes(base && *base == '/' ? base : "/tmp");
    folder += "/qs_storage-" + std::to_string(geteuid());
    // An existing folder is accepted here because an earlier run may have made it; the check below
    // then decides whether it is a private folder of this user.
    if (mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        SetError(error, errno);
        return {};
    }
    if (int refused = CheckPrivateFolder(folder)) {
        SetError(error, refused);
        return {};
    }
    return WithTrailingSlash(folder);
}

std::string ModuleFilePath(const void* addressInModule)
{
    if (!addressInModule)
        return ExecutablePath();
    Dl_info info{};
    if (dladdr(addressInModule, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return ExecutablePath();
    std::string path = RealPath(info.dli_fname);
    // The main program is reported under the name it was started with, which may not resolve.
    return path.empty() ? ExecutablePath() : path;
}

// Keeps the last slash: "/opt/app/lib.so" gives "/opt/app/". Empty when the module's path is not
// known.
std::string ModuleFolder(const void* addressInModule)
{
    std::string path = ModuleFilePath(addressInModule);
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1);
}

std::string CurrentFolder(int* error)
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        // ERANGE means the buffer was too small, so it is doubled and asked again; other errors
        // end the search.
        if (errno != ERANGE) {
            SetError(error, errno);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
