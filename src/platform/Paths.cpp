#include "platform/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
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

std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string RealPath(const char* path)
{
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

} // namespace

int CheckPrivateFolder(const std::string& folder)
{
    struct stat info;
    if (lstat(WithoutTrailingSlashes(folder).c_str(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return ELOOP;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    if (info.st_uid != geteuid())
        return EPERM;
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
    if (runtime && *runtime == '/' && CheckPrivateFolder(runtime) == 0)
        return WithTrailingSlash(runtime);

    std::string folder = WithoutTrailingSlashes(base && *base == '/' ? base : "/tmp");
    folder += "/qs_storage-" + std::to_string(geteuid());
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
        if (errno != ERANGE) {
            SetError(error, errno);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
